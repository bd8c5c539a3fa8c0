/*
 * Parses linker scripts, MRI scripts, version scripts, dynamic lists and --defsym text, building
 * results through the expr_*, stmt_*, region and mri_* helpers and the shared script tree. Parser
 * is a recursive-descent reader over lex_next tokens, held in a lookahead deque so a rule can peek
 * several tokens before committing. Each grammar area switches the lexer into its own state with
 * enter and leave, and both discard the lookahead so read-ahead tokens are scanned again under the
 * new state. INCLUDE pushes a file onto the lexer and parses until END_OF_INCLUDE. The public
 * entry points reset the lexer, push the text, run one Parser, and record the first statement the
 * run appended.
 */
#include "parser.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "emulation.h"
#include "expr.h"
#include "lexer.h"
#include "link_options.h"
#include "mri.h"
#include "stmt.h"
#include "tokens.h"

namespace knit {

namespace {

// Deeper nesting than this (parentheses, unary chains, INCLUDE levels of
// statements) is reported instead of exhausting the C++ stack.
constexpr int kMaxNesting = 500;

// Holds the parse position for one script: the kind selects the start rule in run, and the
// lookahead, nesting depth and error-context stack live only as long as that run.
class Parser {
 public:
  explicit Parser(ScriptKind kind) : kind_(kind) {}
  void run();

 private:
  // Tokens.
  const Token& peek(size_t n = 0);
  // Removes and returns the front token, reading one first when none is buffered.
  Token next();
  bool accept(int kind);
  Token expect(int kind);
  std::string expect_name();
  [[noreturn]] void syntax_error();
  void enter(LexState state);
  void leave();
  void drop_lookahead();

  // Expressions.
  Expr* mexp();
  // Operators whose binary_level is at or below min_level end this call and are left for the
  // caller; 0 lets every operator and the conditional through.
  Expr* expression(int min_level = 0);
  Expr* unary();
  Expr* primary();
  Expr* parenthesised();

  // Linker scripts.
  void script_commands(bool until_end_of_include);
  void command();
  bool assignment_or_provide(bool inside_section);
  void assignment_end(bool inside_section);
  // items is the rule that reads the included file's contents, so an INCLUDE inside MEMORY,
  // SECTIONS or a section body keeps that context's grammar.
  void include_file(void (Parser::*items)());
  void include_commands() { script_commands(true); }
  void memory_block();
  void memory_region();
  void memory_items();
  void sections_block();
  void sections_items();
  void sections_item();
  void output_section(const Token& name_token);
  void section_header(OutputSectionStatement*& section, const Token& name_token);
  void section_trailer(OutputSectionStatement* section);
  void overlay();
  void section_body_items();
  void section_statement();
  void input_section_spec(bool keep);
  void file_spec(WildcardStatement* wild);
  void section_spec(WildcardStatement* wild);
  std::vector<std::string> exclude_list();
  void phdrs_block();
  void input_list(bool as_needed);
  std::vector<std::string> name_list();
  void version_block();
  void version_nodes(bool until_brace);
  void version_tag_body(VersionNode& node);
  void version_pattern_list(std::vector<VersionPattern>& patterns, bool global,
                            const std::string& language, bool until_brace);
  void dynamic_list();
  void defsym();
  void mri_script();
  std::string mri_word();

  // Chooses the selector token and start rule in run.
  ScriptKind kind_;
  // Tokens read by peek but not yet consumed; front is the next token. References returned by peek
  // stay valid while more tokens are appended, but not after next pops them.
  std::deque<Token> lookahead_;
  // Current nesting of expression and unary calls, compared against kMaxNesting.
  int depth_ = 0;
  // Stack of names such as "VERSION script", pushed around a sub-grammar so syntax_error can say
  // where the error happened.
  std::vector<const char*> error_context_;
};

// Reads tokens until n + 1 are buffered, so peek(2) may read up to three tokens without consuming
// any.
const Token& Parser::peek(size_t n) {
  while (lookahead_.size() <= n) lookahead_.push_back(lex_next());
  return lookahead_[n];
}

Token Parser::next() {
  Token token = peek();
  lookahead_.pop_front();
  return token;
}

// Consumes the next token only when it has the given kind; otherwise leaves the input untouched.
bool Parser::accept(int kind) {
  if (peek().kind != kind) return false;
  next();
  return true;
}

// Returns the consumed token so callers keep its text and position.
Token Parser::expect(int kind) {
  if (peek().kind != kind) syntax_error();
  return next();
}

std::string Parser::expect_name() { return expect(NAME).text; }

// When an error context is pushed, the message names the innermost one; the run then ends through
// knit_exit(1), so callers need no value after this call.
void Parser::syntax_error() {
  if (!error_context_.empty())
    knit_message("%F%P:%pS: %s in %s\n", nullptr, "syntax error", error_context_.back());
  knit_message("%F%P:%pS: %s\n", nullptr, "syntax error");
  knit_exit(1);
}

// Tokens read ahead were scanned in the old state: scan them again.
void Parser::drop_lookahead() {
  if (lookahead_.empty()) return;
  const Token& first = lookahead_.front();
  // The rewind starts at the first buffered token, so every later buffered token is read again as
  // well; end-of-include and end-of-input tokens mark no place to rewind to, and the buffer is
  // just cleared.
  if (first.kind != END_OF_INCLUDE && first.kind != kTokEof) lex_rewind(first);
  lookahead_.clear();
}

// Dropping the lookahead first matters: a token peeked under the old state, such as the one after
// a keyword, would otherwise keep its old spelling as a kind.
void Parser::enter(LexState state) {
  drop_lookahead();
  lex_push_state(state);
}

void Parser::leave() {
  drop_lookahead();
  lex_pop_state();
}

// ---- expressions ----

Expr* Parser::mexp() {
  // Reads one expression in the expression lexer state and then restores the caller's state, for
  // contexts whose surrounding tokens scan differently.
  enter(LexState::Expression);
  Expr* tree = expression();
  leave();
  return tree;
}

struct BinaryLevel {
  int level;
  int op;
};

// Binding strength of each binary operator, from 10 for multiplication down to 1 for ||; 0 marks a
// token that is not a binary operator and ends the operator loop.
int binary_level(int op) {
  switch (op) {
    case '*': case '/': case '%': return 10;
    case '+': case '-': return 9;
    case LSHIFT: case RSHIFT: return 8;
    case '<': case '>': case LE: case GE: return 7;
    case EQ: case NE: return 6;
    case '&': return 5;
    case '^': return 4;
    case '|': return 3;
    case ANDAND: return 2;
    case OROR: return 1;
    default: return 0;
  }
}

// Precedence climbing: for "1 + 2 * 3", lhs is 1, '+' (level 9) is taken, and the recursive call
// with min_level 9 takes '*' (level 10 > 9), giving 1 + (2 * 3).
Expr* Parser::expression(int min_level) {
  if (++depth_ > kMaxNesting) {
    knit_message("%F%P:%pS: %s\n", nullptr, "memory exhausted");
  }
  Expr* lhs = unary();
  for (;;) {
    int op = peek().kind;
    int level = binary_level(op);
    // Stopping on an equal level makes operators left-associative: in "1 - 2 - 3" the inner call
    // with min_level 9 stops at the second '-', so the result is (1 - 2) - 3.
    if (level == 0 || level <= min_level) break;
    next();
    Expr* rhs = expression(level);
    lhs = expr_binary(op, lhs, rhs);
  }
  // Only the outermost call (min_level 0) looks for '?', so the conditional binds looser than
  // every binary operator, and because the else branch calls expression again, a ? b : c ? d : e
  // groups as a ? b : (c ? d : e).
  if (min_level == 0 && peek().kind == '?') {
    next();
    Expr* then_value = expression();
    expect(':');
    Expr* else_value = expression();  // groups to the right
    lhs = expr_trinary(lhs, then_value, else_value);
  }
  --depth_;
  return lhs;
}

// Prefix operators recurse into unary, so chains such as "- ~ !x" nest; each level counts toward
// kMaxNesting.
Expr* Parser::unary() {
  const Token& token = peek();
  ScriptPos pos = token.pos;
  switch (token.kind) {
    case '-':
    case '!':
    case '~': {
      int op = next().kind;
      if (++depth_ > kMaxNesting) knit_message("%F%P:%pS: %s\n", nullptr, "memory exhausted");
      Expr* operand = unary();
      --depth_;
      return expr_unary(op, operand, pos);
    }
    // Unary plus is dropped: the operand itself is returned and no node is built.
    case '+': {
      next();
      if (++depth_ > kMaxNesting) knit_message("%F%P:%pS: %s\n", nullptr, "memory exhausted");
      Expr* operand = unary();
      --depth_;
      return operand;
    }
    default:
      return primary();
  }
}

Expr* Parser::parenthesised() {
  expect('(');
  Expr* tree = expression();
  expect(')');
  return tree;
}

// Consumes one token and builds the leaf or function-call node it starts; parentheses restart at
// expression, so "(a ? b : c)" is allowed inside any operand.
Expr* Parser::primary() {
  Token token = next();
  ScriptPos pos = token.pos;
  // Shared form NAME(symbol) for DEFINED, SIZEOF, ADDR and the like; the argument must be a single
  // NAME token, not an expression.
  auto name_argument = [&](int op) {
    expect('(');
    std::string name = expect_name();
    expect(')');
    return expr_name(op, name, pos);
  };
  auto two_arguments = [&](Expr*& first, Expr*& second) {
    expect('(');
    first = expression();
    expect(',');
    second = expression();
    expect(')');
  };
  switch (token.kind) {
    case '(': {
      Expr* tree = expression();
      expect(')');
      return tree;
    }
    case INT:
      return expr_integer(token.value, token.text, pos);
    case NAME:
      return expr_name(NAME, token.text, pos);
    case DEFINED:
    case ALIGNOF:
    case SIZEOF:
    case ADDR:
    case LOADADDR:
    case CONSTANT:
    case ORIGIN:
    case LENGTH:
      return name_argument(token.kind);
    case SIZEOF_HEADERS:
      return expr_name(SIZEOF_HEADERS, "", pos);
    case ABSOLUTE:
    case NEXT:
    case LOG2CEIL:
    case DATA_SEGMENT_END:
      return expr_unary(token.kind, parenthesised(), pos);
    // BLOCK(x) is stored as a one-operand ALIGN_K node, the same tree ALIGN(x) builds.
    case BLOCK:
      return expr_unary(ALIGN_K, parenthesised(), pos);
    // ALIGN(x) gives a unary node; ALIGN(x, a) gives a binary node with the value first and the
    // alignment second.
    case ALIGN_K: {
      expect('(');
      Expr* value = expression();
      if (accept(',')) {
        Expr* alignment = expression();
        expect(')');
        return expr_binary(ALIGN_K, value, alignment);
      }
      expect(')');
      return expr_unary(ALIGN_K, value, pos);
    }
    case MAX_K:
    case MIN_K:
    case DATA_SEGMENT_ALIGN: {
      Expr *first, *second;
      two_arguments(first, second);
      return expr_binary(token.kind, first, second);
    }
    // The operands are read as (offset, value) but stored as value, offset, so the node's left
    // side is the value.
    case DATA_SEGMENT_RELRO_END: {
      Expr *offset, *value;
      two_arguments(offset, value);
      return expr_binary(DATA_SEGMENT_RELRO_END, value, offset);
    }
    // The segment name comes first in the text but is stored as the right operand, with the
    // fallback expression on the left.
    case SEGMENT_START: {
      expect('(');
      Token segment = expect(NAME);
      expect(',');
      Expr* fallback = expression();
      expect(')');
      return expr_binary(SEGMENT_START, fallback, expr_name(NAME, segment.text, segment.pos));
    }
    case ASSERT_K: {
      expect('(');
      Expr* condition = expression();
      expect(',');
      std::string message = expect_name();
      expect(')');
      return expr_assert(condition, message, pos);
    }
    // Any other token cannot start an operand; syntax_error never returns, so the switch needs no
    // value after it.
    default:
      syntax_error();
  }
}

// ---- linker scripts ----

int assignment_operator(int kind) {
  // Maps an assignment token to the binary operator it applies, e.g. PLUSEQ gives '+', so "a += b"
  // can be rebuilt as a = a + b; 0 means the token is not an assignment operator.
  switch (kind) {
    case '=': return '=';
    case PLUSEQ: return '+';
    case MINUSEQ: return '-';
    case MULTEQ: return '*';
    case DIVEQ: return '/';
    case LSHIFTEQ: return LSHIFT;
    case RSHIFTEQ: return RSHIFT;
    case ANDEQ: return '&';
    case OREQ: return '|';
    default: return 0;
  }
}

// A plain assignment must end with ';' or ','; inside_section is accepted but does not change
// this.
void Parser::assignment_end(bool inside_section) {
  (void)inside_section;
  if (accept(';') || accept(',')) return;
  syntax_error();
}

// An assignment, or HIDDEN/PROVIDE/PROVIDE_HIDDEN; false when the next
// tokens are none of these.
bool Parser::assignment_or_provide(bool inside_section) {
  // first stays valid after peek(1), because appending to the deque keeps references to existing
  // elements; it is only read before next() pops it.
  const Token& first = peek();
  if (first.kind == NAME && assignment_operator(peek(1).kind)) {
    Token name = next();
    int op = assignment_operator(next().kind);
    Expr* source = mexp();
    // A compound assignment becomes an ordinary one whose source reads the symbol itself: "x <<=
    // 2" stores x = x LSHIFT 2.
    if (op != '=') source = expr_binary(op, expr_name(NAME, name.text, name.pos), source);
    stmt_add_assignment(expr_assign(name.text, source, false, name.pos));
    assignment_end(inside_section);
    return true;
  }
  if (first.kind == HIDDEN || first.kind == PROVIDE || first.kind == PROVIDE_HIDDEN) {
    int kind = next().kind;
    expect('(');
    Token name = expect(NAME);
    expect('=');
    Expr* source = mexp();
    expect(')');
    // HIDDEN makes an assignment marked hidden; PROVIDE and PROVIDE_HIDDEN make a provide node,
    // hidden only for PROVIDE_HIDDEN.
    Expr* tree = kind == HIDDEN ? expr_assign(name.text, source, true, name.pos)
                                : expr_provide(name.text, source, kind == PROVIDE_HIDDEN, name.pos);
    stmt_add_assignment(tree);
    // Unlike a plain assignment, these forms need no terminator: one ';' or one ',' is taken when
    // present.
    if (!accept(';')) accept(',');
    return true;
  }
  return false;
}

// Reads the whole file in binary mode into a string. On an open failure *ok is false, errno is
// handed to note_system_error, and an empty string is returned for the caller to report.
std::string read_file(const std::string& path, bool* ok) {
  std::string contents;
  FILE* file = std::fopen(path.c_str(), "rb");
  *ok = file != nullptr;
  if (!file) {
    note_system_error(errno);
    return contents;
  }
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
  if (std::ferror(file)) {
    std::fclose(file);
    knit_message("%F%P: read in flex scanner failed\n");
  }
  std::fclose(file);
  return contents;
}

// Opens the named file, makes it the lexer's current input in the script state, runs items over
// it, and requires the end-of-include token before popping the state.
void Parser::include_file(void (Parser::*items)()) {
  std::string name = expect_name();
  // Tokens already peeked past the file name belong to the outer file; dropping them rewinds the
  // lexer so they are read again once the included file ends.
  drop_lookahead();
  bool ok = false;
  std::string contents = read_file(name, &ok);
  if (!ok) {
    // A name that does not open as given is tried under each command-line search directory in
    // order, e.g. "lib/foo.ld"; the first one that opens is used.
    for (const std::string& dir : link_options().search_dirs_from_command_line) {
      contents = read_file(dir + "/" + name, &ok);
      if (ok) break;
    }
  }
  if (!ok) knit_message("%F%P: cannot open linker script file %s: %E\n", name.c_str());
  lex_push_file(name, std::move(contents), false);
  lex_push_state(LexState::Script);
  (this->*items)();
  expect(END_OF_INCLUDE);
  lex_pop_state();
}

// At top level the input must end with end of input and an end-of-include token is an error;
// inside an INCLUDE the reverse holds, so an include cannot end the whole script.
void Parser::script_commands(bool until_end_of_include) {
  for (;;) {
    int kind = peek().kind;
    if (kind == kTokEof) {
      if (until_end_of_include) syntax_error();
      return;
    }
    if (kind == END_OF_INCLUDE) {
      if (!until_end_of_include) syntax_error();
      return;
    }
    command();
  }
}

// Parses one top-level command. Assignments and PROVIDE forms are tried first; otherwise the
// keyword is consumed and the switch reads its arguments.
void Parser::command() {
  LinkOptions& options = link_options();
  ScriptTree& tree = script_tree();
  // Copied rather than referenced, because assignment_or_provide or next() may pop the front
  // token.
  Token token = peek();
  if (assignment_or_provide(false)) return;
  next();
  switch (token.kind) {
    case ';':
      return;
    case MEMORY:
      memory_block();
      return;
    case SECTIONS:
      sections_block();
      return;
    case PHDRS:
      phdrs_block();
      return;
    case STARTUP: {
      expect('(');
      std::string name = expect_name();
      expect(')');
      // Only one STARTUP file is allowed; its name is also queued as an input file searched the
      // usual way.
      if (!tree.startup_file.empty()) knit_message("%F%P: multiple STARTUP files\n");
      tree.startup_file = name;
      stmt_add_input_file(name, InputMode::SearchFile, tree.current_target);
      return;
    }
    case HLL:
    case SYSLIB: {
      expect('(');
      const Emulation& emulation = *current_emulation();
      bool any = false;
      while (peek().kind == NAME) {
        std::string name = next().text;
        any = true;
        if (token.kind == HLL) emulation.hll(emulation, name.c_str());
        else emulation.syslib(emulation, name.c_str());
        accept(',');
      }
      // Names are separated by optional commas. SYSLIB needs at least one name; HLL with none
      // calls the hook once with a null name.
      if (!any && token.kind == SYSLIB) syntax_error();
      if (!any) emulation.hll(emulation, nullptr);
      expect(')');
      return;
    }
    case FLOAT:
    case NOFLOAT:
      return;
    case ENTRY: {
      expect('(');
      std::string name = expect_name();
      expect(')');
      // A command-line entry symbol keeps priority in the link options, while the script tree
      // records the script's choice either way.
      if (!options.entry_from_command_line) options.entry_symbol = name;
      tree.entry_symbol = name;
      return;
    }
    case ASSERT_K: {
      expect('(');
      enter(LexState::Expression);
      Expr* condition = expression();
      expect(',');
      std::string message = expect_name();
      leave();
      expect(')');
      stmt_add_assignment(expr_assert(condition, message, token.pos));
      return;
    }
    case VERSIONK:
      version_block();
      return;
    case TARGET_K: {
      expect('(');
      stmt_add_target(expect_name());
      expect(')');
      return;
    }
    case SEARCH_DIR: {
      expect('(');
      tree.search_dirs.push_back(expect_name());
      expect(')');
      return;
    }
    case OUTPUT: {
      expect('(');
      std::string name = expect_name();
      expect(')');
      // Only the first OUTPUT in scripts sets the output name, and only when the command line
      // named none; every OUTPUT still adds its statement.
      if (!options.output_name_from_command_line && !tree.output_named_by_script) {
        options.output_name = name;
        tree.output_named_by_script = true;
      }
      stmt_add_output(name);
      return;
    }
    case OUTPUT_FORMAT: {
      expect('(');
      tree.output_format = expect_name();
      // Either one format name or three: default, big-endian and little-endian, with commas
      // between them.
      if (accept(',')) {
        tree.output_format_big = expect_name();
        expect(',');
        tree.output_format_little = expect_name();
      }
      expect(')');
      return;
    }
    case OUTPUT_ARCH:
      expect('(');
      tree.output_arch = expect_name();
      expect(')');
      return;
    case FORCE_COMMON_ALLOCATION:
      options.force_common_definition = true;
      return;
    case INHIBIT_COMMON_ALLOCATION:
      options.inhibit_common_definition = true;
      return;
    case FORCE_GROUP_ALLOCATION:
      options.force_group_allocation = true;
      return;
    case INPUT:
    case GROUP:
      expect('(');
      // GROUP brackets its inputs with enter and leave group statements; INPUT adds the same files
      // without them.
      if (token.kind == GROUP) stmt_enter_group();
      enter(LexState::InputList);
      input_list(false);
      leave();
      expect(')');
      if (token.kind == GROUP) stmt_leave_group();
      return;
    // The file name is read and dropped; MAP adds nothing.
    case MAP:
      expect('(');
      expect_name();
      expect(')');
      return;
    case INCLUDE:
      include_file(&Parser::include_commands);
      return;
    case NOCROSSREFS:
    case NOCROSSREFS_TO: {
      expect('(');
      // Each NOCROSSREFS or NOCROSSREFS_TO command adds one separate list of section names.
      std::vector<std::string> names = name_list();
      expect(')');
      (token.kind == NOCROSSREFS ? tree.nocrossrefs : tree.nocrossrefs_to).push_back(names);
      return;
    }
    case EXTERN: {
      expect('(');
      enter(LexState::Expression);
      std::vector<std::string> names = name_list();
      leave();
      expect(')');
      // EXTERN names are scanned in the expression state and appended to the undefined symbols, so
      // they are kept even when nothing references them.
      for (const std::string& name : names) options.undefined_symbols.push_back(name);
      return;
    }
    case INSERT_K: {
      // The keyword must be followed by AFTER or BEFORE and then the name of the section to insert
      // next to.
      bool before = peek().kind == BEFORE;
      if (!accept(BEFORE)) expect(AFTER);
      stmt_add_insert(expect_name(), before);
      return;
    }
    case REGION_ALIAS: {
      expect('(');
      std::string alias = expect_name();
      expect(',');
      std::string region = expect_name();
      expect(')');
      region_alias(alias, region, &token.pos);
      return;
    }
    case KNIT_FEATURE: {
      expect('(');
      std::string features = expect_name();
      expect(')');
      // Splits the argument on commas, spaces and tabs and skips empty pieces: "SANE_EXPR,,foo"
      // sets sane_expr (matched case-insensitively) and reports foo as unknown.
      size_t start = 0;
      while (start < features.size()) {
        size_t end = features.find_first_of(", \t", start);
        if (end == std::string::npos) end = features.size();
        std::string feature = features.substr(start, end - start);
        if (!feature.empty()) {
          if (strcasecmp(feature.c_str(), "SANE_EXPR") == 0)
            evaluator().sane_expr = true;
          else
            knit_message("%X%P: unknown feature `%s'\n", feature.c_str());
        }
        start = end + 1;
      }
      return;
    }
    default:
      syntax_error();
  }
}

// Commas between names are optional and the list ends at the first non-NAME token, so an empty
// list is allowed.
std::vector<std::string> Parser::name_list() {
  std::vector<std::string> names;
  while (peek().kind == NAME) {
    names.push_back(next().text);
    accept(',');
  }
  return names;
}

// Reads file names, -l style names and nested AS_NEEDED groups until a token that is none of
// these, leaving the closing ')' for the caller.
void Parser::input_list(bool as_needed) {
  for (;;) {
    Token token = peek();
    if (token.kind == NAME || token.kind == LNAME) {
      Token word = next();
      InputFileStatement* input =
          word.kind == LNAME ? stmt_add_input_file(word.text, InputMode::Library, script_tree().current_target)
                             : stmt_add_input_file(word.text, InputMode::SearchFile, script_tree().current_target);
      // AS_NEEDED inside the script or the command-line as-needed flag each make the input
      // as-needed.
      input->as_needed = as_needed || link_options().input_flags.as_needed;
      // The extra search directory is the directory of the script naming the file:
      // "scripts/libc.so" gives "scripts", a name without '/' or with no file gives ".".
      std::string directory = token.pos.file ? token.pos.file : "";
      size_t slash = directory.rfind('/');
      input->extra_search_dir = slash == std::string::npos ? "." : directory.substr(0, slash);
    } else if (token.kind == AS_NEEDED) {
      next();
      expect('(');
      input_list(true);
      expect(')');
    } else if (token.kind == ',') {
      next();
    } else {
      return;
    }
  }
}

// ---- MEMORY ----

void Parser::memory_block() {
  expect('{');
  memory_items();
  expect('}');
}

// Separating commas are skipped and INCLUDE reads MEMORY entries from another file; the block ends
// at '}' or at the end of an included file.
void Parser::memory_items() {
  for (;;) {
    int kind = peek().kind;
    if (kind == '}' || kind == END_OF_INCLUDE) return;
    if (kind == ',') {
      next();
    } else if (kind == INCLUDE) {
      next();
      include_file(&Parser::memory_items);
    } else {
      memory_region();
    }
  }
}

// Parses NAME [(attributes)] : ORIGIN = expr [,] LENGTH = expr; the region is found or created by
// name.
void Parser::memory_region() {
  Token name = expect(NAME);
  MemoryRegion* region = region_lookup(name.text, true, &name.pos);
  // A redeclared region keeps its first record: parse into a scratch one.
  static MemoryRegion scratch;
  // A region whose origin expression is already set was declared before. Its record is left alone
  // and the new declaration is parsed into the shared scratch record, which each such declaration
  // overwrites.
  bool fresh = region->origin_expression == nullptr;
  MemoryRegion* target = fresh ? region : &scratch;
  if (accept('(')) {
    std::string attributes;
    // Attribute tokens are joined back into one string, NAME text as is and single-character
    // tokens as their character, until ')'; end of input here is a syntax error.
    while (peek().kind != ')') {
      Token word = next();
      if (word.kind == kTokEof || word.kind == END_OF_INCLUDE) syntax_error();
      attributes += word.kind == NAME ? word.text : std::string(1, static_cast<char>(word.kind));
    }
    next();
    region_set_attributes(target, attributes);
  }
  expect(':');
  expect(ORIGIN);
  expect('=');
  // ORIGIN and LENGTH are fixed keywords in this order, with an optional comma between them.
  target->origin_expression = mexp();
  accept(',');
  expect(LENGTH);
  expect('=');
  target->length_expression = mexp();
  // Origin and length are folded once, without a location counter; a value is stored only when the
  // fold is valid, and the region's current address starts at the origin.
  if (fresh) {
    expr_fold_without_dot(region->origin_expression);
    if (evaluator().result.valid) region->origin = evaluator().result.value;
    region->current = region->origin;
    expr_fold_without_dot(region->length_expression);
    if (evaluator().result.valid) region->length = evaluator().result.value;
  }
}

// ---- SECTIONS ----

void Parser::sections_block() {
  expect('{');
  // in_sections is true only while the items of this block are parsed, and cleared again before
  // the closing brace.
  script_tree().in_sections = true;
  sections_items();
  script_tree().in_sections = false;
  expect('}');
}

// Ends at '}', at the end of an included file or at end of input; the caller checks which one it
// needed.
void Parser::sections_items() {
  for (;;) {
    int kind = peek().kind;
    if (kind == '}' || kind == END_OF_INCLUDE || kind == kTokEof) return;
    sections_item();
  }
}

// Parses one item of SECTIONS: an assignment, ENTRY or ASSERT, INCLUDE, OVERLAY, a GROUP of output
// sections, or an output section named by a NAME.
void Parser::sections_item() {
  Token token = peek();
  if (assignment_or_provide(false)) return;
  switch (token.kind) {
    case ';':
      next();
      return;
    // command() consumes the keyword itself, so the token is left unread here.
    case ENTRY:
    case ASSERT_K:
      command();
      return;
    case INCLUDE:
      next();
      include_file(&Parser::sections_items);
      return;
    case OVERLAY:
      next();
      overlay();
      return;
    case GROUP: {
      next();
      // GROUP [address] { output sections }: the address goes to the first.
      enter(LexState::Expression);
      // The optional address is read before '{' in the expression state; no expression is read
      // when '{' comes next.
      Expr* address = peek().kind == '{' ? nullptr : expression();
      leave();
      expect('{');
      // The count of output sections before the group's items locates the first section it
      // created; that one gets the address, which is dropped when the group created none.
      size_t before = script_tree().output_sections.size();
      sections_items();
      expect('}');
      if (address && script_tree().output_sections.size() > before)
        script_tree().output_sections[before]->address = address;
      return;
    }
    case NAME: {
      Token name = next();
      output_section(name);
      return;
    }
    default:
      syntax_error();
  }
}

// Reads everything before the section's '{': address or BIND form, type, ':' and the attributes
// after it, then opens the output section statement with them.
void Parser::section_header(OutputSectionStatement*& section, const Token& name_token) {
  enter(LexState::Expression);
  Expr* address = nullptr;
  Expr* block = nullptr;
  SectionType type = SectionType::Normal;
  auto section_type = [&]() -> bool {
    auto type_of = [](int kind, SectionType* out) {
      switch (kind) {
        case NOLOAD: *out = SectionType::NoLoad; return true;
        case DSECT: *out = SectionType::DSect; return true;
        case COPY: *out = SectionType::Copy; return true;
        case INFO: *out = SectionType::Info; return true;
        case OVERLAY: *out = SectionType::Overlay; return true;
        default: return false;
      }
    };
    // A type is accepted as "(NOLOAD)", as bare "NOLOAD", or as "()" which leaves it Normal; "(x)"
    // with no type keyword is left unread so it can be the address expression.
    if (peek().kind == '(' && (peek(1).kind == ')' || type_of(peek(1).kind, &type))) {
      next();
      if (peek().kind != ')') next();
      expect(')');
      return true;
    }
    if (type_of(peek().kind, &type)) {
      next();
      return true;
    }
    return false;
  };
  // BIND(address) may be followed by BLOCK(expr) and a type; otherwise an address is read unless a
  // type or ':' comes first.
  if (peek().kind == BIND) {
    next();
    address = parenthesised();
    if (accept(BLOCK)) block = parenthesised();
    section_type();
  } else if (!section_type() && peek().kind != ':') {
    address = expression();
    section_type();
  }
  expect(':');
  Expr* at = nullptr;
  Expr* align = nullptr;
  Expr* subalign = nullptr;
  bool align_with_input = false;
  Constraint constraint = Constraint::None;
  // AT, ALIGN, ALIGN_WITH_INPUT, SUBALIGN and the constraints may come in any order and may
  // repeat; a later one overwrites an earlier one.
  for (bool more = true; more;) {
    switch (peek().kind) {
      case AT: next(); at = parenthesised(); break;
      case ALIGN_K: next(); align = parenthesised(); break;
      case ALIGN_WITH_INPUT: next(); align_with_input = true; break;
      case SUBALIGN: next(); subalign = parenthesised(); break;
      case ONLY_IF_RO: next(); constraint = Constraint::OnlyIfRo; break;
      case ONLY_IF_RW: next(); constraint = Constraint::OnlyIfRw; break;
      case SPECIAL: next(); constraint = Constraint::Special; break;
      default: more = false; break;
    }
  }
  // The lexer state is restored before the section is opened, so the caller's '{' is scanned in
  // its own state.
  leave();
  section = stmt_enter_output_section(name_token.text, address, type, constraint, name_token.pos);
  section->block = block;
  section->load_base = at;
  section->align = align;
  section->subalign = subalign;
  section->align_with_input = align_with_input;
}

// Reads what follows a section's '}': >region, AT>region, any number of :phdr names, =fill and an
// optional comma, all in that order.
void Parser::section_trailer(OutputSectionStatement* section) {
  enter(LexState::Expression);
  if (accept('>')) section->region = region_lookup(expect_name(), false, nullptr);
  // AT is taken here only when '>' follows it, which tells this load-region form apart from other
  // uses of AT.
  if (peek().kind == AT && peek(1).kind == '>') {
    next();
    next();
    section->load_region = region_lookup(expect_name(), false, nullptr);
  }
  while (peek().kind == ':' && peek(1).kind == NAME) {
    next();
    section->phdrs.push_back(next().text);
  }
  if (accept('=')) section->fill_expression = expression();
  accept(',');
  leave();
}

// The section is left before its trailer is read, so the trailer's region, headers and fill attach
// to the finished section record.
void Parser::output_section(const Token& name_token) {
  OutputSectionStatement* section = nullptr;
  section_header(section, name_token);
  expect('{');
  enter(LexState::Script);
  section_body_items();
  leave();
  expect('}');
  stmt_leave_output_section();
  section_trailer(section);
}

// Parses OVERLAY [address] : [NOCROSSREFS] [AT(lma)] [SUBALIGN(a)] { sections } trailer. The
// members share one run address and get load addresses one after another.
void Parser::overlay() {
  enter(LexState::Expression);
  Expr* address = peek().kind == ':' ? nullptr : expression();
  expect(':');
  bool nocrossrefs = accept(NOCROSSREFS);
  Expr* at = nullptr;
  Expr* subalign = nullptr;
  if (accept(AT)) at = parenthesised();
  if (accept(SUBALIGN)) subalign = parenthesised();
  leave();
  expect('{');
  std::vector<OutputSectionStatement*> members;
  std::vector<std::string> names;
  while (peek().kind == NAME) {
    Token name = next();
    // Only the first member takes the given address; each later one gets ADDR of the first, so all
    // members start at the same place.
    Expr* member_address = nullptr;
    if (!members.empty())
      member_address = expr_name(ADDR, members.front()->name, name.pos);
    else if (address)
      member_address = address;
    OutputSectionStatement* section = stmt_enter_output_section(
        name.text, member_address, SectionType::Normal, Constraint::None, name.pos);
    section->in_overlay = true;
    section->subalign = subalign;
    // For OVERLAY 0x1000 : AT(0x4000) with a first member .a of size 0x200, .a loads at 0x4000 and
    // the next member at LOADADDR(.a) + SIZEOF(.a), 0x4200.
    if (members.empty()) {
      section->load_base = at;
    } else {
      const std::string& previous = members.back()->name;
      section->load_base = expr_binary('+', expr_name(LOADADDR, previous, name.pos),
                                       expr_name(SIZEOF, previous, name.pos));
    }
    expect('{');
    enter(LexState::Script);
    section_body_items();
    leave();
    expect('}');
    stmt_leave_output_section();
    enter(LexState::Expression);
    while (peek().kind == ':' && peek(1).kind == NAME) {
      next();
      section->phdrs.push_back(next().text);
    }
    if (accept('=')) section->fill_expression = expression();
    accept(',');
    leave();
    members.push_back(section);
    names.push_back(name.text);
  }
  expect('}');
  // The region, load region, headers and fill after the closing brace apply
  // to every member.
  OutputSectionStatement trailer;
  // The trailer is parsed into a local record that is not added to the script; its fields are then
  // copied into the members.
  section_trailer(&trailer);
  for (OutputSectionStatement* member : members) {
    // The trailer's region is applied unless it is the one named "*default*"; headers and fill are
    // applied only to members that set none of their own.
    if (trailer.region && trailer.region->name != "*default*") member->region = trailer.region;
    if (trailer.load_region) member->load_region = trailer.load_region;
    if (member->phdrs.empty()) member->phdrs = trailer.phdrs;
    if (!member->fill_expression) member->fill_expression = trailer.fill_expression;
  }
  // For each member, PROVIDE symbols for the start and end of its load image are added, named from
  // the member name kept to letters, digits and '_': ".text1" gives __load_start_text1 and
  // __load_stop_text1.
  for (OutputSectionStatement* member : members) {
    std::string clean;
    for (char c : member->name)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') clean += c;
    ScriptPos pos = member->pos;
    stmt_add_assignment(expr_provide("__load_start_" + clean, expr_name(LOADADDR, member->name, pos), false, pos));
    stmt_add_assignment(expr_provide(
        "__load_stop_" + clean,
        expr_binary('+', expr_name(LOADADDR, member->name, pos), expr_name(SIZEOF, member->name, pos)),
        false, pos));
  }
  // NOCROSSREFS on the overlay forbids references between its members, added as one list of their
  // names.
  if (nocrossrefs && !names.empty()) script_tree().nocrossrefs.push_back(names);
}

// Ends at '}', at the end of an included file or at end of input, leaving the token for the
// caller.
void Parser::section_body_items() {
  for (;;) {
    int kind = peek().kind;
    if (kind == '}' || kind == END_OF_INCLUDE || kind == kTokEof) return;
    section_statement();
  }
}

// Parses one statement inside an output section: an assignment, a keyword statement, data, fill,
// ASSERT, INCLUDE, KEEP, or else an input section description.
void Parser::section_statement() {
  Token token = peek();
  if (assignment_or_provide(true)) return;
  switch (token.kind) {
    case ';':
      next();
      return;
    case CREATE_OBJECT_SYMBOLS:
      next();
      stmt_add<ObjectSymbolsStatement>();
      return;
    case CONSTRUCTORS:
      next();
      stmt_add<ConstructorsStatement>();
      return;
    case SORT_BY_NAME:
      // SORT_BY_NAME(CONSTRUCTORS) is told apart by looking two tokens ahead; SORT_BY_NAME, '('
      // and CONSTRUCTORS are consumed, then ')' is expected. Any other SORT_BY_NAME starts a
      // sorted file pattern.
      if (peek(1).kind == '(' && peek(2).kind == CONSTRUCTORS) {
        next();
        next();
        next();
        expect(')');
        script_tree().sort_constructors = true;
        stmt_add<ConstructorsStatement>();
        return;
      }
      input_section_spec(false);
      return;
    case BYTE:
    case SHORT:
    case LONG:
    case QUAD:
    case SQUAD: {
      int kind = next().kind;
      // Maps the keyword to its data width: BYTE, SHORT, LONG, QUAD or SQUAD.
      DataType type = kind == BYTE ? DataType::Byte : kind == SHORT ? DataType::Short
                    : kind == LONG ? DataType::Long : kind == QUAD ? DataType::Quad : DataType::Squad;
      expect('(');
      Expr* value = mexp();
      expect(')');
      stmt_add_data(type, value);
      return;
    }
    case FILL: {
      next();
      expect('(');
      Expr* value = mexp();
      expect(')');
      // The value is turned into a fill pattern, with the zero pattern given as the default.
      stmt_add_fill(expr_get_fill(value, FillPattern{{0}}, "fill value"));
      return;
    }
    case ASSERT_K: {
      next();
      expect('(');
      enter(LexState::Expression);
      Expr* condition = expression();
      expect(',');
      std::string message = expect_name();
      leave();
      expect(')');
      stmt_add_assignment(expr_assert(condition, message, token.pos));
      // Unlike the top-level ASSERT, a following ';' is consumed here when present.
      accept(';');
      return;
    }
    case INCLUDE:
      next();
      include_file(&Parser::section_body_items);
      return;
    case KEEP:
      next();
      expect('(');
      input_section_spec(true);
      expect(')');
      return;
    // Anything else must begin an input section description; input_section_spec reports a syntax
    // error when it does not.
    default:
      input_section_spec(false);
      return;
  }
}

// Reads EXCLUDE_FILE(name ...); the names are not comma-separated and the list may be empty.
std::vector<std::string> Parser::exclude_list() {
  expect(EXCLUDE_FILE);
  expect('(');
  std::vector<std::string> names;
  while (peek().kind == NAME) names.push_back(next().text);
  expect(')');
  return names;
}

// Maps a sort keyword to its kind; None means the token is not a sort keyword.
SortKind sort_kind(int token) {
  switch (token) {
    case SORT_BY_NAME: return SortKind::ByName;
    case SORT_BY_ALIGNMENT: return SortKind::ByAlignment;
    case SORT_NONE: return SortKind::SortNone;
    case SORT_BY_INIT_PRIORITY: return SortKind::ByInitPriority;
    default: return SortKind::None;
  }
}

// Reads the file part of an input section description: SORT_BY_NAME(pattern), SORT_NONE(pattern),
// or an optional EXCLUDE_FILE list followed by the pattern.
void Parser::file_spec(WildcardStatement* wild) {
  wild->has_file_pattern = true;
  int kind = peek().kind;
  if (kind == SORT_BY_NAME || kind == SORT_NONE) {
    next();
    expect('(');
    wild->file_sort = sort_kind(kind);
    // files_sorted is set only for SORT_BY_NAME; SORT_NONE records the sort kind but leaves the
    // files unsorted.
    wild->files_sorted = kind == SORT_BY_NAME;
    wild->file_pattern = expect_name();
    expect(')');
    return;
  }
  // The pattern is read even after an exclude list, so EXCLUDE_FILE(a.o) *.o excludes a.o from the
  // files matching *.o.
  if (kind == EXCLUDE_FILE) wild->file_excludes = exclude_list();
  wild->file_pattern = expect_name();
}

// Reads one section pattern, optionally wrapped in one sort keyword or in two nested
// name/alignment sorts, and appends it to the description.
void Parser::section_spec(WildcardStatement* wild) {
  SectionPattern pattern;
  int kind = peek().kind;
  SortKind outer = sort_kind(kind);
  if (outer != SortKind::None) {
    next();
    expect('(');
    SortKind inner = sort_kind(peek().kind);
    // Two levels are accepted only when both the outer and inner keywords are SORT_BY_NAME or
    // SORT_BY_ALIGNMENT.
    if (inner != SortKind::None && (outer == SortKind::ByName || outer == SortKind::ByAlignment) &&
        (inner == SortKind::ByName || inner == SortKind::ByAlignment)) {
      next();
      expect('(');
      if (peek().kind == EXCLUDE_FILE) pattern.exclude_files = exclude_list();
      pattern.pattern = expect_name();
      expect(')');
      // The pair sets the combined order: name over alignment gives NameThenAlignment, alignment
      // over name gives AlignmentThenName, and a repeated keyword collapses to its single kind.
      pattern.sort = outer == SortKind::ByName
                         ? (inner == SortKind::ByName ? SortKind::ByName : SortKind::NameThenAlignment)
                         : (inner == SortKind::ByName ? SortKind::AlignmentThenName : SortKind::ByAlignment);
    } else {
      if (peek().kind == EXCLUDE_FILE) pattern.exclude_files = exclude_list();
      pattern.pattern = expect_name();
      pattern.sort = outer;
    }
    expect(')');
  } else {
    if (kind == EXCLUDE_FILE) pattern.exclude_files = exclude_list();
    pattern.pattern = expect_name();
  }
  wild->sections.push_back(std::move(pattern));
}

// Builds one wildcard statement: optional INPUT_SECTION_FLAGS, a file pattern, then a
// parenthesised list of section patterns or, when there is none, every section.
void Parser::input_section_spec(bool keep) {
  WildcardStatement* wild = stmt_add<WildcardStatement>();
  wild->keep = keep;
  // Flag names are separated by '&'; any other token before ')' is a syntax error.
  if (accept(INPUT_SECTION_FLAGS)) {
    expect('(');
    while (peek().kind != ')') {
      Token word = next();
      if (word.kind == NAME) wild->file_flags.push_back(word.text);
      else if (word.kind != '&') syntax_error();
    }
    next();
  }
  file_spec(wild);
  // After EXCLUDE_FILE or a sorted file pattern the section list is required; otherwise it is read
  // only when '(' follows. "*(.text .text.*)" gives file pattern "*" and two section patterns,
  // with commas allowed between them.
  if (!wild->file_excludes.empty() || wild->file_sort != SortKind::None || peek().kind == '(') {
    expect('(');
    while (peek().kind != ')') {
      if (peek().kind == ',') {
        next();
        continue;
      }
      section_spec(wild);
    }
    next();
    // Each section pattern in the list carries the file's flag list.
    for (SectionPattern& pattern : wild->sections) pattern.flags = wild->file_flags;
    return;
  }
  // A name alone: every section of the files matching it.
  SectionPattern everything;
  everything.pattern = "*";
  wild->sections.push_back(everything);
}

// ---- PHDRS ----

struct PhdrType {
  const char* name;
  uint64_t value;
};
// Program header type names that PHDRS accepts as a bare name, each with the integer it stands
// for.
constexpr PhdrType kPhdrTypes[] = {
    {"PT_NULL", 0}, {"PT_LOAD", 1}, {"PT_DYNAMIC", 2}, {"PT_INTERP", 3}, {"PT_NOTE", 4},
    {"PT_SHLIB", 5}, {"PT_PHDR", 6}, {"PT_TLS", 7}, {"PT_GNU_EH_FRAME", 0x6474e550},
    {"PT_GNU_STACK", 0x6474e551},
};

// Reads PHDRS entries, each NAME type [options] ';', in the expression state until a token that is
// not a NAME; then expects '}'.
void Parser::phdrs_block() {
  expect('{');
  enter(LexState::Expression);
  while (peek().kind == NAME) {
    ProgramHeader phdr;
    phdr.name = next().text;
    Expr* type = expression();
    // A type given as a bare name is looked up in the table and replaced by an integer literal;
    // any other expression is kept as written.
    if (type->kind == ExprKind::Name && type->op == NAME) {
      uint64_t value = 0;
      bool known = false;
      for (const PhdrType& entry : kPhdrTypes) {
        if (type->name == entry.name) {
          value = entry.value;
          known = true;
        }
      }
      if (!known)
        knit_message("%X%P:%pS: unknown phdr type `%s' (try integer literal)\n", &type->pos,
                     type->name.c_str());
      // An unknown name is reported and the type becomes 0, so parsing carries on.
      type = expr_integer(value, "", type->pos);
    }
    phdr.type = type;
    // FILEHDR, PHDRS, AT(expr) and FLAGS(expr) may come in any order, each at most once, until
    // ';'; a repeat or any other token is a syntax error.
    for (;;) {
      Token word = peek();
      if (word.kind == ';') {
        next();
        break;
      }
      if (word.kind == NAME && word.text == "FILEHDR" && !phdr.filehdr) {
        next();
        phdr.filehdr = true;
      } else if (word.kind == NAME && word.text == "PHDRS" && !phdr.phdrs) {
        next();
        phdr.phdrs = true;
      } else if (word.kind == AT && !phdr.at) {
        next();
        phdr.at = parenthesised();
      } else if (word.kind == NAME && word.text == "FLAGS" && !phdr.flags && peek(1).kind == '(') {
        next();
        phdr.flags = parenthesised();
      } else {
        // The offending token is shown as its NAME text, its character for single-character
        // tokens, or its keyword spelling, else an empty string.
        std::string text = word.kind == NAME ? word.text
                         : word.kind < 256 && word.kind > 0 ? std::string(1, static_cast<char>(word.kind))
                         : token_spelling(word.kind) ? token_spelling(word.kind) : "";
        knit_message("%X%P:%pS: PHDRS syntax error at `%s'\n", &word.pos, text.c_str());
        syntax_error();
      }
    }
    script_tree().phdrs.push_back(phdr);
  }
  leave();
  expect('}');
}

// ---- version scripts and dynamic lists ----

void Parser::version_block() {
  // A VERSION command inside a linker script: nodes in braces, scanned in the version-start state,
  // with errors naming the VERSION script.
  error_context_.push_back("VERSION script");
  enter(LexState::VersStart);
  expect('{');
  version_nodes(true);
  expect('}');
  leave();
  error_context_.pop_back();
}

// Each node is [tag] { body } [dependency tags] ';'. Inside a VERSION command the list ends at
// '}', in a version script file at end of input.
void Parser::version_nodes(bool until_brace) {
  for (;;) {
    int kind = peek().kind;
    if (kind == kTokEof || (until_brace && kind == '}')) return;
    VersionNode node;
    // An untagged node keeps an empty tag.
    if (kind == VERS_TAG) node.tag = next().text;
    expect('{');
    version_tag_body(node);
    expect('}');
    while (peek().kind == VERS_TAG) node.depends.push_back(next().text);
    expect(';');
    script_tree().version_nodes.push_back(std::move(node));
  }
}

// Patterns are global until a "local:" label, and each label sets the scope for the patterns after
// it.
void Parser::version_tag_body(VersionNode& node) {
  bool global = true;
  for (;;) {
    int kind = peek().kind;
    if (kind == '}') return;
    if ((kind == GLOBAL || kind == LOCAL) && peek(1).kind == ':') {
      global = kind == GLOBAL;
      next();
      next();
      continue;
    }
    version_pattern_list(node.patterns, global, "", false);
  }
}

// Appends patterns until '}' or, outside braces, until a "global:" or "local:" label, each with
// the current scope and language.
void Parser::version_pattern_list(std::vector<VersionPattern>& patterns, bool global,
                                  const std::string& language, bool until_brace) {
  for (;;) {
    Token token = peek();
    if (token.kind == '}') return;
    if (!until_brace && (token.kind == GLOBAL || token.kind == LOCAL) && peek(1).kind == ':') return;
    // extern NAME { ... } reads the inner patterns with that language until '}', and a ';' after
    // the block is optional.
    if (token.kind == EXTERN_VERS && peek(1).kind == NAME && peek(2).kind == '{') {
      next();
      std::string inner_language = next().text;
      next();
      version_pattern_list(patterns, global, inner_language, true);
      expect('}');
      accept(';');
      continue;
    }
    if (token.kind == VERS_IDENTIFIER || token.kind == NAME || token.kind == GLOBAL ||
        token.kind == LOCAL || token.kind == EXTERN_VERS) {
      VersionPattern pattern;
      pattern.pattern = token.text;
      // Only NAME tokens are marked literal; other pattern tokens are kept as patterns, and
      // GLOBAL, LOCAL or EXTERN_VERS not followed by a label or block are taken as plain pattern
      // words.
      pattern.literal = token.kind == NAME;
      pattern.language = language;
      pattern.global = global;
      patterns.push_back(pattern);
      next();
      // Each pattern needs a ';' after it, except that inside braces the last one may be followed
      // by '}' directly.
      if (!accept(';') && !(until_brace && peek().kind == '}')) syntax_error();
      continue;
    }
    syntax_error();
  }
}

// A dynamic list is one or more "{ patterns };" blocks, all global, and nothing may follow the
// last one.
void Parser::dynamic_list() {
  error_context_.push_back("dynamic list");
  do {
    expect('{');
    version_pattern_list(script_tree().dynamic_list, true, "", true);
    expect('}');
    expect(';');
  } while (peek().kind == '{');
  if (peek().kind != kTokEof) syntax_error();
  error_context_.pop_back();
}

// --defsym text is NAME = expression and must end right after the expression; the assignment takes
// the expression's position.
void Parser::defsym() {
  Token name = expect(NAME);
  expect('=');
  Expr* source = expression();
  stmt_add_assignment(expr_assign(name.text, source, false, source->pos));
  if (peek().kind != kTokEof) syntax_error();
}

// ---- MRI scripts ----

std::string Parser::mri_word() {
  // Besides NAME, a token whose kind is at or above ABSOLUTE and that carries text is taken as a
  // word, so such keywords can serve as MRI names.
  Token token = next();
  if (token.kind == NAME || (token.kind >= ABSOLUTE && token.text.size())) return token.text;
  syntax_error();
}

// MRI scripts are line-oriented: each command reads its arguments and is dispatched to an mri_*
// helper. END or end of input finishes with mri_finish.
void Parser::mri_script() {
  error_context_.push_back("MRI style script");
  // After each command, apart from an INCLUDE, the next token must be a newline or end of input;
  // anything else is a syntax error.
  for (;;) {
    Token token = next();
    switch (token.kind) {
      case kTokEof:
        mri_finish();
        error_context_.pop_back();
        return;
      case NEWLINE:
      // Blank lines and the ends of included files are skipped, so included commands run as if
      // inline.
      case END_OF_INCLUDE:
        continue;
      case CHIP:
        // CHIP arguments, one expression or two separated by a comma, are parsed and then dropped.
        expression();
        if (accept(',')) expression();
        break;
      // The rest of the LIST line is skipped before the helper is called.
      case LIST:
        while (peek().kind != NEWLINE && peek().kind != kTokEof) next();
        mri_list();
        break;
      case ORDER:
        while (peek().kind == NAME) {
          mri_order(next().text);
          accept(',');
        }
        break;
      case END:
        mri_finish();
        error_context_.pop_back();
        return;
      case PUBLIC: {
        std::string name = mri_word();
        if (!accept('=')) accept(',');
        mri_public(name, expression());
        break;
      }
      case FORMAT:
        mri_format(mri_word());
        break;
      case SECT:
      case ALIGN_K:
      case ALIGNMOD: {
        std::string name = mri_word();
        if (!accept(',')) accept('=');
        Expr* value = expression();
        if (token.kind == SECT) mri_section_address(name, value);
        else if (token.kind == ALIGN_K) mri_align(name, value);
        else mri_alignmod(name, value);
        break;
      }
      case ABSOLUTE:
      case LOAD:
      // For CASE the names are consumed and no helper is called.
      case CASE:
      case EXTERN:
        while (peek().kind == NAME) {
          std::string name = next().text;
          if (token.kind == ABSOLUTE) mri_only_load(name);
          else if (token.kind == LOAD) mri_load(name);
          else if (token.kind == EXTERN) mri_extern(name);
          accept(',');
        }
        break;
      case NAMEWORD:
        mri_output_name(mri_word());
        break;
      case ALIAS: {
        std::string new_name = mri_word();
        expect(',');
        Token old = next();
        // An integer old name is passed as its decimal text, so ALIAS x, 16 aliases to "16".
        if (old.kind == INT) mri_alias(new_name, std::to_string(old.value));
        else if (old.kind == NAME) mri_alias(new_name, old.text);
        else syntax_error();
        break;
      }
      case BASE:
        mri_base(expression());
        break;
      case TRUNCATE: {
        Token length = expect(INT);
        mri_truncate(static_cast<unsigned>(length.value));
        break;
      }
      case START:
        mri_start(mri_word());
        break;
      // MRI INCLUDE looks only at the name as given, not in search directories, and pushes the
      // file without the script lexer state.
      case INCLUDE: {
        std::string name = mri_word();
        drop_lookahead();
        bool ok = false;
        std::string contents = read_file(name, &ok);
        if (!ok) knit_message("%F%P: cannot open linker script file %s: %E\n", name.c_str());
        lex_push_file(name, std::move(contents), false);
        // The loop goes on at once, without the end-of-line check, since the next token now comes
        // from the included file.
        continue;
      }
      case NAME:
        knit_message("%F%P: unrecognised keyword in MRI style script '%s'\n", token.text.c_str());
        break;
      default:
        syntax_error();
    }
    if (peek().kind != NEWLINE && peek().kind != kTokEof) syntax_error();
  }
}

// Feeds the lexer a selector token for this script kind, consumes it, then runs the start rule for
// the kind inside its lexer state, resetting the lexer at the end.
void Parser::run() {
  // Indexed by the ScriptKind value, so the order must follow the enum: script, MRI, version
  // script, dynamic list, defsym.
  static const int selectors[] = {INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_VERSION_SCRIPT,
                                  INPUT_DYNAMIC_LIST, INPUT_DEFSYM};
  lex_set_selector(selectors[static_cast<int>(kind_)]);
  // The selector only chooses the lexer mode; it is consumed so the grammar starts at the first
  // real token.
  next();  // the selector
  switch (kind_) {
    case ScriptKind::Script:
      enter(LexState::Both);
      script_commands(false);
      leave();
      break;
    case ScriptKind::MriScript:
      enter(LexState::Mri);
      mri_script();
      leave();
      break;
    case ScriptKind::VersionScript:
      error_context_.push_back("VERSION script");
      enter(LexState::VersScript);
      version_nodes(false);
      leave();
      error_context_.pop_back();
      break;
    case ScriptKind::DynamicList:
      enter(LexState::VersScript);
      dynamic_list();
      leave();
      break;
    case ScriptKind::Defsym:
      enter(LexState::Expression);
      defsym();
      leave();
      break;
  }
  // Clears lexer state after every run, so the next parse starts from nothing.
  lex_reset();
}

}  // namespace

// Parses the text already pushed onto the lexer. When the run adds statements, the first of them
// is recorded in script_starts.
void parse_script(ScriptKind kind) {
  ScriptTree& tree = script_tree();
  // tail points to the empty slot where the next statement will be linked; after parsing, the slot
  // holds the first new statement, or stays null when none was added.
  Statement** before = tree.statements.tail;
  Parser parser(kind);
  parser.run();
  if (*before) tree.script_starts.push_back(*before);
}

void parse_script_text(ScriptKind kind, const std::string& name, const std::string& text) {
  lex_reset();
  lex_push_string(name, text, 1);
  parse_script(kind);
}

// occurrence takes the place that parse_script_text fills with 1, and the text is labelled
// "--defsym".
void parse_defsym(const std::string& text, unsigned occurrence) {
  lex_reset();
  lex_push_string("--defsym", text, occurrence);
  parse_script(ScriptKind::Defsym);
}

// The whole file is read first, and sysrooted is passed with it to the lexer; a file that cannot
// be opened is reported with its path.
void parse_script_file(ScriptKind kind, const std::string& path, bool sysrooted) {
  bool ok = false;
  std::string contents = read_file(path, &ok);
  if (!ok) knit_message("%F%P: cannot open linker script file %s: %E\n", path.c_str());
  lex_reset();
  lex_push_file(path, std::move(contents), sysrooted);
  parse_script(kind);
}

}  // namespace knit
