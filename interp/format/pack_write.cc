// The pack interpreter: values to bytes under a template, appended to a
// string that may switch to UTF-8 along the way.
#include <cmath>
#include <cstring>

#include "format/pack_internal.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "unicode/utf8.h"
#include "values/numeric.h"

namespace {

// Holds the state shared by every group level of one pack call: the output, the value list and a
// pending forced value.
struct PackRun {
  SV* cat;
  SV** next;   // the next value to pack
  SV** end;
  SV* forced;  // a '/' length, packed instead of the next value
};

SV* next_value(PackRun* run) {
  if (run->forced) {
    SV* value = run->forced;
    run->forced = nullptr;
    return value;
  }
  // Once the list runs out, each further value comes from ZS_sv_no rather than failing.
  return run->next < run->end ? *run->next++ : &ZS_sv_no;
}

// Includes neither the forced value nor values already taken.
I32 values_left(const PackRun* run) { return static_cast<I32>(run->end - run->next); }

// Room for `need` more bytes after the current end.
char* reserve(SV* cat, STRLEN need) {
  const STRLEN cur = SvCUR(cat);
  // The request is refused when the total would pass INT32_MAX, with one byte kept for the NUL.
  if (need > static_cast<STRLEN>(INT32_MAX) - 1 - cur) Zest_croak("%s", "Out of memory during pack()");
  const STRLEN len = SvLEN(cat);
  if (cur + need + 1 > len) {
    // A large request grows the buffer by need plus 1; otherwise the buffer doubles. For example,
    // with len 16, cur 10 and need 10, the buffer becomes 33. The check below still guarantees cur
    // + need + 1.
    STRLEN grown = need > len ? len + need + 1 : 2 * len + 1;
    if (grown < cur + need + 1) grown = cur + need + 1;
    Zest_sv_grow(cat, grown);
  }
  // The growth may move the buffer, so pointers taken before reserve become invalid. SvCUR is left
  // for finish_write to set.
  return SvPVX(cat) + cur;
}

void finish_write(SV* cat, char* end) {
  // The length is taken from where writing stopped. The NUL always fits because reserve kept one
  // extra byte.
  SvCUR(cat) = end - SvPVX(cat);
  *end = '\0';
}

char* put_char(char* out, U8 byte) {
  // A byte below 0x80 stays as one byte; anything higher becomes two. For example, 0xE9 becomes C3
  // A9.
  if (byte < 0x80) {
    *out++ = static_cast<char>(byte);
  } else {
    *out++ = static_cast<char>(0xC0 | byte >> 6);
    *out++ = static_cast<char>(0x80 | (byte & 0x3F));
  }
  return out;
}

// Appends bytes; in character mode each byte becomes one character.
void put_bytes(SV* cat, const void* data, STRLEN n, bool chars) {
  const U8* bytes = static_cast<const U8*>(data);
  // In character mode, 2n bytes is the worst case, since every byte may need two.
  char* out = reserve(cat, chars ? 2 * n : n);
  if (chars) {
    for (STRLEN i = 0; i < n; ++i) out = put_char(out, bytes[i]);
  } else {
    memcpy(out, bytes, n);
    out += n;
  }
  finish_write(cat, out);
}

void put_filler(SV* cat, char filler, STRLEN n) {
  char* out = reserve(cat, n);
  memset(out, filler, n);
  finish_write(cat, out + n);
}

// Shortens the output; groups that began beyond the new end begin there.
void shorten_output(SV* cat, TemplateCursor* cursor, STRLEN length) {
  // Marks are clamped so that no level's group_start points past the new end. marked_upgrade
  // croaks on any mark that does.
  finish_write(cat, SvPVX(cat) + length);
  for (TemplateCursor* level = cursor; level; level = level->outer)
    if (level->group_start > length) level->group_start = length;
}

// Re-encodes the output as UTF-8, moving every level's group start with it.
void marked_upgrade(SV* cat, TemplateCursor* cursor) {
  // Each group_start is a byte offset. Every high byte before it gains one byte in UTF-8, so the
  // offset moves by that many. For example, a start of 3 after bytes 41 E9 42 becomes 4.
  if (SvUTF8(cat)) return;
  const U8* bytes = reinterpret_cast<const U8*>(SvPVX(cat));
  const STRLEN length = SvCUR(cat);
  for (TemplateCursor* level = cursor; level; level = level->outer) {
    if (level->group_start > length)
      Zest_croak("panic: marks beyond string end, m=%p, marks=%p, level=%d", static_cast<const void*>(bytes + length),
                 static_cast<const void*>(bytes + level->group_start), static_cast<int>(level->level));
    STRLEN highs = 0;
    for (STRLEN i = 0; i < level->group_start; ++i) highs += bytes[i] >= 0x80;
    level->group_start += highs;
  }
  Zest_sv_utf8_upgrade(cat);
}

[[noreturn]] void cannot_pack(NV nv, unsigned letter) { Zest_croak("Cannot pack %g with '%c'", nv, letter); }

IV value_iv(SV* sv, unsigned letter) {
  // The integer slot is read directly only when it is valid and no get-magic is pending. Otherwise
  // SvNV does the conversion, infinities and NaN are refused, and the integer slot is still
  // preferred if that conversion filled it.
  if ((SvFLAGS(sv) & (SVf_IOK | SVs_GMG)) == SVf_IOK) return SvIVX(sv);
  const NV nv = SvNV(sv);
  if (!std::isfinite(nv)) cannot_pack(nv, letter);
  return SvIOK(sv) ? SvIVX(sv) : Zest_cast_iv(nv);
}

UV value_uv(SV* sv, unsigned letter) {
  if ((SvFLAGS(sv) & (SVf_IOK | SVs_GMG)) == SVf_IOK) return SvUVX(sv);
  const NV nv = SvNV(sv);
  if (!std::isfinite(nv)) cannot_pack(nv, letter);
  return SvIOK(sv) ? SvUVX(sv) : Zest_cast_uv(nv);
}

// The next character of a UTF-8 string value; malformed text is fatal.
UV next_char(const char** p, const char* end) {
  size_t used;
  const UV c = Zest_utf8n_to_uvchr(reinterpret_cast<const U8*>(*p), end - *p, &used, U8F_CHECK_ONLY);
  // A consumed length of -1 or 0 both mean the sequence could not be decoded.
  if (used == static_cast<size_t>(-1) || used == 0) Zest_croak("%s", "Malformed UTF-8 string in pack");
  *p += used;
  return c;
}

// The text of a value as bytes: characters of a UTF-8 value keep their
// low 8 bits, with one warning when any is wider.
const char* value_bytes(SV* sv, STRLEN* len, unsigned letter) {
  const char* text = SvPV(sv, len);
  // Byte strings, and text under the bytes hint, are returned unchanged.
  if (!SvUTF8(sv) || pack_in_bytes()) return text;
  SV* narrow = Zest_sv_2mortal(Zest_newSV(*len + 1));
  char* out = SvPVX(narrow);
  const char* end = text + *len;
  bool wrapped = false;
  STRLEN n = 0;
  while (text < end) {
    const UV c = next_char(&text, end);
    wrapped |= c > 0xFF;
    // Only the low 8 bits of each character are kept. For example, U+263A becomes 0x3A and sets
    // the warning.
    out[n++] = static_cast<char>(c & 0xFF);
  }
  if (wrapped)
    Zest_ck_warner(packWARN(WARN_PACK), "Character(s) in '%c' format wrapped in %s", letter, "pack");
  *len = n;
  return out;
}

void write_integer(SV* cat, U32 code, unsigned size, UV value, bool chars) {
  U8 bytes[4];
  // The value is first laid out little-endian. 'n' and 'N' are then reversed unconditionally, 'v'
  // and 'V' never are, and other letters follow '>'. For example, 'n' with 0x1234 gives 12 34.
  for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<U8>(value >> (8 * i));
  const unsigned letter = pack_letter(code);
  const bool big = letter == 'n' || letter == 'N' || (letter != 'v' && letter != 'V' && (code & MOD_BIG));
  if (big)
    for (unsigned i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
  put_bytes(cat, bytes, size, chars);
}

void write_host(SV* cat, U32 code, const void* data, unsigned size, bool chars) {
  U8 bytes[sizeof(double) > sizeof(char*) ? sizeof(double) : sizeof(char*)];
  memcpy(bytes, data, size);
  // The native bytes are copied as they are and reversed only for '>'.
  if (code & MOD_BIG)
    for (unsigned i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
  put_bytes(cat, bytes, size, chars);
}

// Moves the end of the output to `offset` characters (or bytes) from the
// byte offset `from`, filling with NULs or truncating.
void move_end(SV* cat, TemplateCursor* cursor, STRLEN from, long long offset, bool count_chars, unsigned letter) {
  // In byte mode, the end moves to from + offset and is padded with NULs or cut back. In character
  // mode, characters are walked forward or backward from `from`.
  const char* base = SvPVX(cat);
  const STRLEN cur = SvCUR(cat);
  if (!count_chars) {
    const long long target = static_cast<long long>(from) + offset;
    if (target < 0) Zest_croak("'%c' outside of string in pack", letter);
    if (static_cast<STRLEN>(target) > cur)
      put_filler(cat, '\0', static_cast<STRLEN>(target) - cur);
    else
      shorten_output(cat, cursor, static_cast<STRLEN>(target));
    return;
  }
  const char* p = base + from;
  if (offset >= 0) {
    const char* end = base + cur;
    // Walks forward one whole character at a time. Any count left over past the end is filled with
    // NULs, each of which is one character.
    while (offset > 0 && p < end) {
      p += UTF8SKIP(reinterpret_cast<const U8*>(p));
      --offset;
    }
    // The last character's skip may overshoot the end, so the pointer is clamped back to it.
    if (p > end) p = end;
    if (offset > 0)
      put_filler(cat, '\0', static_cast<STRLEN>(offset));
    else
      shorten_output(cat, cursor, p - base);
    return;
  }
  while (offset < 0) {
    if (p <= base) Zest_croak("'%c' outside of string in pack", letter);
    // Each backward step passes over continuation bytes to the start of a character. For example,
    // 'X1' on "aé" moves from byte 3 back to byte 1.
    do --p;
    while (p > base && (*reinterpret_cast<const U8*>(p) & 0xC0) == 0x80);
    ++offset;
  }
  shorten_output(cat, cursor, p - base);
}

// Length of the output in the unit the level counts in.
STRLEN output_units(SV* cat, bool chars) {
  // In character mode, the length is counted in characters by walking the UTF-8 buffer.
  return chars ? pack_char_count(SvPVX(cat), SvEND(cat)) : SvCUR(cat);
}

void pack_string(PackRun* run, TemplateCursor* cursor, bool* chars) {
  SV* cat = run->cat;
  const unsigned letter = pack_letter(cursor->code);
  SV* value = next_value(run);
  STRLEN from_len;
  const char* text = SvPV(value, &from_len);
  const char* text_end = text + from_len;
  const bool text_utf8 = SvUTF8(value) && !pack_in_bytes();
  if (text_utf8 && !Zest_is_utf8_string(reinterpret_cast<const U8*>(text), from_len))
    Zest_croak("%s", "Malformed UTF-8 string in pack");
  const STRLEN text_units = text_utf8 ? pack_char_count(text, text_end) : from_len;
  // A '*' count uses the text's own length, plus one for 'Z' so that its NUL fits.
  STRLEN len = cursor->count_kind == COUNT_STAR ? text_units + (letter == 'Z') : static_cast<STRLEN>(cursor->count);
  if (len > static_cast<STRLEN>(INT32_MAX)) Zest_croak("%s", "Out of memory during pack()");
  // UTF-8 text arriving at byte output upgrades the output, and the rest of this level then writes
  // characters.
  if (text_utf8 && !*chars) {
    marked_upgrade(cat, cursor);
    cursor->flags |= PACKF_DO_UTF8;
    *chars = true;
  }
  STRLEN take = text_units < len ? text_units : len;
  // 'Z' keeps its last position for the NUL when the text fills the field. For example, 'Z5' with
  // "hello" gives "hell\0", and 'A5' with "hi" gives "hi" and three spaces.
  if (letter == 'Z' && take == len && len > 0) --take;
  // UTF-8 text going to character output is copied whole characters at a time. Otherwise each byte
  // is passed to put_bytes, which encodes it when in character mode.
  if (*chars && text_utf8) {
    const char* stop = text;
    for (STRLEN i = 0; i < take; ++i) stop += UTF8SKIP(reinterpret_cast<const U8*>(stop));
    char* out = reserve(cat, stop - text);
    memcpy(out, text, stop - text);
    finish_write(cat, out + (stop - text));
  } else {
    put_bytes(cat, text, take, *chars);
  }
  put_filler(cat, letter == 'A' ? ' ' : '\0', len - take);
}

// Each source character supplies one bit (its low bit) or one nybble. 'b' and 'h' fill the low end
// first, and 'B' and 'H' the high end. For example, 'B8' with "10000001" gives 0x81, and 'H4' with
// "1a2" gives 1A 20.
void pack_bits_or_hex(PackRun* run, TemplateCursor* cursor, bool chars) {
  const unsigned letter = pack_letter(cursor->code);
  SV* value = next_value(run);
  STRLEN from_len;
  const char* text = SvPV(value, &from_len);
  const char* text_end = text + from_len;
  const bool text_utf8 = SvUTF8(value) != 0;
  const STRLEN text_units = text_utf8 ? pack_char_count(text, text_end) : from_len;
  const STRLEN len = cursor->count_kind == COUNT_STAR ? text_units : static_cast<STRLEN>(cursor->count);
  const bool bits = letter == 'b' || letter == 'B';
  const STRLEN out_len = bits ? (len + 7) / 8 : (len + 1) / 2;
  if (out_len > static_cast<STRLEN>(INT32_MAX)) Zest_croak("%s", "Out of memory during pack()");
  reserve(run->cat, chars ? 2 * out_len : out_len);
  // Bytes are gathered in a small chunk and written out as it fills.
  U8 chunk[256];
  STRLEN filled = 0;
  const STRLEN per_byte = bits ? 8 : 2;
  const STRLEN take = text_units < len ? text_units : len;
  for (STRLEN byte_index = 0; byte_index < out_len; ++byte_index) {
    U8 byte = 0;
    // Positions beyond the text leave their bits zero.
    for (STRLEN i = byte_index * per_byte; i < (byte_index + 1) * per_byte && i < take; ++i) {
      const UV c = text_utf8 ? next_char(&text, text_end) : static_cast<U8>(*text++);
      if (bits) {
        if (c & 1) byte |= letter == 'b' ? 1 << (i % 8) : 0x80 >> (i % 8);
      } else {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // For letters, adding 9 maps 'a' and 'A' to 10, and so on up the alphabet.
        const U8 nybble = static_cast<U8>(alpha ? (c + 9) & 15 : c & 15);
        const bool high = (letter == 'H') == (i % 2 == 0);
        byte |= high ? nybble << 4 : nybble;
      }
    }
    chunk[filled++] = byte;
    if (filled == sizeof chunk) {
      put_bytes(run->cat, chunk, filled, chars);
      filled = 0;
    }
  }
  put_bytes(run->cat, chunk, filled, chars);
}

void pack_uuencode(PackRun* run, TemplateCursor* cursor, bool chars) {
  SV* value = next_value(run);
  STRLEN len;
  const U8* bytes = reinterpret_cast<const U8*>(value_bytes(value, &len, 'u'));
  I32 line = cursor->count_kind == COUNT_NUMBER ? cursor->count : 0;
  // A missing count or a count below 3 gives lines of 45 bytes. Wider counts are capped at 63 with
  // a warning and then rounded down to a multiple of 3; for example, 'u10' gives 9.
  if (line < 3) {
    line = 45;
  } else {
    if (line >= 64) {
      Zest_ck_warner(packWARN(WARN_PACK), "%s", "Field too wide in 'u' format in pack");
      line = 63;
    }
    line = line / 3 * 3;
  }
  // The buffer holds the length character, 4 characters for each 3 of at most 63 bytes, and the
  // newline.
  char text[2 + 63 / 3 * 4];
  for (STRLEN done = 0; done < len;) {
    const STRLEN n = len - done < static_cast<STRLEN>(line) ? len - done : static_cast<STRLEN>(line);
    char* out = text;
    *out++ = ZS_uuemap[n];
    for (STRLEN i = 0; i < n; i += 3) {
      const U8 b0 = bytes[done + i];
      // A final partial triple is padded with zero bytes.
      const U8 b1 = i + 1 < n ? bytes[done + i + 1] : 0;
      const U8 b2 = i + 2 < n ? bytes[done + i + 2] : 0;
      *out++ = ZS_uuemap[b0 >> 2];
      *out++ = ZS_uuemap[((b0 & 3) << 4) | b1 >> 4];
      *out++ = ZS_uuemap[((b1 & 15) << 2) | b2 >> 6];
      *out++ = ZS_uuemap[b2 & 63];
    }
    *out++ = '\n';
    put_bytes(run->cat, text, out - text, chars);
    done += n;
  }
}

// The decimal digits of `text` with the BER pack rules: blanks ignored,
// one leading '+', a fraction dropped.  Returns the digit count.
STRLEN unsigned_digits(const char* text, STRLEN len, char* digits) {
  STRLEN n = 0;
  bool plus_allowed = true;
  const char* end = text + len;
  for (const char* p = text; p < end; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    if (c == '+' && plus_allowed) {
      plus_allowed = false;
    } else if (c >= '0' && c <= '9') {
      plus_allowed = false;
      digits[n++] = c;
    } else if (c == '.') {
      // After the '.', only digits and spaces may follow, and they are dropped.
      for (++p; p < end; ++p)
        if (!(*p >= '0' && *p <= '9') && *p != ' ') Zest_croak("%s", "Can only compress unsigned integers in pack");
      break;
    } else {
      Zest_croak("%s", "Can only compress unsigned integers in pack");
    }
  }
  if (n == 0) Zest_croak("%s", "Can only compress unsigned integers in pack");
  return n;
}

// BER groups of a decimal string, written backwards before `out_end`.
// The number is held in base-10^9 limbs and divided by 2^28 per pass.
void ber_from_decimal(PackRun* run, const char* text, STRLEN len, bool chars) {
  SV* scratch = Zest_sv_2mortal(Zest_newSV(len + 1));
  char* digits = SvPVX(scratch);
  const STRLEN ndigits = unsigned_digits(text, len, digits);
  // The digits are split into base-10^9 limbs, with the first limb taking the leftover digits. For
  // example, 12 digits give one limb of 3 digits and one of 9.
  const STRLEN nlimbs = (ndigits + 8) / 9;
  SV* limb_sv = Zest_sv_2mortal(Zest_newSV(nlimbs * sizeof(uint32_t) + 1));
  uint32_t* limbs = reinterpret_cast<uint32_t*>(SvPVX(limb_sv));
  // Most significant limb first; the first takes the leftover digits.
  STRLEN pos = 0;
  for (STRLEN i = 0; i < nlimbs; ++i) {
    const STRLEN take = i == 0 ? ndigits - (nlimbs - 1) * 9 : 9;
    uint32_t v = 0;
    for (STRLEN k = 0; k < take; ++k) v = v * 10 + (digits[pos++] - '0');
    limbs[i] = v;
  }
  // Each group takes 7 bits; 10 digits need at most 5 groups.
  const STRLEN max_groups = ndigits / 2 + 8;
  SV* out_sv = Zest_sv_2mortal(Zest_newSV(max_groups + 1));
  U8* out_end = reinterpret_cast<U8*>(SvPVX(out_sv)) + max_groups;
  U8* in = out_end;
  STRLEN first = 0;
  while (first < nlimbs && limbs[first] == 0) ++first;
  // Each pass divides the whole number by 2^28 and emits the remainder as up to four 7-bit groups,
  // least significant first. For example, "4294967296" gives 90 80 80 80 00.
  do {
    uint64_t rem = 0;
    for (STRLEN i = first; i < nlimbs; ++i) {
      const uint64_t cur = rem * 1000000000ull + limbs[i];
      limbs[i] = static_cast<uint32_t>(cur >> 28);
      rem = cur & ((1u << 28) - 1);
    }
    while (first < nlimbs && limbs[first] == 0) ++first;
    for (int g = 0; g < 4; ++g) {
      *--in = static_cast<U8>((rem & 0x7F) | 0x80);
      rem >>= 7;
      // Leading groups stop once both the quotient and the remainder are used up, so no zero
      // groups are emitted at the front.
      if (first == nlimbs && rem == 0) break;
    }
  } while (first < nlimbs);
  // Every group carries the continuation bit, except the last one, which is cleared here.
  out_end[-1] &= 0x7F;
  put_bytes(run->cat, in, out_end - in, chars);
}

void pack_ber(PackRun* run, SV* value, bool chars) {
  const NV nv = SvNV(value);
  if (!std::isfinite(nv)) Zest_croak("Cannot compress %g in pack", nv);
  if (nv < 0) Zest_croak("%s", "Cannot compress negative numbers in pack");
  U8 buf[155];
  U8* end = buf + sizeof buf;
  U8* in = end;
  // Integers, and numbers below 2^32, are split directly into 7-bit groups. For example, 300 gives
  // 82 2C.
  if (SvIOK(value) || nv < 4294967296.0) {
    UV v = SvIOK(value) ? SvUVX(value) : static_cast<UV>(nv);
    do {
      *--in = static_cast<U8>((v & 0x7F) | 0x80);
      v >>= 7;
    } while (v);
  } else if (SvPOKp(value)) {
    // Large values that have a string form are encoded exactly from their decimal digits.
    ber_from_decimal(run, SvPVX(value), SvCUR(value), chars);
    return;
  } else {
    // Other large floating values are divided down by 128 one step at a time. Running out of the
    // fixed buffer is fatal.
    NV rest = std::floor(nv);
    do {
      const NV next = std::floor(rest / 128);
      if (in <= buf) Zest_croak("%s", "Cannot compress integer in pack");
      *--in = static_cast<U8>(static_cast<int>(rest - next * 128) | 0x80);
      rest = next;
    } while (rest > 0);
  }
  end[-1] &= 0x7F;
  put_bytes(run->cat, in, end - in, chars);
}

void pack_pointer(PackRun* run, U32 code, bool chars) {
  SV* value = next_value(run);
  SvGETMAGIC(value);
  const char* pointer = nullptr;
  // An undefined value packs a null pointer. Otherwise the pointer is to the value's string
  // buffer, which is converted first when the value is not already a string.
  if (SvOK(value)) {
    if (SvTEMP(value) || ((SvFLAGS(value) & SVs_PADTMP) && !SvREADONLY(value)))
      Zest_ck_warner(packWARN(WARN_PACK), "%s", "Attempt to pack pointer to temporary value");
    pointer = SvPOK(value) ? SvPVX(value) : Zest_sv_2pv_flags(value, nullptr, 0);
  }
  write_host(run->cat, code, &pointer, sizeof pointer, chars);
}

void pack_items(PackRun* run, TemplateCursor* cursor);

// Each round gets a fresh cursor whose group_start is the current output length. The round also
// inherits the character mode and the output's UTF-8 state. A '*' group repeats while values
// remain.
void pack_group(PackRun* run, TemplateCursor* cursor, bool* chars) {
  SV* cat = run->cat;
  const bool star = cursor->count_kind == COUNT_STAR;
  for (I32 round = 0; star ? values_left(run) > 0 : round < cursor->count; ++round) {
    TemplateCursor group;
    pack_cursor_enter_group(&group, cursor, SvCUR(cat));
    group.flags = (group.flags & ~(PACKF_PARSE_UTF8 | PACKF_DO_UTF8)) | (*chars ? PACKF_PARSE_UTF8 : 0) |
                  (SvUTF8(cat) ? PACKF_DO_UTF8 : 0);
    SV** before = run->next;
    const STRLEN length_before = SvCUR(cat);
    pack_items(run, &group);
    cursor->flags |= group.flags & PACKF_COMMA_WARNED;
    // When a round upgraded the output, the enclosing level switches to characters too.
    if (SvUTF8(cat) && !(cursor->flags & PACKF_DO_UTF8)) {
      cursor->flags |= PACKF_DO_UTF8;
      *chars = true;
    }
    // A '*' round that took no value would run again forever; a counted
    // round that also left the output's length alone would repeat itself.
    if (run->next == before && (star || SvCUR(cat) == length_before)) break;
  }
}

// Reads the item after a '/' and packs the length it needs in its place.
void prepare_length(PackRun* run, TemplateCursor* cursor, TemplateCursor* following) {
  *following = *cursor;
  // A copy of the cursor reads the item after the '/', leaving the cursor on the length item;
  // pack_items later installs the copy through pack_take_item.
  if (!next_item(following)) Zest_croak("%s", "Code missing after '/' in pack");
  const unsigned letter = pack_letter(following->code);
  I32 length;
  // For strings, the length is the explicit count, or else the next value's length in characters
  // or bytes, plus one for 'Z'. For other items, it is the number of remaining values, capped by a
  // numeric count. For example, "n/a*" with "abc" packs 3 and then "abc".
  if (letter == 'a' || letter == 'A' || letter == 'Z') {
    if (following->count_kind == COUNT_NUMBER) {
      length = following->count;
    } else {
      length = 0;
      if (run->next < run->end) {
        SV* value = *run->next;
        STRLEN len;
        const char* text = SvPV(value, &len);
        length = static_cast<I32>(SvUTF8(value) && !pack_in_bytes() ? pack_char_count(text, text + len) : len);
      }
      if (letter == 'Z') ++length;
    }
  } else {
    length = values_left(run);
    if (following->count_kind == COUNT_NUMBER && following->count < length) length = following->count;
  }
  following->count = length;
  following->count_kind = COUNT_NUMBER;
  // The length item draws this forced value through next_value, ahead of the list.
  run->forced = Zest_sv_2mortal(Zest_newSViv(length));
}

void pack_items(PackRun* run, TemplateCursor* cursor) {
  SV* cat = run->cat;
  // `chars` is true while this level counts its output in characters, so each byte written becomes
  // a UTF-8 character.
  bool chars = cursor->flags & PACKF_PARSE_UTF8;
  TemplateCursor following;
  bool have_following = false;
  for (;;) {
    if (have_following) {
      pack_take_item(cursor, &following);
      have_following = false;
    } else if (!next_item(cursor)) {
      break;
    }
    if (cursor->flags & PACKF_SLASH) {
      prepare_length(run, cursor, &following);
      have_following = true;
    }
    const U32 code = cursor->code;
    const unsigned letter = pack_letter(code);
    const unsigned props = pack_prop(code);
    const unsigned size = props & PROP_SIZE_MASK;
    I32 count = cursor->count;
    if (cursor->count_kind == COUNT_STAR)
      count = strchr("@Xxu", static_cast<int>(letter)) ? 0 : values_left(run) + (run->forced != nullptr);
    // Fixed-size items reserve their whole run at once. This is doubled in character mode and
    // skipped for items of unpredictable size.
    if (size && !(props & PROP_UNPREDICTABLE)) reserve(cat, static_cast<STRLEN>(count) * size * (chars ? 2 : 1));

    switch (letter) {
      case '%':
        Zest_croak("%s", "'%' may not be used in pack");
      case '@':
        // '@' measures from the start of the current group, counting bytes when '!' is given.
        move_end(cat, cursor, cursor->group_start, count, chars && !(code & MOD_SHRIEK), letter);
        break;
      case '.': {
        const IV offset = value_iv(next_value(run), letter);
        STRLEN from;
        // '.*' measures from the start of the string, and '.0' from the current end. '.N' uses the
        // group start N levels out, where 1 is this level. Running past the top level gives 0.
        if (cursor->count_kind == COUNT_STAR) {
          from = 0;
        } else if (count == 0) {
          from = SvCUR(cat);
        } else {
          TemplateCursor* level = cursor;
          for (I32 n = count; --n > 0 && level;) level = level->outer;
          from = level ? level->group_start : 0;
        }
        move_end(cat, cursor, from, offset, chars && !(code & MOD_SHRIEK), letter);
        break;
      }
      case '(':
        pack_group(run, cursor, &chars);
        break;
      case 'x':
        if (code & MOD_SHRIEK) {
          if (count > 0) {
            // The padding is computed in the current unit. For example, a length of 5 with 'x!4'
            // adds 3 NULs.
            const STRLEN over = output_units(cat, chars) % static_cast<STRLEN>(count);
            if (over) put_filler(cat, '\0', count - over);
          }
        } else {
          put_filler(cat, '\0', static_cast<STRLEN>(count));
        }
        break;
      case 'X': {
        STRLEN back = static_cast<STRLEN>(count);
        // 'X!' backs up by the remainder, landing on a multiple of the count.
        if (code & MOD_SHRIEK) back = count > 0 ? output_units(cat, chars) % static_cast<STRLEN>(count) : 0;
        move_end(cat, cursor, SvCUR(cat), -static_cast<long long>(back), chars, letter);
        break;
      }
      case 'a':
      case 'A':
      case 'Z':
        pack_string(run, cursor, &chars);
        break;
      case 'b':
      case 'B':
      case 'h':
      case 'H':
        pack_bits_or_hex(run, cursor, chars);
        break;
      case 'c':
        while (count-- > 0) {
          const IV v = value_iv(next_value(run), letter);
          // A value outside the signed byte range warns, and its low 8 bits are kept. For example,
          // 200 packs as 0xC8.
          if (v < -128 || v > 127)
            Zest_ck_warner(packWARN(WARN_PACK), "%s", "Character in 'c' format wrapped in pack");
          const U8 byte = static_cast<U8>(v);
          put_bytes(cat, &byte, 1, chars);
        }
        break;
      case 'C':
        // 'C0' sets character mode to match whether the output is already UTF-8.
        if (count == 0 && cursor->count_kind == COUNT_NUMBER) {
          chars = SvUTF8(cat) != 0;
          break;
        }
        while (count-- > 0) {
          const IV v = value_iv(next_value(run), letter);
          if (v < 0 || v > 255)
            Zest_ck_warner(packWARN(WARN_PACK), "%s", "Character in 'C' format wrapped in pack");
          const U8 byte = static_cast<U8>(v);
          put_bytes(cat, &byte, 1, chars);
        }
        break;
      case 'W':
        while (count-- > 0) {
          UV v = value_uv(next_value(run), letter);
          // Under the bytes hint, only the low 8 bits are kept.
          if (pack_in_bytes()) v &= 0xFF;
          // A wide value in byte mode wraps with a warning if the output is already UTF-8, such as
          // after 'U0'. Otherwise the output is upgraded and the level switches to characters.
          if (!chars && v >= 0x100) {
            if (SvUTF8(cat)) {
              Zest_ck_warner(packWARN(WARN_PACK), "%s", "Character in 'W' format wrapped in pack");
              v &= 0xFF;
            } else {
              marked_upgrade(cat, cursor);
              cursor->flags |= PACKF_DO_UTF8;
              chars = true;
            }
          }
          if (chars) {
            char* out = reserve(cat, UTF8_MAXBYTES);
            finish_write(cat, reinterpret_cast<char*>(Zest_uvchr_to_utf8_flags(reinterpret_cast<U8*>(out), v, 0)));
          } else {
            const U8 byte = static_cast<U8>(v);
            put_bytes(cat, &byte, 1, false);
          }
        }
        break;
      case 'U':
        // 'U0' upgrades the output but leaves byte mode on, so later bytes go into the UTF-8
        // buffer unchanged.
        if (count == 0 && cursor->count_kind == COUNT_NUMBER) {
          marked_upgrade(cat, cursor);
          cursor->flags |= PACKF_DO_UTF8;
          chars = false;
          break;
        }
        while (count-- > 0) {
          U8 encoded[UTF8_MAXBYTES + 1];
          // The character is encoded to UTF-8 bytes first. In byte mode they are written raw, so
          // U+263A becomes E2 98 BA. In character mode each byte becomes a character.
          const U8* end = Zest_uvchr_to_utf8_flags(encoded, value_uv(next_value(run), letter), 0);
          put_bytes(cat, encoded, end - encoded, chars);
        }
        break;
      case 's':
      case 'v':
      case 'n':
        while (count-- > 0) write_integer(cat, code, 2, static_cast<UV>(value_iv(next_value(run), letter)), chars);
        break;
      case 'S':
        while (count-- > 0) write_integer(cat, code, 2, value_uv(next_value(run), letter), chars);
        break;
      case 'i':
      case 'l':
      case 'j':
        while (count-- > 0) write_integer(cat, code, 4, static_cast<UV>(value_iv(next_value(run), letter)), chars);
        break;
      case 'I':
      case 'L':
      case 'J':
      case 'N':
      case 'V':
        while (count-- > 0) write_integer(cat, code, 4, value_uv(next_value(run), letter), chars);
        break;
      case 'f':
        while (count-- > 0) {
          const NV nv = SvNV(next_value(run));
          float f;
          // Values beyond the float range become infinities rather than an out-of-range
          // conversion.
          if (nv > 3.40282346638528859812e+38)
            f = HUGE_VALF;
          else if (nv < -3.40282346638528859812e+38)
            f = -HUGE_VALF;
          else
            f = static_cast<float>(nv);
          write_host(cat, code, &f, sizeof f, chars);
        }
        break;
      case 'd':
      case 'F':
        while (count-- > 0) {
          const NV nv = SvNV(next_value(run));
          write_host(cat, code, &nv, sizeof nv, chars);
        }
        break;
      case 'p':
        while (count-- > 0) pack_pointer(run, code, chars);
        break;
      case 'P':
        pack_pointer(run, code, chars);
        break;
      case 'u':
        pack_uuencode(run, cursor, chars);
        break;
      case 'w':
        while (count-- > 0) pack_ber(run, next_value(run), chars);
        break;
      default:
        Zest_croak("Invalid type '%c' in pack", letter);
    }
    // A '/' length before an item that takes no value (C0, x, @) is dropped.
    run->forced = nullptr;
  }
}

}  // namespace

// Forces the output to a string and drops its numeric flags before appending. UTF-8 output starts
// in character mode unless the bytes hint is set.
void Zest_packlist(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist) {
  STRLEN len;
  SvPV_force(cat, &len);
  SvFLAGS(cat) &= ~(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV);
  U32 flags = PACKF_PACK;
  if (SvUTF8(cat) && !pack_in_bytes()) flags |= PACKF_DO_UTF8 | PACKF_PARSE_UTF8;
  TemplateCursor top;
  pack_cursor_init(&top, pat, patend, flags);
  // '@' and '.' at the top level measure from where this call began appending, not from the start
  // of the string.
  top.group_start = SvCUR(cat);
  PackRun run{cat, beglist, endlist, nullptr};
  // A template that begins with 'U' upgrades the output and packs in byte mode, just as 'U0' does.
  if (pack_first_letter(pat, patend) == 'U') {
    marked_upgrade(cat, &top);
    top.flags = (top.flags | PACKF_DO_UTF8) & ~PACKF_PARSE_UTF8;
  }
  pack_items(&run, &top);
}
