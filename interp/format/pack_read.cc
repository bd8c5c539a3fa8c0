// The unpack interpreter: a data string to values under a template, read
// as bytes or, in character mode, one character per byte.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "format/pack_internal.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "unicode/utf8.h"

namespace {

// One top-level item of a template as the reader gave it.
struct ReadItem {
  // An offset, not a pointer, so a replayed item can be placed in any later copy of the same
  // template text.
  STRLEN position;  // offset just after the item
  U32 code;
  I32 count;
  CountKind count_kind;
};

// Templates used again and again are read once: the items of a short
// plain template (see plain_template) are kept, keyed by its text, and
// replayed on the next calls instead of being read character by character.
constexpr STRLEN kCachedTextMax = 64;
// A template with more top-level items than this is never kept: next_top_item stops recording at
// this many.
constexpr U32 kCachedItemsMax = 32;
struct ReadItems {
  U32 count;
  ReadItem items[kCachedItemsMax];
};
// One kept template, matched by its exact text and length. first, has_u0 and all_plain are worked
// out once in keep_items, so later calls skip those scans.
struct CachedTemplate {
  // cached_template returns early for an empty template, so a zero length can never match a
  // lookup. That makes 0 usable as the empty-slot mark.
  STRLEN length;  // 0: an empty slot
  char text[kCachedTextMax];
  ReadItems read;
  char first;      // the first letter
  bool has_u0;     // U0 appears in it
  // True only when every kept item passes plain_item. Zest_unpackstring then takes the short path
  // for byte data in list context.
  bool all_plain;  // byte data can be read by unpack_plain_items
};
// Eight slots replaced in turn through next_slot; last_hit is tried first on each lookup.
struct TemplateCache {
  static constexpr size_t kSlots = 8;
  CachedTemplate entries[kSlots];
  size_t next_slot;
  size_t last_hit;
  // One buffer shared by every run. Zest_unpackstring clears its count when a run starts
  // recording, and keep_items copies it into a slot.
  ReadItems recording;  // the items of the run being read
};

// As a namespace-scope object it is zero-initialised, so every slot starts empty and both indexes
// start at slot 0.
TemplateCache template_cache;

// A template whose top-level reading depends on its text alone and gives
// no warning: letters, counts, blanks and non-repeated modifiers only (no
// groups, '/', '[', comments or commas).
bool plain_template(const char* pat, const char* patend) {
  // Only a template of 1 to kCachedTextMax characters qualifies, so keep_items can copy its text
  // into the fixed text buffer. Each of '!', '<' and '>' may follow a letter once. A second one in
  // the same run, as in "s!!" or "l<<", returns false and leaves the template to the full reader.
  // So do '(', '/', '[', '#', ',' and any other character.
  if (pat == patend || static_cast<STRLEN>(patend - pat) > kCachedTextMax) return false;
  U32 modifiers = 0;
  for (const char* p = pat; p < patend; ++p) {
    const char c = *p;
    U32 bit = 0;
    if (c == '!')
      bit = 1;
    else if (c == '<')
      bit = 2;
    else if (c == '>')
      bit = 4;
    if (bit) {
      if (modifiers & bit) return false;
      modifiers |= bit;
      continue;
    }
    // Any other character ends the run of modifiers, so in "s<n<" each '<' counts once.
    modifiers = 0;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                       c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (!plain) return false;
  }
  return true;
}

// Returns the slot holding exactly this text, or null. A hit anywhere but the last-hit slot makes
// that slot the one tried first next time.
const CachedTemplate* cached_template(const char* pat, const char* patend) {
  const STRLEN len = static_cast<STRLEN>(patend - pat);
  if (!len) return nullptr;
  auto matches = [pat, len](const CachedTemplate& entry) {
    return entry.length == len && std::memcmp(entry.text, pat, len) == 0;
  };
  // A loop usually unpacks with the template of the call before.
  CachedTemplate* last = &template_cache.entries[template_cache.last_hit];
  if (matches(*last)) return last;
  for (size_t i = 0; i < TemplateCache::kSlots; ++i)
    if (matches(template_cache.entries[i])) {
      template_cache.last_hit = i;
      return &template_cache.entries[i];
    }
  return nullptr;
}

bool plain_item(const ReadItem& item);
bool template_has_u0(const char* pat, const char* patend);

// Stores the recorded items of a plain template in the next slot in turn, overwriting what was
// there. Example: with next_slot at 7, slot 7 is written and next_slot wraps to 0.
void keep_items(const char* pat, const char* patend) {
  const size_t slot = template_cache.next_slot;
  template_cache.next_slot = (slot + 1) % TemplateCache::kSlots;
  CachedTemplate& entry = template_cache.entries[slot];
  entry.length = static_cast<STRLEN>(patend - pat);
  std::memcpy(entry.text, pat, entry.length);
  entry.read = template_cache.recording;
  entry.first = pack_first_letter(pat, patend);
  entry.has_u0 = template_has_u0(pat, patend);
  entry.all_plain = true;
  // One non-plain item, such as "C0" or "x!", turns the short path off for the whole template.
  for (U32 i = 0; i < entry.read.count; ++i) entry.all_plain = entry.all_plain && plain_item(entry.read.items[i]);
  // The template just kept is the likeliest one for the next call.
  template_cache.last_hit = slot;
}

// The state of one unpack call, shared by every group level through the recursion. s only moves
// forward or back inside strbeg..strend, and each reader advances it by what it consumed.
struct UnpackRun {
  const char* strbeg;
  const char* strend;
  const char* s;  // the next unread data
  U32 flags;      // PACKF_DO_UTF8, PACKF_WAS_UTF8, PACKF_ONLY_ONE
  // A plain template's top level: replayed from the cache, or recorded
  // for it while it is read.
  const char* template_begin = nullptr;
  // Set when the template was found in the cache; replayed counts the items handed out so far.
  const ReadItems* replay = nullptr;
  U32 replayed = 0;
  bool record = false;
  // Set only when next_item reports the end of the template. A run that stops early, as in scalar
  // context or on an error, leaves it false, so a partial item list is never kept.
  bool read_to_end = false;  // the recorded items are the whole template
};

// The next top-level item of a plain template, replayed or read (and
// recorded); false at the end of the template.
bool next_top_item(UnpackRun* run, TemplateCursor* cursor) {
  const char* pat = run->template_begin;
  // Only the position, the letter with its modifiers and the count are restored. Plain templates
  // have no groups or '/', so the other cursor fields are not needed.
  if (run->replay) {
    if (run->replayed == run->replay->count) return false;
    const ReadItem& item = run->replay->items[run->replayed++];
    cursor->position = pat + item.position;
    cursor->code = item.code;
    cursor->count = item.count;
    cursor->count_kind = item.count_kind;
    return true;
  }
  if (!next_item(cursor)) {
    run->read_to_end = true;
    return false;
  }
  ReadItems& recording = template_cache.recording;
  // Turning record off means Zest_unpackstring will not keep the template. The items are still
  // read through next_item because replay stays null.
  if (recording.count == kCachedItemsMax) {
    run->record = false;  // too many items to keep: read as usual
  } else {
    recording.items[recording.count++] =
        ReadItem{static_cast<STRLEN>(cursor->position - pat), cursor->code, cursor->count, cursor->count_kind};
  }
  return true;
}

// Values an item returns are accumulated here under a `%` prefix.
struct Checksum {
  // The checksum width from '%', for example 16 for a bare '%' and 32 for "%32".
  U32 bits;  // 0: no checksum
  // Integer sums of width up to 32 wrap here and are masked in push_checksum.
  UV sum;
  // Used for float items of any width, and for integer items when the width is above 32.
  NV fsum;
};

// Values on the argument stack above its base. Differences of it count what an item or level
// pushed.
ptrdiff_t stack_depth() { return ZS_stack_sp - ZS_stack_base; }

// Both stacks grow by their own size when full, so that an item returning
// many values copies them a few times, not once per hundred values.
void reserve_value() {
  // Either stack asks for at least 128 more entries, or for its current size when that is larger.
  if (ZS_stack_max - ZS_stack_sp < 1) {
    const ptrdiff_t size = ZS_stack_max - ZS_stack_base;
    Zest_stack_grow(ZS_stack_sp, ZS_stack_sp, size > 128 ? size : 128);
  }
  // Keeps room for one more temporary, since each pushed value is also registered as a temporary.
  if (ZS_tmps_ix + 1 >= ZS_tmps_max) Zest_tmps_grow_p(ZS_tmps_ix + (ZS_tmps_max > 128 ? ZS_tmps_max : 128));
}

// Pushes a new value (count 1) as a temporary.
void push_value(SV* sv) {
  // Reserves before Zest_sv_2mortal, so both the temporary and the stack slot exist before the
  // write.
  reserve_value();
  *++ZS_stack_sp = Zest_sv_2mortal(sv);
}

// Pushes a value that is already a temporary.
void push_mortal(SV* sv) { *++ZS_stack_sp = sv; }

// Tab to carriage return, space, and the wider Unicode blanks. Callers that want ASCII only also
// test c < 0x80.
bool is_unicode_space(UV c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character at *s (not past `end`); malformed data is fatal.
UV decode_char(const char** s, const char* end, unsigned letter) {
  size_t used;
  // Decodes one character without consuming it; *s moves only after the length is checked.
  const UV c = Zest_utf8n_to_uvchr(reinterpret_cast<const U8*>(*s), end - *s, &used, U8F_CHECK_ONLY);
  // A used length of 0 or -1 is taken as malformed data and ends the unpack. The error names the
  // item's letter when one is given, and letter 0 gives the general message.
  if (used == static_cast<size_t>(-1) || used == 0) {
    if (letter) Zest_croak("Malformed UTF-8 string in '%c' format in unpack", letter);
    Zest_croak("%s", "Malformed UTF-8 string in unpack");
  }
  *s += used;
  return c;
}

// Units (bytes, or characters in character mode) left in the data.
STRLEN units_left(const UnpackRun* run, bool chars) {
  // In character mode this scans the rest of the data on every call, counting lead bytes.
  return chars ? pack_char_count(run->s, run->strend) : static_cast<STRLEN>(run->strend - run->s);
}

// Reads one unit as a byte, warning when a character is wider.
U8 read_unit(UnpackRun* run, bool chars, unsigned letter) {
  // Byte mode does no bounds check. Callers limit their counts to the units still left, through
  // item_count or units_left.
  if (!chars) return static_cast<U8>(*run->s++);
  const UV c = decode_char(&run->s, run->strend, letter);
  // Only the low 8 bits are kept, so U+0141 reads as the byte 0x41.
  if (c > 0xFF)
    Zest_ck_warner(packWARN(WARN_UNPACK), "Character in '%c' format wrapped in unpack", letter);
  return static_cast<U8>(c);
}

// Reads `n` units of a multi-byte item into `out`.
void read_units(UnpackRun* run, bool chars, unsigned letter, U8* out, unsigned n) {
  if (!chars) {
    memcpy(out, run->s, n);
    run->s += n;
    return;
  }
  bool wrapped = false;
  for (unsigned i = 0; i < n; ++i) {
    const UV c = decode_char(&run->s, run->strend, letter);
    wrapped |= c > 0xFF;
    out[i] = static_cast<U8>(c);
  }
  // A single warning covers the whole item, however many of its characters were wider than a byte.
  if (wrapped)
    Zest_ck_warner(packWARN(WARN_UNPACK), "Character(s) in '%c' format wrapped in %s", letter, "unpack");
}

// The byte at s + ahead units without consuming it; -1 past the end.
int peek_unit(const UnpackRun* run, bool chars, unsigned ahead) {
  const char* p = run->s;
  for (;;) {
    if (p >= run->strend) return -1;
    if (!chars) {
      if (ahead == 0) return static_cast<U8>(*p);
      ++p;
    } else {
      // In character mode each unit up to the one wanted is decoded. The result is the low byte of
      // that character; only uudecode calls this, so 'u' names the letter.
      const UV c = decode_char(&p, run->strend, 'u');
      if (ahead == 0) return static_cast<U8>(c);
    }
    --ahead;
  }
}

void add_int(Checksum* sum, long long value) {
  // Sums wider than 32 bits go to the floating total, so push_checksum can reduce them modulo 2 to
  // the width without integer overflow.
  if (sum->bits > 32)
    sum->fsum += static_cast<NV>(value);
  else
    sum->sum += static_cast<UV>(value);
}

void emit_signed(Checksum* sum, IV value) {
  // Under a checksum the value is only added, and push_checksum later pushes a single result for
  // the item.
  if (sum->bits) {
    add_int(sum, value);
    return;
  }
  reserve_value();
  push_mortal(unpack_mortal_iv(value));
}

void emit_unsigned(Checksum* sum, UV value) {
  if (sum->bits) {
    add_int(sum, value);
    return;
  }
  reserve_value();
  push_mortal(unpack_mortal_uv(value));
}

void emit_float(Checksum* sum, NV value) {
  if (sum->bits) {
    // Float items always add to fsum, whatever the width.
    sum->fsum += value;
    return;
  }
  reserve_value();
  push_mortal(unpack_mortal_nv(value));
}

enum class SumKind { Integer, Float, Bits, None };

// Chooses how push_checksum reports an item's sum. Letters not listed here, such as 'w', 'u', 'h'
// or 'p', get None and a checksum of 0.
SumKind sum_kind(unsigned letter) {
  if (strchr("fdF", static_cast<int>(letter))) return SumKind::Float;
  if (letter == 'b' || letter == 'B') return SumKind::Bits;
  if (strchr("cCWUsSiIlLnNvVjJaAZ", static_cast<int>(letter))) return SumKind::Integer;
  return SumKind::None;
}

void push_checksum(const Checksum* sum, unsigned letter) {
  const SumKind kind = sum_kind(letter);
  if (kind == SumKind::None) {
    push_value(Zest_newSViv(0));
  } else if (kind == SumKind::Float || (kind == SumKind::Integer && sum->bits > 32)) {
    // The width is capped at 2000 before the int conversion. Widths from 1024 up give an infinite
    // modulus, and the reduction is then skipped.
    const NV modulus = std::ldexp(1.0, static_cast<int>(sum->bits > 2000 ? 2000 : sum->bits));
    NV value = sum->fsum;
    if (std::isfinite(modulus) && std::isfinite(value)) {
      // One reduction instead of adding the modulus until the sum is positive.
      value = std::fmod(value, modulus);
      if (value < 0) value += modulus;
      NV whole;
      // Example: width 16 and fsum -3 give fmod -3, plus 65536 gives 65533, and modf leaves 65533.
      // The modf step folds a result that rounded up to the modulus itself back to 0.
      value = std::modf(value / modulus, &whole) * modulus;
    }
    push_value(Zest_newSVnv(value));
  } else {
    UV value = sum->sum;
    // Example: "%8C" over bytes 200 and 100 sums 300, and 300 & 255 gives 44. A width of 32 or
    // more is not masked.
    if (sum->bits < 32) value &= (UV{1} << sum->bits) - 1;
    push_value(Zest_newSVuv(value));
  }
}

// A string value from unpacked text; character-mode text is UTF-8, made
// bytes again when the data was given as bytes.
SV* string_value(const UnpackRun* run, const char* text, STRLEN len, bool chars) {
  // In character mode the text is UTF-8 from the data. When the caller gave bytes,
  // Zest_unpackstring upgraded a copy, so the string is downgraded back here.
  SV* sv = unpack_mortal_pvn(text, len);
  if (chars) {
    SvFLAGS(sv) |= SVf_UTF8;
    if (!(run->flags & PACKF_WAS_UTF8)) Zest_sv_utf8_downgrade(sv, true);
  }
  return sv;
}

// The field is count units, or all remaining units for '*'. 'Z' ends the value at the first NUL
// and 'A' trims trailing NULs and white space, while 'a' keeps the field as it is.
void unpack_string(UnpackRun* run, TemplateCursor* cursor, bool chars, Checksum* sum) {
  const unsigned letter = pack_letter(cursor->code);
  const bool star = cursor->count_kind == COUNT_STAR;
  const char* start = run->s;
  const char* field_end;
  if (chars) {
    const char* p = start;
    // With '*', n starts at -1 and only decreases, so it never reaches 0 and the loop runs to the
    // end of the data.
    for (long long n = star ? -1 : cursor->count; n != 0 && p < run->strend; --n) decode_char(&p, run->strend, letter);
    field_end = p;
  } else {
    const STRLEN avail = run->strend - start;
    // Byte mode clamps the count, so "A10" with 4 bytes left reads 4.
    field_end = start + (star || static_cast<STRLEN>(cursor->count) > avail ? avail : cursor->count);
  }
  const char* value_end = field_end;
  run->s = field_end;
  if (letter == 'Z') {
    const char* nul = static_cast<const char*>(memchr(start, 0, field_end - start));
    if (nul) {
      value_end = nul;
      // Example: "ab\0cd" under "Z*" gives "ab" and leaves the position at 'c'. Under "Z5" it also
      // gives "ab", but all 5 bytes are consumed.
      if (star) run->s = nul + 1;
    }
  } else if (letter == 'A') {
    if (chars) {
      // Walks back one character at a time: past continuation bytes (10xxxxxx) to the lead byte,
      // then decodes that character. It stops at the first character that is neither NUL nor
      // blank.
      for (;;) {
        const char* last = value_end;
        while (last > start && (*reinterpret_cast<const U8*>(last - 1) & 0xC0) == 0x80) --last;
        if (last > start) --last;
        // Only happens when nothing is left before value_end, so the value is empty.
        if (last >= value_end) break;
        const char* probe = last;
        const UV c = decode_char(&probe, value_end, letter);
        // Data given as UTF-8 is trimmed of Unicode white space, other data
        // of ASCII white space only.
        const bool space = run->flags & PACKF_WAS_UTF8 ? is_unicode_space(c) : c < 0x80 && is_unicode_space(c);
        if (c != 0 && !space) break;
        value_end = last;
      }
    } else {
      while (value_end > start) {
        const char c = value_end[-1];
        // Example: "ab \t\0" trims to "ab"; the set is NUL, space, tab, LF, CR, FF and VT.
        if (c != 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') break;
        --value_end;
      }
    }
  }
  if (sum->bits) {
    // The checksum covers only the kept value: code points in character mode, byte values
    // otherwise.
    for (const char* p = start; p < value_end;)
      add_int(sum, chars ? static_cast<long long>(decode_char(&p, value_end, letter)) : static_cast<U8>(*p++));
    return;
  }
  reserve_value();
  push_mortal(string_value(run, start, value_end - start, chars));
}

// The length is in bits for 'b' and 'B', or in nibbles for 'h' and 'H', and is capped by the data.
// Example: "B12" with one byte left gives 8 digits.
void unpack_bits_or_hex(UnpackRun* run, TemplateCursor* cursor, bool chars, Checksum* sum) {
  const unsigned letter = pack_letter(cursor->code);
  const bool bits = letter == 'b' || letter == 'B';
  const unsigned long long per_unit = bits ? 8 : 2;
  const unsigned long long avail = units_left(run, chars) * per_unit;
  const unsigned long long len =
      cursor->count_kind == COUNT_STAR || static_cast<unsigned long long>(cursor->count) > avail ? avail : cursor->count;
  if (bits && sum->bits) {
    unsigned long long left = len;
    while (left >= 8) {
      // A checksum of 'b' or 'B' counts set bits, a whole byte at a time through the table.
      sum->sum += ZS_bitcount[read_unit(run, chars, letter)];
      left -= 8;
    }
    if (left) {
      U8 byte = read_unit(run, chars, letter);
      // 'b' reads from the low bit, so its leftover bits are the low ones; 'B' keeps the high
      // ones. Example: "b3" on 0xFF keeps 0x07 and counts 3.
      byte = letter == 'b' ? byte & ((1u << left) - 1) : byte >> (8 - left);
      sum->sum += ZS_bitcount[byte];
    }
    return;
  }
  // The buffer has room for len digits plus the NUL. The length and string flag are set only after
  // it is filled.
  SV* sv = Zest_newSV(len + 1);
  push_value(sv);
  char* out = SvPVX(sv);
  U8 byte = 0;
  for (unsigned long long i = 0; i < len; ++i) {
    // A new unit is read every 8 bits or every 2 nibbles. Example: the byte 0x4A gives "4a" under
    // "H2" and "a4" under "h2".
    if (i % per_unit == 0) byte = read_unit(run, chars, letter);
    if (letter == 'b') {
      out[i] = '0' + (byte & 1);
      byte >>= 1;
    } else if (letter == 'B') {
      out[i] = '0' + (byte >> 7);
      byte <<= 1;
    } else if (letter == 'h') {
      out[i] = ZS_hexdigit[byte & 15];
      byte >>= 4;
    } else {
      out[i] = ZS_hexdigit[byte >> 4];
      byte <<= 4;
    }
  }
  out[len] = '\0';
  SvCUR(sv) = len;
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
}

// Under a checksum the lines are decoded but only the checksum returned.
void unpack_uudecode(UnpackRun* run, bool chars, bool checksum) {
  // Under a checksum the decoded text goes to a temporary that is never pushed. push_checksum then
  // reports 0, since sum_kind has no kind for 'u'.
  SV* sv = Zest_newSVpvn("", 0);
  if (checksum)
    Zest_sv_2mortal(sv);
  else
    push_value(sv);
  for (;;) {
    const int first = peek_unit(run, chars, 0);
    // A line starts with its length character. Data that ends, or a character outside 32..96 or a
    // space, ends the decoding.
    if (first < 0 || first == ' ' || first < 32 || first > 96) break;
    read_unit(run, chars, 'u');
    // Four characters become 3 bytes, and the last group is cut to what remains. Example: a length
    // of 5 writes 3 bytes and then 2.
    int len = ZS_uudmap[first] % 64;
    while (len > 0) {
      U8 sextets[4];
      for (U8& sextet : sextets) {
        const int c = peek_unit(run, chars, 0);
        if (c >= 32 && c <= 96) {
          read_unit(run, chars, 'u');
          sextet = ZS_uudmap[c];
        } else {
          // A short line counts its missing characters as 0 without consuming anything.
          sextet = 0;
        }
      }
      const char bytes[3] = {static_cast<char>(sextets[0] << 2 | sextets[1] >> 4),
                             static_cast<char>(sextets[1] << 4 | sextets[2] >> 2),
                             static_cast<char>(sextets[2] << 6 | sextets[3])};
      Zest_sv_catpvn(sv, bytes, len < 3 ? len : 3);
      len -= 3;
    }
    if (peek_unit(run, chars, 0) == '\n') {
      read_unit(run, chars, 'u');
    } else if (peek_unit(run, chars, 1) == '\n') {
      read_unit(run, chars, 'u');
      read_unit(run, chars, 'u');
    }
  }
}

// Multiplies the decimal text in `sv` by 128 and adds `digit`.
void decimal_mul128_add(SV* sv, unsigned add) {
  // Inserts ten zeros whenever the text does not start with four. Multiplying by 128 adds at most
  // three digits, so the carry out of the first digit is always 0.
  if (SvCUR(sv) < 4 || memcmp(SvPVX(sv), "0000", 4) != 0) Zest_sv_insert_flags(sv, 0, 0, "0000000000", 10, 0);
  char* digits = SvPVX(sv);
  unsigned carry = add;
  for (STRLEN i = SvCUR(sv); i-- > 0;) {
    // Works from the last digit: example "05" times 128 plus 3 gives 643, once the zeros are in
    // front.
    const unsigned d = (digits[i] - '0') * 128 + carry;
    digits[i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
}

// Reads up to count numbers, 7 bits per byte, with the high bit meaning more follow. Example: 0x81
// 0x00 gives 128. Data that ends inside a number is an error.
void unpack_ber(UnpackRun* run, bool chars, long long count) {
  while (count-- > 0 && run->s < run->strend) {
    UV value = 0;
    int nbytes = 0;
    SV* decimal = nullptr;
    for (;;) {
      if (run->s >= run->strend) Zest_croak("%s", "Unterminated compressed integer in unpack");
      const U8 byte = read_unit(run, chars, 'w');
      if (decimal) {
        decimal_mul128_add(decimal, byte & 0x7F);
      } else {
        value = value << 7 | (byte & 0x7F);
        ++nbytes;
      }
      if (!(byte & 0x80)) break;
      // Four bytes hold at most 28 bits. A fifth switches to decimal text, which is pushed at once
      // and then grown by decimal_mul128_add.
      if (!decimal && nbytes == 4) {
        char text[16];
        // 28 bits stay below 10^10, so the ten digits always fit.
        snprintf(text, sizeof text, "%010u", static_cast<unsigned>(value));
        decimal = Zest_newSVpvn(text, 10);
        push_value(decimal);
      }
    }
    if (decimal) {
      const char* digits = SvPVX(decimal);
      STRLEN skip = 0;
      while (skip + 1 < SvCUR(decimal) && digits[skip] == '0') ++skip;
      Zest_sv_chop(decimal, digits + skip);
    } else {
      push_value(Zest_newSVuv(value));
    }
  }
}

// Example: bytes 0x12 0x34 give 0x1234 for big-endian and 0x3412 otherwise.
UV assemble(const U8* bytes, unsigned size, bool big) {
  UV value = 0;
  for (unsigned i = 0; i < size; ++i) value |= static_cast<UV>(bytes[big ? size - 1 - i : i]) << (8 * i);
  return value;
}

// One integer of 1, 2 or 4 bytes straight from byte data, in the order the
// item asks for.
UV load_integer(const char* s, unsigned size, bool big) {
  // memcpy reads from any alignment. The bytes are swapped when the wanted order differs from the
  // host's.
  const bool swap = big == (std::endian::native == std::endian::little);
  if (size == 2) {
    uint16_t v;
    memcpy(&v, s, 2);
    return swap ? __builtin_bswap16(v) : v;
  }
  if (size == 4) {
    uint32_t v;
    memcpy(&v, s, 4);
    return swap ? __builtin_bswap32(v) : v;
  }
  return static_cast<U8>(*s);
}

void unpack_integers(UnpackRun* run, U32 code, long long count, bool chars, Checksum* sum) {
  const unsigned letter = pack_letter(code);
  const unsigned size = pack_prop(code) & PROP_SIZE_MASK;
  // 'n' and 'N' are always big-endian and 'v' and 'V' always little-endian. Other letters are
  // big-endian only with '>'.
  const bool big = letter == 'n' || letter == 'N' || (letter != 'v' && letter != 'V' && (code & MOD_BIG));
  const bool is_signed = letter == 's' || letter == 'i' || letter == 'j' || letter == 'l' ||
                         ((code & MOD_SHRIEK) && (letter == 'n' || letter == 'N' || letter == 'v' || letter == 'V'));
  U8 bytes[4];
  // In byte mode count comes from item_count, already cut to the whole items left, so no bounds
  // check is made.
  while (count-- > 0) {
    UV raw;
    if (chars) {
      read_units(run, chars, letter, bytes, size);
      raw = assemble(bytes, size, big);
    } else {
      raw = load_integer(run->s, size, big);
      run->s += size;
    }
    if (!is_signed)
      emit_unsigned(sum, raw);
    else if (size == 2)
      emit_signed(sum, static_cast<int16_t>(raw));
    else
      emit_signed(sum, static_cast<IV>(raw));
  }
}

void unpack_floats(UnpackRun* run, U32 code, long long count, bool chars, Checksum* sum) {
  const unsigned letter = pack_letter(code);
  const unsigned size = pack_prop(code) & PROP_SIZE_MASK;
  // Swaps when '>' is given on a little-endian host, or when it is absent on a big-endian one.
  const bool swap = ((code & MOD_BIG) != 0) == (std::endian::native == std::endian::little);
  U8 bytes[8];
  while (count-- > 0) {
    read_units(run, chars, letter, bytes, size);
    if (swap)
      for (unsigned i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
    if (size == 4) {
      float f;
      memcpy(&f, bytes, 4);
      emit_float(sum, f);
    } else {
      double d;
      memcpy(&d, bytes, 8);
      emit_float(sum, d);
    }
  }
}

const char* read_pointer(UnpackRun* run, U32 code, bool chars) {
  U8 bytes[sizeof(char*)];
  read_units(run, chars, pack_letter(code), bytes, sizeof bytes);
  // '>' reverses the bytes before they are taken as an address.
  if (code & MOD_BIG)
    for (unsigned i = 0; i < sizeof bytes / 2; ++i) std::swap(bytes[i], bytes[sizeof bytes - 1 - i]);
  const char* pointer;
  memcpy(&pointer, bytes, sizeof pointer);
  return pointer;
}

// Moves the data position by `n` units (negative: back), with the item's
// message when that leaves the data.
void skip_units(UnpackRun* run, long long n, bool chars, unsigned letter) {
  if (!chars) {
    // Byte mode checks both directions against strbeg and strend before moving.
    if (n >= 0 ? n > run->strend - run->s : -n > run->s - run->strbeg)
      Zest_croak("'%c' outside of string in unpack", letter);
    run->s += n;
    return;
  }
  for (; n > 0; --n) {
    if (run->s >= run->strend) Zest_croak("'%c' outside of string in unpack", letter);
    run->s += UTF8SKIP(reinterpret_cast<const U8*>(run->s));
  }
  // A lead byte near the end whose sequence is longer than the data leaves s past strend; that is
  // caught here.
  if (run->s > run->strend) Zest_croak("'%c' outside of string in unpack", letter);
  for (; n < 0; ++n) {
    if (run->s <= run->strbeg) Zest_croak("'%c' outside of string in unpack", letter);
    // Steps back to the previous lead byte, skipping continuation bytes.
    do --run->s;
    while (run->s > run->strbeg && (*reinterpret_cast<const U8*>(run->s) & 0xC0) == 0x80);
  }
}

// How many times an item applies: a fixed-size item as often as the data
// still holds it, at most its count; `*` on other items stands for the
// length of the whole data.
long long item_count(const UnpackRun* run, unsigned size, I32 count, bool star, bool chars) {
  if (size) {
    // Most items fit: the division is needed only when they do not.
    const STRLEN left = units_left(run, chars);
    // Example: 'N' (size 4) with count 3 and 10 bytes left gives 12 > 10, so 2; "N*" gives 2 as
    // well. The product is taken as unsigned long long so a large count cannot overflow.
    if (star || static_cast<unsigned long long>(count) * size > left) return static_cast<long long>(left / size);
    return count;
  }
  return star ? run->strend - run->strbeg : count;
}

void unpack_items(UnpackRun* run, TemplateCursor* cursor);

// Repeats the group count times, or with '*' until the data runs out. Each round opens a new
// cursor whose group_start is the current offset, and passes the current character mode in through
// PACKF_PARSE_UTF8.
void unpack_group(UnpackRun* run, TemplateCursor* cursor, bool chars) {
  const bool star = cursor->count_kind == COUNT_STAR;
  for (I32 round = 0; star || round < cursor->count; ++round) {
    if (star && run->s >= run->strend) break;
    TemplateCursor group;
    pack_cursor_enter_group(&group, cursor, run->s - run->strbeg);
    group.flags = (group.flags & ~PACKF_PARSE_UTF8) | (chars ? PACKF_PARSE_UTF8 : 0);
    const char* before = run->s;
    const ptrdiff_t depth = stack_depth();
    unpack_items(run, &group);
    // Hands the "Invalid type ','" mark outward so the warning is given once per template.
    cursor->flags |= group.flags & PACKF_COMMA_WARNED;
    if (run->flags & PACKF_ONLY_ONE) break;
    // A round that read nothing would do the same again: stop instead.
    if (run->s == before && (star || stack_depth() == depth)) break;
  }
}

// Reads one level's items and dispatches on each letter. chars is local, so a "C0" or "U0" switch
// lasts for the rest of this level and does not pass back out of a group.
void unpack_items(UnpackRun* run, TemplateCursor* cursor) {
  bool chars = cursor->flags & PACKF_PARSE_UTF8;
  const ptrdiff_t level_depth = stack_depth();
  U32 next_checksum = 0;
  bool count_from_slash = false;
  TemplateCursor following;
  bool have_following = false;
  // Replay and recording apply only to level 0, since plain templates have no groups.
  const bool top_cached = cursor->level == 0 && (run->replay || run->record);
  for (;;) {
    if (have_following) {
      // The item after a '/' was read ahead at the end of the last round, with the length as its
      // count. count_from_slash stops a length of 0 from being taken as "U0".
      pack_take_item(cursor, &following);
      have_following = false;
      count_from_slash = true;
    } else if (top_cached ? next_top_item(run, cursor) : next_item(cursor)) {
      count_from_slash = false;
    } else {
      break;
    }
    const U32 code = cursor->code;
    const unsigned letter = pack_letter(code);
    const unsigned size = pack_prop(code) & PROP_SIZE_MASK;
    const bool star = cursor->count_kind == COUNT_STAR;
    // A '%' prefix applies to exactly one item: next_checksum is cleared as soon as it is taken.
    Checksum sum{next_checksum, 0, 0};
    next_checksum = 0;
    const char* item_start = run->s;
    const ptrdiff_t item_depth = stack_depth();
    long long count = item_count(run, size, cursor->count, star, chars);

    switch (letter) {
      case '%':
        // Example: a bare '%' gives a 16-bit sum and "%32" a 32-bit one.
        next_checksum = cursor->count_kind == COUNT_NONE ? 16 : static_cast<U32>(count);
        // The '%' item itself skips the checksum, '/' and scalar-context steps below.
        continue;
      case '/':
        Zest_croak("%s", "'/' must follow a numeric type in unpack");
      case '@': {
        // Positions are counted from where the current group began. Without '!' in character mode
        // they count characters, otherwise bytes.
        const char* from = run->strbeg + cursor->group_start;
        if (chars && !(code & MOD_SHRIEK)) {
          const char* p = from;
          for (long long n = count; n > 0; --n) {
            if (p >= run->strend) Zest_croak("%s", "'@' outside of string in unpack");
            p += UTF8SKIP(reinterpret_cast<const U8*>(p));
          }
          if (p > run->strend) Zest_croak("%s", "'@' outside of string with malformed UTF-8 in unpack");
          run->s = p;
        } else {
          if (count > run->strend - from) Zest_croak("%s", "'@' outside of string in unpack");
          run->s = from + count;
        }
        break;
      }
      case '.': {
        const char* from;
        if (star) {
          from = run->strbeg;
        } else if (cursor->count == 0) {
          from = run->s;
        } else {
          TemplateCursor* level = cursor;
          // Example: ".1" measures from the current group's start and ".2" from the group around
          // it. A count beyond the top level measures from the data start.
          for (I32 n = cursor->count; --n > 0 && level;) level = level->outer;
          from = level ? run->strbeg + level->group_start : run->strbeg;
        }
        const bool in_chars = chars && !(code & MOD_SHRIEK);
        // A reference point after the position gives a negative value.
        if (from <= run->s)
          push_value(Zest_newSVuv(static_cast<UV>(in_chars ? pack_char_count(from, run->s) : run->s - from)));
        else
          push_value(Zest_newSViv(-static_cast<IV>(in_chars ? pack_char_count(run->s, from) : from - run->s)));
        break;
      }
      case 'x':
        // "x!4" aligns forward: at offset 5 it skips 3 to reach 8, and at 8 it skips none. A count
        // of 0 does nothing, which also avoids dividing by zero.
        if (code & MOD_SHRIEK) {
          if (count > 0) {
            const STRLEN done = chars ? pack_char_count(run->strbeg, run->s) : run->s - run->strbeg;
            const STRLEN over = done % static_cast<STRLEN>(count);
            if (over) skip_units(run, count - static_cast<long long>(over), chars, 'x');
          }
        } else {
          skip_units(run, count, chars, 'x');
        }
        break;
      case 'X':
        if (code & MOD_SHRIEK) {
          if (count > 0) {
            const STRLEN done = chars ? pack_char_count(run->strbeg, run->s) : run->s - run->strbeg;
            // "X!4" aligns back: at offset 5 it steps back 1 to offset 4.
            skip_units(run, -static_cast<long long>(done % static_cast<STRLEN>(count)), chars, 'X');
          }
        } else {
          skip_units(run, -count, chars, 'X');
        }
        break;
      case '(':
        unpack_group(run, cursor, chars);
        break;
      case 'a':
      case 'A':
      case 'Z':
        unpack_string(run, cursor, chars, &sum);
        break;
      case 'b':
      case 'B':
      case 'h':
      case 'H':
        unpack_bits_or_hex(run, cursor, chars, &sum);
        break;
      case 'c':
        while (count-- > 0) {
          if (chars) {
            const UV c = decode_char(&run->s, run->strend, letter);
            emit_signed(&sum, c >= 128 ? static_cast<IV>(c) - 256 : static_cast<IV>(c));
          } else {
            emit_signed(&sum, static_cast<int8_t>(*run->s++));
          }
        }
        break;
      case 'C':
        // "C0" switches to character mode, but only when the data is UTF-8. In character mode 'C'
        // then reads whole characters, the same as 'W'.
        if (cursor->count == 0 && cursor->count_kind == COUNT_NUMBER) {
          chars = (run->flags & PACKF_DO_UTF8) != 0;
          break;
        }
        [[fallthrough]];
      case 'W':
        while (count-- > 0)
          emit_unsigned(&sum, chars ? decode_char(&run->s, run->strend, letter) : static_cast<U8>(*run->s++));
        break;
      case 'U':
        if (cursor->count == 0 && cursor->count_kind == COUNT_NUMBER && !count_from_slash) {
          // Zest_unpackstring upgrades byte data to UTF-8 when the template contains "U0". After
          // this switch the UTF-8 bytes are read directly.
          if (!(run->flags & PACKF_DO_UTF8)) Zest_croak("%s", "U0 mode on a byte string");
          chars = false;
          break;
        }
        while (count-- > 0 && run->s < run->strend) {
          if (!chars) {
            // In byte mode the data is UTF-8, and each 'U' decodes one character from it.
            emit_unsigned(&sum, decode_char(&run->s, run->strend, 0));
            continue;
          }
          U8 encoded[UTF8_MAXBYTES + 6];
          // In character mode each data character carries one byte of an encoded sequence. The
          // lead byte gives the length, and the collected bytes are then decoded.
          encoded[0] = read_unit(run, true, letter);
          const size_t need = UTF8SKIP(encoded);
          if (need > sizeof encoded) Zest_croak("%s", "Malformed UTF-8 string in unpack");
          for (size_t i = 1; i < need; ++i) {
            if (run->s >= run->strend) Zest_croak("%s", "Malformed UTF-8 string in unpack");
            encoded[i] = read_unit(run, true, letter);
          }
          const char* p = reinterpret_cast<const char*>(encoded);
          emit_unsigned(&sum, decode_char(&p, p + need, 0));
        }
        break;
      case 's':
      case 'S':
      case 'i':
      case 'I':
      case 'l':
      case 'L':
      case 'j':
      case 'J':
      case 'n':
      case 'N':
      case 'v':
      case 'V':
        unpack_integers(run, code, count, chars, &sum);
        break;
      case 'f':
      case 'd':
      case 'F':
        unpack_floats(run, code, count, chars, &sum);
        break;
      case 'p':
        while (count-- > 0) {
          const char* pointer = read_pointer(run, code, chars);
          push_value(pointer ? Zest_newSVpvn(pointer, strlen(pointer)) : Zest_newSV(0));
        }
        break;
      case 'P': {
        if (star) Zest_croak("%s", "'P' must have an explicit size in unpack");
        const char* pointer = nullptr;
        if (units_left(run, chars) >= sizeof(char*)) pointer = read_pointer(run, code, chars);
        push_value(pointer ? Zest_newSVpvn(pointer, cursor->count) : Zest_newSV(0));
        break;
      }
      case 'u':
        // Under a checksum uudecode only consumes the data, and 0 is pushed for it below.
        unpack_uudecode(run, chars, sum.bits != 0);
        break;
      case 'w':
        unpack_ber(run, chars, count);
        break;
      default:
        Zest_croak("Invalid type '%c' in unpack", letter);
    }

    if (sum.bits) push_checksum(&sum, letter);

    // The item just unpacked is a length. Example: "n/a*" over "\0\3abcdef" makes 'n' push 3,
    // which is popped here so the next round reads "a3" and gets "abc". An explicit count after
    // the '/' is an error.
    if (cursor->flags & PACKF_SLASH) {
      // A length item that pushed nothing ends this level.
      if (stack_depth() == item_depth) break;
      following = *cursor;
      if (!next_item(&following)) Zest_croak("%s", "Code missing after '/' in unpack");
      if (following.count_kind == COUNT_NUMBER) Zest_croak("%s", "Count after length/code in unpack");
      if (item_start >= run->strend) Zest_croak("%s", "length/code after end of string in unpack");
      SV* length = *ZS_stack_sp--;
      const IV n = SvIV(length);
      if (n < 0) Zest_croak("%s", "Negative '/' count in unpack");
      following.count = n;
      following.count_kind = COUNT_NUMBER;
      have_following = true;
      continue;
    }
    // In scalar context, once this level has pushed anything, the stack is cut back to just its
    // first value and reading stops.
    if ((run->flags & PACKF_ONLY_ONE) && stack_depth() > level_depth) {
      ZS_stack_sp = ZS_stack_base + level_depth + 1;
      break;
    }
  }
}

// Whether the template writes U0 anywhere outside comments.
bool template_has_u0(const char* pat, const char* patend) {
  // A '#' skips to the end of its line, so a "U0" written in a comment does not count.
  for (const char* p = pat; p < patend; ++p) {
    if (*p == '#') {
      while (p < patend && *p != '\n') ++p;
    } else if (*p == 'U' && p + 1 < patend && p[1] == '0') {
      return true;
    }
  }
  return false;
}

// Items that byte data can be read with by unpack_plain_items: fixed-size
// numbers, strings and forward skips.
bool plain_item(const ReadItem& item) {
  // The items unpack_plain_items can handle. "C0" switches modes and "x!" aligns to the data
  // start, so both need the full reader. '@', '.', 'X', 'U' and groups are never plain.
  switch (pack_letter(item.code)) {
    case 'C':
      return item.count != 0 || item.count_kind != COUNT_NUMBER;  // C0 switches modes
    case 'x':
      return !(item.code & MOD_SHRIEK);
    case 'c': case 'W': case 's': case 'S': case 'i': case 'I': case 'l': case 'L': case 'j': case 'J':
    case 'n': case 'N': case 'v': case 'V': case 'f': case 'd': case 'F': case 'a': case 'A': case 'Z':
      return true;
    default:
      return false;
  }
}

// Byte data in list context under a kept template of plain items: the
// items come straight from the cache, without the bookkeeping that
// groups, checksums, '/', scalar context and character mode need.
void unpack_plain_items(UnpackRun* run, const ReadItems* items) {
  // Reached only for byte data in list context, so no checksum or character mode applies. The
  // default branch sees only the integer letters plain_item lets through.
  Checksum none{0, 0, 0};
  for (U32 i = 0; i < items->count; ++i) {
    const ReadItem& item = items->items[i];
    const unsigned letter = pack_letter(item.code);
    const unsigned size = pack_prop(item.code) & PROP_SIZE_MASK;
    const bool star = item.count_kind == COUNT_STAR;
    long long count = item_count(run, size, item.count, star, false);
    switch (letter) {
      case 'a':
      case 'A':
      case 'Z': {
        // unpack_string reads only the letter and the count from the cursor.
        TemplateCursor cursor;
        cursor.code = item.code;
        cursor.count = item.count;
        cursor.count_kind = item.count_kind;
        unpack_string(run, &cursor, false, &none);
        break;
      }
      case 'x':
        skip_units(run, count, false, 'x');
        break;
      case 'c':
        while (count-- > 0) emit_signed(&none, static_cast<int8_t>(*run->s++));
        break;
      case 'C':
      case 'W':
        while (count-- > 0) emit_unsigned(&none, static_cast<U8>(*run->s++));
        break;
      case 'f':
      case 'd':
      case 'F':
        unpack_floats(run, item.code, count, false, &none);
        break;
      default:
        unpack_integers(run, item.code, count, false, &none);
        break;
    }
  }
}

}  // namespace

I32 Zest_unpackstring(const char* pat, const char* patend, const char* s, const char* strend, U32 flags) {
  const ptrdiff_t depth = stack_depth();
  // Any other bits a caller passes are dropped.
  flags &= PACKF_DO_UTF8 | PACKF_ONLY_ONE;
  const CachedTemplate* cached = cached_template(pat, patend);
  // The short path needs a kept template made only of plain items, byte data and list context:
  // flags 0 means neither PACKF_DO_UTF8 nor PACKF_ONLY_ONE.
  if (cached && cached->all_plain && !flags) {
    UnpackRun run{s, strend, s, flags};
    unpack_plain_items(&run, &cached->read);
    return static_cast<I32>(stack_depth() - depth);
  }
  const char first = cached ? cached->first : pack_first_letter(pat, patend);
  if (flags & PACKF_DO_UTF8) {
    flags |= PACKF_WAS_UTF8;
  } else if (first == 'U' || (cached ? cached->has_u0 : template_has_u0(pat, patend))) {
    SV* copy = Zest_sv_2mortal(Zest_newSVpvn(s, strend - s));
    Zest_sv_utf8_upgrade(copy);
    s = SvPVX(copy);
    strend = s + SvCUR(copy);
    flags |= PACKF_DO_UTF8;
  }
  // UTF-8 data is read as characters unless the template starts with 'U'. In that case 'U' decodes
  // the UTF-8 bytes directly.
  if ((flags & PACKF_DO_UTF8) && first != 'U') flags |= PACKF_PARSE_UTF8;
  TemplateCursor top;
  pack_cursor_init(&top, pat, patend, flags);
  UnpackRun run{s, strend, s, flags};
  // Only plain templates are kept, so a template found needs no scan.
  run.replay = cached ? &cached->read : nullptr;
  if (!run.replay && plain_template(pat, patend)) {
    run.record = true;
    template_cache.recording.count = 0;
  }
  if (run.replay || run.record) run.template_begin = pat;
  unpack_items(&run, &top);
  // A template is kept only when its whole top level was read and recording was never turned off.
  if (run.record && run.read_to_end) keep_items(pat, patend);
  return static_cast<I32>(stack_depth() - depth);
}
