// The tree that the Itanium C++ ABI reader builds, and how each node prints.
//
// Types print in two halves around the thing they declare, so that
// "pointer to function returning int" comes out as "int (*" ... ")()".
// Every walk over the tree goes through the guarded entry points of Node,
// which count the depth in the Output and give up past its limit: the tree
// is a graph with shared nodes (substitutions) and may be deep or, through
// template parameters resolved late, even cyclic.
#ifndef XOF_DEMANGLE_ITANIUM_NODES_H
#define XOF_DEMANGLE_ITANIUM_NODES_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace demangler {

class Node;

// A run of nodes living in the arena.
struct NodeArray {
  Node *const *items = nullptr;
  size_t size = 0;
  Node *const *begin() const { return items; }
  Node *const *end() const { return items + size; }
};

constexpr unsigned kNoPack = UINT_MAX;

// However deep the nesting allowed, reading or printing one name never takes
// more stack than this (frames are much larger in sanitizer builds).
constexpr uintptr_t kStackBudget = 4 << 20;

// Walk steps allowed for printing one name: parts that print nothing (empty
// packs) shared many times over could otherwise keep it busy for ages
// without ever reaching the output limit.
constexpr unsigned long kStepLimit = 1ul << 24;

// Where the stack is now; it grows down.
inline uintptr_t stack_position() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// Where the text goes, with the state that printing needs: the expansion
// of parameter packs and the bounds that stop hostile input.
struct Output {
  std::string text;
  size_t size_limit = 0;
  unsigned depth = 0;
  unsigned depth_limit = 0;
  unsigned long steps = 0;
  uintptr_t stack_base = stack_position();
  bool failed = false;
  // Element of the pack being expanded, and how many it has (kNoPack while
  // no pack has been met inside the current expansion).
  unsigned pack_index = kNoPack;
  unsigned pack_max = kNoPack;

  void add(std::string_view piece) {
    if (failed) return;
    if (text.size() + piece.size() > size_limit) {
      failed = true;
      return;
    }
    text.append(piece);
  }
  void add(char c) { add(std::string_view(&c, 1)); }
  char last() const { return text.empty() ? '\0' : text.back(); }
  bool enter() {
    if (failed || depth >= depth_limit || ++steps > kStepLimit ||
        stack_base - stack_position() >= kStackBudget) {
      failed = true;
      return false;
    }
    ++depth;
    return true;
  }
  void leave() { --depth; }
};

enum class NodeKind : unsigned char {
  Name,
  Nested,
  Std,
  Local,
  TemplateArgs,
  WithTemplateArgs,
  AbiTagged,
  CtorDtor,
  Special,
  SpecialSubstitution,
  Operator,
  Qualified,
  Pointer,
  Reference,
  PointerToMember,
  Array,
  Function,
  Encoding,
  ParameterPack,
  ArgumentPack,
  PackExpansion,
  ForwardRef,
  Other,
};

class Node {
 public:
  explicit Node(NodeKind kind) : kind_(kind) {}
  NodeKind kind() const { return kind_; }

  void print_left(Output &out) const {
    if (!out.enter()) return;
    left(out);
    out.leave();
  }
  void print_right(Output &out) const {
    if (!out.enter()) return;
    right(out);
    out.leave();
  }
  void print(Output &out) const {
    print_left(out);
    print_right(out);
  }
  // Whether the type prints a part after the declared name, and whether
  // that part is an array bound or a parameter list.
  bool has_rhs(Output &out) const { return ask(out, &Node::rhs); }
  bool has_array(Output &out) const { return ask(out, &Node::array); }
  bool has_function(Output &out) const { return ask(out, &Node::function); }
  // What a packed or forwarded node stands for at this point of printing.
  const Node *resolved(Output &out) const {
    if (!out.enter()) return this;
    const Node *n = resolve(out);
    out.leave();
    return n;
  }
  // The last plain identifier of a name: the name its constructors take.
  virtual std::string_view base_name() const { return {}; }
  // The last component of a qualified name, for a constructor of a class
  // without a plain name ('unnamed', 'lambda').
  virtual const Node *last_component() const { return this; }

 protected:
  virtual void left(Output &out) const = 0;
  virtual void right(Output &) const {}
  virtual bool rhs(Output &) const { return false; }
  virtual bool array(Output &) const { return false; }
  virtual bool function(Output &) const { return false; }
  virtual const Node *resolve(Output &) const { return this; }

 private:
  bool ask(Output &out, bool (Node::*what)(Output &) const) const {
    if (!out.enter()) return false;
    bool answer = (this->*what)(out);
    out.leave();
    return answer;
  }
  NodeKind kind_;
};

// Prints the items separated by ", ", leaving out the separator of an item
// that printed nothing (an empty pack expansion).
void print_list(Output &out, NodeArray items);

class NameNode : public Node {
 public:
  explicit NameNode(std::string_view name) : Node(NodeKind::Name), name_(name) {}
  std::string_view base_name() const override { return name_; }
  std::string_view name() const { return name_; }

 protected:
  void left(Output &out) const override { out.add(name_); }

 private:
  std::string_view name_;
};

class NestedName : public Node {
 public:
  NestedName(Node *scope, Node *name) : Node(NodeKind::Nested), scope_(scope), name_(name) {}
  std::string_view base_name() const override { return name_->base_name(); }
  const Node *last_component() const override { return name_->last_component(); }
  Node *scope() const { return scope_; }
  Node *name() const { return name_; }

 protected:
  void left(Output &out) const override {
    scope_->print(out);
    out.add("::");
    name_->print(out);
  }

 private:
  Node *scope_, *name_;
};

class StdName : public Node {
 public:
  explicit StdName(Node *child) : Node(NodeKind::Std), child_(child) {}
  std::string_view base_name() const override { return child_->base_name(); }
  const Node *last_component() const override { return child_->last_component(); }

 protected:
  void left(Output &out) const override {
    out.add("std::");
    child_->print(out);
  }

 private:
  Node *child_;
};

class LocalName : public Node {
 public:
  LocalName(Node *encoding, Node *entity) : Node(NodeKind::Local), encoding_(encoding), entity_(entity) {}
  std::string_view base_name() const override { return entity_->base_name(); }
  const Node *last_component() const override { return entity_->last_component(); }

 protected:
  void left(Output &out) const override {
    encoding_->print(out);
    out.add("::");
    entity_->print(out);
  }

 private:
  Node *encoding_, *entity_;
};

class TemplateArgs : public Node {
 public:
  explicit TemplateArgs(NodeArray args) : Node(NodeKind::TemplateArgs), args_(args) {}
  NodeArray args() const { return args_; }

 protected:
  void left(Output &out) const override {
    out.add('<');
    print_list(out, args_);
    if (out.last() == '>') out.add(' ');
    out.add('>');
  }

 private:
  NodeArray args_;
};

class WithTemplateArgs : public Node {
 public:
  WithTemplateArgs(Node *name, Node *args) : Node(NodeKind::WithTemplateArgs), name_(name), args_(args) {}
  std::string_view base_name() const override { return name_->base_name(); }
  const Node *last_component() const override { return name_->last_component(); }

 protected:
  void left(Output &out) const override {
    name_->print(out);
    args_->print(out);
  }

 private:
  Node *name_, *args_;
};

class AbiTagged : public Node {
 public:
  AbiTagged(Node *base, std::string_view tag) : Node(NodeKind::AbiTagged), base_(base), tag_(tag) {}
  std::string_view base_name() const override { return base_->base_name(); }
  const Node *last_component() const override { return base_->last_component(); }

 protected:
  void left(Output &out) const override {
    base_->print(out);
    out.add("[abi:");
    out.add(tag_);
    out.add(']');
  }

 private:
  Node *base_;
  std::string_view tag_;
};

class CtorDtorName : public Node {
 public:
  CtorDtorName(Node *owner, bool is_dtor) : Node(NodeKind::CtorDtor), owner_(owner), is_dtor_(is_dtor) {}

 protected:
  void left(Output &out) const override {
    if (is_dtor_) out.add('~');
    std::string_view base = owner_->base_name();
    if (base.empty())
      owner_->last_component()->print(out);
    else
      out.add(base);
  }

 private:
  Node *owner_;
  bool is_dtor_;
};

// "vtable for X" and the other names the compiler makes up.
class SpecialName : public Node {
 public:
  SpecialName(std::string_view prefix, Node *child) : Node(NodeKind::Special), prefix_(prefix), child_(child) {}

 protected:
  void left(Output &out) const override {
    out.add(prefix_);
    child_->print(out);
  }

 private:
  std::string_view prefix_;
  Node *child_;
};

class CtorVtableName : public Node {
 public:
  CtorVtableName(Node *complete, Node *base) : Node(NodeKind::Other), complete_(complete), base_(base) {}

 protected:
  void left(Output &out) const override {
    out.add("construction vtable for ");
    base_->print(out);
    out.add("-in-");
    complete_->print(out);
  }

 private:
  Node *complete_, *base_;
};

enum class StdAbbreviation : unsigned char { allocator, basic_string, string, istream, ostream, iostream };

// Sa, Sb, Ss, Si, So, Sd. Before a constructor or destructor the last four
// stand for their full template names.
class SpecialSubstitution : public Node {
 public:
  SpecialSubstitution(StdAbbreviation which, bool expanded)
      : Node(NodeKind::SpecialSubstitution), which_(which), expanded_(expanded) {}
  StdAbbreviation which() const { return which_; }
  std::string_view base_name() const override;

 protected:
  void left(Output &out) const override;

 private:
  StdAbbreviation which_;
  bool expanded_;
};

class OperatorName : public Node {
 public:
  explicit OperatorName(std::string_view symbol) : Node(NodeKind::Operator), symbol_(symbol) {}

 protected:
  void left(Output &out) const override {
    out.add("operator");
    out.add(symbol_);
  }

 private:
  std::string_view symbol_;
};

class ConversionOperatorName : public Node {
 public:
  explicit ConversionOperatorName(Node *type) : Node(NodeKind::Other), type_(type) {}

 protected:
  void left(Output &out) const override {
    out.add("operator ");
    type_->print(out);
  }

 private:
  Node *type_;
};

class LiteralOperatorName : public Node {
 public:
  explicit LiteralOperatorName(Node *suffix) : Node(NodeKind::Other), suffix_(suffix) {}

 protected:
  void left(Output &out) const override {
    out.add("operator\"\" ");
    suffix_->print(out);
  }

 private:
  Node *suffix_;
};

// 'unnamed', 'unnamedN' and 'lambda'(params), 'lambdaN'(params).
class UnnamedTypeName : public Node {
 public:
  UnnamedTypeName(std::string_view count) : Node(NodeKind::Other), count_(count) {}

 protected:
  void left(Output &out) const override {
    out.add("'unnamed");
    out.add(count_);
    out.add('\'');
  }

 private:
  std::string_view count_;
};

class ClosureTypeName : public Node {
 public:
  ClosureTypeName(NodeArray params, std::string_view count)
      : Node(NodeKind::Other), params_(params), count_(count) {}

 protected:
  void left(Output &out) const override {
    out.add("'lambda");
    out.add(count_);
    out.add("'(");
    print_list(out, params_);
    out.add(')');
  }

 private:
  NodeArray params_;
  std::string_view count_;
};

class StructuredBinding : public Node {
 public:
  explicit StructuredBinding(NodeArray names) : Node(NodeKind::Other), names_(names) {}

 protected:
  void left(Output &out) const override {
    out.add('[');
    print_list(out, names_);
    out.add(']');
  }

 private:
  NodeArray names_;
};

// A name followed by a parenthesised note: "f() (.constprop.0)".
class SuffixedName : public Node {
 public:
  SuffixedName(Node *name, std::string_view suffix) : Node(NodeKind::Other), name_(name), suffix_(suffix) {}

 protected:
  void left(Output &out) const override {
    name_->print(out);
    out.add(" (");
    out.add(suffix_);
    out.add(')');
  }

 private:
  Node *name_;
  std::string_view suffix_;
};

// ---- Types ----

enum CvQualifiers : unsigned { kConst = 1, kVolatile = 2, kRestrict = 4 };
enum class RefQualifier : unsigned char { none, lvalue, rvalue };

void print_cv(Output &out, unsigned cv);
void print_ref(Output &out, RefQualifier ref);

class QualifiedType : public Node {
 public:
  QualifiedType(Node *child, unsigned cv) : Node(NodeKind::Qualified), child_(child), cv_(cv) {}

 protected:
  void left(Output &out) const override {
    child_->print_left(out);
    print_cv(out, cv_);
  }
  void right(Output &out) const override { child_->print_right(out); }
  bool rhs(Output &out) const override { return child_->has_rhs(out); }
  bool array(Output &out) const override { return child_->has_array(out); }
  bool function(Output &out) const override { return child_->has_function(out); }

 private:
  Node *child_;
  unsigned cv_;
};

class VendorQualifiedType : public Node {
 public:
  VendorQualifiedType(Node *child, std::string_view qualifier, Node *args)
      : Node(NodeKind::Other), child_(child), qualifier_(qualifier), args_(args) {}

 protected:
  void left(Output &out) const override {
    child_->print(out);
    out.add(' ');
    out.add(qualifier_);
    if (args_) args_->print(out);
  }

 private:
  Node *child_;
  std::string_view qualifier_;
  Node *args_;
};

// Text after a type: " complex", " imaginary".
class PostfixQualifiedType : public Node {
 public:
  PostfixQualifiedType(Node *child, std::string_view postfix)
      : Node(NodeKind::Other), child_(child), postfix_(postfix) {}

 protected:
  void left(Output &out) const override {
    child_->print(out);
    out.add(postfix_);
  }

 private:
  Node *child_;
  std::string_view postfix_;
};

// Text before a type: "struct X", "unsigned _BitInt(8)".
class PrefixedType : public Node {
 public:
  PrefixedType(std::string_view prefix, Node *child, std::string_view suffix = {})
      : Node(NodeKind::Other), prefix_(prefix), child_(child), suffix_(suffix) {}

 protected:
  void left(Output &out) const override {
    out.add(prefix_);
    child_->print(out);
    out.add(suffix_);
  }

 private:
  std::string_view prefix_;
  Node *child_;
  std::string_view suffix_;
};

class PointerType : public Node {
 public:
  explicit PointerType(Node *pointee) : Node(NodeKind::Pointer), pointee_(pointee) {}

 protected:
  void left(Output &out) const override;
  void right(Output &out) const override;
  bool rhs(Output &out) const override { return pointee_->has_rhs(out); }

 private:
  Node *pointee_;
};

class ReferenceType : public Node {
 public:
  ReferenceType(Node *pointee, bool rvalue) : Node(NodeKind::Reference), pointee_(pointee), rvalue_(rvalue) {}
  Node *pointee() const { return pointee_; }
  bool rvalue() const { return rvalue_; }

 protected:
  void left(Output &out) const override;
  void right(Output &out) const override;
  bool rhs(Output &out) const override { return pointee_->has_rhs(out); }

 private:
  // The referenced type after collapsing references to references, and
  // whether the result is an rvalue reference.
  const Node *collapse(Output &out, bool *rvalue) const;
  Node *pointee_;
  bool rvalue_;
};

class PointerToMemberType : public Node {
 public:
  PointerToMemberType(Node *owner, Node *member) : Node(NodeKind::PointerToMember), owner_(owner), member_(member) {}

 protected:
  void left(Output &out) const override;
  void right(Output &out) const override;
  bool rhs(Output &out) const override { return member_->has_rhs(out); }

 private:
  Node *owner_, *member_;
};

class ArrayType : public Node {
 public:
  ArrayType(Node *element, Node *bound) : Node(NodeKind::Array), element_(element), bound_(bound) {}

 protected:
  void left(Output &out) const override { element_->print_left(out); }
  void right(Output &out) const override;
  bool rhs(Output &) const override { return true; }
  bool array(Output &) const override { return true; }

 private:
  Node *element_;
  Node *bound_;  // null for an unknown bound
};

enum class ExceptionSpecKind : unsigned char { none, noexcept_plain, noexcept_expr, throws };

struct ExceptionSpec {
  ExceptionSpecKind kind = ExceptionSpecKind::none;
  Node *expr = nullptr;
  NodeArray types;
};

void print_exception_spec(Output &out, const ExceptionSpec &spec);

class FunctionType : public Node {
 public:
  FunctionType(Node *ret, NodeArray params, unsigned cv, RefQualifier ref, ExceptionSpec spec)
      : Node(NodeKind::Function), ret_(ret), params_(params), cv_(cv), ref_(ref), spec_(spec) {}
  void add_cv(unsigned cv) { cv_ |= cv; }

 protected:
  void left(Output &out) const override {
    ret_->print_left(out);
    out.add(' ');
  }
  void right(Output &out) const override;
  bool rhs(Output &) const override { return true; }
  bool function(Output &) const override { return true; }

 private:
  Node *ret_;
  NodeArray params_;
  unsigned cv_;
  RefQualifier ref_;
  ExceptionSpec spec_;
};

// A function symbol: return type (for templates), name, parameters and the
// qualifiers of a member function.
class FunctionEncoding : public Node {
 public:
  FunctionEncoding(Node *ret, Node *name, NodeArray params, Node *attrs, unsigned cv, RefQualifier ref)
      : Node(NodeKind::Encoding), ret_(ret), name_(name), params_(params), attrs_(attrs), cv_(cv), ref_(ref) {}
  Node *name() const { return name_; }
  void drop_return_type() { ret_ = nullptr; }
  std::string_view base_name() const override { return name_->base_name(); }

 protected:
  void left(Output &out) const override;
  void right(Output &out) const override;
  bool rhs(Output &) const override { return true; }
  bool function(Output &) const override { return true; }

 private:
  Node *ret_;
  Node *name_;
  NodeArray params_;
  Node *attrs_;
  unsigned cv_;
  RefQualifier ref_;
};

class VectorType : public Node {
 public:
  VectorType(Node *element, Node *dimension) : Node(NodeKind::Other), element_(element), dimension_(dimension) {}

 protected:
  void left(Output &out) const override {
    if (element_)
      element_->print(out);
    else
      out.add("pixel");
    out.add(" vector[");
    if (dimension_) dimension_->print(out);
    out.add(']');
  }

 private:
  Node *element_;  // null for a pixel vector
  Node *dimension_;
};

// The values bound to a template parameter pack, seen from a type that uses
// the parameter: inside a pack expansion it stands for one element at a time.
class ParameterPack : public Node {
 public:
  explicit ParameterPack(NodeArray elements) : Node(NodeKind::ParameterPack), elements_(elements) {}

 protected:
  void left(Output &out) const override;
  void right(Output &out) const override;
  bool rhs(Output &out) const override;
  bool array(Output &out) const override;
  bool function(Output &out) const override;
  const Node *resolve(Output &out) const override;

 private:
  const Node *current(Output &out) const;
  NodeArray elements_;
};

// A pack as a template argument: "J...E", printed as a list.
class ArgumentPack : public Node {
 public:
  explicit ArgumentPack(NodeArray elements) : Node(NodeKind::ArgumentPack), elements_(elements) {}
  NodeArray elements() const { return elements_; }

 protected:
  void left(Output &out) const override { print_list(out, elements_); }

 private:
  NodeArray elements_;
};

// "Dp T" and "sp E": the child printed once per element of the pack it uses.
class PackExpansion : public Node {
 public:
  explicit PackExpansion(Node *child) : Node(NodeKind::PackExpansion), child_(child) {}

 protected:
  void left(Output &out) const override;

 private:
  Node *child_;
};

// A template parameter used before the arguments it names have been read
// (in a conversion operator's type).
class ForwardTemplateRef : public Node {
 public:
  explicit ForwardTemplateRef(size_t index) : Node(NodeKind::ForwardRef), index_(index) {}
  size_t index() const { return index_; }
  void bind(Node *target) { target_ = target; }
  bool bound() const { return target_ != nullptr; }

 protected:
  void left(Output &out) const override;
  void right(Output &out) const override;
  bool rhs(Output &out) const override;
  bool array(Output &out) const override;
  bool function(Output &out) const override;
  const Node *resolve(Output &out) const override;

 private:
  // Set while the target is being walked, so a cycle fails instead of
  // looping.
  struct Busy;
  size_t index_;
  Node *target_ = nullptr;
  mutable bool busy_ = false;
};

class EnableIfAttr : public Node {
 public:
  explicit EnableIfAttr(NodeArray conditions) : Node(NodeKind::Other), conditions_(conditions) {}

 protected:
  void left(Output &out) const override {
    out.add(" [enable_if:");
    print_list(out, conditions_);
    out.add(']');
  }

 private:
  NodeArray conditions_;
};

// ---- Expressions ----

class BinaryExpr : public Node {
 public:
  BinaryExpr(Node *lhs, std::string_view op, Node *rhs) : Node(NodeKind::Other), lhs_(lhs), op_(op), rhs_(rhs) {}

 protected:
  void left(Output &out) const override;

 private:
  Node *lhs_;
  std::string_view op_;
  Node *rhs_;
};

class PrefixExpr : public Node {
 public:
  PrefixExpr(std::string_view op, Node *child) : Node(NodeKind::Other), op_(op), child_(child) {}

 protected:
  void left(Output &out) const override {
    out.add(op_);
    out.add('(');
    child_->print(out);
    out.add(')');
  }

 private:
  std::string_view op_;
  Node *child_;
};

class PostfixExpr : public Node {
 public:
  PostfixExpr(Node *child, std::string_view op) : Node(NodeKind::Other), child_(child), op_(op) {}

 protected:
  void left(Output &out) const override {
    out.add('(');
    child_->print(out);
    out.add(')');
    out.add(op_);
  }

 private:
  Node *child_;
  std::string_view op_;
};

class SubscriptExpr : public Node {
 public:
  SubscriptExpr(Node *base, Node *index) : Node(NodeKind::Other), base_(base), index_(index) {}

 protected:
  void left(Output &out) const override {
    out.add('(');
    base_->print(out);
    out.add(")[");
    index_->print(out);
    out.add(']');
  }

 private:
  Node *base_, *index_;
};

class MemberExpr : public Node {
 public:
  MemberExpr(Node *object, std::string_view op, Node *member)
      : Node(NodeKind::Other), object_(object), op_(op), member_(member) {}

 protected:
  void left(Output &out) const override {
    object_->print(out);
    out.add(op_);
    member_->print(out);
  }

 private:
  Node *object_;
  std::string_view op_;
  Node *member_;
};

class ConditionalExpr : public Node {
 public:
  ConditionalExpr(Node *cond, Node *then, Node *otherwise)
      : Node(NodeKind::Other), cond_(cond), then_(then), else_(otherwise) {}

 protected:
  void left(Output &out) const override {
    out.add('(');
    cond_->print(out);
    out.add(") ? (");
    then_->print(out);
    out.add(") : (");
    else_->print(out);
    out.add(')');
  }

 private:
  Node *cond_, *then_, *else_;
};

class CallExpr : public Node {
 public:
  CallExpr(Node *callee, NodeArray args) : Node(NodeKind::Other), callee_(callee), args_(args) {}

 protected:
  void left(Output &out) const override {
    callee_->print(out);
    out.add('(');
    print_list(out, args_);
    out.add(')');
  }

 private:
  Node *callee_;
  NodeArray args_;
};

// static_cast<T>(e) and its kin.
class NamedCastExpr : public Node {
 public:
  NamedCastExpr(std::string_view cast, Node *type, Node *expr)
      : Node(NodeKind::Other), cast_(cast), type_(type), expr_(expr) {}

 protected:
  void left(Output &out) const override {
    out.add(cast_);
    out.add('<');
    type_->print(out);
    out.add(">(");
    expr_->print(out);
    out.add(')');
  }

 private:
  std::string_view cast_;
  Node *type_, *expr_;
};

class ConversionExpr : public Node {
 public:
  ConversionExpr(Node *type, NodeArray exprs) : Node(NodeKind::Other), type_(type), exprs_(exprs) {}

 protected:
  void left(Output &out) const override {
    out.add('(');
    type_->print(out);
    out.add(")(");
    print_list(out, exprs_);
    out.add(')');
  }

 private:
  Node *type_;
  NodeArray exprs_;
};

class InitListExpr : public Node {
 public:
  InitListExpr(Node *type, NodeArray inits) : Node(NodeKind::Other), type_(type), inits_(inits) {}

 protected:
  void left(Output &out) const override {
    if (type_) type_->print(out);
    out.add('{');
    print_list(out, inits_);
    out.add('}');
  }

 private:
  Node *type_;
  NodeArray inits_;
};

// A designated initializer: ".x = e", "[i] = e", "[a ... b] = e".
class DesignatedInit : public Node {
 public:
  DesignatedInit(Node *first, Node *last, bool field, Node *init)
      : Node(NodeKind::Other), first_(first), last_(last), field_(field), init_(init) {}

 protected:
  void left(Output &out) const override;

 private:
  Node *first_, *last_;
  bool field_;
  Node *init_;
};

class NewExpr : public Node {
 public:
  NewExpr(NodeArray placement, Node *type, NodeArray inits, bool has_init, bool global, bool array)
      : Node(NodeKind::Other),
        placement_(placement),
        type_(type),
        inits_(inits),
        has_init_(has_init),
        global_(global),
        array_(array) {}

 protected:
  void left(Output &out) const override;

 private:
  NodeArray placement_;
  Node *type_;
  NodeArray inits_;
  bool has_init_, global_, array_;
};

class DeleteExpr : public Node {
 public:
  DeleteExpr(Node *operand, bool global, bool array)
      : Node(NodeKind::Other), operand_(operand), global_(global), array_(array) {}

 protected:
  void left(Output &out) const override {
    if (global_) out.add("::");
    out.add("delete");
    if (array_) out.add("[]");
    out.add(' ');
    operand_->print(out);
  }

 private:
  Node *operand_;
  bool global_, array_;
};

// prefix child suffix: "sizeof (" e ")", "decltype(" e ")", "throw " e.
class EnclosingExpr : public Node {
 public:
  EnclosingExpr(std::string_view prefix, Node *child, std::string_view suffix)
      : Node(NodeKind::Other), prefix_(prefix), child_(child), suffix_(suffix) {}

 protected:
  void left(Output &out) const override {
    out.add(prefix_);
    child_->print(out);
    out.add(suffix_);
  }

 private:
  std::string_view prefix_;
  Node *child_;
  std::string_view suffix_;
};

// sizeof...(T): the elements of the pack, listed.
class SizeofPackExpr : public Node {
 public:
  explicit SizeofPackExpr(Node *pack) : Node(NodeKind::Other), pack_(pack) {}

 protected:
  void left(Output &out) const override;

 private:
  Node *pack_;
};

class SizeofPackArgsExpr : public Node {
 public:
  explicit SizeofPackArgsExpr(NodeArray args) : Node(NodeKind::Other), args_(args) {}

 protected:
  void left(Output &out) const override {
    out.add("sizeof... (");
    print_list(out, args_);
    out.add(')');
  }

 private:
  NodeArray args_;
};

class FoldExpr : public Node {
 public:
  FoldExpr(bool left_fold, std::string_view op, Node *pack, Node *init)
      : Node(NodeKind::Other), left_fold_(left_fold), op_(op), pack_(pack), init_(init) {}

 protected:
  void left(Output &out) const override;

 private:
  bool left_fold_;
  std::string_view op_;
  Node *pack_, *init_;
};

class PackExpansionExpr : public Node {
 public:
  explicit PackExpansionExpr(Node *child) : Node(NodeKind::Other), child_(child) {}

 protected:
  void left(Output &out) const override {
    child_->print(out);
    out.add("...");
  }

 private:
  Node *child_;
};

// A literal printed as (type)value, value with a suffix, or a bare value.
class IntegerLiteral : public Node {
 public:
  IntegerLiteral(std::string_view cast, std::string_view value, std::string_view suffix, bool negative)
      : Node(NodeKind::Other), cast_(cast), value_(value), suffix_(suffix), negative_(negative) {}

 protected:
  void left(Output &out) const override {
    if (!cast_.empty()) {
      out.add('(');
      out.add(cast_);
      out.add(')');
    }
    if (negative_) out.add('-');
    out.add(value_);
    out.add(suffix_);
  }

 private:
  std::string_view cast_, value_, suffix_;
  bool negative_;
};

class TypedLiteral : public Node {
 public:
  TypedLiteral(Node *type, std::string_view value, bool negative)
      : Node(NodeKind::Other), type_(type), value_(value), negative_(negative) {}

 protected:
  void left(Output &out) const override {
    out.add('(');
    type_->print(out);
    out.add(')');
    if (negative_) out.add('-');
    out.add(value_);
  }

 private:
  Node *type_;
  std::string_view value_;
  bool negative_;
};

// A floating literal from its hexadecimal image, printed with %a.
class FloatLiteral : public Node {
 public:
  FloatLiteral(std::string_view hex, char type) : Node(NodeKind::Other), hex_(hex), type_(type) {}

 protected:
  void left(Output &out) const override;

 private:
  std::string_view hex_;
  char type_;  // 'f', 'd' or 'e'
};

class StringLiteral : public Node {
 public:
  explicit StringLiteral(Node *type) : Node(NodeKind::Other), type_(type) {}

 protected:
  void left(Output &out) const override {
    out.add("\"<");
    type_->print(out);
    out.add(">\"");
  }

 private:
  Node *type_;
};

}  // namespace demangler

#endif
