// The template reader shared by pack and unpack: items with their
// modifiers and counts, group bodies, `[template]` sizes, and the fixed
// tables of both directions.
#include <array>
#include <cstring>

#include "format/pack_internal.h"
#include "runtime/errors.h"

namespace {

constexpr std::array<U8, 512> build_props() {
  std::array<U8, 512> props{};
  auto set = [&props](const char* letters, U8 value, bool shriek) {
    // The table is indexed by the letter byte for plain items and by the letter byte plus 256 for
    // items with '!'. For example, 's!' lands at 's' + 256 and holds 2. A letter that is never set
    // keeps 0, which measure_template treats as an invalid type.
    for (const char* p = letters; *p; ++p) props[static_cast<U8>(*p) + (shriek ? 256 : 0)] = value;
  };
  set("cC", 1, false);
  set("sSnv", 2, false);
  set("sSnv", 2, true);
  set("iIlLjJNV", 4, false);
  set("iIlLNV", 4, true);
  set("f", 4, false);
  set("dF", 8, false);
  set("p", sizeof(char*) | PROP_NO_CHECKSUM, false);
  set("UW", 1 | PROP_UNPREDICTABLE, false);
  set("w", 1 | PROP_UNPREDICTABLE | PROP_NO_CHECKSUM, false);
  return props;
}

// Each entry is the number of set bits in its index. For example, 11 (binary 1011) gives 3.
constexpr std::array<U8, 256> build_bitcount() {
  std::array<U8, 256> counts{};
  for (int i = 0; i < 256; ++i)
    for (int b = i; b; b >>= 1) counts[i] += b & 1;
  return counts;
}

// The loop maps characters 33 through 95 to 1 through 63, so 'A' (65) decodes to 33.
constexpr std::array<U8, 256> build_uudmap() {
  std::array<U8, 256> map{};
  for (int i = 1; i < 64; ++i) map[32 + i] = static_cast<U8>(i);
  // Both space and backquote decode to zero, so either can stand for a zero group.
  map[' '] = 0;
  map['`'] = 0;
  return map;
}

constexpr char kShriekLetters[] = "sSiIlLxXnNvV@.";
// '(' accepts a byte order so that a whole group can carry one, which its items then inherit
// through read_modifiers.
constexpr char kByteOrderLetters[] = "sSiIlLqQjJfFdDpP(";

// Per letter: whether '!' (bit 0) and '<'/'>' (bit 1) may follow it.
enum : U8 { ALLOWS_SHRIEK = 1, ALLOWS_BYTE_ORDER = 2 };
// Bits from both letter lists are ORed into one 256-entry table, so read_modifiers needs only one
// lookup per modifier.
constexpr std::array<U8, 256> build_modifier_table() {
  std::array<U8, 256> table{};
  for (const char* p = kShriekLetters; *p; ++p) table[static_cast<U8>(*p)] |= ALLOWS_SHRIEK;
  for (const char* p = kByteOrderLetters; *p; ++p) table[static_cast<U8>(*p)] |= ALLOWS_BYTE_ORDER;
  return table;
}
constexpr std::array<U8, 256> kModifierTable = build_modifier_table();
// Bracket nesting beyond this is refused before any group level is counted,
// so that hostile templates cannot exhaust the native stack.
constexpr int kMaxBracketDepth = 2 * PACK_MAX_GROUP_LEVEL + 2;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whitespace and '#' comments are skipped together. A comment stops at its newline, and the next
// pass consumes that newline as whitespace. The result is `end` when nothing else is left.
const char* skip_blanks(const char* p, const char* end) {
  while (p < end) {
    if (is_space(*p)) {
      ++p;
    } else if (*p == '#') {
      while (p < end && *p != '\n') ++p;
    } else {
      break;
    }
  }
  return p;
}

// The position of the `ender` that closes the bracket opened before `p`,
// skipping nested brackets and comments.
const char* find_group_end(const char* p, const char* end, char ender, U32 flags) {
  // Each entry is the closing character expected for one open bracket. The depth check before
  // every push keeps the array from overflowing.
  char enders[kMaxBracketDepth];
  int depth = 0;
  enders[depth++] = ender;
  while (p < end) {
    char c = *p++;
    // Only the innermost expected closer counts, so a ')' inside a '[' group is passed over as an
    // ordinary character.
    if (c == enders[depth - 1]) {
      if (--depth == 0) return p - 1;
    } else if (c == '#') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '(' || c == '[') {
      if (depth == kMaxBracketDepth) Zest_croak("Too deeply nested ()-groups in %s", pack_opname(flags));
      enders[depth++] = c == '(' ? ')' : ']';
    }
  }
  // This is reached only when the text ends with brackets still open, and it names the innermost
  // missing closer.
  Zest_croak("No group ending character '%c' found in template", enders[depth - 1]);
}

// Adds `amount` to a template size, refusing sizes no count can hold.
void add_size(long long* total, long long amount) {
  *total += amount;
  // The size is checked after every addition, so the running total stays below PACK_MAX_COUNT plus
  // one addend.
  if (*total > PACK_MAX_COUNT) Zest_croak("%s", "pack/unpack repeat count overflow");
}

// Sums the byte size of each item so that a '[template]' count can stand for that size. Items
// whose size depends on the data, and '*' counts, are refused.
long long measure_template(TemplateCursor* cursor) {
  long long total = 0;
  const char* opname = pack_opname(cursor->flags);
  while (next_item(cursor)) {
    if (cursor->count_kind == COUNT_STAR) Zest_croak("Within []-length '*' not allowed in %s", opname);
    const unsigned letter = pack_letter(cursor->code);
    const long long count = cursor->count;
    switch (letter) {
      case '@':
      case '.':
      case '/':
      case 'U':
      case 'u':
      case 'w':
        Zest_croak("Within []-length '%c' not allowed in %s", letter, opname);
      // '%' contributes no bytes.
      case '%':
        break;
      case 'a':
      case 'A':
      case 'Z':
        add_size(&total, count);
        break;
      case 'x':
        if (cursor->code & MOD_SHRIEK) {
          // 'x!' pads up to a multiple of the count. For example, with total 5 and 'x!4', it adds
          // 3 to reach 8.
          if (count > 0 && total % count) add_size(&total, count - total % count);
        } else {
          add_size(&total, count);
        }
        break;
      case 'X':
        if (cursor->code & MOD_SHRIEK) {
          // 'X!' backs down to a multiple of the count. For example, with total 7 and 'X!4', the
          // total becomes 4.
          if (count > 0) total -= total % count;
        } else {
          if (count > total) Zest_croak("'X' outside of string in %s", opname);
          total -= count;
        }
        break;
      case 'b':
      case 'B':
        // Bit counts round up to whole bytes, so 10 bits need 2.
        add_size(&total, (count + 7) / 8);
        break;
      case 'h':
      case 'H':
        // Nybble counts round up as well, so 3 nybbles need 2 bytes.
        add_size(&total, (count + 1) / 2);
        break;
      case 'P':
        add_size(&total, sizeof(char*));
        break;
      // The body is measured once with a nested cursor and then multiplied. For example, '(sC)3'
      // gives 3 * 3 = 9.
      case '(': {
        TemplateCursor group;
        pack_cursor_enter_group(&group, cursor, 0);
        add_size(&total, count * measure_template(&group));
        break;
      }
      default: {
        unsigned size = pack_prop(cursor->code) & PROP_SIZE_MASK;
        // A zero size marks a letter with no fixed width.
        if (!size) Zest_croak("Invalid type '%c' in %s", letter, opname);
        add_size(&total, count * size);
      }
    }
  }
  return total;
}

// Consumes any run of '!', '<' and '>' after the letter and ORs each one into the code. Each
// modifier is checked against the letter's permissions as it is read.
void read_modifiers(TemplateCursor* cursor) {
  const char* opname = pack_opname(cursor->flags);
  const unsigned letter = pack_letter(cursor->code);
  while (cursor->position < cursor->end) {
    const char c = *cursor->position;
    U32 bit;
    const char* allowed;
    U8 allowed_bit;
    if (c == '!') {
      bit = MOD_SHRIEK;
      allowed = kShriekLetters;
      allowed_bit = ALLOWS_SHRIEK;
    } else if (c == '<' || c == '>') {
      bit = c == '<' ? MOD_LITTLE : MOD_BIG;
      allowed = kByteOrderLetters;
      allowed_bit = ALLOWS_BYTE_ORDER;
    } else {
      break;
    }
    if (!(kModifierTable[letter] & allowed_bit))
      Zest_croak("'%c' allowed only after types %s in %s", c, allowed, opname);
    // The new bit is combined before the test, so '<' followed later by '>' is caught.
    if ((cursor->code | bit) & MOD_BIG && (cursor->code | bit) & MOD_LITTLE)
      Zest_croak("Can't use both '<' and '>' after type '%c' in %s", letter, opname);
    // A repeated modifier only warns, and parsing continues.
    if (cursor->code & bit)
      Zest_ck_warner(packWARN(WARN_UNPACK), "Duplicate modifier '%c' after '%c' in %s", c, letter, opname);
    cursor->code |= bit;
    ++cursor->position;
  }
  // A byte order inherited from the enclosing group is applied only to letters that accept one. An
  // explicit contrary order is fatal, and a matching one is harmless.
  const U32 inherited = cursor->flags & MOD_BYTE_ORDER;
  if (inherited && (kModifierTable[letter] & ALLOWS_BYTE_ORDER)) {
    const U32 own = cursor->code & MOD_BYTE_ORDER;
    if (own && own != inherited)
      Zest_croak("Can't use '%c' in a group with different byte-order in %s", own == MOD_BIG ? '>' : '<', opname);
    cursor->code |= inherited;
  }
}

void read_count(TemplateCursor* cursor) {
  const char* opname = pack_opname(cursor->flags);
  const char* p = cursor->position;
  const char* end = cursor->end;
  // With no count, the item defaults to 1 with COUNT_NONE, which callers can tell apart from an
  // explicit 1.
  cursor->count = 1;
  cursor->count_kind = COUNT_NONE;
  if (p >= end) return;
  if (is_digit(*p)) {
    long long count = 0;
    while (p < end && is_digit(*p)) {
      count = count * 10 + (*p++ - '0');
      // The limit is checked after each digit, so the running value never grows far past
      // PACK_MAX_COUNT before the I32 cast.
      if (count > PACK_MAX_COUNT) Zest_croak("%s", "pack/unpack repeat count overflow");
    }
    cursor->count = static_cast<I32>(count);
    cursor->count_kind = COUNT_NUMBER;
  } else if (*p == '*') {
    ++p;
    cursor->count_kind = COUNT_STAR;
  } else if (*p == '[') {
    ++p;
    // find_group_end is used here too, so brackets and comments nested inside a '[template]' are
    // skipped correctly.
    const char* close = find_group_end(p, end, ']', cursor->flags);
    if (p < close && is_digit(*p)) {
      long long count = 0;
      while (p < close && is_digit(*p)) {
        count = count * 10 + (*p++ - '0');
        if (count > PACK_MAX_COUNT) Zest_croak("%s", "pack/unpack repeat count overflow");
      }
      // A number followed by anything else inside the brackets, such as "[12x]", is fatal.
      if (p != close) Zest_croak("Malformed integer in [] in %s", opname);
      cursor->count = static_cast<I32>(count);
    } else {
      // The copy keeps the op and byte-order flags and is one level deeper. For example, "x[d]"
      // measures 'd' as 8 and so gives a count of 8.
      TemplateCursor inner = *cursor;
      inner.position = p;
      inner.end = close;
      inner.level = cursor->level + 1;
      inner.outer = cursor;
      cursor->count = static_cast<I32>(measure_template(&inner));
      // The comma warning flag is carried back so that the comma warning is issued at most once.
      cursor->flags |= inner.flags & PACKF_COMMA_WARNED;
    }
    // Parsing resumes after the closing ']'.
    p = close + 1;
    cursor->count_kind = COUNT_NUMBER;
  }
  cursor->position = p;
}

}  // namespace

const std::array<U8, 512> pack_props = build_props();
const std::array<U8, 256> ZS_bitcount = build_bitcount();
const std::array<U8, 256> ZS_uudmap = build_uudmap();
const char ZS_uuemap[65] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
const char ZS_hexdigit[33] = "0123456789abcdef0123456789ABCDEF";

void pack_cursor_init(TemplateCursor* cursor, const char* pat, const char* patend, U32 flags) {
  *cursor = TemplateCursor{};
  cursor->position = pat;
  cursor->end = patend;
  cursor->flags = flags;
  cursor->count = 1;
}

// The body span comes from group_begin and group_end, which next_item records on the outer cursor.
// group_start is the output position at which this group began, used by '@', '.' and
// marked_upgrade.
void pack_cursor_enter_group(TemplateCursor* group, TemplateCursor* outer, STRLEN group_start) {
  *group = TemplateCursor{};
  group->position = outer->group_begin;
  group->end = outer->group_end;
  group->level = outer->level + 1;
  // The slash flag and the outer byte order are dropped, and the byte order written after this
  // group's own '(' is taken up instead.
  group->flags = (outer->flags & ~(PACKF_SLASH | MOD_BYTE_ORDER)) | (outer->code & MOD_BYTE_ORDER);
  group->group_start = group_start;
  group->outer = outer;
  group->count = 1;
}

// Yields the next item. It skips blanks, comments and commas (warning once), reads the letter, and
// for '(' records the body and jumps past ')'. It then reads modifiers, the count and any trailing
// '/'.
bool next_item(TemplateCursor* cursor) {
  const char* opname = pack_opname(cursor->flags);
  for (;;) {
    cursor->position = skip_blanks(cursor->position, cursor->end);
    if (cursor->position >= cursor->end) return false;
    const char c = *cursor->position++;
    if (c == ',') {
      if (!(cursor->flags & PACKF_COMMA_WARNED)) {
        cursor->flags |= PACKF_COMMA_WARNED;
        Zest_ck_warner(packWARN(WARN_UNPACK), "Invalid type ',' in %s", opname);
      }
      continue;
    }
    cursor->code = static_cast<U8>(c);
    if (c == '(') {
      const char* body = cursor->position;
      // A count directly after '(' is fatal, because the group's count belongs after its ')'.
      if (body < cursor->end && (is_digit(*body) || *body == '*' || *body == '['))
        Zest_croak("()-group starts with a count in %s", opname);
      const char* close = find_group_end(body, cursor->end, ')', cursor->flags);
      // The closing ')' is found before the level check, so an unterminated group reports its
      // missing closer first.
      if (cursor->level >= PACK_MAX_GROUP_LEVEL) Zest_croak("Too deeply nested ()-groups in %s", opname);
      cursor->group_begin = body;
      cursor->group_end = close;
      cursor->position = close + 1;
    }
    read_modifiers(cursor);
    read_count(cursor);
    cursor->position = skip_blanks(cursor->position, cursor->end);
    // The slash flag describes only the item just read, so it is cleared before the test.
    cursor->flags &= ~PACKF_SLASH;
    if (cursor->position < cursor->end && *cursor->position == '/') {
      ++cursor->position;
      if (cursor->position < cursor->end &&
          (is_digit(*cursor->position) || *cursor->position == '*' || *cursor->position == '['))
        Zest_croak("'/' does not take a repeat count in %s", opname);
      cursor->flags |= PACKF_SLASH;
    }
    return true;
  }
}

// Installs an item already read by a lookahead cursor after a '/'. The cursor's level, outer and
// group_start stay unchanged, so the item keeps this level's group context.
void pack_take_item(TemplateCursor* cursor, const TemplateCursor* following) {
  cursor->position = following->position;
  cursor->code = following->code;
  cursor->count = following->count;
  cursor->count_kind = following->count_kind;
  cursor->group_begin = following->group_begin;
  cursor->group_end = following->group_end;
  cursor->flags = (cursor->flags & ~PACKF_SLASH) | (following->flags & (PACKF_SLASH | PACKF_COMMA_WARNED));
}

char pack_first_letter(const char* pat, const char* patend) {
  pat = skip_blanks(pat, patend);
  // Returns NUL when the template holds only blanks and comments.
  return pat < patend ? *pat : '\0';
}

bool pack_in_bytes() {
  constexpr U32 HINT_BYTES = 0x8;
  // Returns false when there is no current cop. Otherwise it tests one hint bit of that cop.
  return ZS_curcop && (ZS_curcop->cop_hints & HINT_BYTES);
}

STRLEN pack_char_count(const char* s, const char* e) {
  STRLEN n = 0;
  // Only bytes that are not continuation bytes (10xxxxxx) are counted. For example, the two bytes
  // C3 A9 count as one character.
  for (const U8* p = reinterpret_cast<const U8*>(s); p < reinterpret_cast<const U8*>(e); ++p)
    if ((*p & 0xC0) != 0x80) ++n;
  return n;
}
