// The reader of Itanium C++ ABI mangled names: one function per production
// of the grammar, each returning the node it read or null when the input
// does not follow the grammar.
#include "itanium_parser.h"

#include <cstring>

namespace demangler {

namespace {

// Size of each new arena block. A request too large for it gets a block of exactly size + align
// bytes instead, so large nodes or long pointer arrays still fit in one piece.
constexpr size_t kArenaBlock = 16 * 1024;

// These are plain ASCII range checks, so the result does not depend on the C locale the way
// <cctype> functions can.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The kind tells parse_operator_expr how many operands follow the two-letter code and which node
// to build. parse_operator_name only singles out conversion and literal; every other kind becomes
// an OperatorName.
enum class OpKind : unsigned char {
  binary,
  prefix,
  postfix_or_prefix,  // ++ and --: prefix when followed by '_'
  member,             // a.b, a->b, a.*b, a->*b
  call,
  index,
  conditional,
  new_expr,
  delete_expr,
  named_cast,
  conversion,
  of_type,  // sizeof (T), alignof (T), typeid (T)
  of_expr,  // sizeof (e), alignof (e), typeid (e)
  literal,
  vendor,
};

// code holds the two code letters plus the terminating NUL written by the string-literal
// initializer. kind picks the parsing path.
struct OperatorInfo {
  char code[3];
  OpKind kind;
  std::string_view symbol;  // after "operator" in names; the operator in expressions
  // The text printed in expression nodes. For the sizeof, alignof and typeid forms it ends in "("
  // and the EnclosingExpr built later supplies the closing ")".
  std::string_view expr_text;
};

// Sorted by code.
constexpr OperatorInfo kOperators[] = {
    {"aN", OpKind::binary, "&=", "&="},
    {"aS", OpKind::binary, "=", "="},
    {"aa", OpKind::binary, "&&", "&&"},
    {"ad", OpKind::prefix, "&", "&"},
    {"an", OpKind::binary, "&", "&"},
    {"at", OpKind::of_type, " alignof", "alignof ("},
    {"aw", OpKind::prefix, " co_await", "co_await "},
    {"az", OpKind::of_expr, " alignof", "alignof ("},
    {"cc", OpKind::named_cast, " const_cast", "const_cast"},
    {"cl", OpKind::call, "()", "()"},
    {"cm", OpKind::binary, ",", ","},
    {"co", OpKind::prefix, "~", "~"},
    {"cv", OpKind::conversion, " ", ""},
    {"dV", OpKind::binary, "/=", "/="},
    {"da", OpKind::delete_expr, " delete[]", "delete[]"},
    {"dc", OpKind::named_cast, " dynamic_cast", "dynamic_cast"},
    {"de", OpKind::prefix, "*", "*"},
    {"dl", OpKind::delete_expr, " delete", "delete"},
    {"ds", OpKind::member, ".*", ".*"},
    {"dt", OpKind::member, ".", "."},
    {"dv", OpKind::binary, "/", "/"},
    {"eO", OpKind::binary, "^=", "^="},
    {"eo", OpKind::binary, "^", "^"},
    {"eq", OpKind::binary, "==", "=="},
    {"ge", OpKind::binary, ">=", ">="},
    {"gt", OpKind::binary, ">", ">"},
    {"ix", OpKind::index, "[]", "[]"},
    {"lS", OpKind::binary, "<<=", "<<="},
    {"le", OpKind::binary, "<=", "<="},
    {"li", OpKind::literal, "\"\" ", ""},
    {"ls", OpKind::binary, "<<", "<<"},
    {"lt", OpKind::binary, "<", "<"},
    {"mI", OpKind::binary, "-=", "-="},
    {"mL", OpKind::binary, "*=", "*="},
    {"mi", OpKind::binary, "-", "-"},
    {"ml", OpKind::binary, "*", "*"},
    {"mm", OpKind::postfix_or_prefix, "--", "--"},
    {"na", OpKind::new_expr, " new[]", "new[]"},
    {"ne", OpKind::binary, "!=", "!="},
    {"ng", OpKind::prefix, "-", "-"},
    {"nt", OpKind::prefix, "!", "!"},
    {"nw", OpKind::new_expr, " new", "new"},
    {"oR", OpKind::binary, "|=", "|="},
    {"oo", OpKind::binary, "||", "||"},
    {"or", OpKind::binary, "|", "|"},
    {"pL", OpKind::binary, "+=", "+="},
    {"pl", OpKind::binary, "+", "+"},
    {"pm", OpKind::member, "->*", "->*"},
    {"pp", OpKind::postfix_or_prefix, "++", "++"},
    {"ps", OpKind::prefix, "+", "+"},
    {"pt", OpKind::member, "->", "->"},
    {"qu", OpKind::conditional, "?", "?"},
    {"rM", OpKind::binary, "%=", "%="},
    {"rS", OpKind::binary, ">>=", ">>="},
    {"rc", OpKind::named_cast, " reinterpret_cast", "reinterpret_cast"},
    {"rm", OpKind::binary, "%", "%"},
    {"rs", OpKind::binary, ">>", ">>"},
    {"sc", OpKind::named_cast, " static_cast", "static_cast"},
    {"ss", OpKind::binary, "<=>", "<=>"},
    {"st", OpKind::of_type, " sizeof", "sizeof ("},
    {"sz", OpKind::of_expr, " sizeof", "sizeof ("},
    {"te", OpKind::of_expr, " typeid", "typeid ("},
    {"ti", OpKind::of_type, " typeid", "typeid ("},
};

// Binary search over kOperators, which needs the table ordered by first letter and then second
// letter as char values, so uppercase sorts before lowercase ("aN" < "aS" < "aa"). For "cl" over
// the 63 entries the probes are "lt", "dc", "az", "co" and then "cl".
const OperatorInfo *find_operator(char a, char b) {
  size_t lo = 0, hi = std::size(kOperators);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const char *code = kOperators[mid].code;
    if (code[0] == a && code[1] == b) return &kOperators[mid];
    // The target sorts after the probe, so the answer can only be above mid.
    if (code[0] < a || (code[0] == a && code[1] < b))
      lo = mid + 1;
    else
      hi = mid;
  }
  // A null result means the two letters are not an operator code, and every caller turns that into
  // a parse failure.
  return nullptr;
}

// Pairs a code letter with a prebuilt node. find_builtin hands out the address of that node, so
// one instance is shared by every occurrence and no arena allocation happens.
struct BuiltinType {
  char code;
  NameNode node;
};

// One-letter builtin types; not substitution candidates.
const BuiltinType kBuiltins[] = {
    {'a', NameNode("signed char")},
    {'b', NameNode("bool")},
    {'c', NameNode("char")},
    {'d', NameNode("double")},
    {'e', NameNode("long double")},
    {'f', NameNode("float")},
    {'g', NameNode("__float128")},
    {'h', NameNode("unsigned char")},
    {'i', NameNode("int")},
    {'j', NameNode("unsigned int")},
    {'l', NameNode("long")},
    {'m', NameNode("unsigned long")},
    {'n', NameNode("__int128")},
    {'o', NameNode("unsigned __int128")},
    {'s', NameNode("short")},
    {'t', NameNode("unsigned short")},
    {'v', NameNode("void")},
    {'w', NameNode("wchar_t")},
    {'x', NameNode("long long")},
    {'y', NameNode("unsigned long long")},
    {'z', NameNode("...")},
};

// "D" followed by one letter.
const BuiltinType kDBuiltins[] = {
    {'a', NameNode("auto")},
    {'c', NameNode("decltype(auto)")},
    {'d', NameNode("decimal64")},
    {'e', NameNode("decimal128")},
    {'f', NameNode("decimal32")},
    {'h', NameNode("half")},
    {'i', NameNode("char32_t")},
    {'n', NameNode("std::nullptr_t")},
    {'s', NameNode("char16_t")},
    {'u', NameNode("char8_t")},
};

// Linear scan of a small table. The const_cast only adapts the const table entry to the Node*
// interface: the same shared node is returned to every caller and every parse.
template <size_t N>
Node *find_builtin(const BuiltinType (&table)[N], char code) {
  for (const BuiltinType &b : table)
    if (b.code == code) return const_cast<NameNode *>(&b.node);
  // An unknown letter gives null without touching pos_; the caller decides whether that is an
  // error.
  return nullptr;
}

// How an integer literal of a builtin type prints: "(cast)value" or
// "value" with a suffix.
struct LiteralForm {
  // cast is printed in parentheses before the value and suffix after it. Both empty means a bare
  // number.
  char code;
  std::string_view cast, suffix;
};

// For example "Lj5E" prints "5u", "Ls5E" prints "(short)5" and "Li5E" prints "5". bool is not
// listed here; parse_expr_primary handles it separately as true or false.
constexpr LiteralForm kLiteralForms[] = {
    {'a', "signed char", ""}, {'c', "char", ""},        {'h', "unsigned char", ""},
    {'i', "", ""},            {'j', "", "u"},            {'l', "", "l"},
    {'m', "", "ul"},          {'n', "__int128", ""},     {'o', "unsigned __int128", ""},
    {'s', "short", ""},       {'t', "unsigned short", ""}, {'w', "wchar_t", ""},
    {'x', "", "ll"},          {'y', "", "ull"},
};

// Shared fixed nodes returned directly by the parser functions in place of allocating, for example
// one kAnonymousNamespace for every anonymous namespace met.
NameNode kAnonymousNamespace("(anonymous namespace)");
NameNode kAuto("auto");
NameNode kStd("std");
NameNode kStringLiteral("string literal");
NameNode kTrue("true");
NameNode kFalse("false");
NameNode kNullptr("nullptr");
NameNode kThrow("throw");

}  // namespace

// ---- Arena ----

void *Arena::allocate(size_t size, size_t align) {
  // pad is the number of bytes needed to reach the next multiple of align. For an address ending
  // in 0x13 with align 8, 0x13 % 8 is 3, so pad is 5. align must be nonzero because it is used as
  // a divisor.
  size_t pad = reinterpret_cast<uintptr_t>(next_) % align ? align - reinterpret_cast<uintptr_t>(next_) % align : 0;
  // When the current block cannot hold the padding plus the object, a new block is started.
  // Earlier blocks stay owned by blocks_, so pointers already handed out remain valid.
  if (pad + size > left_) {
    // Reserving size + align covers the worst padding the fresh block's start address could need.
    // For example, 20000 bytes at align 8 gets a 20008-byte block.
    size_t block = size + align > kArenaBlock ? size + align : kArenaBlock;
    blocks_.emplace_back(new char[block]);
    next_ = blocks_.back().get();
    left_ = block;
    // Padding is recomputed against the new block's own start address, because the old value
    // referred to the previous block.
    pad = reinterpret_cast<uintptr_t>(next_) % align ? align - reinterpret_cast<uintptr_t>(next_) % align : 0;
  }
  void *p = next_ + pad;
  // next_ and left_ advance together, keeping left_ equal to the bytes still free after next_.
  next_ += pad + size;
  left_ -= pad + size;
  return p;
}

// Moves a pointer list into arena memory so the list outlives the shared scratch_ vector it was
// collected in.
NodeArray Arena::copy(Node *const *items, size_t count) {
  // An empty list needs no allocation and comes back as a default NodeArray.
  if (count == 0) return {};
  auto **data = static_cast<Node **>(allocate(count * sizeof(Node *), alignof(Node *)));
  memcpy(data, items, count * sizeof(Node *));
  return {data, count};
}

// ---- Helpers ----

NodeArray Parser::pop_scratch(size_t from) {
  // scratch_ is used as a stack shared by nested lists. Each level records its starting size, and
  // here it takes only its own tail and truncates back, leaving outer levels' pending items in
  // place.
  NodeArray a = arena_.copy(scratch_.data() + from, scratch_.size() - from);
  scratch_.resize(from);
  return a;
}

// Reads items with read until end is consumed. end is tested before every item, so input that
// starts with end yields an empty list.
template <class Reader>
bool Parser::parse_list_until(char end, Reader read, NodeArray *out) {
  size_t from = scratch_.size();
  while (!consume(end)) {
    Node *n = read();
    if (!n) {
      // On failure only this level's items are dropped, so outer lists still collecting in
      // scratch_ are unaffected.
      scratch_.resize(from);
      return false;
    }
    scratch_.push_back(n);
  }
  *out = pop_scratch(from);
  return true;
}

// Returns the matched text itself, including a leading 'n' when negatives are allowed: "n12_"
// gives "n12" and leaves pos_ on '_'. An empty view signals that no number was there.
std::string_view Parser::parse_number(bool allow_negative) {
  size_t start = pos_;
  if (allow_negative) consume('n');
  size_t digits = pos_;
  while (is_digit(look())) ++pos_;
  if (pos_ == digits) {
    // Without digits even a consumed 'n' is given back, so the caller sees the input exactly as
    // before.
    pos_ = start;
    return {};
  }
  return in_.substr(start, pos_ - start);
}

// Reads a base-36 sequence id whose digits are 0-9 followed by A-Z. For example "1A" is 1*36+10 =
// 46.
bool Parser::parse_seq_id(size_t *value) {
  size_t v = 0;
  size_t start = pos_;
  for (;;) {
    char c = look();
    int digit;
    if (is_digit(c))
      digit = c - '0';
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else
      break;
    // Refuses any digit that would push v*36+digit past SIZE_MAX. The worst-case digit, 35, is
    // assumed.
    if (v > (SIZE_MAX - 35) / 36) return false;
    v = v * 36 + digit;
    ++pos_;
  }
  *value = v;
  // Succeeds only if at least one character was read; an empty id leaves *value set to 0 and
  // returns false.
  return pos_ != start;
}

// The letters are accepted only in the order r, V, K. "VK" gives volatile|const, but "KV" reads
// only K and leaves the V unread.
unsigned Parser::parse_cv_qualifiers() {
  unsigned cv = 0;
  if (consume('r')) cv |= kRestrict;
  if (consume('V')) cv |= kVolatile;
  if (consume('K')) cv |= kConst;
  return cv;
}

// ---- Encodings and special names ----

Node *Parser::parse_mangled_name() {
  // Only names carrying the _Z prefix are accepted here. Bare types go through parse_whole_type.
  if (!consume("_Z")) return nullptr;
  Node *n = parse_encoding();
  if (!n) return nullptr;
  if (look() == '.') {  // a clone: ".constprop.0", ".isra.0", ".cold"
    // Everything from the dot to the end of input is kept verbatim as the suffix.
    n = arena_.make<SuffixedName>(n, in_.substr(pos_));
    pos_ = in_.size();
  }
  // Leftover input rejects the whole name, so a valid prefix followed by junk yields null.
  return at_end() ? n : nullptr;
}

// The entry point for a bare type string, which must also consume all of the input.
Node *Parser::parse_whole_type() {
  Node *n = parse_type();
  return n && at_end() ? n : nullptr;
}

Node *Parser::parse_encoding() {
  // The guard converts to false once nesting is too deep; returning null then ends the recursion
  // as a failure.
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  // 'G' and 'T' start only special names, never an ordinary function or data name.
  if (look() == 'G' || look() == 'T') return parse_special_name();

  // Template parameters referenced before the name's own template arguments were read, as in a
  // templated conversion operator's "cvT_", come back as forward refs. They are bound here once
  // template_params_ holds those arguments.
  size_t forward_from = forward_refs_.size();
  Node *name = parse_name(true);
  if (!name) return nullptr;
  for (size_t i = forward_from; i < forward_refs_.size(); ++i) {
    ForwardTemplateRef *ref = forward_refs_[i];
    // A reference past the last argument cannot be bound, so the whole encoding fails.
    if (ref->index() >= template_params_.size()) return nullptr;
    ref->bind(template_params_[ref->index()]);
  }
  // Only the refs created by this name are dropped; refs belonging to an enclosing encoding stay
  // queued.
  forward_refs_.resize(forward_from);

  if (at_end() || look() == 'E' || look() == '.') return name;  // data, not a function
  // This copy is needed because parsing the return and parameter types calls parse_name again,
  // which overwrites name_info_.
  NameInfo info = name_info_;

  Node *attrs = nullptr;
  if (consume("Ua9enable_ifI")) {
    NodeArray conditions;
    if (!parse_list_until('E', [&] { return parse_template_arg(); }, &conditions)) return nullptr;
    attrs = arena_.make<EnableIfAttr>(conditions);
  }

  Node *ret = nullptr;
  // Template functions other than constructors, destructors and conversion operators encode their
  // return type first. In "_Z1fIiEvi" the name is f<int>, the 'v' is the return type void and 'i'
  // is the only parameter.
  if (info.ends_with_template_args && !info.ctor_dtor_conversion) {
    ret = parse_type();
    if (!ret) return nullptr;
  }

  NodeArray params;
  // A lone 'v' that ends the encoding is the empty parameter list, as in "_Z1fv". A 'v' followed
  // by more types is read as an ordinary type.
  bool no_params = look() == 'v' && (pos_ + 1 == in_.size() || look(1) == 'E' || look(1) == '.');
  if (no_params) {
    ++pos_;
  } else {
    size_t from = scratch_.size();
    // do-while because a function always encodes at least one parameter type, even if it is only
    // the 'v' above.
    do {
      Node *t = parse_type();
      if (!t) {
        scratch_.resize(from);
        return nullptr;
      }
      scratch_.push_back(t);
    } while (!at_end() && look() != 'E' && look() != '.');
    params = pop_scratch(from);
  }
  return arena_.make<FunctionEncoding>(ret, name, params, attrs, info.cv, info.ref);
}

// parse_template_args with for_encoding clears and refills template_params_. Copying the vector
// before the nested encoding and restoring it afterwards keeps T_ meaning the outer name's
// arguments.
Node *Parser::parse_inner_encoding() {
  // Its template arguments are its own: those of the enclosing name stay.
  std::vector<Node *> saved_params = template_params_;
  Node *e = parse_encoding();
  template_params_ = std::move(saved_params);
  return e;
}

// Offsets may be negative with an 'n' prefix, as in "hn8_". The values are only checked for shape
// and not stored.
bool Parser::parse_call_offset() {
  // h <nv-offset> _ | v <v-offset> _ <virtual offset> _
  if (consume('h')) return !parse_number(true).empty() && consume('_');
  if (consume('v'))
    return !parse_number(true).empty() && consume('_') && !parse_number(true).empty() && consume('_');
  return false;
}

Node *Parser::parse_special_name() {
  struct TypeSpecial {
    std::string_view code, prefix;
  };
  // Multi-letter codes are tried before the generic 'T' thunk branch at the end. That order keeps,
  // for example, "TC" and "Tc" from being read as a thunk.
  static constexpr TypeSpecial kTypeSpecials[] = {
      {"TV", "vtable for "}, {"TT", "VTT for "}, {"TI", "typeinfo for "}, {"TS", "typeinfo name for "}};
  for (const TypeSpecial &s : kTypeSpecials)
    if (consume(s.code)) {
      Node *t = parse_type();
      return t ? arena_.make<SpecialName>(s.prefix, t) : nullptr;
    }
  struct EncodingSpecial {
    std::string_view code, prefix;
  };
  // These clones and aliases wrap a whole encoding, so a function signature follows the code.
  static constexpr EncodingSpecial kEncodingSpecials[] = {
      {"GTt", "transaction clone for "}, {"GTn", "non-transaction clone for "}, {"GA", "hidden alias for "}};
  for (const EncodingSpecial &s : kEncodingSpecials)
    if (consume(s.code)) {
      Node *e = parse_encoding();
      return e ? arena_.make<SpecialName>(s.prefix, e) : nullptr;
    }
  struct NameSpecial {
    std::string_view code, prefix;
  };
  // These take a plain name rather than an encoding, since they refer to a variable and not to a
  // function.
  static constexpr NameSpecial kNameSpecials[] = {{"TW", "thread-local wrapper routine for "},
                                                  {"TH", "thread-local initialization routine for "},
                                                  {"GV", "guard variable for "}};
  for (const NameSpecial &s : kNameSpecials)
    if (consume(s.code)) {
      Node *n = parse_name(false);
      return n ? arena_.make<SpecialName>(s.prefix, n) : nullptr;
    }
  // The reference temporary code is followed by the variable's name, an optional sequence id and
  // '_'. When no id is present, parse_seq_id reads nothing and pos_ stays on the '_'.
  if (consume("GR")) {
    Node *n = parse_name(false);
    if (!n) return nullptr;
    size_t seq;
    parse_seq_id(&seq);
    return consume('_') ? arena_.make<SpecialName>("reference temporary for ", n) : nullptr;
  }
  if (consume("TA")) {
    Node *arg = parse_template_arg();
    return arg ? arena_.make<SpecialName>("template parameter object for ", arg) : nullptr;
  }
  // Reads the complete type, an offset number, '_' and then the base type.
  if (consume("TC")) {
    Node *complete = parse_type();
    if (!complete || parse_number(true).empty() || !consume('_')) return nullptr;
    Node *base = parse_type();
    return base ? arena_.make<CtorVtableName>(complete, base) : nullptr;
  }
  // A covariant thunk carries two call offsets before the target encoding.
  if (consume("Tc")) {
    if (!parse_call_offset() || !parse_call_offset()) return nullptr;
    Node *e = parse_encoding();
    return e ? arena_.make<SpecialName>("covariant return thunk to ", e) : nullptr;
  }
  if (consume('T')) {
    // The letter is inspected before parse_call_offset consumes it, because only 'v' marks the
    // virtual form.
    bool is_virtual = look() == 'v';
    if (!parse_call_offset()) return nullptr;
    Node *e = parse_encoding();
    if (!e) return nullptr;
    return arena_.make<SpecialName>(is_virtual ? "virtual thunk to " : "non-virtual thunk to ", e);
  }
  return nullptr;
}

// ---- Names ----

Node *Parser::parse_name(bool for_encoding) {
  // for_encoding is passed down so that only the top-level name's template arguments become the
  // targets of T_.
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  if (look() == 'N') return parse_nested_name(for_encoding);
  if (look() == 'Z') return parse_local_name(for_encoding);

  Node *n;
  bool cdc = false;
  // "St" is the std:: prefix and is handled by parse_unscoped_name. Any other 'S' starts a
  // substitution.
  if (look() == 'S' && look(1) != 't') {
    n = parse_substitution();
    if (!n || look() != 'I') return nullptr;  // a substituted name must be a template
  } else {
    n = parse_unscoped_name(for_encoding, &cdc);
    if (!n) return nullptr;
    // An unscoped template name becomes a substitution candidate before its arguments are read. In
    // "3fooIiE", "foo" is registered first.
    if (look() == 'I') add_substitution(n);
  }
  bool templated = false;
  if (look() == 'I') {
    Node *args = parse_template_args(for_encoding);
    if (!args) return nullptr;
    n = arena_.make<WithTemplateArgs>(n, args);
    templated = true;
  }
  // A name that is not nested carries no cv or ref qualifiers. templated and cdc tell
  // parse_encoding whether a return type precedes the parameters.
  name_info_ = NameInfo{templated, cdc, 0, RefQualifier::none};
  return n;
}

// "St3foo" yields std::foo: the flag wraps the unqualified name in a StdName.
Node *Parser::parse_unscoped_name(bool for_encoding, bool *ctor_dtor_conversion) {
  bool in_std = consume("St");
  Node *n = parse_unqualified_name(for_encoding, ctor_dtor_conversion);
  if (n && in_std) n = arena_.make<StdName>(n);
  return n;
}

Node *Parser::parse_nested_name(bool for_encoding) {
  if (!consume('N')) return nullptr;
  NameInfo info;
  // These qualifiers belong to the member function being named and reach parse_encoding through
  // name_info_.
  info.cv = parse_cv_qualifiers();
  if (consume('R'))
    info.ref = RefQualifier::lvalue;
  else if (consume('O'))
    info.ref = RefQualifier::rvalue;

  Node *current = nullptr;
  bool in_std = false;
  // Builds a left-leaning chain, so "N1a1b1cE" becomes NestedName(NestedName(a, b), c).
  auto extend = [&](Node *component) {
    current = current ? arena_.make<NestedName>(current, component) : component;
  };
  while (!consume('E')) {
    // Stops a missing 'E' from looping forever at the end of input.
    if (at_end()) return nullptr;
    // Template arguments after a constructor or conversion operator still
    // make a name without a return type.
    bool after_cdc = info.ctor_dtor_conversion;
    // Reset on every component so that info describes only the last component when the loop ends.
    info.ends_with_template_args = false;
    info.ctor_dtor_conversion = false;
    char c = look();
    if (consume('M')) {  // the closure that follows belongs to a data member
      if (!current) return nullptr;
      continue;
    }
    // "St" and a substitution may appear only as the first component. A later one makes the name
    // invalid.
    if (c == 'S' && look(1) == 't') {
      if (current || in_std) return nullptr;
      pos_ += 2;
      // The std flag is held until the next unqualified name, which gets wrapped in a StdName.
      in_std = true;
      continue;
    }
    if (c == 'S') {
      if (current || in_std) return nullptr;
      current = parse_substitution();
      if (!current) return nullptr;
      continue;
    }
    if (c == 'I') {
      if (!current) return nullptr;
      Node *args = parse_template_args(for_encoding);
      if (!args) return nullptr;
      current = arena_.make<WithTemplateArgs>(current, args);
      info.ends_with_template_args = true;
      // Restores the flag from the previous component, so "cv...I...E" still counts as a
      // conversion operator once its arguments have been read.
      info.ctor_dtor_conversion = after_cdc;
    } else if (c == 'T') {
      if (current) return nullptr;
      current = parse_template_param();
    } else if (c == 'D' && (look(1) == 't' || look(1) == 'T')) {
      if (current) return nullptr;
      current = parse_decltype();
    } else if (c == 'C' || (c == 'D' && look(1) != 'C')) {
      if (!current) return nullptr;
      // A std abbreviation used as the owner is rebuilt with the same abbreviation and true as the
      // second argument, instead of the false that parse_substitution passes.
      if (current->kind() == NodeKind::SpecialSubstitution)
        current = arena_.make<SpecialSubstitution>(static_cast<SpecialSubstitution *>(current)->which(), true);
      Node *name = parse_ctor_dtor_name(current);
      if (!name) return nullptr;
      extend(name);
      info.ctor_dtor_conversion = true;
    } else {
      bool cdc = false;
      Node *name = parse_unqualified_name(for_encoding, &cdc);
      if (!name) return nullptr;
      if (in_std) {
        name = arena_.make<StdName>(name);
        in_std = false;
      }
      extend(name);
      info.ctor_dtor_conversion = cdc;
    }
    // parse_template_param and parse_decltype can return null, and that failure is caught here.
    if (!current) return nullptr;
    // Every prefix except the full name becomes a candidate. In "N1a1bE" only "a" is added; the
    // full name is added by parse_type when it is reached as a type.
    if (look() != 'E') add_substitution(current);
  }
  // An empty "NE", or a trailing "St" with no name after it, is rejected.
  if (!current || in_std) return nullptr;
  name_info_ = info;
  return current;
}

void Parser::skip_discriminator() {
  // _ <digit> | __ <number> _
  if (look() != '_') return;
  // A single-digit discriminator such as "_3" takes exactly two characters.
  if (is_digit(look(1))) {
    pos_ += 2;
  } else if (look(1) == '_') {
    size_t save = pos_;
    pos_ += 2;
    // If "__<number>_" is not complete, pos_ is put back and the caller sees the underscores
    // again.
    if (parse_number().empty() || !consume('_')) pos_ = save;
  }
}

Node *Parser::parse_local_name(bool for_encoding) {
  if (!consume('Z')) return nullptr;
  // With for_encoding the inner function's template arguments remain in template_params_.
  // Otherwise parse_inner_encoding restores the outer ones.
  Node *encoding = for_encoding ? parse_encoding() : parse_inner_encoding();
  if (!encoding || !consume('E')) return nullptr;
  if (consume('s')) {
    skip_discriminator();
    // String literals inside a function get empty name info, so parse_encoding reads no return
    // type for them.
    name_info_ = NameInfo{};
    return arena_.make<LocalName>(encoding, &kStringLiteral);
  }
  if (consume('d')) {  // a default argument: d [<parameter number>] _
    parse_number();
    if (!consume('_')) return nullptr;
  }
  // The entity's own name is read after the optional default-argument marker and before the
  // discriminator.
  Node *entity = parse_name(for_encoding);
  if (!entity) return nullptr;
  skip_discriminator();
  return arena_.make<LocalName>(encoding, entity);
}

Node *Parser::parse_unqualified_name(bool for_encoding, bool *ctor_dtor_conversion) {
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  if (look() == 'L' && is_digit(look(1))) ++pos_;  // internal linkage
  Node *n = nullptr;
  char c = look();
  if (is_digit(c)) {
    n = parse_source_name();
  } else if (c == 'U' && look(1) == 't') {
    pos_ += 2;
    std::string_view count = parse_number();
    if (!consume('_')) return nullptr;
    n = arena_.make<UnnamedTypeName>(count);
  } else if (c == 'U' && look(1) == 'l') {
    n = parse_closure_type_name();
  } else if (c == 'D' && look(1) == 'C') {
    pos_ += 2;
    NodeArray names;
    // A structured binding needs at least one name before its 'E'.
    if (!parse_list_until('E', [&] { return parse_source_name(); }, &names) || names.size == 0) return nullptr;
    n = arena_.make<StructuredBinding>(names);
  } else if (is_lower(c)) {
    n = parse_operator_name(for_encoding, ctor_dtor_conversion);
  }
  // ABI tags may follow any kind of unqualified name, so they are read here after every branch.
  return n ? parse_abi_tags(n) : nullptr;
}

Node *Parser::parse_abi_tags(Node *base) {
  // Repeated tags nest: "B3abiB3xyz" becomes AbiTagged(AbiTagged(n, "abi"), "xyz").
  while (consume('B')) {
    std::string_view tag = parse_counted_text();
    if (tag.empty()) return nullptr;
    base = arena_.make<AbiTagged>(base, tag);
  }
  return base;
}

// Reads a decimal length and then that many raw bytes. "3fooX" yields "foo" and leaves pos_ on
// 'X'.
std::string_view Parser::parse_counted_text() {
  std::string_view length = parse_number();
  size_t n = 0;
  for (char d : length) {
    n = n * 10 + (d - '0');
    // Accumulation stops as soon as the length exceeds the whole input, which keeps n from
    // overflowing on long digit runs.
    if (n > in_.size()) return {};
  }
  // A zero length or a length running past the end yields an empty view, which callers treat as
  // failure.
  if (n == 0 || n > in_.size() - pos_) return {};
  std::string_view text = in_.substr(pos_, n);
  pos_ += n;
  return text;
}

Node *Parser::parse_source_name() {
  std::string_view name = parse_counted_text();
  if (name.empty()) return nullptr;
  // Any name starting with that prefix prints as the shared anonymous namespace node.
  if (name.substr(0, 10) == "_GLOBAL__N") return &kAnonymousNamespace;
  return arena_.make<NameNode>(name);
}

Node *Parser::parse_closure_type_name() {
  if (!consume("Ul")) return nullptr;
  // Template parameters in a lambda's signature are its own "auto" ones.
  bool saved_auto = params_are_auto_;
  params_are_auto_ = true;
  NodeArray params;
  bool ok = true;
  // 'v' means a lambda with no parameters and must be followed directly by 'E'.
  if (consume('v')) {
    ok = consume('E');
  } else {
    ok = parse_list_until('E', [&] { return parse_type(); }, &params);
  }
  // Restored before ok is checked, so a failed parse does not leave the flag set.
  params_are_auto_ = saved_auto;
  if (!ok) return nullptr;
  // The lambda number is optional; "Ul...E_" gives an empty count.
  std::string_view count = parse_number();
  if (!consume('_')) return nullptr;
  return arena_.make<ClosureTypeName>(params, count);
}

Node *Parser::parse_ctor_dtor_name(Node *owner) {
  bool dtor = false;
  if (consume('C')) {
    bool inheriting = consume('I');
    char kind = look();
    // Only constructor kinds 1 to 5 are accepted.
    if (kind < '1' || kind > '5') return nullptr;
    ++pos_;
    // An inheriting constructor ("CI") names its base class type, which is parsed and then
    // dropped.
    if (inheriting && !parse_type()) return nullptr;  // the base class, not printed
  } else if (consume('D')) {
    char kind = look();
    // Destructor kinds 0, 1, 2, 4 and 5 are accepted; 3 is not.
    if (kind != '0' && kind != '1' && kind != '2' && kind != '4' && kind != '5') return nullptr;
    ++pos_;
    dtor = true;
  } else {
    return nullptr;
  }
  return parse_abi_tags(arena_.make<CtorDtorName>(owner, dtor));
}

Node *Parser::parse_operator_name(bool for_encoding, bool *conversion) {
  if (look() == 'v' && is_digit(look(1))) {  // vendor operator: v <digit> <source-name>
    pos_ += 2;
    Node *name = parse_source_name();
    return name ? arena_.make<ConversionOperatorName>(name) : nullptr;
  }
  const OperatorInfo *op = find_operator(look(), look(1));
  if (!op) return nullptr;
  pos_ += 2;
  if (op->kind == OpKind::conversion) {
    // Inside an encoding's name, a conversion operator's target type may use T_ before the name's
    // own template arguments have been read, so forward references are allowed. Clearing
    // template_args_after_param_ leaves a following 'I' to the enclosing name instead of the
    // parameter. Both flags are restored afterwards.
    bool saved_permit = permit_forward_refs_, saved_args = template_args_after_param_;
    permit_forward_refs_ = permit_forward_refs_ || for_encoding;
    template_args_after_param_ = false;
    Node *type = parse_type();
    permit_forward_refs_ = saved_permit;
    template_args_after_param_ = saved_args;
    if (!type) return nullptr;
    *conversion = true;
    return arena_.make<ConversionOperatorName>(type);
  }
  if (op->kind == OpKind::literal) {
    // A literal operator ("li") is followed by the source name of its suffix.
    Node *suffix = parse_source_name();
    return suffix ? arena_.make<LiteralOperatorName>(suffix) : nullptr;
  }
  return arena_.make<OperatorName>(op->symbol);
}

// ---- Types ----

Node *Parser::parse_type() {
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  Node *result = nullptr;
  char c = look();
  switch (c) {
    // Qualifier letters go to parse_qualified_type, which registers its own substitutions, so this
    // path returns without the common add below.
    case 'r':
    case 'V':
    case 'K':
    case 'U':
      return parse_qualified_type();
    case 'D': {
      char d = look(1);
      // "Dp" wraps the following type as a pack expansion.
      if (d == 'p') {
        pos_ += 2;
        Node *child = parse_type();
        if (!child) return nullptr;
        result = arena_.make<PackExpansion>(child);
      } else if (d == 't' || d == 'T') {
        result = parse_decltype();
      } else if (d == 'v') {
        result = parse_vector_type();
      } else if (d == 'x') {
        // "Dx" is followed straight by a function type and records no exception spec.
        pos_ += 2;
        result = parse_function_type({});
      } else if (d == 'o' || d == 'O' || d == 'w') {
        ExceptionSpec spec;
        if (!parse_exception_spec(&spec)) return nullptr;
        result = parse_function_type(spec);
      } else {
        return parse_d_type();  // builtins are not substitution candidates
      }
      break;
    }
    case 'F':
      result = parse_function_type({});
      break;
    case 'A':
      result = parse_array_type();
      break;
    case 'M': {
      ++pos_;
      Node *owner = parse_type();
      if (!owner) return nullptr;
      Node *member = parse_type();
      if (!member) return nullptr;
      result = arena_.make<PointerToMemberType>(owner, member);
      break;
    }
    case 'T': {
      char d = look(1);
      // "Ts", "Tu" and "Te" are elaborated struct, union and enum names.
      if (d == 's' || d == 'u' || d == 'e') {
        pos_ += 2;
        Node *name = parse_name(false);
        if (!name) return nullptr;
        std::string_view keyword = d == 's' ? "struct " : d == 'u' ? "union " : "enum ";
        result = arena_.make<PrefixedType>(keyword, name);
        break;
      }
      result = parse_template_param();
      if (!result) return nullptr;
      // A template template parameter is registered on its own before its argument list. The
      // result with arguments is registered again by the common add below.
      if (look() == 'I' && template_args_after_param_) {
        add_substitution(result);
        Node *args = parse_template_args(false);
        if (!args) return nullptr;
        result = arena_.make<WithTemplateArgs>(result, args);
      }
      break;
    }
    case 'P':
    case 'R':
    case 'O':
    case 'C':
    // 'C' and 'G' mark complex and imaginary types; the word is printed after the child type.
    case 'G': {
      ++pos_;
      Node *child = parse_type();
      if (!child) return nullptr;
      if (c == 'P')
        result = arena_.make<PointerType>(child);
      else if (c == 'R' || c == 'O')
        result = arena_.make<ReferenceType>(child, c == 'O');
      else
        result = arena_.make<PostfixQualifiedType>(child, c == 'C' ? " complex" : " imaginary");
      break;
    }
    case 'S': {
      // "St" starts a std-qualified name, not a substitution.
      if (look(1) == 't') {
        result = parse_name(false);
        break;
      }
      Node *sub = parse_substitution();
      if (!sub) return nullptr;
      if (look() != 'I' || !template_args_after_param_) return sub;  // already a candidate
      Node *args = parse_template_args(false);
      if (!args) return nullptr;
      result = arena_.make<WithTemplateArgs>(sub, args);
      break;
    }
    // 'u' is a vendor-extended type: a source name, optionally with template arguments.
    case 'u': {
      ++pos_;
      result = parse_source_name();
      if (result && look() == 'I') {
        Node *args = parse_template_args(false);
        result = args ? arena_.make<WithTemplateArgs>(result, args) : nullptr;
      }
      break;
    }
    case 'N':
    case 'Z':
      result = parse_name(false);
      break;
    default:
      if (is_digit(c)) {
        result = parse_name(false);
        break;
      }
      // Builtins return directly, so they never become substitution candidates.
      return parse_builtin_type();
  }
  // Types register as they finish, so inner types get lower indices. For "PKc", const char is
  // entry 0 (S_) and const char* is entry 1 (S0_).
  if (result) add_substitution(result);
  return result;
}

Node *Parser::parse_builtin_type() {
  // An unknown letter returns null without consuming it.
  Node *n = find_builtin(kBuiltins, look());
  if (n) ++pos_;
  return n;
}

Node *Parser::parse_d_type() {
  if (!consume('D')) return nullptr;
  char c = look();
  if (Node *n = find_builtin(kDBuiltins, c)) {
    ++pos_;
    return n;
  }
  if (c == 'F') {  // DF <number> _ : _FloatN
    ++pos_;
    std::string_view bits = parse_number();
    if (bits.empty() || !consume('_')) return nullptr;
    // "DF16_" yields _Float16.
    return arena_.make<PrefixedType>("_Float", arena_.make<NameNode>(bits));
  }
  if (c == 'B' || c == 'U') {  // DB <number|expr> _ : _BitInt(N)
    ++pos_;
    Node *size;
    std::string_view bits = parse_number();
    if (!bits.empty())
      size = arena_.make<NameNode>(bits);
    else
      size = parse_expr();
    if (!size || !consume('_')) return nullptr;
    // "DB32_" prints "_BitInt(32)". The size may also be an expression.
    Node *n = arena_.make<PrefixedType>(c == 'B' ? "_BitInt(" : "unsigned _BitInt(", size, ")");
    // Unlike the other D builtins, _BitInt types are added as substitution candidates.
    add_substitution(n);
    return n;
  }
  return nullptr;
}

Node *Parser::parse_qualified_type() {
  if (consume('U')) {  // vendor qualifier: U <source-name> [<template-args>] <type>
    Node *name = parse_source_name();
    if (!name) return nullptr;
    Node *args = nullptr;
    if (look() == 'I') {
      args = parse_template_args(false);
      if (!args) return nullptr;
    }
    Node *child = parse_type();
    if (!child) return nullptr;
    // Only the vendor name's base name is stored; its template arguments are kept separately in
    // args.
    Node *n = arena_.make<VendorQualifiedType>(child, name->base_name(), args);
    add_substitution(n);
    return n;
  }
  unsigned cv = parse_cv_qualifiers();
  if (cv == 0) return parse_type();
  Node *n;
  char next = look(1);
  // F, or a Do, DO, Dw or Dx exception prefix, means the qualifiers apply to a function type.
  bool function = look() == 'F' || (look() == 'D' && (next == 'o' || next == 'O' || next == 'w' || next == 'x'));
  if (function) {
    // Qualifiers of a member function type belong inside its declarator.
    n = parse_type();
    // Qualifiers in front of anything other than a function type are rejected here. No extra
    // candidate is added; the function type was registered by parse_type.
    if (!n || n->kind() != NodeKind::Function) return nullptr;
    static_cast<FunctionType *>(n)->add_cv(cv);
    return n;
  }
  Node *child = parse_type();
  if (!child) return nullptr;
  n = arena_.make<QualifiedType>(child, cv);
  add_substitution(n);
  return n;
}

// Without a recognized prefix the spec is left unchanged and true is returned. parse_type only
// calls this on Do, DO or Dw.
bool Parser::parse_exception_spec(ExceptionSpec *spec) {
  if (consume("Do")) {
    spec->kind = ExceptionSpecKind::noexcept_plain;
  } else if (consume("DO")) {
    spec->kind = ExceptionSpecKind::noexcept_expr;
    spec->expr = parse_expr();
    if (!spec->expr || !consume('E')) return false;
  } else if (consume("Dw")) {
    spec->kind = ExceptionSpecKind::throws;
    if (!parse_list_until('E', [&] { return parse_type(); }, &spec->types)) return false;
  }
  return true;
}

Node *Parser::parse_function_type(ExceptionSpec spec) {
  DepthGuard guard(*this);
  if (!guard || !consume('F')) return nullptr;
  // The optional 'Y' is accepted and not kept.
  consume('Y');  // extern "C"
  Node *ret = parse_type();
  if (!ret) return nullptr;
  RefQualifier ref = RefQualifier::none;
  size_t from = scratch_.size();
  for (;;) {
    if (consume('E')) break;
    // "RE" or "OE" ends the parameter list and sets the function's ref qualifier.
    if (consume("RE")) {
      ref = RefQualifier::lvalue;
      break;
    }
    if (consume("OE")) {
      ref = RefQualifier::rvalue;
      break;
    }
    // A 'v' directly before E, RE or OE is the empty parameter list and is skipped. "FivE" is
    // int() with no parameters.
    if (look() == 'v' && (look(1) == 'E' || ((look(1) == 'R' || look(1) == 'O') && look(2) == 'E'))) {
      ++pos_;  // no parameters
      continue;
    }
    // Checking at_end first stops a missing 'E' from reading past the input.
    Node *t = at_end() ? nullptr : parse_type();
    if (!t) {
      scratch_.resize(from);
      return nullptr;
    }
    scratch_.push_back(t);
  }
  // cv starts at 0; parse_qualified_type adds member-function qualifiers afterwards.
  return arena_.make<FunctionType>(ret, pop_scratch(from), 0, ref, spec);
}

Node *Parser::parse_array_type() {
  if (!consume('A')) return nullptr;
  Node *bound = nullptr;
  // "A_i" has no bound, "A10_i" is int[10], and any other bound is parsed as an expression.
  if (!consume('_')) {
    std::string_view digits = parse_number();
    if (!digits.empty())
      bound = arena_.make<NameNode>(digits);
    else
      bound = parse_expr();
    if (!bound || !consume('_')) return nullptr;
  }
  Node *element = parse_type();
  return element ? arena_.make<ArrayType>(element, bound) : nullptr;
}

Node *Parser::parse_vector_type() {
  if (!consume("Dv")) return nullptr;
  Node *dimension = nullptr;
  // "Dv4_f" has dimension 4. "Dv_<expr>_" takes an expression dimension.
  std::string_view digits = parse_number();
  if (!digits.empty()) {
    dimension = arena_.make<NameNode>(digits);
  } else if (consume('_')) {  // Dv _ <expression> _
    dimension = parse_expr();
    if (!dimension) return nullptr;
  }
  if (!consume('_')) return nullptr;
  // A 'p' after the dimension produces a vector with no element type.
  if (consume('p')) return arena_.make<VectorType>(nullptr, dimension);
  Node *element = parse_type();
  return element ? arena_.make<VectorType>(element, dimension) : nullptr;
}

Node *Parser::parse_decltype() {
  // Both the "DT" and "Dt" forms are accepted and print the same way.
  if (!consume("DT") && !consume("Dt")) return nullptr;
  Node *e = parse_expr();
  if (!e || !consume('E')) return nullptr;
  return arena_.make<EnclosingExpr>("decltype(", e, ")");
}

Node *Parser::parse_template_param() {
  if (!consume('T')) return nullptr;
  size_t index = 0;
  // "T_" is index 0, "T0_" is 1 and "T3_" is 4: an explicit number is shifted up by one.
  if (!consume('_')) {
    std::string_view digits = parse_number();
    if (digits.empty() || !consume('_')) return nullptr;
    for (char d : digits) {
      index = index * 10 + (d - '0');
      // An index larger than the input length can never match, so the loop stops before it can
      // overflow.
      if (index > in_.size()) return nullptr;
    }
    ++index;
  }
  // Inside a lambda's parameter list every template parameter prints as auto.
  if (params_are_auto_) return &kAuto;
  // The reference is queued and later bound by parse_encoding once the arguments are known.
  if (permit_forward_refs_) {
    auto *ref = arena_.make<ForwardTemplateRef>(index);
    forward_refs_.push_back(ref);
    return ref;
  }
  // An out-of-range index is a failure, not an empty type.
  return index < template_params_.size() ? template_params_[index] : nullptr;
}

Node *Parser::parse_template_args(bool for_encoding) {
  DepthGuard guard(*this);
  if (!guard || !consume('I')) return nullptr;
  // The arguments of the name being encoded are what T_, T0_, ... refer to.
  // An argument may hold an encoding of its own (a local name) that sets
  // them too, so they are set again after each argument.
  std::vector<Node *> params;
  // Clearing at the start means T_ inside an argument can only refer to arguments before it.
  if (for_encoding) template_params_.clear();
  size_t from = scratch_.size();
  while (!consume('E')) {
    Node *arg = at_end() ? nullptr : parse_template_arg();
    if (!arg) {
      scratch_.resize(from);
      return nullptr;
    }
    scratch_.push_back(arg);
    if (for_encoding) {
      Node *param = arg;
      // A pack argument is stored as a ParameterPack of its elements, so a reference to it yields
      // the whole pack.
      if (arg->kind() == NodeKind::ArgumentPack)
        param = arena_.make<ParameterPack>(static_cast<ArgumentPack *>(arg)->elements());
      params.push_back(param);
      // After the second argument has been read, T0_ inside the third argument resolves to it.
      template_params_ = params;
    }
  }
  return arena_.make<TemplateArgs>(pop_scratch(from));
}

Node *Parser::parse_template_arg() {
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  switch (look()) {
    // 'X' wraps an expression, 'J' an argument pack, "LZ" an encoding and 'L' a literal. Anything
    // else is a type.
    case 'X': {
      ++pos_;
      Node *e = parse_expr();
      return e && consume('E') ? e : nullptr;
    }
    case 'J': {
      ++pos_;
      NodeArray elements;
      if (!parse_list_until('E', [&] { return parse_template_arg(); }, &elements)) return nullptr;
      return arena_.make<ArgumentPack>(elements);
    }
    case 'L':
      if (look(1) == 'Z') {
        pos_ += 2;
        Node *e = parse_inner_encoding();
        return e && consume('E') ? e : nullptr;
      }
      return parse_expr_primary();
    default:
      return parse_type();
  }
}

Node *Parser::parse_substitution() {
  if (!consume('S')) return nullptr;
  static constexpr struct {
    char code;
    StdAbbreviation which;
  } kAbbreviations[] = {{'a', StdAbbreviation::allocator}, {'b', StdAbbreviation::basic_string},
                        {'s', StdAbbreviation::string},    {'i', StdAbbreviation::istream},
                        {'o', StdAbbreviation::ostream},   {'d', StdAbbreviation::iostream}};
  // Two-letter std abbreviations such as "Sa" or "Ss" are built fresh and never looked up in
  // subs_.
  for (const auto &a : kAbbreviations)
    if (consume(a.code)) return arena_.make<SpecialSubstitution>(a.which, false);
  size_t index = 0;
  // "S_" is entry 0, "S0_" is entry 1 and "SA_" is entry 11: the seq id is shifted by one.
  if (!consume('_')) {
    if (!parse_seq_id(&index) || !consume('_')) return nullptr;
    ++index;
  }
  // A reference past the candidates registered so far fails.
  return index < subs_.size() ? subs_[index] : nullptr;
}

// ---- Expressions ----

Node *Parser::parse_expr() {
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  // The "gs" flag is only used by unresolved names and by new and delete expressions; the other
  // paths ignore it.
  bool global = consume("gs");
  char c = look();
  if (c == 'L') return parse_expr_primary();
  if (c == 'T') return parse_template_param();
  if (c == 'f') {
    // "fp" and "fL<digit>" are function parameter references rather than folds.
    if (look(1) == 'p' || (look(1) == 'L' && is_digit(look(2)))) return parse_function_param();
    char kind = look(1);
    if (kind == 'l' || kind == 'r' || kind == 'L' || kind == 'R') {  // fold expressions
      pos_ += 2;
      const OperatorInfo *op = find_operator(look(), look(1));
      if (!op || op->kind != OpKind::binary) return nullptr;
      pos_ += 2;
      Node *first = parse_expr();
      if (!first) return nullptr;
      // "fl" and "fr" are unary folds with a single operand.
      if (kind == 'l' || kind == 'r') return arena_.make<FoldExpr>(kind == 'l', op->expr_text, first, nullptr);
      Node *second = parse_expr();
      if (!second) return nullptr;
      // For "fL" the two operands are passed to FoldExpr in swapped order compared with "fR".
      if (kind == 'L') return arena_.make<FoldExpr>(true, op->expr_text, second, first);
      return arena_.make<FoldExpr>(false, op->expr_text, first, second);
    }
  }
  if (consume("sp")) {
    Node *e = parse_expr();
    return e ? arena_.make<PackExpansionExpr>(e) : nullptr;
  }
  if (consume("sZ")) {
    // The pack is either a template parameter or a function parameter.
    Node *pack = look() == 'T' ? parse_template_param() : parse_function_param();
    return pack ? arena_.make<SizeofPackExpr>(pack) : nullptr;
  }
  if (consume("sP")) {
    NodeArray args;
    if (!parse_list_until('E', [&] { return parse_template_arg(); }, &args)) return nullptr;
    return arena_.make<SizeofPackArgsExpr>(args);
  }
  if (consume("tw")) {
    Node *e = parse_expr();
    return e ? arena_.make<EnclosingExpr>("throw ", e, "") : nullptr;
  }
  // "tr" is a bare rethrow with no operand.
  if (consume("tr")) return &kThrow;
  if (consume("tl")) {
    Node *type = parse_type();
    NodeArray inits;
    // "tl" pairs a type with a braced list that ends at 'E'.
    if (!type || !parse_list_until('E', [&] { return parse_braced_expr(); }, &inits)) return nullptr;
    return arena_.make<InitListExpr>(type, inits);
  }
  if (consume("il")) {
    NodeArray inits;
    if (!parse_list_until('E', [&] { return parse_braced_expr(); }, &inits)) return nullptr;
    return arena_.make<InitListExpr>(nullptr, inits);
  }
  if (consume("nx")) {
    Node *e = parse_expr();
    return e ? arena_.make<EnclosingExpr>("noexcept (", e, ")") : nullptr;
  }
  if (c == 'u' && is_digit(look(1))) {  // vendor expression: u <source-name> <template-arg>* E
    ++pos_;
    Node *name = parse_source_name();
    NodeArray args;
    if (!name || !parse_list_until('E', [&] { return parse_template_arg(); }, &args)) return nullptr;
    return arena_.make<CallExpr>(name, args);
  }
  // Digits, "sr", "on" and "dn" start unresolved names; anything else must be an operator code.
  if (is_digit(c) || (c == 's' && look(1) == 'r') || (c == 'o' && look(1) == 'n') || (c == 'd' && look(1) == 'n'))
    return parse_unresolved_name(global);
  return parse_operator_expr(global);
}

Node *Parser::parse_operator_expr(bool global) {
  const OperatorInfo *op = find_operator(look(), look(1));
  if (!op) return nullptr;
  pos_ += 2;
  std::string_view text = op->expr_text;
  switch (op->kind) {
    case OpKind::binary: {
      Node *lhs = parse_expr();
      if (!lhs) return nullptr;
      Node *rhs = parse_expr();
      return rhs ? arena_.make<BinaryExpr>(lhs, text, rhs) : nullptr;
    }
    case OpKind::prefix: {
      Node *e = parse_expr();
      return e ? arena_.make<PrefixExpr>(text, e) : nullptr;
    }
    case OpKind::postfix_or_prefix: {
      // A '_' right after "pp" or "mm" selects the prefix form: "pp_fp_" is ++fp, while "ppfp_" is
      // fp++.
      bool prefix = consume('_');
      Node *e = parse_expr();
      if (!e) return nullptr;
      if (prefix) return arena_.make<PrefixExpr>(text, e);
      return arena_.make<PostfixExpr>(e, text);
    }
    case OpKind::member: {
      Node *object = parse_expr();
      if (!object) return nullptr;
      Node *member = parse_expr();
      return member ? arena_.make<MemberExpr>(object, text, member) : nullptr;
    }
    case OpKind::call: {
      Node *callee = parse_expr();
      NodeArray args;
      // Call arguments run until 'E'.
      if (!callee || !parse_list_until('E', [&] { return parse_expr(); }, &args)) return nullptr;
      return arena_.make<CallExpr>(callee, args);
    }
    case OpKind::index: {
      Node *base = parse_expr();
      if (!base) return nullptr;
      Node *index = parse_expr();
      return index ? arena_.make<SubscriptExpr>(base, index) : nullptr;
    }
    case OpKind::conditional: {
      Node *cond = parse_expr();
      if (!cond) return nullptr;
      Node *then = parse_expr();
      if (!then) return nullptr;
      Node *otherwise = parse_expr();
      return otherwise ? arena_.make<ConditionalExpr>(cond, then, otherwise) : nullptr;
    }
    case OpKind::new_expr:
      // The second code letter distinguishes the array forms "na" and "da" from "nw" and "dl".
      return parse_new_expr(global, op->code[1] == 'a');
    case OpKind::delete_expr: {
      Node *e = parse_expr();
      return e ? arena_.make<DeleteExpr>(e, global, op->code[1] == 'a') : nullptr;
    }
    case OpKind::named_cast: {
      Node *type = parse_type();
      if (!type) return nullptr;
      Node *e = parse_expr();
      return e ? arena_.make<NamedCastExpr>(text, type, e) : nullptr;
    }
    case OpKind::conversion: {
      Node *type = parse_type();
      if (!type) return nullptr;
      NodeArray exprs;
      // With '_', several expressions follow until 'E'; otherwise exactly one expression follows.
      if (consume('_')) {
        if (!parse_list_until('E', [&] { return parse_expr(); }, &exprs)) return nullptr;
      } else {
        Node *e = parse_expr();
        if (!e) return nullptr;
        exprs = arena_.copy(&e, 1);
      }
      return arena_.make<ConversionExpr>(type, exprs);
    }
    case OpKind::of_type: {
      Node *type = parse_type();
      return type ? arena_.make<EnclosingExpr>(text, type, ")") : nullptr;
    }
    case OpKind::of_expr: {
      Node *e = parse_expr();
      return e ? arena_.make<EnclosingExpr>(text, e, ")") : nullptr;
    }
    // These kinds do not form expressions here, so the parse fails.
    case OpKind::literal:
    case OpKind::vendor:
      return nullptr;
  }
  return nullptr;
}

Node *Parser::parse_new_expr(bool global, bool array) {
  // [gs] nw <expression>* _ <type> [pi <expression>* | il ...] E
  NodeArray placement, inits;
  // Placement arguments end at '_'; an immediate '_' gives none.
  if (!parse_list_until('_', [&] { return parse_expr(); }, &placement)) return nullptr;
  Node *type = parse_type();
  if (!type) return nullptr;
  bool has_init = false;
  // The 'E' that ends the "pi" list also ends the new-expression, so no second 'E' is read.
  if (consume("pi")) {
    has_init = true;
    if (!parse_list_until('E', [&] { return parse_expr(); }, &inits)) return nullptr;
    return arena_.make<NewExpr>(placement, type, inits, has_init, global, array);
  }
  // A braced "il" initializer is read as one expression and must be followed by the closing 'E'.
  if (look() == 'i' && look(1) == 'l') {
    Node *list = parse_expr();
    if (!list) return nullptr;
    inits = arena_.copy(&list, 1);
    has_init = true;
  }
  if (!consume('E')) return nullptr;
  return arena_.make<NewExpr>(placement, type, inits, has_init, global, array);
}

Node *Parser::parse_braced_expr() {
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  // "di", "dx" and "dX" designators nest, because each initializer is itself read as a braced
  // expression.
  if (consume("di")) {
    Node *field = parse_source_name();
    if (!field) return nullptr;
    Node *init = parse_braced_expr();
    return init ? arena_.make<DesignatedInit>(field, nullptr, true, init) : nullptr;
  }
  if (consume("dx")) {
    Node *index = parse_expr();
    if (!index) return nullptr;
    Node *init = parse_braced_expr();
    return init ? arena_.make<DesignatedInit>(index, nullptr, false, init) : nullptr;
  }
  if (consume("dX")) {
    Node *first = parse_expr();
    if (!first) return nullptr;
    Node *last = parse_expr();
    if (!last) return nullptr;
    Node *init = parse_braced_expr();
    return init ? arena_.make<DesignatedInit>(first, last, false, init) : nullptr;
  }
  return parse_expr();
}

Node *Parser::parse_function_param() {
  // fp [<cv>] [<number>] _ | fL <number> p [<cv>] [<number>] _
  if (consume("fp")) {
    // cv qualifiers are read and dropped. "fp_" prints "fp" with an empty number and "fp0_" prints
    // "fp0".
    parse_cv_qualifiers();
    std::string_view number = parse_number();
    if (!consume('_')) return nullptr;
    return arena_.make<PrefixedType>("fp", arena_.make<NameNode>(number));
  }
  if (consume("fL")) {
    // The "fL" level number is required but not kept.
    if (parse_number().empty() || !consume('p')) return nullptr;
    parse_cv_qualifiers();
    std::string_view number = parse_number();
    if (!consume('_')) return nullptr;
    return arena_.make<PrefixedType>("fp", arena_.make<NameNode>(number));
  }
  return nullptr;
}

Node *Parser::parse_integer_literal(std::string_view cast, std::string_view suffix) {
  // The form is an optional 'n' sign, digits, and 'E'.
  bool negative = consume('n');
  std::string_view digits = parse_number();
  if (digits.empty() || !consume('E')) return nullptr;
  return arena_.make<IntegerLiteral>(cast, digits, suffix, negative);
}

Node *Parser::parse_expr_primary() {
  DepthGuard guard(*this);
  if (!guard || !consume('L')) return nullptr;
  if (consume("_Z")) {  // an entity's address: L _Z <encoding> E
    Node *e = parse_inner_encoding();
    return e && consume('E') ? e : nullptr;
  }
  char c = look();
  // Codes in kLiteralForms are integer literals. Other builtin letters fall through to the general
  // typed literal at the end.
  for (const LiteralForm &form : kLiteralForms)
    if (form.code == c) {
      ++pos_;
      return parse_integer_literal(form.cast, form.suffix);
    }
  if (c == 'b') {
    if (consume("b0E")) return &kFalse;
    if (consume("b1E")) return &kTrue;
    return nullptr;
  }
  if (c == 'f' || c == 'd' || c == 'e') {
    ++pos_;
    size_t start = pos_;
    while (is_digit(look()) || (look() >= 'a' && look() <= 'f')) ++pos_;
    std::string_view hex = in_.substr(start, pos_ - start);
    if (!consume('E')) return nullptr;
    return arena_.make<FloatLiteral>(hex, c);
  }
  if (c == 'D' && look(1) == 'n') {
    pos_ += 2;
    // "LDnE" yields nullptr; "LDn0E" yields a zero typed as std::nullptr_t.
    if (consume('E')) return &kNullptr;
    if (consume("0E")) return arena_.make<TypedLiteral>(find_builtin(kDBuiltins, 'n'), "0", false);
    return nullptr;
  }
  // An array type followed by 'E' denotes a string literal.
  if (c == 'A') {
    Node *type = parse_type();
    return type && consume('E') ? arena_.make<StringLiteral>(type) : nullptr;
  }
  Node *type = parse_type();
  if (!type) return nullptr;
  bool negative = consume('n');
  std::string_view digits = parse_number();
  // The digits may be empty when the type is followed directly by 'E'.
  if (!consume('E')) return nullptr;
  return arena_.make<TypedLiteral>(type, digits, negative);
}

Node *Parser::parse_unresolved_type() {
  Node *n;
  // Template parameters and decltypes become candidates here. A substitution is returned unchanged
  // because it is already registered.
  if (look() == 'T') {
    n = parse_template_param();
  } else if (look() == 'D') {
    n = parse_decltype();
  } else {
    return parse_substitution();
  }
  if (n) add_substitution(n);
  return n;
}

Node *Parser::parse_simple_id() {
  Node *name = parse_source_name();
  // A plain source name, with template arguments only if an 'I' follows it.
  if (!name || look() != 'I') return name;
  Node *args = parse_template_args(false);
  return args ? arena_.make<WithTemplateArgs>(name, args) : nullptr;
}

Node *Parser::parse_base_unresolved_name() {
  if (is_digit(look())) return parse_simple_id();
  // "dn" names a destructor, printed with "~" in front of a simple id or unresolved type.
  if (consume("dn")) {
    Node *n = is_digit(look()) ? parse_simple_id() : parse_unresolved_type();
    return n ? arena_.make<PrefixedType>("~", n) : nullptr;
  }
  // The "on" prefix is optional before an operator name.
  consume("on");
  bool conversion = false;
  Node *n = parse_operator_name(false, &conversion);
  if (n && look() == 'I') {
    Node *args = parse_template_args(false);
    n = args ? arena_.make<WithTemplateArgs>(n, args) : nullptr;
  }
  return n;
}

Node *Parser::parse_unresolved_name(bool global) {
  DepthGuard guard(*this);
  if (!guard) return nullptr;
  Node *n = nullptr;
  // "srN" is a type, optional arguments and qualifier levels up to 'E', then the base name.
  if (consume("srN")) {
    n = parse_unresolved_type();
    if (n && look() == 'I') {
      Node *args = parse_template_args(false);
      n = args ? arena_.make<WithTemplateArgs>(n, args) : nullptr;
    }
    while (n && !consume('E')) {
      Node *level = parse_simple_id();
      n = level ? arena_.make<NestedName>(n, level) : nullptr;
    }
    if (!n) return nullptr;
  } else if (consume("sr")) {
    // Digit-led "sr" reads one or more levels up to 'E'. Otherwise a single unresolved type
    // follows directly.
    if (is_digit(look())) {
      do {
        Node *level = parse_simple_id();
        if (!level) return nullptr;
        n = n ? arena_.make<NestedName>(n, level) : level;
      } while (!consume('E'));
    } else {
      n = parse_unresolved_type();
      if (n && look() == 'I') {
        Node *args = parse_template_args(false);
        n = args ? arena_.make<WithTemplateArgs>(n, args) : nullptr;
      }
      if (!n) return nullptr;
    }
  }
  Node *base = parse_base_unresolved_name();
  if (!base) return nullptr;
  if (n) base = arena_.make<NestedName>(n, base);
  // "gs" adds a leading "::" to the whole name.
  return global ? arena_.make<PrefixedType>("::", base) : base;
}

}  // namespace demangler
