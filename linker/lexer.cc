/*
 * Turns script text into tokens for the parser. Input comes from a stack of buffers, for included
 * files and strings, read from the top. When one runs out an END_OF_INCLUDE token is returned and
 * reading resumes in the buffer below; the last buffer gives EOF. A stack of lexical states
 * decides which names, numbers, keywords and comments are recognised, and MRI and version scripts
 * get their own rules. A queued selector token is returned before any text. At each position the
 * number, name and operator readers are all tried, the longest match wins, and ties are broken in
 * a fixed order.
 */
#include "lexer.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <vector>

#include "tokens.h"

namespace knit {

namespace {

// Caps the buffer stack for both files and strings; pushing an eleventh buffer is fatal.
constexpr int kMaxBuffers = 10;

// One input source on the stack. pos and line advance as tokens are read, and each token records
// them so that lex_rewind can go back.
struct Buffer {
  const char* name;  // lives in name_storage()
  std::string text;
  size_t pos = 0;
  unsigned line = 1;
  bool sysrooted = false;
};

struct LexerState {
  std::vector<Buffer> buffers;
  // The stack always holds at least one state, because lex_pop_state keeps the bottom Initial
  // entry.
  std::vector<LexState> states{LexState::Initial};
  // A token kind queued by lex_set_selector; 0 means none is queued.
  int selector = 0;
  // Brace nesting inside a version node.
  int vers_depth = 0;
};

LexerState& lexer() {
  static LexerState state;
  return state;
}

// File names stay alive for every position that points at them.
const char* keep_name(const std::string& name) {
  // The deque keeps c_str pointers valid as names are added, and duplicates share one copy found
  // by linear search.
  static std::deque<std::string> names;
  for (const std::string& kept : names)
    if (kept == name) return kept.c_str();
  return names.emplace_back(name).c_str();
}

// Keyword states: S script, B both, E expression.
enum : unsigned { S = 1, B = 2, E = 4 };
// A keyword is recognised only in states whose bit is in its mask. LOG2CEIL has B|E, so in Script
// state it reads as a plain name.
struct Keyword {
  const char* text;
  int token;
  unsigned states;
};

// Matched case-sensitively, which is why the lowercase spellings are listed separately.
constexpr Keyword kKeywords[] = {
    {"ABSOLUTE", ABSOLUTE, S | B | E}, {"ADDR", ADDR, S | B | E}, {"AFTER", AFTER, S | B},
    {"ALIGN", ALIGN_K, S | B | E}, {"ALIGNOF", ALIGNOF, S | B | E},
    {"ALIGN_WITH_INPUT", ALIGN_WITH_INPUT, S | B | E}, {"ASSERT", ASSERT_K, S | B | E},
    {"AS_NEEDED", AS_NEEDED, S | B | E}, {"AT", AT, S | B | E}, {"BEFORE", BEFORE, S | B},
    {"BIND", BIND, S | B | E}, {"BLOCK", BLOCK, S | B | E}, {"BYTE", BYTE, S | B},
    {"CONSTANT", CONSTANT, S | B | E}, {"CONSTRUCTORS", CONSTRUCTORS, S | B},
    {"COPY", COPY, S | B | E}, {"CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS, S | B},
    {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN, S | B | E},
    {"DATA_SEGMENT_END", DATA_SEGMENT_END, S | B | E},
    {"DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END, S | B | E},
    {"DEFINED", DEFINED, S | B | E}, {"DSECT", DSECT, S | B | E}, {"ENTRY", ENTRY, S | B},
    {"EXCLUDE_FILE", EXCLUDE_FILE, S | B | E}, {"EXTERN", EXTERN, S | B}, {"FILL", FILL, S | B},
    {"FLOAT", FLOAT, S | B}, {"FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION, S | B},
    {"FORCE_GROUP_ALLOCATION", FORCE_GROUP_ALLOCATION, S | B}, {"GROUP", GROUP, S | B | E},
    {"HIDDEN", HIDDEN, S | B | E}, {"HLL", HLL, S | B}, {"INCLUDE", INCLUDE, S | B | E},
    {"INFO", INFO, S | B | E}, {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION, S | B},
    {"INPUT", INPUT, S | B}, {"INPUT_SECTION_FLAGS", INPUT_SECTION_FLAGS, S | B | E},
    {"INSERT", INSERT_K, S | B}, {"KEEP", KEEP, S | B | E}, {"KNIT_FEATURE", KNIT_FEATURE, S | B},
    {"LENGTH", LENGTH, S | B | E}, {"LOADADDR", LOADADDR, S | B | E},
    {"LOG2CEIL", LOG2CEIL, B | E}, {"LONG", LONG, S | B}, {"MAP", MAP, S | B},
    {"MAX", MAX_K, B | E}, {"MEMORY", MEMORY, S | B}, {"MIN", MIN_K, B | E},
    {"NEXT", NEXT, S | B | E}, {"NOCROSSREFS", NOCROSSREFS, S | B | E},
    {"NOCROSSREFS_TO", NOCROSSREFS_TO, S | B | E}, {"NOFLOAT", NOFLOAT, S | B},
    {"NOLOAD", NOLOAD, S | B | E}, {"ONLY_IF_RO", ONLY_IF_RO, S | B | E},
    {"ONLY_IF_RW", ONLY_IF_RW, S | B | E}, {"ORIGIN", ORIGIN, S | B | E},
    {"OUTPUT", OUTPUT, S | B}, {"OUTPUT_ARCH", OUTPUT_ARCH, S | B},
    {"OUTPUT_FORMAT", OUTPUT_FORMAT, S | B}, {"OVERLAY", OVERLAY, S | B | E},
    {"PHDRS", PHDRS, S | B}, {"PROVIDE", PROVIDE, S | B | E},
    {"PROVIDE_HIDDEN", PROVIDE_HIDDEN, S | B | E}, {"QUAD", QUAD, S | B},
    {"REGION_ALIAS", REGION_ALIAS, S | B}, {"SEARCH_DIR", SEARCH_DIR, S | B},
    {"SECTIONS", SECTIONS, S | B}, {"SEGMENT_START", SEGMENT_START, S | B | E},
    {"SHORT", SHORT, S | B}, {"SIZEOF", SIZEOF, S | B | E},
    {"SIZEOF_HEADERS", SIZEOF_HEADERS, S | B | E}, {"SORT", SORT_BY_NAME, S | B},
    {"SORT_BY_ALIGNMENT", SORT_BY_ALIGNMENT, S | B},
    {"SORT_BY_INIT_PRIORITY", SORT_BY_INIT_PRIORITY, S | B},
    {"SORT_BY_NAME", SORT_BY_NAME, S | B}, {"SORT_NONE", SORT_NONE, S | B},
    {"SPECIAL", SPECIAL, S | B | E}, {"SQUAD", SQUAD, S | B}, {"STARTUP", STARTUP, S | B},
    {"SUBALIGN", SUBALIGN, S | B | E}, {"SYSLIB", SYSLIB, S | B}, {"TARGET", TARGET_K, S | B},
    {"VERSION", VERSIONK, S | B}, {"absolute", ABSOLUTE, S | B | E},
    {"sizeof_headers", SIZEOF_HEADERS, S | B | E}, {"o", ORIGIN, S | B},
    {"org", ORIGIN, S | B}, {"l", LENGTH, S | B}, {"len", LENGTH, S | B},
};

// MRI keywords are matched without regard to case and ignore the state mask.
constexpr Keyword kMriKeywords[] = {
    {"ABSOLUTE", ABSOLUTE, 0}, {"ALIAS", ALIAS, 0},     {"ALIGN", ALIGN_K, 0},
    {"ALIGNMOD", ALIGNMOD, 0}, {"BASE", BASE, 0},       {"CASE", CASE, 0},
    {"CHIP", CHIP, 0},         {"END", END, 0},         {"EXTERN", EXTERN, 0},
    {"FORMAT", FORMAT, 0},     {"LIST", LIST, 0},       {"LOAD", LOAD, 0},
    {"NAME", NAMEWORD, 0},     {"ORDER", ORDER, 0},     {"PUBLIC", PUBLIC, 0},
    {"SECT", SECT, 0},         {"START", START, 0},     {"TRUNCATE", TRUNCATE, 0},
    {"INCLUDE", INCLUDE, 0},
};

struct Operator {
  const char* text;
  int token;
};
// The first entry that matches wins, so "<<=" comes before "<<" and is never split.
constexpr Operator kOperators[] = {
    {"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"==", EQ},      {"!=", NE},      {"<=", LE},
    {">=", GE},        {"<<", LSHIFT},    {">>", RSHIFT},  {"&&", ANDAND},  {"||", OROR},
    {"+=", PLUSEQ},    {"-=", MINUSEQ},   {"*=", MULTEQ},  {"/=", DIVEQ},   {"&=", ANDEQ},
    {"|=", OREQ},
};
// Each of these is returned as its own character code.
constexpr const char kSingleOperators[] = "()[]{},;:=+-*/%&|^!~?<>";

// In Script state these are the only operators that beat a name of the same length.
bool is_assignment_token(int token) {
  switch (token) {
    case '=': case PLUSEQ: case MINUSEQ: case MULTEQ: case DIVEQ: case LSHIFTEQ:
    case RSHIFTEQ: case ANDEQ: case OREQ:
      return true;
    default:
      return false;
  }
}

// NUL is excluded because strchr would find the string's terminator.
bool in_set(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The length of the name run at `p` in a state, 0 when none starts there.
size_t name_length(const char* p, LexState state) {
  // A run starts with a letter, a first_set character or, when digits_start is set, a digit, and
  // continues over letters, digits and rest_set. In Script state "foo*.o" is one 6-character name;
  // in Expression state "a+b" gives a 1-character name.
  auto run = [&](const char* first_set, bool digits_start, const char* rest_set) -> size_t {
    if (!(alpha(*p) || in_set(*p, first_set) || (digits_start && std::isdigit(static_cast<unsigned char>(*p)))))
      return 0;
    size_t n = 1;
    while (alnum(p[n]) || in_set(p[n], rest_set)) ++n;
    return n;
  };
  switch (state) {
    case LexState::Script:
      return run("_.$/\\~!*+,-:=?[]^", true, "_.$/\\~!*+,-:=?[]^");
    case LexState::Both:
      return run("_.$/\\~", false, "_.$/\\~+,-:=[]");
    case LexState::Expression:
      return run("_.$\\", false, "_.$/\\~");
    case LexState::InputList:
      return run("_.$/\\~=", false, "_.$/\\~=+,-:[]");
    case LexState::Mri:
      return run("_.$/\\~", false, "_.$/\\~+-:[]");
    default:
      return 0;
  }
}

// 99 is above every base, so parse_digits stops at a non-digit.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads digits most significant first and stops at the first one that is invalid in the base.
// "129" in base 8 gives 1*8+2 = 10.
uint64_t parse_digits(const char* p, size_t n, unsigned base) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    int digit = digit_value(p[i]);
    if (digit >= static_cast<int>(base)) break;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return value;
}

// A number at `p`: its length (0 when none), value and hex text.
size_t number_length(const char* p, LexState state, uint64_t* value, std::string* text) {
  text->clear();
  size_t best = 0;
  // In Expression and MRI states, a hex-digit run followed by a base letter is read in that base:
  // "1FH" gives 31 and "17o" gives 15, each 3 characters long.
  if (state == LexState::Expression || state == LexState::Mri) {
    size_t n = 0;
    while (std::isxdigit(static_cast<unsigned char>(p[n]))) ++n;
    if (n > 0 && in_set(p[n], "HhXxOoBbDd")) {
      unsigned base = in_set(p[n], "HhXx") ? 16 : in_set(p[n], "Oo") ? 8 : in_set(p[n], "Bb") ? 2 : 10;
      // "1b" also reads as a binary number; a longer hex run wins below.
      *value = parse_digits(p, n, base);
      best = n + 1;
    }
  }
  size_t n = 0;
  uint64_t parsed = 0;
  bool hex_literal = false;
  // A "$" prefix means hex: "$ff" gives 255 with length 3.
  if (p[0] == '$' && std::isxdigit(static_cast<unsigned char>(p[1]))) {
    n = 1;
    while (std::isxdigit(static_cast<unsigned char>(p[n]))) ++n;
    parsed = parse_digits(p + 1, n - 1, 16);
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) {
    n = 2;
    while (std::isxdigit(static_cast<unsigned char>(p[n]))) ++n;
    parsed = parse_digits(p + 2, n - 2, 16);
    hex_literal = true;
  } else if (std::isdigit(static_cast<unsigned char>(p[0]))) {
    while (std::isdigit(static_cast<unsigned char>(p[n]))) ++n;
    // A leading 0 means octal: "017" gives 15, while "09" stops at the 9 and gives 0 but still has
    // length 2.
    parsed = p[0] == '0' ? parse_digits(p, n, 8) : parse_digits(p, n, 10);
  }
  if (n > 0) {
    bool suffix = in_set(p[n], "KkMm");
    // K multiplies by 1024 and M by 1048576, so "4K" gives 4096 with length 2.
    if (suffix) parsed *= in_set(p[n], "Kk") ? 1024 : 1048576;
    size_t length = n + (suffix ? 1 : 0);
    // Only a strictly longer reading replaces the base-letter reading. In Expression state "0x1b"
    // first reads as "0x" (base letter x, value 0, length 2) and then as hex 27 with length 4,
    // which wins.
    if (length > best) {
      best = length;
      *value = parsed;
      // The hex text is kept only for 0x literals without a K or M suffix.
      if (hex_literal && !suffix) text->assign(p + 2, n - 2);
    }
  }
  return best;
}

int keyword_token(const char* p, size_t n, LexState state) {
  if (state == LexState::Mri) {
    for (const Keyword& keyword : kMriKeywords)
      if (std::strlen(keyword.text) == n && strncasecmp(keyword.text, p, n) == 0) return keyword.token;
    return 0;
  }
  // Input lists know only AS_NEEDED. States other than Script, Both and Expression get mask 0 and
  // therefore no keywords.
  if (state == LexState::InputList)
    return n == 9 && std::strncmp(p, "AS_NEEDED", 9) == 0 ? AS_NEEDED : 0;
  unsigned mask = state == LexState::Script ? S : state == LexState::Both ? B : state == LexState::Expression ? E : 0;
  for (const Keyword& keyword : kKeywords)
    if ((keyword.states & mask) && std::strlen(keyword.text) == n && std::strncmp(keyword.text, p, n) == 0)
      return keyword.token;
  return 0;
}

size_t operator_length(const char* p, int* token) {
  for (const Operator& op : kOperators) {
    size_t n = std::strlen(op.text);
    if (std::strncmp(p, op.text, n) == 0) {
      *token = op.token;
      return n;
    }
  }
  // The multi-character operators are all tried before any single character.
  if (in_set(*p, kSingleOperators)) {
    *token = static_cast<unsigned char>(*p);
    return 1;
  }
  return 0;
}

// An unprintable character is shown as a backslash and three octal digits. The caller has already
// skipped it, and lexing goes on.
void report_invalid(char c, LexState state) {
  char shown[8];
  if (std::isprint(static_cast<unsigned char>(c)))
    std::snprintf(shown, sizeof shown, "%c", c);
  else
    std::snprintf(shown, sizeof shown, "\\%03o", static_cast<unsigned char>(c));
  bool expression = state == LexState::Expression || state == LexState::Both;
  knit_message("%P:%pS: ignoring invalid character `%s'%s\n", nullptr, shown,
               expression ? " in expression" : " in script");
}

bool version_state(LexState state) {
  return state == LexState::VersStart || state == LexState::VersScript || state == LexState::VersNode;
}

// Skips blanks and comments; returns true when a NEWLINE token is due (MRI).
bool skip_blanks(Buffer& buffer, LexState state) {
  const std::string& t = buffer.text;
  while (buffer.pos < t.size()) {
    char c = t[buffer.pos];
    if (c == '\n') {
      ++buffer.line;
      ++buffer.pos;
      // In MRI state a newline is a token, so the function returns right after consuming it, with
      // the line already counted.
      if (state == LexState::Mri) return true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++buffer.pos;
      continue;
    }
    // Block comments apply in every state except MRI; an unterminated one is fatal.
    if (state != LexState::Mri && c == '/' && buffer.pos + 1 < t.size() && t[buffer.pos + 1] == '*') {
      size_t end = t.find("*/", buffer.pos + 2);
      if (end == std::string::npos) knit_message("%F%P: EOF in comment\n");
      for (size_t i = buffer.pos; i < end; ++i)
        if (t[i] == '\n') ++buffer.line;
      buffer.pos = end + 2;
      continue;
    }
    // '#' starts a line comment in version states, and '*' or '#' does in MRI. A '*' comment
    // leaves its newline to become a NEWLINE token; a '#' comment in MRI produces none.
    if ((version_state(state) && c == '#') || (state == LexState::Mri && (c == '*' || c == '#'))) {
      size_t end = t.find('\n', buffer.pos);
      buffer.pos = end == std::string::npos ? t.size() : end;
      if (state == LexState::Mri && c == '#' && buffer.pos < t.size()) {
        ++buffer.pos;  // the comment takes its newline with it
        ++buffer.line;
      }
      continue;
    }
    break;
  }
  return false;
}

// Version scripts pass through three states: VersStart until the first '{', VersScript at the
// level of version tags, and VersNode inside a tag's braces, where vers_depth counts nesting.
Token scan_version(Buffer& buffer, LexState state, Token token) {
  LexerState& lx = lexer();
  const char* p = buffer.text.c_str() + buffer.pos;
  char c = *p;
  if (c == '{') {
    ++buffer.pos;
    if (state == LexState::VersStart) {
      lx.states.back() = LexState::VersScript;
    } else if (state == LexState::VersScript) {
      lx.states.back() = LexState::VersNode;
      lx.vers_depth = 0;
    } else {
      ++lx.vers_depth;
    }
    token.kind = '{';
    return token;
  }
  if (c == '}') {
    ++buffer.pos;
    // Inside a node, an inner '{' raises the depth to 1 and its '}' lowers it to 0; the node's
    // closing '}' takes it to -1 and returns to VersScript.
    if (state == LexState::VersNode && --lx.vers_depth < 0) lx.states.back() = LexState::VersScript;
    token.kind = '}';
    return token;
  }
  // A quoted name is taken verbatim. An unterminated quote falls through to the rules below.
  if (c == '"' && state != LexState::VersStart) {
    size_t end = buffer.text.find('"', buffer.pos + 1);
    if (end != std::string::npos) {
      token.kind = NAME;
      token.text = buffer.text.substr(buffer.pos + 1, end - buffer.pos - 1);
      buffer.pos = end + 1;
      return token;
    }
  }
  if (state == LexState::VersScript && (alpha(c) || in_set(c, "_.$"))) {
    size_t n = 1;
    while (alnum(p[n]) || in_set(p[n], "._")) ++n;
    token.kind = VERS_TAG;
    token.text.assign(p, n);
    buffer.pos += n;
    return token;
  }
  if (state == LexState::VersNode && (alpha(c) || in_set(c, "_.$!*-?[\\]^"))) {
    size_t n = 1;
    for (;;) {
      if (alnum(p[n]) || in_set(p[n], "_.$!*-?[\\]^")) {
        ++n;
      } else if (p[n] == ':' && p[n + 1] == ':') {
        n += 2;
      } else {
        break;
      }
    }
    token.text.assign(p, n);
    buffer.pos += n;
    // The words global, local and extern become their own tokens; every other word is a
    // VERS_IDENTIFIER.
    token.kind = token.text == "global" ? GLOBAL : token.text == "local" ? LOCAL
               : token.text == "extern" ? EXTERN_VERS : VERS_IDENTIFIER;
    return token;
  }
  if (in_set(c, ";:,=")) {
    ++buffer.pos;
    token.kind = c;
    return token;
  }
  // An unknown character is skipped and reported, and kind -1 makes lex_next read on.
  ++buffer.pos;
  report_invalid(c, state);
  token.kind = -1;
  return token;
}

}  // namespace

void lex_push_file(const std::string& name, std::string contents, bool sysrooted) {
  LexerState& lx = lexer();
  if (static_cast<int>(lx.buffers.size()) >= kMaxBuffers) knit_message("%F:includes nested too deeply\n");
  Buffer buffer;
  // The name's copy outlives the buffer, so positions keep pointing at valid text.
  buffer.name = keep_name(name);
  buffer.text = std::move(contents);
  buffer.sysrooted = sysrooted;
  lx.buffers.push_back(std::move(buffer));
}

void lex_push_string(const std::string& name, std::string contents, unsigned first_line) {
  LexerState& lx = lexer();
  if (static_cast<int>(lx.buffers.size()) >= kMaxBuffers) knit_message("%F: macros nested too deeply\n");
  Buffer buffer;
  buffer.name = keep_name(name);
  buffer.text = std::move(contents);
  // first_line makes positions inside the string count from the line it came from.
  buffer.line = first_line;
  lx.buffers.push_back(std::move(buffer));
}

// The next lex_next returns this kind without reading input, then clears it.
void lex_set_selector(int token) { lexer().selector = token; }
void lex_push_state(LexState state) { lexer().states.push_back(state); }
void lex_pop_state() {
  LexerState& lx = lexer();
  if (lx.states.size() > 1) lx.states.pop_back();
}
LexState lex_state() { return lexer().states.back(); }
int lex_depth() { return static_cast<int>(lexer().buffers.size()); }

void lex_reset() {
  LexerState& lx = lexer();
  lx.buffers.clear();
  lx.states.assign(1, LexState::Initial);
  lx.selector = 0;
  lx.vers_depth = 0;
}

ScriptPos lex_position() {
  LexerState& lx = lexer();
  // With no buffer, the position is empty.
  if (lx.buffers.empty()) return {};
  return {lx.buffers.back().name, lx.buffers.back().line};
}

bool lex_current_sysrooted() {
  LexerState& lx = lexer();
  return !lx.buffers.empty() && lx.buffers.back().sysrooted;
}

void lex_rewind(const Token& token) {
  LexerState& lx = lexer();
  // Rewinds only when the buffer stack has the depth recorded in the token; otherwise nothing
  // changes.
  if (token.depth != static_cast<int>(lx.buffers.size()) || lx.buffers.empty()) return;
  Buffer& buffer = lx.buffers.back();
  buffer.pos = token.offset;
  buffer.line = token.pos.line;
}

Token lex_next() {
  LexerState& lx = lexer();
  // Messages take their positions from lex_position.
  lex_position_hook = lex_position;
  Token token;
  if (lx.selector) {
    token.kind = lx.selector;
    lx.selector = 0;
    token.pos = lex_position();
    return token;
  }
  for (;;) {
    // Once every buffer is gone, each call returns EOF.
    if (lx.buffers.empty()) {
      token.kind = kTokEof;
      return token;
    }
    Buffer& buffer = lx.buffers.back();
    LexState state = lx.states.back();
    bool newline = skip_blanks(buffer, state);
    token.pos = {buffer.name, buffer.line};
    token.depth = static_cast<int>(lx.buffers.size());
    token.offset = buffer.pos;
    if (newline) {
      // The NEWLINE token reports the line that just ended, because skip_blanks has already
      // counted it.
      token.pos.line = buffer.line - 1;
      token.kind = NEWLINE;
      return token;
    }
    if (buffer.pos >= buffer.text.size()) {
      // The bottom buffer stays on the stack and keeps giving EOF. An upper buffer is popped, and
      // END_OF_INCLUDE tells the parser that the include has ended.
      if (lx.buffers.size() == 1) {
        token.kind = kTokEof;
        return token;
      }
      lx.buffers.pop_back();
      token.kind = END_OF_INCLUDE;
      return token;
    }
    if (version_state(state)) {
      token = scan_version(buffer, state, token);
      if (token.kind == -1) continue;
      return token;
    }
    const char* p = buffer.text.c_str() + buffer.pos;
    // Quoted names apply outside MRI and may span lines. An unterminated quote falls through to
    // the other readers.
    if (*p == '"' && state != LexState::Mri) {
      size_t end = buffer.text.find('"', buffer.pos + 1);
      if (end != std::string::npos) {
        token.kind = NAME;
        token.text = buffer.text.substr(buffer.pos + 1, end - buffer.pos - 1);
        for (size_t i = buffer.pos; i < end; ++i)
          if (buffer.text[i] == '\n') ++buffer.line;
        buffer.pos = end + 1;
        return token;
      }
    }
    // In an input list "-lfoo" becomes LNAME "foo"; a bare "-l" falls through.
    if (state == LexState::InputList && p[0] == '-' && p[1] == 'l') {
      size_t n = 0;
      while (alnum(p[2 + n]) || in_set(p[2 + n], "_.$/\\~=+,-:[]")) ++n;
      if (n > 0) {
        token.kind = LNAME;
        token.text.assign(p + 2, n);
        buffer.pos += 2 + n;
        return token;
      }
    }
    size_t name = name_length(p, state);
    uint64_t value = 0;
    std::string hex;
    // Input lists read no numbers, so "2" there becomes a name.
    size_t number = state == LexState::InputList ? 0 : number_length(p, state, &value, &hex);
    int op_token = 0;
    size_t op = operator_length(p, &op_token);
    // Longest match; on equal length a number, then a keyword, then an
    // operator (in SCRIPT only the assignment operators) beat a name.
    if (number > 0 && number >= name && number >= op) {
      // In Script state "0x10" is both a 4-character name and a 4-character number; the number
      // wins and gives 16.
      token.kind = INT;
      token.value = value;
      token.text = hex;
      buffer.pos += number;
      return token;
    }
    if (name > 0 && name >= op) {
      int keyword = keyword_token(p, name, state);
      // In Script state "=" reads as the assignment token but "*" reads as a NAME. In Both state
      // "/" reads as the operator, because any operator of equal length wins there.
      bool operator_wins = op == name && (state != LexState::Script || is_assignment_token(op_token));
      if (keyword) {
        token.kind = keyword;
        token.text.assign(p, name);
        buffer.pos += name;
        return token;
      }
      if (!operator_wins) {
        token.kind = NAME;
        token.text.assign(p, name);
        buffer.pos += name;
        return token;
      }
    }
    if (op > 0) {
      token.kind = op_token;
      buffer.pos += op;
      return token;
    }
    // Nothing matched: the character is skipped and reported, and scanning continues.
    ++buffer.pos;
    report_invalid(*p, state);
  }
}

}  // namespace knit
