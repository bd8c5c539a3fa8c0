// How the nodes whose printing takes more than a few lines print.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "itanium_nodes.h"

namespace demangler {

// Prints the items separated by ", ", stopping as soon as the output has failed. An item that
// prints nothing, such as an empty pack expansion, also has its separator removed, so A, an empty
// pack, B gives "A, B" rather than "A, , B".
void print_list(Output &out, NodeArray items) {
  bool first = true;
  for (const Node *item : items) {
    size_t before_separator = out.text.size();
    if (!first) out.add(", ");
    size_t before_item = out.text.size();
    item->print(out);
    if (out.failed) return;
    // Cutting back to before_separator removes the ", " together with the empty item. When the
    // very first item is empty, first stays true, so the next item gets no leading comma.
    if (out.text.size() == before_item)
      out.text.resize(before_separator);  // an empty pack expansion
    else
      first = false;
  }
}

// Each bit prints on its own with a leading space, always in the order const, volatile, restrict,
// so kConst|kVolatile gives " const volatile".
void print_cv(Output &out, unsigned cv) {
  if (cv & kConst) out.add(" const");
  if (cv & kVolatile) out.add(" volatile");
  if (cv & kRestrict) out.add(" restrict");
}

void print_ref(Output &out, RefQualifier ref) {
  if (ref == RefQualifier::lvalue) out.add(" &");
  if (ref == RefQualifier::rvalue) out.add(" &&");
}

// Only noexcept_expr reads spec.expr and only throws reads spec.types; none adds nothing after the
// parameter list.
void print_exception_spec(Output &out, const ExceptionSpec &spec) {
  switch (spec.kind) {
    case ExceptionSpecKind::none:
      break;
    case ExceptionSpecKind::noexcept_plain:
      out.add(" noexcept");
      break;
    case ExceptionSpecKind::noexcept_expr:
      out.add(" noexcept(");
      spec.expr->print(out);
      out.add(')');
      break;
    case ExceptionSpecKind::throws:
      out.add(" throw(");
      print_list(out, spec.types);
      out.add(')');
      break;
  }
}

namespace {

// short_form and expanded are the two full spellings chosen by the expanded flag; base and
// expanded_base are the matching unqualified names that base_name returns.
struct Abbreviation {
  std::string_view short_form, expanded, base, expanded_base;
};

// Rows are indexed by the cast value of SpecialSubstitution's which_, so their order must match
// that enumeration's order.
constexpr Abbreviation kAbbreviations[] = {
    {"std::allocator", "std::allocator", "allocator", "allocator"},
    {"std::basic_string", "std::basic_string", "basic_string", "basic_string"},
    {"std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "string",
     "basic_string"},
    {"std::istream", "std::basic_istream<char, std::char_traits<char> >", "istream", "basic_istream"},
    {"std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "ostream", "basic_ostream"},
    {"std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "iostream", "basic_iostream"},
};

}  // namespace

// For example, the std::string row gives "string" unexpanded and "basic_string" expanded.
std::string_view SpecialSubstitution::base_name() const {
  const Abbreviation &a = kAbbreviations[static_cast<int>(which_)];
  return expanded_ ? a.expanded_base : a.base;
}

void SpecialSubstitution::left(Output &out) const {
  const Abbreviation &a = kAbbreviations[static_cast<int>(which_)];
  out.add(expanded_ ? a.expanded : a.short_form);
}

// A pointer or reference to an array or function needs parentheses:
// "int (*) [3]", "void (&)()".
static void open_declarator(Output &out, const Node *target, std::string_view symbol) {
  // An array target gets a space and "(", and a function target gets "(" alone. close_declarator
  // repeats the same has_array/has_function test, so the parentheses always balance.
  target->print_left(out);
  bool array = target->has_array(out);
  if (array) out.add(' ');
  if (array || target->has_function(out)) out.add('(');
  out.add(symbol);
}

static void close_declarator(Output &out, const Node *target) {
  // The closing parenthesis must come before the target's right part (bounds or parameters),
  // giving "int (*) [3]" rather than "int (* [3])".
  if (target->has_array(out) || target->has_function(out)) out.add(')');
  target->print_right(out);
}

void PointerType::left(Output &out) const { open_declarator(out, pointee_, "*"); }
void PointerType::right(Output &out) const { close_declarator(out, pointee_); }

// Folds every directly nested reference, following each one through resolved(), and returns the
// first non-reference target. The result is an rvalue reference only when every level is one: &&
// around & around int prints "int&". More than out.depth_limit levels marks the output failed and
// stops at the reference reached.
const Node *ReferenceType::collapse(Output &out, bool *rvalue) const {
  // T& & is T&, T&& & is T&, T& && is T&, T&& && is T&&.
  *rvalue = rvalue_;
  const Node *target = pointee_->resolved(out);
  for (unsigned steps = 0; target->kind() == NodeKind::Reference; ++steps) {
    if (steps > out.depth_limit) {
      out.failed = true;
      break;
    }
    auto *inner = static_cast<const ReferenceType *>(target);
    *rvalue = *rvalue && inner->rvalue();
    target = inner->pointee()->resolved(out);
  }
  return target;
}

// left and right each collapse again on their own, so both halves of the declarator see the same
// target and symbol.
void ReferenceType::left(Output &out) const {
  bool rvalue;
  const Node *target = collapse(out, &rvalue);
  open_declarator(out, target, rvalue ? "&&" : "&");
}

void ReferenceType::right(Output &out) const {
  bool rvalue;
  close_declarator(out, collapse(out, &rvalue));
}

// A data member prints "int Foo::*". A function or array member is parenthesised, and right closes
// the parenthesis before the member's right part, giving "void (Foo::*)(int)".
void PointerToMemberType::left(Output &out) const {
  member_->print_left(out);
  if (member_->has_array(out) || member_->has_function(out))
    out.add('(');
  else
    out.add(' ');
  owner_->print(out);
  out.add("::*");
}

void PointerToMemberType::right(Output &out) const { close_declarator(out, member_); }

void ArrayType::right(Output &out) const {
  // There is no space between consecutive bounds, so a two-dimensional array prints "int [2][3]".
  // Printing element_'s right part after this bound puts inner dimensions last. A null bound_
  // prints "[]".
  if (out.last() != ']') out.add(' ');
  out.add('[');
  if (bound_) bound_->print(out);
  out.add(']');
  element_->print_right(out);
}

void FunctionType::right(Output &out) const {
  out.add('(');
  print_list(out, params_);
  out.add(')');
  // The return type's right part follows the parameters, so a function returning a pointer to
  // function keeps its own parameter list outermost.
  ret_->print_right(out);
  print_cv(out, cv_);
  print_ref(out, ref_);
  print_exception_spec(out, spec_);
}

// ret_ may be null, and then no return type is printed. The space is added only for a return type
// without a right part ("int f"); otherwise that right part is printed by right() after the
// parameter list.
void FunctionEncoding::left(Output &out) const {
  if (ret_) {
    ret_->print_left(out);
    if (!ret_->has_rhs(out)) out.add(' ');
  }
  name_->print(out);
}

void FunctionEncoding::right(Output &out) const {
  out.add('(');
  print_list(out, params_);
  out.add(')');
  if (ret_) ret_->print_right(out);
  print_cv(out, cv_);
  print_ref(out, ref_);
  if (attrs_) attrs_->print(out);
}

// When pack_max is kNoPack, the first pack met sets pack_max to its element count and resets the
// index to 0; later packs reuse the same index. A pack shorter than pack_index gives null, so it
// prints nothing at that position.
const Node *ParameterPack::current(Output &out) const {
  if (out.pack_max == kNoPack) {  // the first pack met inside an expansion sets its length
    out.pack_index = 0;
    out.pack_max = static_cast<unsigned>(elements_.size);
  }
  return out.pack_index < elements_.size ? elements_.items[out.pack_index] : nullptr;
}

// Each of these forwards to the current element. Without one they print nothing and answer false,
// and resolve returns the pack itself.
void ParameterPack::left(Output &out) const {
  if (const Node *n = current(out)) n->print_left(out);
}
void ParameterPack::right(Output &out) const {
  if (const Node *n = current(out)) n->print_right(out);
}
bool ParameterPack::rhs(Output &out) const {
  const Node *n = current(out);
  return n && n->has_rhs(out);
}
bool ParameterPack::array(Output &out) const {
  const Node *n = current(out);
  return n && n->has_array(out);
}
bool ParameterPack::function(Output &out) const {
  const Node *n = current(out);
  return n && n->has_function(out);
}
const Node *ParameterPack::resolve(Output &out) const {
  const Node *n = current(out);
  return n ? n->resolved(out) : this;
}

// The first print of child_ at index 0 also reveals the pack length through pack_max. kNoPack
// means no pack was inside, so "..." is kept. Zero means an empty pack, so the text is cut back
// and print_list can drop the separator. Otherwise the child prints again for each further index:
// pack {int, char} under "T*" gives "int*, char*". The outer index and max are restored so an
// enclosing expansion continues correctly.
void PackExpansion::left(Output &out) const {
  unsigned saved_index = out.pack_index, saved_max = out.pack_max;
  out.pack_index = 0;
  out.pack_max = kNoPack;
  size_t start = out.text.size();
  child_->print(out);
  if (out.pack_max == kNoPack) {
    out.add("...");  // nothing to expand: keep it as written
  } else if (out.pack_max == 0) {
    out.text.resize(start);
  } else {
    for (unsigned i = 1; i < out.pack_max && !out.failed; ++i) {
      out.add(", ");
      out.pack_index = i;
      child_->print(out);
    }
  }
  out.pack_index = saved_index;
  out.pack_max = saved_max;
}

// While a target is followed, Busy marks the reference as in use. A null target, or a reference
// reached again through its own target, marks the output failed instead of recursing forever. Only
// a Busy that set the flag clears it.
struct ForwardTemplateRef::Busy {
  explicit Busy(const ForwardTemplateRef &ref, Output &out) : ref(ref) {
    ok = ref.target_ && !ref.busy_;
    if (ok)
      ref.busy_ = true;
    else
      out.failed = true;
  }
  ~Busy() {
    if (ok) ref.busy_ = false;
  }
  const ForwardTemplateRef &ref;
  bool ok;
};

void ForwardTemplateRef::left(Output &out) const {
  Busy busy(*this, out);
  if (busy.ok) target_->print_left(out);
}
void ForwardTemplateRef::right(Output &out) const {
  Busy busy(*this, out);
  if (busy.ok) target_->print_right(out);
}
bool ForwardTemplateRef::rhs(Output &out) const {
  Busy busy(*this, out);
  return busy.ok && target_->has_rhs(out);
}
bool ForwardTemplateRef::array(Output &out) const {
  Busy busy(*this, out);
  return busy.ok && target_->has_array(out);
}
bool ForwardTemplateRef::function(Output &out) const {
  Busy busy(*this, out);
  return busy.ok && target_->has_function(out);
}
const Node *ForwardTemplateRef::resolve(Output &out) const {
  Busy busy(*this, out);
  return busy.ok ? target_->resolved(out) : this;
}

// Both operands are always parenthesised; ">" gets an extra outer pair: "((a) > (b))".
void BinaryExpr::left(Output &out) const {
  // A ">" would end an enclosing template argument list.
  bool greater = op_ == ">";
  if (greater) out.add('(');
  out.add('(');
  lhs_->print(out);
  out.add(") ");
  out.add(op_);
  out.add(" (");
  rhs_->print(out);
  out.add(')');
  if (greater) out.add(')');
}

// A field designator prints ".name = init". Otherwise it prints "[i] = init", or the range form
// "[lo ... hi] = init" when last_ is set.
void DesignatedInit::left(Output &out) const {
  if (field_) {
    out.add('.');
    first_->print(out);
  } else {
    out.add('[');
    first_->print(out);
    if (last_) {
      out.add(" ... ");
      last_->print(out);
    }
    out.add(']');
  }
  out.add(" = ");
  init_->print(out);
}

// Prints, for example, "::new[] (p) T(1, 2)". has_init_ is tested rather than inits_.size, so an
// empty initializer still prints "T()".
void NewExpr::left(Output &out) const {
  if (global_) out.add("::");
  out.add("new");
  if (array_) out.add("[]");
  if (placement_.size) {
    out.add(" (");
    print_list(out, placement_);
    out.add(')');
  }
  out.add(' ');
  type_->print(out);
  if (has_init_) {
    out.add('(');
    print_list(out, inits_);
    out.add(')');
  }
}

// Uses the same index and max protocol as PackExpansion, but lists every element inside the
// parentheses: "sizeof...(int, char)". With no pack, or an empty pack, only the first print
// appears.
void SizeofPackExpr::left(Output &out) const {
  out.add("sizeof...(");
  unsigned saved_index = out.pack_index, saved_max = out.pack_max;
  out.pack_index = 0;
  out.pack_max = kNoPack;
  pack_->print(out);
  for (unsigned i = 1; out.pack_max != kNoPack && i < out.pack_max && !out.failed; ++i) {
    out.add(", ");
    out.pack_index = i;
    pack_->print(out);
  }
  out.pack_index = saved_index;
  out.pack_max = saved_max;
  out.add(')');
}

// The pack goes through a temporary PackExpansion so that it expands to its elements. A left fold
// prints "(init op ... op (pack))" and a right fold prints "((pack) op ... op init)"; init_ is
// optional in both.
void FoldExpr::left(Output &out) const {
  auto print_pack = [&] {
    out.add('(');
    PackExpansion(pack_).print(out);
    out.add(')');
  };
  out.add('(');
  if (left_fold_) {
    if (init_) {  // (init op ... op pack)
      init_->print(out);
      out.add(' ');
      out.add(op_);
      out.add(' ');
    }
    out.add("... ");
    out.add(op_);
    out.add(' ');
    print_pack();
  } else {  // (pack op ... [op init])
    print_pack();
    out.add(' ');
    out.add(op_);
    out.add(" ...");
    if (init_) {
      out.add(' ');
      out.add(op_);
      out.add(' ');
      init_->print(out);
    }
  }
  out.add(')');
}

void FloatLiteral::left(Output &out) const {
  // The image is the value's bytes, most significant first, in hex.
  unsigned char bytes[16] = {};
  // Type 'f' uses 4 bytes, 'd' uses 8, and any other type uses 10. The image must hold exactly
  // twice that many digits, otherwise the output fails.
  size_t width = type_ == 'f' ? 4 : type_ == 'd' ? 8 : 10;
  if (hex_.size() != width * 2) {
    out.failed = true;
    return;
  }
  for (size_t i = 0; i < width; ++i) {
    // Only lowercase hex is decoded. The most significant pair is stored at the highest index, so
    // bytes[0] holds the least significant byte.
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    bytes[width - 1 - i] = static_cast<unsigned char>(digit(hex_[2 * i]) * 16 + digit(hex_[2 * i + 1]));
  }
  char text[64];
  if (type_ == 'f') {
    float v;
    memcpy(&v, bytes, sizeof v);
    // For example, f with "3f800000" prints "0x1p+0f". The float is widened because %a takes a
    // double.
    snprintf(text, sizeof text, "%af", static_cast<double>(v));
  } else if (type_ == 'd') {
    double v;
    memcpy(&v, bytes, sizeof v);
    snprintf(text, sizeof text, "%a", v);
  } else {
    long double v = 0;
    // Only width bytes are copied, so the zero initialisation fixes any remaining bytes of the
    // long double.
    memcpy(&v, bytes, width);
    snprintf(text, sizeof text, "%LaL", v);
  }
  out.add(text);
}

}  // namespace demangler
