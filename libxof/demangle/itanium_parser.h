// Reads an Itanium C++ ABI mangled name into the node tree of
// itanium_nodes.h. The nodes live in the parser's arena and die with it.
#ifndef XOF_DEMANGLE_ITANIUM_PARSER_H
#define XOF_DEMANGLE_ITANIUM_PARSER_H

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "itanium_nodes.h"

namespace demangler {

// Bump allocation for one demangling: nodes are never freed one by one and
// have nothing to destroy.
class Arena {
 public:
  template <class T, class... Args>
  T *make(Args &&...args) {
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  NodeArray copy(Node *const *items, size_t count);

 private:
  void *allocate(size_t size, size_t align);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char *next_ = nullptr;
  size_t left_ = 0;
};

class Parser {
 public:
  Parser(std::string_view input, unsigned depth_limit)
      : in_(input), depth_limit_(depth_limit), stack_base_(stack_position()) {}

  // "_Z" encoding [clone suffix], the whole input; null when malformed.
  Node *parse_mangled_name();
  // A bare type encoding such as "PKc", the whole input.
  Node *parse_whole_type();

 private:
  struct NameInfo {
    bool ends_with_template_args = false;
    bool ctor_dtor_conversion = false;
    unsigned cv = 0;
    RefQualifier ref = RefQualifier::none;
  };

  // Counts nesting; every recursive reader holds one while it works.
  class DepthGuard {
   public:
    explicit DepthGuard(Parser &p) : p_(p) {
      ok_ = ++p_.depth_ <= p_.depth_limit_ && p_.stack_base_ - stack_position() < kStackBudget;
    }
    ~DepthGuard() { --p_.depth_; }
    explicit operator bool() const { return ok_; }

   private:
    Parser &p_;
    bool ok_;
  };

  Node *parse_encoding();
  // An encoding inside another name (a local entity, a template argument).
  Node *parse_inner_encoding();
  Node *parse_special_name();
  bool parse_call_offset();
  Node *parse_name(bool for_encoding);
  Node *parse_unscoped_name(bool for_encoding, bool *ctor_dtor_conversion);
  Node *parse_nested_name(bool for_encoding);
  Node *parse_local_name(bool for_encoding);
  Node *parse_unqualified_name(bool for_encoding, bool *ctor_dtor_conversion);
  Node *parse_ctor_dtor_name(Node *owner);
  Node *parse_operator_name(bool for_encoding, bool *conversion);
  Node *parse_source_name();
  Node *parse_closure_type_name();
  Node *parse_abi_tags(Node *base);
  void skip_discriminator();

  Node *parse_type();
  Node *parse_qualified_type();
  Node *parse_function_type(ExceptionSpec spec);
  bool parse_exception_spec(ExceptionSpec *spec);
  Node *parse_array_type();
  Node *parse_vector_type();
  Node *parse_decltype();
  Node *parse_builtin_type();
  Node *parse_d_type();
  Node *parse_template_param();
  Node *parse_template_args(bool for_encoding);
  Node *parse_template_arg();
  Node *parse_substitution();

  Node *parse_expr();
  Node *parse_operator_expr(bool global);
  Node *parse_expr_primary();
  Node *parse_integer_literal(std::string_view cast, std::string_view suffix);
  Node *parse_function_param();
  Node *parse_unresolved_name(bool global);
  Node *parse_unresolved_type();
  Node *parse_simple_id();
  Node *parse_base_unresolved_name();
  Node *parse_new_expr(bool global, bool array);
  Node *parse_braced_expr();

  // Reads items with READ until END (consumed); null on error.
  template <class Reader>
  bool parse_list_until(char end, Reader read, NodeArray *out);

  bool at_end() const { return pos_ >= in_.size(); }
  char look(size_t ahead = 0) const { return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0'; }
  bool consume(char c) {
    if (look() != c) return false;
    ++pos_;
    return true;
  }
  bool consume(std::string_view s) {
    if (in_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  std::string_view parse_number(bool allow_negative = false);
  // <decimal length> <that many characters>: the characters, empty on error.
  std::string_view parse_counted_text();
  bool parse_seq_id(size_t *value);
  unsigned parse_cv_qualifiers();
  void add_substitution(Node *n) { subs_.push_back(n); }
  NodeArray pop_scratch(size_t from);

  std::string_view in_;
  size_t pos_ = 0;
  unsigned depth_ = 0;
  unsigned depth_limit_;
  uintptr_t stack_base_;
  Arena arena_;
  std::vector<Node *> subs_;
  std::vector<Node *> template_params_;
  std::vector<ForwardTemplateRef *> forward_refs_;
  std::vector<Node *> scratch_;
  NameInfo name_info_;
  bool permit_forward_refs_ = false;
  bool params_are_auto_ = false;            // inside a generic lambda's signature
  bool template_args_after_param_ = true;   // false in a conversion operator's type
};

}  // namespace demangler

#endif
