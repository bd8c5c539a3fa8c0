// The pattern parser: recursive descent over the pattern text into a
// parse tree, with every syntax check and warning.  It runs twice: the
// first pass counts the groups (so that \10 can tell a reference from an
// octal escape), the second builds the tree the emitter uses and gives
// the warnings.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/util.h"
#include "regex/regcomp_parse.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "unicode/utf8.h"
#include "values/swash.h"

namespace {

// Upper bound for every number in {n}, {n,} and {n,m}; parse_braces fails as soon as a running
// value passes it, so {32767} is refused while {32766} is accepted.
constexpr I32 kMaxQuantifier = 32766;
// Stored as the maximum of *, + and {n,}. Because it is -1, any comparison of a maximum must test
// for it first, since -1 is below every minimum.
constexpr I32 kUnbounded = -1;

// One chunk of the parse arena. Blocks are chained newest first through next. used counts the
// bytes already handed out from data, and size is the room behind the header, because each block
// is allocated as sizeof(ArenaBlock) plus that room.
struct ArenaBlock {
  ArenaBlock* next;
  size_t used, size;
  alignas(16) char data[1];
};
// Head of the block chain that allocations are taken from. Both passes allocate here, and nothing
// is freed until Zest_reg_arena_reset, so trees, classes and name arrays stay valid until then.
ArenaBlock* g_arena = nullptr;

// State of one parse pass. p walks the half-open range [start, end). The pattern need not end in a
// NUL, so every read is guarded by a comparison with end.
struct Parser {
  const char* start;
  const char* end;
  const char* p;
  U32 flags;  // the flags in force at `p`
  bool utf8;
  // False during the counting pass. While it is false, warn_at stays silent and the checks for
  // references to nonexistent groups are skipped.
  bool final_pass;
  // 0x7FFFFFFF during the first pass, so every \N with digits reads as a group reference. On the
  // second pass it holds the group count of the first pass.
  I32 known_groups;  // from the first pass
  // Number of capture groups opened so far, which is also the number given to the latest one.
  // Under (?|...) it is rewound at each '|'.
  I32 npar;
  // Count of alternation ids handed out. Each parse_alternation call takes one, even when it finds
  // a single branch.
  I32 alt_count;
  // Id of the innermost alternation being parsed, which parse_verb copies into verb nodes. It is
  // -1 before the top-level alternation starts.
  I32 current_alt;
  RegParseResult* out;
  const RegexCompileOptions* options;
  // Nesting of parse_alternation calls; parse_alternation fails once it passes 1000.
  I32 depth;
};

}  // namespace

// Rounds the request to a multiple of 16, for example 20 becomes 32. When the head block lacks
// room, it pushes a new block of max(size, 8192) bytes and leaves the old block's tail unused. The
// memory is always zeroed, and callers rely on that: new nodes start with zero flags, null kids
// and zero counts, and copied names end in a NUL.
void* Zest_reg_arena_alloc(size_t size) {
  // (20 + 15) & ~15 == 32. This keeps each allocation on a 16-byte boundary inside the 16-aligned
  // data.
  size = (size + 15) & ~size_t(15);
  if (!g_arena || g_arena->size - g_arena->used < size) {
    // A request larger than 8192 bytes gets a block of exactly its own size, so it always fits.
    size_t block = size > 8192 ? size : 8192;
    auto* b = static_cast<ArenaBlock*>(Zest_safesysmalloc(sizeof(ArenaBlock) + block));
    b->next = g_arena;
    b->used = 0;
    b->size = block;
    g_arena = b;
  }
  void* mem = g_arena->data + g_arena->used;
  g_arena->used += size;
  memset(mem, 0, size);
  return mem;
}

// Frees every block in the chain. Every Ast, RegClass and name array from either pass is invalid
// afterwards.
void Zest_reg_arena_reset() {
  while (g_arena) {
    ArenaBlock* next = g_arena->next;
    Zest_safesysfree(g_arena);
    g_arena = next;
  }
}

namespace {

// Messages quote the pattern, which need not end with a NUL: they are
// put together here with the C library's bounded formatting.
char* g_message;
// The buffer grows to the largest message needed and is reused by each call, so a returned message
// stays valid only until the next marked_message.
size_t g_message_cap;

// Builds "msg in regex; marked by <-- HERE in m/before <-- HERE after/". Precision-limited %.*s
// reads exactly len pattern bytes, and the 64 spare bytes cover the fixed text. For "a(b" with
// `at` just after "(", the output is "m/a( <-- HERE b/".
const char* marked_message(const char* msg, const char* pattern, STRLEN len, const char* at) {
  size_t need = strlen(msg) + len + 64;
  if (need > g_message_cap) {
    g_message = Zest_renew_array(g_message, need);
    g_message_cap = need;
  }
  // Bytes of pattern before the mark. `at` must lie within [pattern, pattern + len] for both
  // pieces to be in range.
  int before = (int)(at - pattern);
  snprintf(g_message, need, "%s in regex; marked by <-- HERE in m/%.*s <-- HERE %.*s/", msg, before, pattern,
           (int)(len - (STRLEN)before), at);
  return g_message;
}

}  // namespace

// Formats the message into 400 bytes, truncating anything longer, and then croaks. The text is
// passed through "%s", so '%' characters in the pattern are printed as they are and not treated as
// formatting.
void Zest_reg_fail_at(const char* pattern, STRLEN len, const char* at, const char* fmt, ...) {
  char msg[400];
  va_list args;
  va_start(args, fmt);
  vsnprintf(msg, sizeof msg, fmt, args);
  va_end(args);
  Zest_croak("%s", marked_message(msg, pattern, len, at));
}

// A failure without a mark. A pattern over 127 bytes is shown as its first 117 bytes followed by
// "...", so a 200-byte pattern appears cut at byte 117.
void Zest_reg_fail_plain(const char* pattern, STRLEN len, const char* msg) {
  char text[600];
  bool cut = len > 127;
  snprintf(text, sizeof text, "%s in regex m/%.*s%s/", msg, (int)(cut ? 117 : len), pattern, cut ? "..." : "");
  Zest_croak("%s", text);
}

namespace {

// Marked [[noreturn]] so callers can use it as the last statement of a function that returns a
// value, or end a switch case with it. The message is already formatted, so it goes on through
// "%s".
[[noreturn]] __attribute__((format(printf, 3, 4))) void fail(Parser& ps, const char* at, const char* fmt, ...) {
  char msg[400];
  va_list args;
  va_start(args, fmt);
  vsnprintf(msg, sizeof msg, fmt, args);
  va_end(args);
  Zest_reg_fail_at(ps.start, (STRLEN)(ps.end - ps.start), at, "%s", msg);
}

// A failure without a position: the pattern, cut to 117 characters.
[[noreturn]] void fail_plain(Parser& ps, const char* msg) {
  Zest_reg_fail_plain(ps.start, (STRLEN)(ps.end - ps.start), msg);
}

// Issues nothing on the first pass, so each warning comes out once even though the pattern is
// parsed twice. It also issues nothing when regexp warnings are off.
__attribute__((format(printf, 3, 4))) void warn_at(Parser& ps, const char* at, const char* fmt, ...) {
  if (!ps.final_pass || !Zest_ckwarn(packWARN(kWarnRegexp))) return;
  char msg[400];
  va_list args;
  va_start(args, fmt);
  vsnprintf(msg, sizeof msg, fmt, args);
  va_end(args);
  Zest_warner(packWARN(kWarnRegexp), "%s", marked_message(msg, ps.start, (STRLEN)(ps.end - ps.start), at));
}

// Allocates a zeroed node. `where` is the pattern position that later messages quote or mark, such
// as the "matches null string many times" text taken from an atom's `where`.
Ast* new_ast(AstKind kind, const char* where) {
  auto* n = static_cast<Ast*>(Zest_reg_arena_alloc(sizeof(Ast)));
  n->kind = kind;
  n->where = where;
  return n;
}

RegClass* new_class() { return static_cast<RegClass*>(Zest_reg_arena_alloc(sizeof(RegClass))); }

// Growable list of children in the arena.
struct AstList {
  Ast** items;
  I32 count, cap;
};
// Doubles capacity from 4 (4, 8, 16, ...) by copying into a new arena array. Any pointer to the
// old items array goes stale after a push.
void list_push(AstList& l, Ast* n) {
  if (l.count == l.cap) {
    I32 cap = l.cap ? l.cap * 2 : 4;
    auto** items = static_cast<Ast**>(Zest_reg_arena_alloc(sizeof(Ast*) * cap));
    if (l.count) memcpy(items, l.items, sizeof(Ast*) * l.count);
    l.items = items;
    l.cap = cap;
  }
  l.items[l.count++] = n;
}

// These three read the flags in force at ps.p, so their answers change after an inline (?i) or
// (?a) earlier in the same group.
bool folding(const Parser& ps) { return ps.flags & RXf_PMf_FOLD; }
U32 charset(const Parser& ps) { return (ps.flags & RXf_PMf_CHARSET) >> RXf_PMf_CHARSET_SHIFT; }
// True for the /a charset and for every charset numbered above it.
bool ascii_rules(const Parser& ps) { return charset(ps) >= REGEX_ASCII; }

// In UTF-8 mode, a byte of 0x80 or more starts a decoded character. If the decoder reports length
// 0, p still moves one byte so callers' loops always advance. Otherwise the result is the single
// byte, 0-255.
UV next_char(Parser& ps) {
  if (ps.utf8 && (U8)*ps.p >= 0x80) {
    size_t len = 0;
    UV cp = Zest_utf8_to_uvchr_buf((const U8*)ps.p, (const U8*)ps.end, &len);
    ps.p += len ? len : 1;
    return cp;
  }
  return (U8)*ps.p++;
}

// Under /x, white space and # comments between tokens are ignored.
void skip_extended(Parser& ps) {
  // Only under /x. A '#' comment runs to the next newline or to the end of the pattern, and the
  // loop repeats so white space after a comment is skipped too.
  if (!(ps.flags & RXf_PMf_EXTENDED)) return;
  for (;;) {
    while (ps.p < ps.end && (*ps.p == ' ' || *ps.p == '\t' || *ps.p == '\n' || *ps.p == '\r' || *ps.p == '\f' ||
                             *ps.p == '\v'))
      ps.p++;
    if (ps.p < ps.end && *ps.p == '#') {
      while (ps.p < ps.end && *ps.p != '\n') ps.p++;
      continue;
    }
    // (?#...) comments are skipped anywhere, handled by the group parser.
    return;
  }
}

// These three tests are ASCII only; bytes of 0x80 and up never pass them.
bool is_word_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_word(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- classes -------------------------------------------------------------

void class_add_range(RegClass* cls, UV lo, UV hi) {
  // Members below 256 set bit c in the 32-byte bitmap, and the part at 256 or above is appended as
  // a [lo, hi] pair. For example 0xF0-0x10F sets bits 0xF0-0xFF and appends (0x100, 0x10F). Pairs
  // are neither sorted nor merged, and each append copies the array into a fresh arena block.
  for (UV c = lo; c <= hi && c < 256; c++) cls->bitmap[c >> 3] |= (U8)(1u << (c & 7));
  if (hi < 256) return;
  // The appended pair starts at 256 because the bitmap already holds the lower part.
  if (lo < 256) lo = 256;
  auto* ranges = static_cast<UV*>(Zest_reg_arena_alloc(sizeof(UV) * 2 * (cls->range_count + 1)));
  if (cls->range_count) memcpy(ranges, cls->ranges, sizeof(UV) * 2 * cls->range_count);
  ranges[2 * cls->range_count] = lo;
  ranges[2 * cls->range_count + 1] = hi;
  cls->ranges = ranges;
  cls->range_count++;
}

// Membership of one character below 256. Digits are only '0'-'9'. Space is ' ' and 9-13, plus 0x85
// and 0xA0 when ascii rules are off. Any other `which` counts every character as a member.
bool posix_member(U8 which, UV c, bool ascii) {
  switch (which) {
    case POSIX_WORD: return Zest_reg_is_word(c, ascii);
    case POSIX_DIGIT: return c >= '0' && c <= '9';
    case POSIX_SPACE:
      return c == ' ' || (c >= 9 && c <= 13) || (!ascii && (c == 0x85 || c == 0xA0));
    default: return true;
  }
}

// Adds \w, \d, \s (or their complements) to a class.
void class_add_posix(RegClass* cls, U8 which, bool negated, bool ascii) {
  // Sets each byte whose membership differs from `negated`; for \D that is every byte except
  // '0'-'9'.
  for (UV c = 0; c < 256; c++)
    if (posix_member(which, c, ascii) != negated) cls->bitmap[c >> 3] |= (U8)(1u << (c & 7));
  // Under ascii rules \w, \d and \s contain nothing above 255, so only a negated form marks all
  // higher code points (POSIX_ANY). Otherwise the class bit goes into above_posix or above_nposix,
  // and those code points are tested there instead of in the bitmap.
  if (ascii) {
    if (negated) cls->above_posix |= POSIX_ANY;
  } else if (negated) {
    cls->above_nposix |= which;
  } else {
    cls->above_posix |= which;
  }
}

// Adds a Unicode property (or its complement) to a class.
void class_add_property(RegClass* cls, RegClassProperty property) {
  // The bitmap holds the property's answer for the first 256 code points. The whole record,
  // including its negated flag, is appended to the list for code points above that, again by
  // copying into a one-larger arena array.
  for (UV c = 0; c < 256; c++)
    if (Zest_reg_property_contains(property, c) != property.negated) cls->bitmap[c >> 3] |= (U8)(1u << (c & 7));
  auto* props = static_cast<RegClassProperty*>(Zest_reg_arena_alloc(sizeof(RegClassProperty) * (cls->property_count + 1)));
  if (cls->property_count) memcpy(props, cls->properties, sizeof(RegClassProperty) * cls->property_count);
  props[cls->property_count] = property;
  cls->properties = props;
  cls->property_count++;
}

// The map of a property the program defines (a new reference kept by the
// pattern; the parse's copy is the arena's), or null.
// The sub that defines a property may itself use patterns with
// properties; a definition that needs itself would never end.  The depth
// is restored by the scope, also when the definition dies.
int user_property_depth = 0;
// Nested user-defined property definitions deeper than 32 croak instead of recursing without end.
constexpr int kMaxUserPropertyDepth = 32;

// The name is copied into a mortal SV to get a NUL-terminated string. `flags` is passed in and
// read back after the call, and the result counts only when SWASH_USER_DEFINED is set; otherwise
// the result is null.
SV* user_property(const char* name, size_t len) {
  SV* name_sv = Zest_sv_2mortal(Zest_newSVpvn(name, len));
  Zest_push_scope();
  Zest_save_int(&user_property_depth);
  // The increment comes after Zest_save_int, so Zest_pop_scope or a croak unwinding the scope
  // restores the old depth.
  if (++user_property_depth > kMaxUserPropertyDepth) Zest_croak("%s", "Infinite recursion in user-defined property");
  U8 flags = SWASH_NULL_IF_UNKNOWN;
  SV* swash = Zest__core_swash_init("utf8", SvPV_nolen(name_sv), nullptr, 1, 0, &flags);
  Zest_pop_scope();
  if (!swash || !(flags & SWASH_USER_DEFINED)) return nullptr;
  return swash;
}

// Parses the rest of \pX, \p{Name}, \p{^Name} or \P{...}; ps.p is after
// the 'p' or 'P'.
void parse_property(Parser& ps, RegClass* cls, char letter) {
  // \P starts negated, and a '^' inside the braces flips it again, so \P{^L} means the same as
  // \p{L}. Without braces the name is one character: \pL gives name "L" with len 1.
  bool negated = letter == 'P';
  if (ps.p >= ps.end) fail(ps, ps.p, "Empty \\%c", letter);
  const char* name = ps.p;
  size_t len = 1;
  if (*ps.p == '{') {
    // The first '}' ends the name, so a name can never contain '}'.
    const char* close = static_cast<const char*>(memchr(ps.p, '}', (size_t)(ps.end - ps.p)));
    if (!close) fail(ps, ps.p + 1, "Missing right brace on \\%c{}", letter);
    name = ps.p + 1;
    while (name < close && (*name == ' ' || *name == '\t')) name++;
    if (name < close && *name == '^') {
      negated = !negated;
      name++;
      while (name < close && (*name == ' ' || *name == '\t')) name++;
    }
    const char* name_end = close;
    while (name_end > name && (name_end[-1] == ' ' || name_end[-1] == '\t')) name_end--;
    len = (size_t)(name_end - name);
    ps.p = close + 1;
    // This check runs after ps.p has moved past '}', so the mark falls after the braces.
    if (len == 0) fail(ps, ps.p, "Empty \\%c{}", letter);
  } else {
    ps.p++;
  }
  bool inverted = false;
  // The lookup can report that the name itself denotes a complement. That is combined with the \P
  // or '^' negation by inequality, so two inversions cancel.
  const UniProp* prop = Zest_uniprop_lookup(name, len, &inverted);
  if (prop) {
    class_add_property(cls, {prop, nullptr, negated != inverted});
    return;
  }
  // Not built in: a property the program defines with a sub IsName or InName.
  SV* swash = user_property(name, len);
  if (!swash) fail(ps, ps.p, "Can't find Unicode property definition \"%.*s\"", (int)len, name);
  class_add_property(cls, {nullptr, swash, negated});
}

// Classes of \h and \v: horizontal and vertical white space.
void class_add_hv(RegClass* cls, bool vertical, bool negated) {
  static const UV horizontal[] = {9, 0x20, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                                  0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
  static const UV vert[] = {10, 11, 12, 13, 0x85, 0x2028, 0x2029};
  RegClass set{};
  const UV* list = vertical ? vert : horizontal;
  size_t n = vertical ? sizeof vert / sizeof *vert : sizeof horizontal / sizeof *horizontal;
  for (size_t i = 0; i < n; i++) class_add_range(&set, list[i], list[i]);
  if (!negated) {
    for (int i = 0; i < 32; i++) cls->bitmap[i] |= set.bitmap[i];
    for (I32 i = 0; i < set.range_count; i++) class_add_range(cls, set.ranges[2 * i], set.ranges[2 * i + 1]);
    return;
  }
  for (int i = 0; i < 32; i++) cls->bitmap[i] |= (U8)~set.bitmap[i];
  UV lo = 256;
  for (I32 i = 0; i < set.range_count; i++) {
    // A gap is added only when the next member is not adjacent, which relies on both lists being
    // in ascending order.
    if (set.ranges[2 * i] > lo) class_add_range(cls, lo, set.ranges[2 * i] - 1);
    lo = set.ranges[2 * i + 1] + 1;
  }
  // The tail range above the last member runs to 0x7FFFFFFF.
  class_add_range(cls, lo, 0x7FFFFFFF);
}

// A [:name:] class and its test. Every px_ test accepts only code points below 128.
struct PosixName {
  const char* name;
  bool (*member)(UV c);
};
// (c | 32) folds 'A'-'Z' onto 'a'-'z', for example 'G' (71) | 32 is 103, which is 'g'. Bytes of
// 128 and up stay at 128 or above, so they fail.
bool px_alpha(UV c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }
bool px_digit(UV c) { return c >= '0' && c <= '9'; }
bool px_alnum(UV c) { return px_alpha(c) || px_digit(c); }
bool px_ascii(UV c) { return c < 128; }
bool px_blank(UV c) { return c == ' ' || c == '\t'; }
bool px_cntrl(UV c) { return c < 32 || c == 127; }
bool px_graph(UV c) { return c > 32 && c < 127; }
bool px_lower(UV c) { return c >= 'a' && c <= 'z'; }
bool px_print(UV c) { return c >= 32 && c < 127; }
bool px_punct(UV c) { return px_graph(c) && !px_alnum(c); }
bool px_space(UV c) { return c == ' ' || (c >= 9 && c <= 13); }
bool px_upper(UV c) { return c >= 'A' && c <= 'Z'; }
bool px_word(UV c) { return px_alnum(c) || c == '_'; }
bool px_xdigit(UV c) { return px_digit(c) || ((c | 32) >= 'a' && (c | 32) <= 'f'); }
// Searched in order by exact length and bytes, so "alph" or "alphas" matches nothing.
constexpr PosixName kPosixNames[] = {
    {"alpha", px_alpha}, {"alnum", px_alnum}, {"ascii", px_ascii}, {"blank", px_blank}, {"cntrl", px_cntrl},
    {"digit", px_digit}, {"graph", px_graph}, {"lower", px_lower}, {"print", px_print}, {"punct", px_punct},
    {"space", px_space}, {"upper", px_upper}, {"word", px_word},   {"xdigit", px_xdigit},
};

// Parses "[:name:]" at ps.p (which is at '['); true when it was one.
bool parse_posix_class(Parser& ps, RegClass* cls) {
  // Accepts "[:", "[." or "[=" followed by word characters and the same mark before ']'. On no
  // match it returns false and leaves ps.p unchanged, so the caller takes '[' as a plain member;
  // "[:dig]" is one such case. A negated class also marks everything above 255, because the named
  // classes hold only ASCII.
  const char* s = ps.p + 1;
  if (s >= ps.end || (*s != ':' && *s != '.' && *s != '=')) return false;
  char kind = *s;
  const char* q = s + 1;
  bool negated = q < ps.end && *q == '^';
  if (negated) q++;
  const char* name = q;
  while (q < ps.end && (is_word(*q))) q++;
  if (q + 1 >= ps.end || *q != kind || q[1] != ']') return false;
  // "[.x.]" and "[=x=]" are recognized only to be refused.
  if (kind != ':') fail(ps, q + 2, "POSIX syntax [%c %c] is reserved for future extensions", kind, kind);
  size_t len = (size_t)(q - name);
  for (const PosixName& pn : kPosixNames) {
    if (strlen(pn.name) == len && memcmp(pn.name, name, len) == 0) {
      for (UV c = 0; c < 256; c++)
        if (pn.member(c) != negated) cls->bitmap[c >> 3] |= (U8)(1u << (c & 7));
      if (negated) cls->above_posix |= POSIX_ANY;
      ps.p = q + 2;
      return true;
    }
  }
  // An unknown name fails with the mark after the closing ']'. Since fail never returns, no return
  // statement follows.
  fail(ps, q + 2, "POSIX class [:%s%.*s:] unknown", negated ? "^" : "", (int)len, name);
}

// ps.p is just after '{'. Blanks and underscores between digits are skipped, and empty braces give
// 0. The limit is checked before each shift: once v exceeds 0x7FFFFFF, one more digit would pass
// 0x7FFFFFFF, so in "\x{80000000}" the eighth digit fails.
UV parse_hex_braced(Parser& ps, const char* what_start) {
  const char* close = static_cast<const char*>(memchr(ps.p, '}', (size_t)(ps.end - ps.p)));
  if (!close) fail(ps, ps.end, "Missing right brace on \\%c{}", what_start[1]);
  UV v = 0;
  bool any = false;
  for (const char* q = ps.p; q < close; q++) {
    char c = *q;
    if (c == ' ' || c == '\t' || c == '_') continue;
    int d = is_digit(c) ? c - '0' : ((c | 32) >= 'a' && (c | 32) <= 'f') ? (c | 32) - 'a' + 10 : -1;
    if (d < 0) fail(ps, q + 1, "Non-hex character");
    if (v > 0x7FFFFFF) fail(ps, q + 1, "Use of code point 0x%.*s is not allowed; the permissible max is 0x7FFFFFFF",
                            (int)(close - ps.p), ps.p);
    v = v * 16 + (UV)d;
    any = true;
  }
  (void)any;
  ps.p = close + 1;
  return v;
}

// ps.p is just after '{', and no blanks are allowed. The check before each shift works because
// 0x0FFFFFFF * 8 + 7 is exactly 0x7FFFFFFF, so one more digit after reaching 0x10000000 fails.
UV parse_octal_braced(Parser& ps) {
  const char* close = static_cast<const char*>(memchr(ps.p, '}', (size_t)(ps.end - ps.p)));
  if (!close) fail(ps, ps.end, "Missing right brace on \\o{");
  if (close == ps.p) fail(ps, close + 1, "Empty \\o{}");
  UV v = 0;
  for (const char* q = ps.p; q < close; q++) {
    if (*q < '0' || *q > '7') fail(ps, q + 1, "Non-octal character");
    if (v > 0x0FFFFFFF) fail(ps, q + 1, "Use of code point beyond 0x7FFFFFFF is not allowed");
    v = v * 8 + (UV)(*q - '0');
  }
  ps.p = close + 1;
  return v;
}

// The escapes that stand for one character, shared by classes and atoms.
// ps.p is after the backslash; returns false when `c` is no such escape.
bool parse_char_escape(Parser& ps, char c, UV* out) {
  // The escape letter `c` has already been consumed. \x takes up to two hex digits, so "\xg" gives
  // 0 and leaves 'g' in place. \o needs braces, \N only counts in the form \N{U+...}, and \0 takes
  // up to two more octal digits, so "\012" is 10 and "\0" alone is 0.
  const char* esc = ps.p - 1;
  switch (c) {
    case 'n': *out = '\n'; return true;
    case 't': *out = '\t'; return true;
    case 'r': *out = '\r'; return true;
    case 'f': *out = '\f'; return true;
    case 'e': *out = 27; return true;
    case 'a': *out = 7; return true;
    case 'x':
      if (ps.p < ps.end && *ps.p == '{') {
        ps.p++;
        *out = parse_hex_braced(ps, esc);
      } else {
        UV v = 0;
        int n = 0;
        while (n < 2 && ps.p < ps.end &&
               (is_digit(*ps.p) || ((*ps.p | 32) >= 'a' && (*ps.p | 32) <= 'f'))) {
          v = v * 16 + (UV)(is_digit(*ps.p) ? *ps.p - '0' : (*ps.p | 32) - 'a' + 10);
          ps.p++;
          n++;
        }
        *out = v;
      }
      return true;
    case 'o':
      if (ps.p >= ps.end || *ps.p != '{') fail(ps, ps.p, "Missing braces on \\o{}");
      ps.p++;
      *out = parse_octal_braced(ps);
      return true;
    case 'c': {
      if (ps.p >= ps.end) fail(ps, ps.p, "Character following \"\\c\" must be printable ASCII");
      U8 ch = (U8)*ps.p++;
      if (ch < 32 || ch > 126) fail(ps, ps.p, "Character following \"\\c\" must be printable ASCII");
      if (ch == '{') fail(ps, ps.p, "Use \"\\c{\" instead of \"\\c{\"");
      // A lowercase letter is raised first, so \ca equals \cA.
      if (ch >= 'a' && ch <= 'z') ch = (U8)(ch - 32);
      *out = (UV)(ch ^ 64);
      return true;
    }
    case 'N':
      if (ps.p + 1 < ps.end && ps.p[0] == '{' && ps.p[1] == 'U' && ps.p + 2 < ps.end && ps.p[2] == '+') {
        ps.p += 3;
        *out = parse_hex_braced(ps, esc);
        return true;
      }
      return false;
    case '0': {
      UV v = 0;
      int n = 0;
      while (n < 2 && ps.p < ps.end && *ps.p >= '0' && *ps.p <= '7') {
        v = v * 8 + (UV)(*ps.p++ - '0');
        n++;
      }
      *out = v;
      return true;
    }
    default: return false;
  }
}

// "Unrecognized escape" for letters with no meaning; others stand for themselves.
UV unknown_escape(Parser& ps, char c) {
  // Only ASCII letters, digits and '_' warn. Punctuation such as \. or \- stands for itself
  // silently.
  if (is_word(c)) warn_at(ps, ps.p, "Unrecognized escape \\%c passed through", c);
  return (U8)c;
}

// Parses a bracketed class; ps.p is after '['.
Ast* parse_class(Parser& ps) {
  // Each item is a POSIX class, an escape or one character, optionally followed by a range. A ']'
  // right after '[' or '[^' is a member, so "[]a]" holds ']' and 'a'. Folding is applied once
  // after the closing ']'.
  const char* open = ps.p - 1;
  Ast* node = new_ast(A_CLASS, open);
  RegClass* cls = new_class();
  node->cls = cls;
  bool ascii = ascii_rules(ps);
  if (ps.p < ps.end && *ps.p == '^') {
    cls->invert = true;
    ps.p++;
  }
  bool first = true;
  for (;;) {
    // Only /xx skips blanks and tabs inside a class; under plain /x they stay members.
    if ((ps.flags & RXf_PMf_EXTENDED_MORE))
      while (ps.p < ps.end && (*ps.p == ' ' || *ps.p == '\t')) ps.p++;
    if (ps.p >= ps.end) fail(ps, open + 1, "Unmatched [");
    if (*ps.p == ']' && !first) {
      ps.p++;
      break;
    }
    first = false;
    const char* item = ps.p;
    UV cp;
    bool is_set = false;
    if (*ps.p == '[' && parse_posix_class(ps, cls)) {
      is_set = true;
    } else if (*ps.p == '\\') {
      ps.p++;
      if (ps.p >= ps.end) fail(ps, open + 1, "Unmatched [");
      char c = *ps.p++;
      switch (c) {
        case 'w': case 'W': class_add_posix(cls, POSIX_WORD, c == 'W', ascii); is_set = true; break;
        case 'd': case 'D': class_add_posix(cls, POSIX_DIGIT, c == 'D', ascii); is_set = true; break;
        case 's': case 'S': class_add_posix(cls, POSIX_SPACE, c == 'S', ascii); is_set = true; break;
        case 'h': case 'H': class_add_hv(cls, false, c == 'H'); is_set = true; break;
        case 'v': case 'V': class_add_hv(cls, true, c == 'V'); is_set = true; break;
        // Inside a class \b is backspace (8), not a word boundary.
        case 'b': cp = 8; break;
        case 'p': case 'P': parse_property(ps, cls, c); is_set = true; break;
        default:
          // In a class \1-\7 is always octal with up to three digits, for example "[\101]" gives
          // 65; there are no back references here.
          if (c >= '1' && c <= '7') {
            UV v = (UV)(c - '0');
            for (int n = 0; n < 2 && ps.p < ps.end && *ps.p >= '0' && *ps.p <= '7'; n++) v = v * 8 + (UV)(*ps.p++ - '0');
            cp = v;
          } else if (!parse_char_escape(ps, c, &cp)) {
            cp = unknown_escape(ps, c);
          }
      }
    } else {
      cp = next_char(ps);
    }
    // A set such as \d cannot start a range. In "[\d-z]" the warning is given, and the '-' is then
    // read as a plain member on the next turn. No warning is given when the '-' is last, as in
    // "[\d-]".
    if (is_set) {
      // A range whose end is a class: the '-' stays literal.
      if (ps.p < ps.end && *ps.p == '-' && ps.p + 1 < ps.end && ps.p[1] != ']') {
        warn_at(ps, ps.p + 1, "False [] range \"%.*s\"", (int)(ps.p + 1 - item), item);
      }
      continue;
    }
    // A range "a-z"?
    if (ps.p + 1 < ps.end && *ps.p == '-' && ps.p[1] != ']') {
      const char* dash = ps.p;
      ps.p++;
      UV hi;
      const char* hi_start = ps.p;
      if (*ps.p == '\\') {
        ps.p++;
        if (ps.p >= ps.end) fail(ps, open + 1, "Unmatched [");
        char c = *ps.p++;
        // In "[a-\d]" the range end is a set: 'a' and '-' become members, and ps.p goes back to
        // the backslash so \d is read as the next item.
        if (c == 'w' || c == 'W' || c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'h' || c == 'H' ||
            c == 'v' || c == 'V' || c == 'p' || c == 'P') {
          warn_at(ps, ps.p, "False [] range \"%.*s\"", (int)(ps.p - item), item);
          class_add_range(cls, cp, cp);
          class_add_range(cls, '-', '-');
          ps.p = hi_start;  // reparse the class escape as a member
          continue;
        }
        if (c == 'b') hi = 8;
        else if (c >= '1' && c <= '7') {
          UV v = (UV)(c - '0');
          for (int n = 0; n < 2 && ps.p < ps.end && *ps.p >= '0' && *ps.p <= '7'; n++) v = v * 8 + (UV)(*ps.p++ - '0');
          hi = v;
        } else if (!parse_char_escape(ps, c, &hi)) {
          hi = unknown_escape(ps, c);
        }
      } else if (*ps.p == '[' && ps.p + 1 < ps.end && ps.p[1] == ':') {
        ps.p = dash;  // "a-[:digit:]": the '-' is literal
        // Only 'a' is added now; the next turn reads '-' as a member and then "[:digit:]".
        class_add_range(cls, cp, cp);
        continue;
      } else {
        hi = next_char(ps);
      }
      // A reversed range such as "[z-a]" fails, quoting from the range start to ps.p.
      if (hi < cp) fail(ps, ps.p, "Invalid [] range \"%.*s\"", (int)(ps.p - item), item);
      class_add_range(cls, cp, hi);
      continue;
    }
    class_add_range(cls, cp, cp);
  }
  // Collects Zest_reg_fold of each bitmap member, adds folds above 255 as ranges, then adds every
  // byte whose fold equals a collected one. So if 'K' is a member and 'k' has the same fold, 'k'
  // joins the class. Only bitmap members are considered here.
  if (folding(ps)) {
    // Case partners of every member below 256, and of the ranges above.
    UV folds[256];
    int fold_count = 0;
    for (UV c = 0; c < 256; c++) {
      if (!(cls->bitmap[c >> 3] & (1u << (c & 7)))) continue;
      UV f = Zest_reg_fold(c, ascii);
      folds[fold_count++] = f;
      if (f > 255) class_add_range(cls, f, f);
    }
    for (UV d = 0; d < 256; d++) {
      UV f = Zest_reg_fold(d, ascii);
      for (int k = 0; k < fold_count; k++)
        if (folds[k] == f) {
          cls->bitmap[d >> 3] |= (U8)(1u << (d & 7));
          break;
        }
    }
    node->flags |= NODE_FOLD;
  }
  if (ascii) node->flags |= NODE_ASCII;
  return node;
}

// ---- groups, pieces and atoms -------------------------------------------

Ast* parse_alternation(Parser& ps, const char* group_open, bool branch_reset = false);

// One item is returned as is, without a wrapper node. No items give an A_EMPTY node with null
// kids, since nothing was pushed.
Ast* make_cat(AstList& items, const char* where) {
  if (items.count == 1) return items.items[0];
  Ast* n = new_ast(items.count == 0 ? A_EMPTY : A_CAT, where);
  n->kids = items.items;
  n->kid_count = items.count;
  return n;
}

// A repeated name, such as the same (?<x>...) in two branches, appends the new group number to the
// existing entry. Every growth copies into a one-larger arena array. The name copy gets len + 1
// zeroed bytes, so it ends in a NUL.
void add_group_name(Parser& ps, const char* name, size_t len, I32 group) {
  RegParseResult* out = ps.out;
  for (I32 i = 0; i < out->name_count; i++) {
    RegexGroupName& gn = out->names[i];
    if (gn.name_length == len && memcmp(gn.name, name, len) == 0) {
      auto* groups = static_cast<I32*>(Zest_reg_arena_alloc(sizeof(I32) * (gn.group_count + 1)));
      memcpy(groups, gn.groups, sizeof(I32) * gn.group_count);
      groups[gn.group_count++] = group;
      gn.groups = groups;
      return;
    }
  }
  auto* names = static_cast<RegexGroupName*>(Zest_reg_arena_alloc(sizeof(RegexGroupName) * (out->name_count + 1)));
  if (out->name_count) memcpy(names, out->names, sizeof(RegexGroupName) * out->name_count);
  RegexGroupName& gn = names[out->name_count++];
  gn.name = static_cast<char*>(Zest_reg_arena_alloc(len + 1));
  memcpy(gn.name, name, len);
  gn.name_length = len;
  gn.groups = static_cast<I32*>(Zest_reg_arena_alloc(sizeof(I32)));
  gn.groups[0] = group;
  gn.group_count = 1;
  out->names = names;
}

// A group number at ps.p; numbers past any possible group are refused.
I32 read_group_number(Parser& ps) {
  // The check runs before each digit is added, so values stay well inside I32 and any number
  // beyond seven digits fails. No digits give 0.
  I32 num = 0;
  while (ps.p < ps.end && is_digit(*ps.p)) {
    if (num > 100000) fail(ps, ps.p, "Reference to nonexistent group");
    num = num * 10 + (*ps.p++ - '0');
  }
  return num;
}

// Reads a group name ending with `term`; ps.p is at its first character.
void read_name(Parser& ps, char term, const char** name, size_t* len) {
  // The name must start with a letter or '_', continues over word characters, and must end with
  // `term`. On success ps.p is just past `term`.
  const char* s = ps.p;
  if (s >= ps.end || !is_word_start(*s)) {
    if (s < ps.end && is_digit(*s)) fail(ps, s + 1, "Group name must start with a non-digit word character");
    fail(ps, s < ps.end ? s + 1 : s, "Group name must start with a non-digit word character");
  }
  while (ps.p < ps.end && is_word(*ps.p)) ps.p++;
  if (ps.p >= ps.end || *ps.p != term) fail(ps, ps.p < ps.end ? ps.p + 1 : ps.p, "Sequence %c... not terminated", term == '>' ? '<' : term);
  *name = s;
  *len = (size_t)(ps.p - s);
  ps.p++;
}

// Interns names in verb_names, so the same text always gets the same index. Verb arguments, named
// references, named recursion and named conditions all share this table. The copy is
// NUL-terminated through arena zeroing, so strlen is valid on the stored names.
I32 name_index(Parser& ps, const char* name, size_t len) {
  for (I32 i = 0; i < ps.out->verb_name_count; i++)
    if (strlen(ps.out->verb_names[i]) == len && memcmp(ps.out->verb_names[i], name, len) == 0) return i;
  auto** names = static_cast<char**>(Zest_reg_arena_alloc(sizeof(char*) * (ps.out->verb_name_count + 1)));
  if (ps.out->verb_name_count) memcpy(names, ps.out->verb_names, sizeof(char*) * ps.out->verb_name_count);
  char* copy = static_cast<char*>(Zest_reg_arena_alloc(len + 1));
  memcpy(copy, name, len);
  names[ps.out->verb_name_count] = copy;
  ps.out->verb_names = names;
  return ps.out->verb_name_count++;
}

// The node carries only the name's index, not a group number.
Ast* named_ref(Parser& ps, const char* name, size_t len, const char* where, bool fold) {
  Ast* n = new_ast(A_NREF, where);
  n->a = name_index(ps, name, len);
  if (fold) n->flags |= NODE_FOLD;
  ps.out->seen_backref = true;
  return n;
}

// Handles "(*NAME)" or "(*NAME:arg)". An empty argument after ':' leaves arg at -1, and the ps.p++
// after the argument skips ')'.
Ast* parse_verb(Parser& ps) {
  // ps.p is after "(*"
  const char* verb = ps.p;
  while (ps.p < ps.end && *ps.p != ')' && *ps.p != ':') ps.p++;
  if (ps.p >= ps.end) fail(ps, ps.p, "Unterminated verb pattern");
  size_t vlen = (size_t)(ps.p - verb);
  I32 arg = -1;
  if (*ps.p == ':') {
    const char* a = ++ps.p;
    while (ps.p < ps.end && *ps.p != ')') ps.p++;
    if (ps.p >= ps.end) fail(ps, ps.p, "Unterminated verb pattern argument");
    if (ps.p > a) arg = name_index(ps, a, (size_t)(ps.p - a));
  }
  ps.p++;
  struct VerbName {
    const char* name;
    U8 node;
    bool takes_arg;
  };
  static const VerbName verbs[] = {
      {"ACCEPT", ACCEPT, true}, {"FAIL", OPFAIL, true},     {"F", OPFAIL, true},      {"MARK", MARKPOINT, true},
      {"", MARKPOINT, true},    {"PRUNE", PRUNE, true},     {"SKIP", SKIP, true},     {"THEN", CUTGROUP, true},
      {"COMMIT", COMMIT, true},
  };
  for (const VerbName& v : verbs) {
    if (strlen(v.name) != vlen || memcmp(v.name, verb, vlen) != 0) continue;
    // A MARKPOINT verb with no argument, such as "(*MARK)", fails.
    if (v.node == MARKPOINT && arg < 0) fail(ps, ps.p, "Verb pattern '%.*s' has a mandatory argument", (int)vlen, verb);
    Ast* n = new_ast(A_VERB, verb);
    n->node_type = v.node;
    n->a = arg;
    // The verb records the innermost alternation it sits in.
    n->alt_id = ps.current_alt;
    // FAIL and ACCEPT do not set seen_verb; ACCEPT instead sets seen_accept.
    if (v.node != OPFAIL && v.node != ACCEPT) ps.out->seen_verb = true;
    if (v.node == CUTGROUP) ps.out->seen_cutgroup = true;
    if (v.node == ACCEPT) ps.out->seen_accept = true;
    return n;
  }
  fail(ps, ps.p, "Unknown verb pattern '%.*s'", (int)vlen, verb);
}

// Reads a code block "{...}" at ps.p; returns the index it gets.
Ast* parse_code_block(Parser& ps, const char* group_open, bool logical) {
  // ps.p is at '{'. Every '{' and '}' counts toward the nesting, including any inside the code
  // text, and the matching '}' must be followed directly by ')'.
  int depth = 0;
  const char* q = ps.p;
  for (; q < ps.end; q++) {
    if (*q == '{') depth++;
    else if (*q == '}' && --depth == 0) break;
  }
  if (q >= ps.end || q + 1 >= ps.end || q[1] != ')') fail(ps, ps.p, "Sequence (?{...}) not terminated with ')'");
  // Offsets of the whole group from '(' to just past ')'. For "(?{ $x })" at offset 0 they are 0
  // and 9, and the group is literal only when some range covers [0, 9].
  STRLEN start = (STRLEN)(group_open - ps.start), stop = (STRLEN)(q + 2 - ps.start);
  bool literal = false;
  if (ps.options) {
    for (size_t i = 0; i < ps.options->literal_code_count; i++) {
      const RegexCodeRange& r = ps.options->literal_code[i];
      if (r.start <= start && stop <= r.end) literal = true;
    }
  }
  // Code that is not literal needs re_eval in options. Without options every code block fails.
  if (!literal && !(ps.options && ps.options->re_eval))
    fail_plain(ps, "Eval-group not allowed at runtime, use re 'eval'");
  ps.p = q + 2;
  Ast* n = new_ast(A_EVAL, group_open);
  // run_pass zeroes out, so both passes number code blocks from 0 in order of appearance.
  n->a = ps.out->code_block_count++;
  n->flags = logical;
  ps.out->seen_eval = true;
  return n;
}

// Inline flags "imsx-imsx" at ps.p; stops at ':' or ')'.
void parse_flags(Parser& ps, U32* flags, const char* group_open) {
  // Works on a copy of the flags that the caller applies. '^' first clears the listed flags and
  // the charset. After '-', letters clear their bits. It returns at ':' or ')' without consuming
  // them.
  bool negate = false, caret = false;
  if (*ps.p == '^') {
    caret = true;
    ps.p++;
    *flags &= ~(U32)(RXf_PMf_MULTILINE | RXf_PMf_SINGLELINE | RXf_PMf_FOLD | RXf_PMf_EXTENDED |
                     RXf_PMf_EXTENDED_MORE | RXf_PMf_NOCAPTURE | RXf_PMf_CHARSET);
  }
  int seen_charset = 0;
  int x_count = 0;
  for (;;) {
    if (ps.p >= ps.end) fail(ps, ps.p, "Sequence (?... not terminated");
    char c = *ps.p;
    U32 bit = 0;
    switch (c) {
      case 'i': bit = RXf_PMf_FOLD; break;
      case 'm': bit = RXf_PMf_MULTILINE; break;
      case 's': bit = RXf_PMf_SINGLELINE; break;
      case 'n': bit = RXf_PMf_NOCAPTURE; break;
      case 'x':
        // One 'x' sets /x and clears /xx, while a second 'x' in the same run sets /xx, so "(?xx)"
        // sets both. '-' resets the count.
        if (++x_count == 2) {
          bit = RXf_PMf_EXTENDED_MORE;
        } else {
          bit = RXf_PMf_EXTENDED;
          if (!negate) *flags &= ~(U32)RXf_PMf_EXTENDED_MORE;
        }
        break;
      case 'p':
        if (negate) warn_at(ps, ps.p + 1, "Useless use of (?-p)");
        ps.p++;
        continue;
      case 'a': case 'u': case 'l': case 'd': {
        if (negate) fail(ps, ps.p + 1, "Regexp modifier \"%c\" may not appear after the \"-\"", c);
        U32 set = c == 'l' ? REGEX_LOCALE : c == 'u' ? REGEX_UNICODE : c == 'd' ? REGEX_DEPENDS : REGEX_ASCII;
        // "aa" is taken as one charset modifier.
        if (c == 'a' && ps.p + 1 < ps.end && ps.p[1] == 'a') {
          set = REGEX_ASCII_MORE;
          ps.p++;
        }
        // Only one charset letter is allowed per group: "(?aa)" is fine, but "(?au)" and "(?ll)"
        // fail.
        if (seen_charset) {
          if (seen_charset == c) fail(ps, ps.p + 1, "Regexp modifier \"%c\" may not appear twice", c);
          fail(ps, ps.p + 1, "Regexp modifiers \"%c\" and \"%c\" are mutually exclusive", seen_charset, c);
        }
        seen_charset = c;
        *flags = (*flags & ~(U32)RXf_PMf_CHARSET) | set << RXf_PMf_CHARSET_SHIFT;
        ps.p++;
        continue;
      }
      case '-':
        // A second '-', or a '-' after '^' as in "(?^-i)", fails.
        if (negate || caret) fail(ps, ps.p + 1, "Sequence (%.*s...) not recognized", (int)(ps.p + 1 - group_open - 1), group_open + 1);
        negate = true;
        x_count = 0;
        ps.p++;
        continue;
      // The loop ends only here or by failing.
      case ':': case ')': return;
      case 'o': case 'g': case 'c':
        warn_at(ps, ps.p + 1, c == 'c' ? "Useless (%s%c) - %suse /gc modifier" : "Useless (%s%c) - %suse /%c modifier",
                negate ? "?-" : "?", c, negate ? "don't " : "", c);
        ps.p++;
        continue;
      default:
        fail(ps, ps.p + 1, "Sequence (%.*s...) not recognized", (int)(ps.p + 1 - group_open - 1), group_open + 1);
    }
    if (negate) *flags &= ~bit;
    else *flags |= bit;
    // "(?-x)" clears /xx as well as /x.
    if (negate && c == 'x') *flags &= ~(U32)RXf_PMf_EXTENDED_MORE;
    ps.p++;
  }
}

// Group numbers and alternation numbers travel in 16-bit fields of the
// matcher's states (the top values mark loop choices).
constexpr I32 kMaxGroups = 32767;
// parse_alternation refuses to hand out more ids than this.
constexpr I32 kMaxAlternations = 0xFFF0;

// The number is taken before the body is parsed, so outer groups come first: in "((a)b)" the outer
// group is 1 and the inner one is 2. The flags are restored after the body, so an inline (?i)
// inside does not leak past the closing ')'.
Ast* capture_group(Parser& ps, const char* open, const char* name, size_t name_len) {
  if (ps.npar >= kMaxGroups) fail_plain(ps, "Regexp out of space");
  I32 n = ++ps.npar;
  if (name) add_group_name(ps, name, name_len, n);
  U32 saved = ps.flags;
  Ast* body = parse_alternation(ps, open);
  ps.flags = saved;
  Ast* g = new_ast(A_GROUP, open);
  g->a = n;
  g->kids = static_cast<Ast**>(Zest_reg_arena_alloc(sizeof(Ast*)));
  g->kids[0] = body;
  g->kid_count = 1;
  return g;
}

Ast* wrap(AstKind kind, Ast* body, const char* where) {
  Ast* n = new_ast(kind, where);
  n->kids = static_cast<Ast**>(Zest_reg_arena_alloc(sizeof(Ast*) * 2));
  n->kids[0] = body;
  n->kid_count = 1;
  return n;
}

Ast* parse_condition(Parser& ps, const char* open);

// Parses a group; ps.p is after '('.
Ast* parse_group(Parser& ps) {
  // Returns null for (?#...) and for a bare (?flags); parse_piece passes the null on and
  // parse_branch drops it.
  const char* open = ps.p - 1;
  if (ps.p < ps.end && *ps.p == '*') {
    ps.p++;
    return parse_verb(ps);
  }
  if (ps.p >= ps.end || *ps.p != '?') {
    // Under /n plain parentheses do not capture; the zeroed node keeps a == 0.
    if (ps.flags & RXf_PMf_NOCAPTURE) {
      U32 saved = ps.flags;
      Ast* body = parse_alternation(ps, open);
      ps.flags = saved;
      return wrap(A_GROUP, body, open);  // a = 0: not capturing
    }
    return capture_group(ps, open, nullptr, 0);
  }
  ps.p++;
  if (ps.p >= ps.end) fail(ps, ps.p, "Sequence (? incomplete");
  char c = *ps.p++;
  switch (c) {
    case '#': {
      while (ps.p < ps.end && *ps.p != ')') ps.p++;
      if (ps.p >= ps.end) fail(ps, ps.p, "Sequence (?#... not terminated");
      ps.p++;
      return nullptr;  // a comment
    }
    // ':' and '|' give a plain group, and '|' also resets numbering per branch. '>' is atomic, and
    // '=' or '!' is a lookahead whose flags bit 0 marks the negative form.
    case ':': case '=': case '!': case '>': case '|': {
      U32 saved = ps.flags;
      Ast* body = parse_alternation(ps, open, c == '|');
      ps.flags = saved;
      if (c == ':' || c == '|') return wrap(A_GROUP, body, open);
      if (c == '>') return wrap(A_ATOMIC, body, open);
      Ast* n = wrap(A_LOOK, body, open);
      n->flags = c == '!' ? 1 : 0;
      return n;
    }
    case '<': {
      if (ps.p < ps.end && (*ps.p == '=' || *ps.p == '!')) {
        bool neg = *ps.p++ == '!';
        U32 saved = ps.flags;
        Ast* body = parse_alternation(ps, open);
        ps.flags = saved;
        Ast* n = wrap(A_LOOK, body, open);
        // Bit 1 marks lookbehind, so (?<!...) gets flags 3.
        n->flags = (U8)((neg ? 1 : 0) | 2);
        ps.out->seen_lookbehind = true;
        return n;
      }
      const char* name;
      size_t len;
      read_name(ps, '>', &name, &len);
      return capture_group(ps, open, name, len);
    }
    case '\'': {
      const char* name;
      size_t len;
      read_name(ps, '\'', &name, &len);
      return capture_group(ps, open, name, len);
    }
    // (?P<name>...) captures, (?P=name) is a back reference, and (?P>name) recurses.
    case 'P': {
      if (ps.p < ps.end && *ps.p == '<') {
        ps.p++;
        const char* name;
        size_t len;
        read_name(ps, '>', &name, &len);
        return capture_group(ps, open, name, len);
      }
      if (ps.p < ps.end && (*ps.p == '=' || *ps.p == '>')) {
        bool recurse = *ps.p++ == '>';
        const char* name;
        size_t len;
        read_name(ps, ')', &name, &len);
        if (!recurse) return named_ref(ps, name, len, open, folding(ps));
        Ast* n = new_ast(A_RECURSE, open);
        // a == -1 marks recursion by name, and b holds the name's index.
        n->a = -1;
        n->b = name_index(ps, name, len);
        ps.out->seen_recurse = true;
        return n;
      }
      fail(ps, ps.p, "Sequence (?P%c...) not recognized", ps.p < ps.end ? *ps.p : ' ');
    }
    case '&': {
      const char* name;
      size_t len;
      read_name(ps, ')', &name, &len);
      Ast* n = new_ast(A_RECURSE, open);
      n->a = -1;
      n->b = name_index(ps, name, len);
      ps.out->seen_recurse = true;
      return n;
    }
    // (?R) recurses to group 0, the whole pattern. (?+N) and (?-N) count from npar: after two
    // groups, (?+1) means 3 and (?-1) means 2. A '-' without digits is handed to the flags parser,
    // as in (?-i).
    case 'R': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case '+': case '-': {
      if ((c == '+' || c == '-') && (ps.p >= ps.end || !is_digit(*ps.p))) {
        if (c == '-') {
          ps.p--;
          break;  // flags like (?-i)
        }
        fail(ps, ps.p, "Sequence (?+... not recognized");
      }
      I32 num = 0;
      if (c != 'R') {
        const char* digits = c == '+' || c == '-' ? ps.p : ps.p - 1;
        ps.p = digits;
        num = read_group_number(ps);
        if (c == '+') num = ps.npar + num;
        else if (c == '-') num = ps.npar + 1 - num;
        // With npar 2, (?-3) gives 0 and fails.
        if (c == '-' && num <= 0) fail(ps, ps.p, "Reference to nonexistent group");
      }
      if (ps.p >= ps.end || *ps.p != ')') fail(ps, ps.p, "Expecting close bracket");
      ps.p++;
      // Checked only on the final pass, so a call to a group that opens later in the pattern, such
      // as (?3) before group 3, is accepted.
      if (ps.final_pass && num > ps.known_groups) fail(ps, ps.p - 1, "Reference to nonexistent group");
      Ast* n = new_ast(A_RECURSE, open);
      n->a = num;
      ps.out->seen_recurse = true;
      return n;
    }
    case '{': {
      // ps.p steps back onto '{' because parse_code_block expects to start there.
      ps.p--;
      return parse_code_block(ps, open, false);
    }
    case '?':
      if (ps.p < ps.end && *ps.p == '{') return parse_code_block(ps, open, true);
      fail(ps, ps.p, "Sequence (??%c...) not recognized", ps.p < ps.end ? *ps.p : ' ');
    case '(':
      return parse_condition(ps, open);
    case '[':
      fail(ps, ps.p, "Extended bracketed character classes (?[...]) are not supported yet");
    default:
      // Back onto the first flag letter for parse_flags.
      ps.p--;
      break;
  }
  // Inline flags: (?flags) or (?flags:...)
  U32 flags = ps.flags;
  parse_flags(ps, &flags, open);
  // "(?i)" sets ps.flags for the rest of the enclosing group; that group restores its saved flags
  // when it closes.
  if (*ps.p == ')') {
    ps.p++;
    ps.flags = flags;
    return nullptr;  // applies to the rest of the enclosing group
  }
  ps.p++;  // ':'
  U32 saved = ps.flags;
  ps.flags = flags;
  Ast* body = parse_alternation(ps, open);
  ps.flags = saved;
  return wrap(A_GROUP, body, open);
}

// (?(cond)yes|no); ps.p is after "(?(".
Ast* parse_condition(Parser& ps, const char* open) {
  // kids[0] is the yes branch, kids[1] is the no branch (A_EMPTY when there is no '|'), and
  // kids[2] is the lookaround or code condition. kids[2] stays null for the other kinds because
  // the arena zeroes it.
  Ast* n = new_ast(A_COND, open);
  n->kids = static_cast<Ast**>(Zest_reg_arena_alloc(sizeof(Ast*) * 3));
  n->kid_count = 3;  // yes, no, lookaround condition
  const char* cond = ps.p;
  if (ps.p < ps.end && is_digit(*ps.p)) {
    I32 num = read_group_number(ps);
    if (ps.p >= ps.end || *ps.p != ')') fail(ps, ps.p, "Switch condition not recognized");
    ps.p++;
    if (ps.final_pass && num > ps.known_groups) fail(ps, ps.p, "Reference to nonexistent group");
    n->node_type = COND_GROUP;
    n->a = num;
  } else if (ps.p < ps.end && (*ps.p == '<' || *ps.p == '\'')) {
    // The opening '<' or '\'' decides which terminator read_name requires.
    char term = *ps.p++ == '<' ? '>' : '\'';
    const char* name;
    size_t len;
    read_name(ps, term, &name, &len);
    if (ps.p >= ps.end || *ps.p != ')') fail(ps, ps.p, "Switch condition not recognized");
    ps.p++;
    n->node_type = COND_NAMED;
    n->a = name_index(ps, name, len);
  } else if (ps.p < ps.end && *ps.p == 'R') {
    ps.p++;
    n->node_type = COND_RECURSION;
    n->a = -1;
    if (ps.p < ps.end && *ps.p == '&') {
      ps.p++;
      const char* name;
      size_t len;
      read_name(ps, ')', &name, &len);
      n->node_type = COND_RECURSION_GROUP;
      n->a = -1;
      n->b = name_index(ps, name, len);
    } else {
      if (ps.p < ps.end && is_digit(*ps.p)) {
        I32 num = read_group_number(ps);
        n->node_type = COND_RECURSION_GROUP;
        n->a = num;
        n->b = -1;
      }
      // Covers both (R) and (R1). For (R&name), read_name has already consumed the ')'.
      if (ps.p >= ps.end || *ps.p != ')') fail(ps, ps.p, "Switch condition not recognized");
      ps.p++;
    }
  } else if ((size_t)(ps.end - ps.p) >= 7 && memcmp(ps.p, "DEFINE)", 7) == 0) {
    ps.p += 7;
    n->node_type = COND_DEFINE;
  } else if (ps.p + 1 < ps.end && *ps.p == '?' && (ps.p[1] == '=' || ps.p[1] == '!' || ps.p[1] == '<' || ps.p[1] == '{')) {
    // ps.p is just after the '(' of "(?=...": parse it as a group.
    Ast* look = parse_group(ps);
    // The nested parse takes any group form, so anything other than a lookaround or a code block,
    // such as (?<name>...), is refused here.
    if (!look || (look->kind != A_LOOK && look->kind != A_EVAL)) fail(ps, ps.p, "Switch condition not recognized");
    n->node_type = look->kind == A_LOOK ? COND_LOOK : COND_EVAL;
    n->kids[2] = look;
  } else {
    fail(ps, cond < ps.end ? cond + 1 : cond, "Switch condition not recognized");
  }
  // yes|no
  I32 saved_alt = ps.current_alt;
  U32 saved = ps.flags;
  Ast* body = parse_alternation(ps, open);
  ps.flags = saved;
  ps.current_alt = saved_alt;
  // Only '|' at the top of the body counts, since a '|' inside a nested group stays within that
  // group's node; "(?(1)a|b|c)" fails.
  if (body->kind == A_ALT) {
    if (body->kid_count > 2) fail(ps, ps.p, "Switch (?(condition)... contains too many branches");
    n->kids[0] = body->kids[0];
    n->kids[1] = body->kids[1];
  } else {
    n->kids[0] = body;
    n->kids[1] = new_ast(A_EMPTY, open);
  }
  // (?(DEFINE)...) takes no '|' at all.
  if (n->node_type == COND_DEFINE && body->kind == A_ALT)
    fail(ps, ps.p, "(?(DEFINE)....) does not allow branches");
  ps.out->seen_cond = true;
  return n;
}

// A literal character under the case rules in force.
Ast* literal(Parser& ps, UV cp, const char* where) {
  // Under /i a character gets NODE_FOLD when its fold differs from itself or when some other byte
  // shares its fold. For example, '1' usually has no partner and stays exact. The search covers
  // only bytes.
  Ast* n = new_ast(A_CHAR, where);
  n->cp = cp;
  if (folding(ps) && Zest_reg_fold(cp, ascii_rules(ps)) != cp) n->flags |= NODE_FOLD;
  if (folding(ps)) {
    // A character with a case partner folds; one without stays exact.
    for (UV d = 0; d < 256 && !(n->flags & NODE_FOLD); d++)
      if (d != cp && Zest_reg_fold(d, ascii_rules(ps)) == Zest_reg_fold(cp, ascii_rules(ps))) n->flags |= NODE_FOLD;
  }
  if ((n->flags & NODE_FOLD) && ascii_rules(ps)) n->flags |= NODE_ASCII;
  return n;
}

// flags is passed through unchanged to the node.
Ast* simple_assert(U8 node, U8 flags, const char* where) {
  Ast* n = new_ast(A_ASSERT, where);
  n->node_type = node;
  n->flags = flags;
  return n;
}

Ast* class_atom(RegClass* cls, const char* where, bool ascii) {
  Ast* n = new_ast(A_CLASS, where);
  n->cls = cls;
  if (ascii) n->flags |= NODE_ASCII;
  return n;
}

// Back references \1, \g1, \g{-1}, \g{name}, \k<name>.
Ast* numbered_ref(Parser& ps, I32 num, const char* where) {
  // Checked on the final pass only: 0, negative, or above the group count fails, so "\g0" and \3
  // with two groups are refused.
  if (ps.final_pass && (num > ps.known_groups || num <= 0)) fail(ps, ps.p, "Reference to nonexistent group");
  Ast* n = new_ast(A_REF, where);
  n->a = num;
  if (folding(ps)) n->flags |= NODE_FOLD;
  if (ascii_rules(ps)) n->flags |= NODE_ASCII;
  ps.out->seen_backref = true;
  return n;
}

// esc points at the backslash, because parse_atom has already consumed it.
Ast* parse_escape(Parser& ps) {
  const char* esc = ps.p - 1;
  if (ps.p >= ps.end) fail_plain(ps, "Trailing \\");
  char c = *ps.p++;
  bool ascii = ascii_rules(ps);
  RegClass* cls;
  switch (c) {
    case 'A': return simple_assert(SBOL, 1, esc);
    case 'z': return simple_assert(EOS, 0, esc);
    case 'Z': return simple_assert(SEOL, 0, esc);
    case 'G': ps.out->seen_gpos = true; return simple_assert(GPOS, 0, esc);
    case 'b': case 'B':
      // "\b{...}" forms are refused.
      if (ps.p < ps.end && *ps.p == '{') fail(ps, ps.p + 1, "'\\%c{...}' is not supported yet", c);
      return simple_assert(c == 'b' ? BOUND : NBOUND, ascii ? NODE_ASCII : 0, esc);
    case 'K': return new_ast(A_KEEP, esc);
    case 'R': return new_ast(A_LNBREAK, esc);
    case 'X': fail(ps, ps.p, "\\X is not supported yet");
    case 'C': fail(ps, ps.p, "\\C no longer supported");
    case 'N':
      // \N{...} falls through to the generic path, where only \N{U+hex} is accepted. \N without
      // braces builds the same node as '.' outside /s.
      if (ps.p < ps.end && *ps.p == '{') break;
      return new_ast(A_ANY, esc);
    case 'w': case 'W': cls = new_class(); class_add_posix(cls, POSIX_WORD, c == 'W', ascii); return class_atom(cls, esc, ascii);
    case 'd': case 'D': cls = new_class(); class_add_posix(cls, POSIX_DIGIT, c == 'D', ascii); return class_atom(cls, esc, ascii);
    case 's': case 'S': cls = new_class(); class_add_posix(cls, POSIX_SPACE, c == 'S', ascii); return class_atom(cls, esc, ascii);
    case 'h': case 'H': cls = new_class(); class_add_hv(cls, false, c == 'H'); return class_atom(cls, esc, ascii);
    case 'v': case 'V': cls = new_class(); class_add_hv(cls, true, c == 'V'); return class_atom(cls, esc, ascii);
    // Property classes never take NODE_ASCII.
    case 'p': case 'P': cls = new_class(); parse_property(ps, cls, c); return class_atom(cls, esc, false);
    // Accepts \g1, \g{1}, \g-1, \g{-1} and \g{name}. A relative number counts back from npar:
    // after three groups, \g-1 means 3.
    case 'g': {
      I32 num = 0;
      bool braced = ps.p < ps.end && *ps.p == '{';
      if (braced) ps.p++;
      bool neg = ps.p < ps.end && *ps.p == '-';
      if (neg) ps.p++;
      // Only a braced form that is not negative and does not start with a digit is read as a name.
      if (braced && ps.p < ps.end && !is_digit(*ps.p) && !neg) {
        const char* name;
        size_t len;
        read_name(ps, '}', &name, &len);
        return named_ref(ps, name, len, esc, folding(ps));
      }
      if (ps.p >= ps.end || !is_digit(*ps.p)) fail(ps, ps.p, "Unterminated \\g... pattern");
      num = read_group_number(ps);
      if (braced) {
        if (ps.p >= ps.end || *ps.p != '}') fail(ps, ps.p, "Unterminated \\g{...} pattern");
        ps.p++;
      }
      if (neg) {
        num = ps.npar + 1 - num;
        if (num <= 0) fail(ps, ps.p, "Reference to nonexistent or unclosed group");
      }
      return numbered_ref(ps, num, esc);
    }
    case 'k': {
      if (ps.p >= ps.end || (*ps.p != '<' && *ps.p != '{' && *ps.p != '\''))
        fail(ps, ps.p, "Sequence \\k... not terminated");
      char open = *ps.p++;
      const char* name;
      size_t len;
      read_name(ps, open == '<' ? '>' : open == '{' ? '}' : '\'', &name, &len);
      return named_ref(ps, name, len, esc, folding(ps));
    }
    default: break;
  }
  // Walk-through with two groups: \1 is a reference; \10 is octal 8; \18 gives char 1 followed by
  // a literal '8'; \81 gives a literal '8' with a warning, then '1'. On the first pass
  // known_groups is huge, so all of these read as references.
  if (c >= '1' && c <= '9') {
    // A reference when it names an existing group (or is below 10).
    const char* digits = ps.p - 1;
    I32 num = 0;
    const char* q = digits;
    while (q < ps.end && is_digit(*q) && num < 100000) num = num * 10 + (*q++ - '0');
    if (num < 10 || num <= ps.known_groups) {
      ps.p = q;
      return numbered_ref(ps, num, esc);
    }
    ps.p = digits;
    // Up to three octal digits, counting `c` itself.
    if (c <= '7') {
      UV v = 0;
      for (int n = 0; n < 3 && ps.p < ps.end && *ps.p >= '0' && *ps.p <= '7'; n++) v = v * 8 + (UV)(*ps.p++ - '0');
      return literal(ps, v, esc);
    }
    // For '8' or '9', the generic path below finds no escape and returns the digit with an
    // "Unrecognized escape" warning.
    ps.p++;
  }
  UV cp;
  if (!parse_char_escape(ps, c, &cp)) {
    if (c == 'N') fail(ps, ps.p, "\\N{NAME} must be resolved by the lexer");
    cp = unknown_escape(ps, c);
  }
  return literal(ps, cp, esc);
}

// parse_branch calls this only with ps.p before end. '^' and '$' depend on /m, and '.' depends on
// /s.
Ast* parse_atom(Parser& ps) {
  const char* at = ps.p;
  char c = *ps.p++;
  switch (c) {
    case '^': return simple_assert((ps.flags & RXf_PMf_MULTILINE) ? MBOL : SBOL, 0, at);
    case '$': return simple_assert((ps.flags & RXf_PMf_MULTILINE) ? MEOL : SEOL, 0, at);
    case '.': return new_ast((ps.flags & RXf_PMf_SINGLELINE) ? A_SANY : A_ANY, at);
    case '[': return parse_class(ps);
    case '(': return parse_group(ps);
    case '\\': return parse_escape(ps);
    // A quantifier here has no atom to apply to. This also catches "(?i)*", because the flag group
    // produced no atom.
    case '?': case '*': case '+': fail(ps, ps.p, "Quantifier follows nothing");
    case ')': fail(ps, ps.p, "Unmatched )");
    default:
      // Step back so next_char can decode a whole UTF-8 character. A '{' that is not a quantifier
      // also arrives here as a literal.
      ps.p--;
      return literal(ps, next_char(ps), at);
  }
}

// "{n}", "{n,}", "{n,m}" at ps.p (at '{'); false when it is not one.
bool parse_braces(Parser& ps, I32* min, I32* max) {
  // Digits must come before the optional comma, so "{,5}" is not a quantifier and its '{' is later
  // read as a literal. {n} sets min = max = n, and {n,} is unbounded. ps.p moves only on success.
  const char* q = ps.p + 1;
  const char* n1 = q;
  while (q < ps.end && is_digit(*q)) q++;
  const char* n1e = q;
  const char* n2 = nullptr;
  const char* n2e = nullptr;
  if (q < ps.end && *q == ',') {
    n2 = ++q;
    while (q < ps.end && is_digit(*q)) q++;
    n2e = q;
  }
  if (q >= ps.end || *q != '}' || n1 == n1e) return false;
  auto number = [&](const char* s, const char* e) -> I32 {
    long v = 0;
    for (; s < e; s++) {
      v = v * 10 + (*s - '0');
      // Any number over 32766 fails, with the mark placed after the closing '}'.
      if (v > kMaxQuantifier) fail(ps, q + 1, "Quantifier in {,} bigger than %d", kMaxQuantifier);
    }
    return (I32)v;
  };
  *min = number(n1, n1e);
  *max = n2 ? (n2 == n2e ? kUnbounded : number(n2, n2e)) : *min;
  ps.p = q + 1;
  return true;
}

// Whether an atom can match the empty string.
bool nullable(const Ast* n) {
  // The default counts assertions, lookarounds, references, code, verbs, recursion and empty nodes
  // as able to match nothing.
  switch (n->kind) {
    case A_CHAR: case A_CLASS: case A_ANY: case A_SANY: case A_LNBREAK: return false;
    case A_CAT:
      for (I32 i = 0; i < n->kid_count; i++)
        if (!nullable(n->kids[i])) return false;
      return true;
    case A_ALT:
      for (I32 i = 0; i < n->kid_count; i++)
        if (nullable(n->kids[i])) return true;
      return false;
    case A_GROUP: case A_ATOMIC: return nullable(n->kids[0]);
    // a is the repeat's minimum, so any {0,...} body can match empty.
    case A_REPEAT: return n->a == 0 || nullable(n->kids[0]);
    case A_COND: return nullable(n->kids[0]) || nullable(n->kids[1]);
    default: return true;
  }
}

Ast* parse_piece(Parser& ps) {
  Ast* atom = parse_atom(ps);
  // Comments and bare flag groups yield no atom and so take no quantifier.
  if (!atom) return nullptr;
  skip_extended(ps);
  // A (?#...) comment between an atom and its quantifier is invisible.
  while (ps.end - ps.p >= 3 && ps.p[0] == '(' && ps.p[1] == '?' && ps.p[2] == '#') {
    const char* close = static_cast<const char*>(memchr(ps.p, ')', (size_t)(ps.end - ps.p)));
    if (!close) fail(ps, ps.end, "Sequence (?#... not terminated");
    ps.p = close + 1;
    skip_extended(ps);
  }
  if (ps.p >= ps.end) return atom;
  const char* q_at = ps.p;
  I32 min, max;
  char q = *ps.p;
  if (q == '*') { min = 0; max = kUnbounded; ps.p++; }
  else if (q == '+') { min = 1; max = kUnbounded; ps.p++; }
  else if (q == '?') { min = 0; max = 1; ps.p++; }
  else if (q == '{' && parse_braces(ps, &min, &max)) {}
  else return atom;
  // A quantified assertion becomes at most {min,1}: "\b+" is {1,1} and "\b*" is {0,1}.
  if (atom->kind == A_ASSERT || atom->kind == A_LOOK || atom->kind == A_KEEP || atom->kind == A_VERB) {
    // Quantified zero-width assertions match at most once.
    if (max > 1 || max == kUnbounded) max = 1;
  }
  if (max == kUnbounded) ps.out->seen_unbounded = true;
  Ast* rep = wrap(A_REPEAT, atom, q_at);
  rep->a = min;
  rep->b = max;
  // An exact count such as {3} takes no laziness, so "a{3}?" only warns.
  bool exact = q == '{' && min == max;
  if (ps.p < ps.end && (*ps.p == '?' || *ps.p == '+')) {
    if (exact) {
      warn_at(ps, ps.p + 1, "Useless use of greediness modifier '%c'", *ps.p);
    } else {
      rep->flags = *ps.p == '?' ? REP_LAZY : REP_POSSESSIVE;
    }
    ps.p++;
  }
  // With {5,2} the atom is discarded and an A_FAIL node is returned. Groups inside the atom have
  // still been counted.
  if (max != kUnbounded && min > max) {
    warn_at(ps, ps.p, "Quantifier {n,m} with n > m can't match");
    Ast* f = new_ast(A_FAIL, q_at);
    return f;
  }
  // Warns when a possibly empty atom repeats without bound or more than 10922 (32766 / 3) times;
  // "(a*)*" and "(a*){20000}" both warn.
  if ((max == kUnbounded || max > kMaxQuantifier / 3) && nullable(atom) && atom->kind != A_ASSERT &&
      atom->kind != A_LOOK && atom->kind != A_KEEP)
    warn_at(ps, ps.p, "%.*s matches null string many times", (int)(ps.p - atom->where), atom->where);
  skip_extended(ps);
  if (ps.p < ps.end && (*ps.p == '*' || *ps.p == '+' || *ps.p == '?' ||
                        (*ps.p == '{' && [&] {
                          const char* save = ps.p;
                          I32 a, b;
                          bool is = parse_braces(ps, &a, &b);
                          ps.p = save;
                          return is;
                        }())))
    fail(ps, ps.p + 1, "Nested quantifiers");
  return rep;
}

// Collects pieces until '|', ')' or the end. White space under /x is skipped before each piece,
// and null pieces are dropped.
Ast* parse_branch(Parser& ps) {
  AstList items{};
  const char* where = ps.p;
  for (;;) {
    skip_extended(ps);
    if (ps.p >= ps.end || *ps.p == '|' || *ps.p == ')') break;
    Ast* piece = parse_piece(ps);
    if (piece) list_push(items, piece);
  }
  return make_cat(items, where);
}

// Alternatives up to the closing ')' of `group_open` (null: the top level).
// Under (?|...) every alternative numbers its groups from the same start.
Ast* parse_alternation(Parser& ps, const char* group_open, bool branch_reset) {
  // Each call takes an alternation id even when it finds a single branch. Under branch reset, each
  // branch restarts at first_group and npar ends as the largest count: in "(?|(a)|(b)(c))" both
  // (a) and (b) are group 1, and npar ends at 2.
  if (++ps.depth > 1000) fail(ps, ps.p, "Too many nested open parens");
  AstList alts{};
  I32 saved_alt = ps.current_alt;
  if (ps.alt_count >= kMaxAlternations) fail_plain(ps, "Regexp out of space");
  I32 alt_id = ps.alt_count++;
  ps.current_alt = alt_id;
  I32 first_group = ps.npar, most_groups = ps.npar;
  for (;;) {
    list_push(alts, parse_branch(ps));
    if (ps.npar > most_groups) most_groups = ps.npar;
    if (ps.p < ps.end && *ps.p == '|') {
      ps.p++;
      if (branch_reset) ps.npar = first_group;
      continue;
    }
    break;
  }
  ps.npar = most_groups;
  ps.current_alt = saved_alt;
  // A group must end at ')'. At the top level the whole pattern must be consumed, so a leftover
  // ')' fails.
  if (group_open) {
    if (ps.p >= ps.end) fail(ps, group_open + 1, "Unmatched (");
    ps.p++;  // ')'
  } else if (ps.p < ps.end) {
    fail(ps, ps.p + 1, "Unmatched )");
  }
  ps.depth--;
  // A single branch is returned without an A_ALT node, although its id has already been used up.
  if (alts.count == 1) return alts.items[0];
  Ast* n = new_ast(A_ALT, group_open ? group_open : ps.start);
  n->kids = alts.items;
  n->kid_count = alts.count;
  n->alt_id = alt_id;
  return n;
}

// Zeroes out and resets the counters, so the second pass rebuilds everything from scratch.
void run_pass(Parser& ps, RegParseResult* out) {
  memset(out, 0, sizeof *out);
  ps.out = out;
  ps.p = ps.start;
  ps.npar = 0;
  ps.alt_count = 0;
  ps.current_alt = -1;
  ps.depth = 0;
  out->root = parse_alternation(ps, nullptr);
  out->group_count = ps.npar;
  out->alt_count = ps.alt_count;
}

}  // namespace

// Two passes over the same text. Group numbers from the first pass become known_groups, and the
// flags are reset because a top-level "(?i)" changed ps.flags during the first pass. out holds
// only the second result, and any failure croaks instead of returning.
void Zest_reg_parse(const char* pattern, STRLEN len, U32 flags, bool utf8, const RegexCompileOptions* options,
                    RegParseResult* out) {
  Parser ps{};
  ps.start = pattern;
  ps.end = pattern + len;
  ps.flags = flags;
  ps.utf8 = utf8;
  ps.options = options;
  ps.known_groups = 0x7FFFFFFF;
  run_pass(ps, out);
  ps.known_groups = out->group_count;
  ps.final_pass = true;
  ps.flags = flags;
  run_pass(ps, out);
}
