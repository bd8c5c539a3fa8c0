// Expression trees of the script language and their evaluator.
//
// All arithmetic is on 64-bit unsigned values.  A result is a plain number,
// an absolute address, or an offset into a section; the evaluator folds a
// tree in one of six phases (first, mark, allocating, assigning, final,
// fixed), in which symbols, sections and the location counter ("dot")
// become known step by step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msg.h"
#include "sections.h"

namespace knit {

enum class ExprKind : unsigned char {
  Binary, Trinary, Unary, Name, Assign, Provide, Provided, Value, Assert, Relative
};

struct Expr {
  ExprKind kind;
  int op;  // the token of the operator (INT, NAME, '+', ALIGN_K, ...)
  ScriptPos pos;
  Expr* lhs = nullptr;  // binary left, trinary condition, unary operand, assign source
  Expr* rhs = nullptr;  // binary right, trinary "then"
  Expr* third = nullptr;  // trinary "else"
  std::string name;  // name node, assign destination, assert message
  uint64_t value = 0;  // value node, relative offset
  std::string text;  // hexadecimal digits of a "0x" literal
  bool hidden = false;
  Section* section = nullptr;  // relative node
};

enum class Phase : unsigned char { First, Mark, Allocating, Assigning, Final, Fixed };

enum class DataSegmentState : unsigned char {
  None, AlignSeen, RelroSeen, EndSeen, RelroAdjust, Adjust, Done
};
enum class RelroMarker : unsigned char { None, Start, End };

struct DataSegment {
  DataSegmentState state = DataSegmentState::None;
  uint64_t base = 0, page_size = 0, max_page_size = 0;
  RelroMarker relro = RelroMarker::None;
  uint64_t relro_offset = 0, relro_end = 0, end = 0;
};

struct ExprResult {
  bool valid = false;
  uint64_t value = 0;
  Section* section = nullptr;  // null: a plain number
  std::string text;
  bool rel_from_abs = false;
};

struct FillPattern {
  std::vector<unsigned char> bytes;
};

// What the evaluator asks of the rest of the link: output sections and
// memory regions by name, page sizes, the output's header size.
struct OutputSectionInfo {
  bool exists = false;
  Section* section = nullptr;  // null while the statement has no section
  bool has_load_expression = false;
  Expr* load_expression = nullptr;
};
struct RegionInfo {
  bool exists = false;
  uint64_t origin = 0, length = 0;
};
// The statement tree's answers (defined with the tree).
OutputSectionInfo script_output_section_info(const std::string& name);
RegionInfo script_region_info(const std::string& name);

struct ExprEnvironment {
  OutputSectionInfo (*find_output_section)(const std::string& name) = script_output_section_info;
  RegionInfo (*find_region)(const std::string& name) = script_region_info;
  uint64_t (*header_size)() = nullptr;
  uint64_t max_page_size = 0x1000;
  uint64_t common_page_size = 0x1000;
  bool demand_paged = true;
  bool relro = false;
};

struct Evaluator {
  Phase phase = Phase::First;
  Section* current_section = nullptr;  // absolute section when null
  uint64_t dot = 0;
  uint64_t* dot_store = nullptr;
  ExprResult result;
  std::string assigning;  // the symbol being assigned; cleared on self reference
  enum class Source : unsigned char { None, One, Many } source = Source::None;
  std::string source_name;
  bool assigning_to_dot = false;
  bool sane_expr = false;  // KNIT_FEATURE(SANE_EXPR)
  bool sizeof_headers_used = false;
  bool dot_section_kept = false;  // set when a mark-phase dot assignment keeps its section
  unsigned statement_pass = 0;
  Section* dot_section = nullptr;  // the section values taken from dot belong to
  DataSegment data_segment;
  ExprEnvironment environment;
};

Evaluator& evaluator();

// Node constructors; they fold constants at once.
Expr* expr_integer(uint64_t value, const std::string& text, ScriptPos pos);
Expr* expr_relative(Section* section, uint64_t offset, ScriptPos pos);
Expr* expr_binary(int op, Expr* lhs, Expr* rhs);
Expr* expr_trinary(Expr* condition, Expr* then_value, Expr* else_value);
Expr* expr_unary(int op, Expr* operand, ScriptPos pos);
Expr* expr_name(int op, const std::string& name, ScriptPos pos);
Expr* expr_assign(const std::string& name, Expr* source, bool hidden, ScriptPos pos);
Expr* expr_provide(const std::string& name, Expr* source, bool hidden, ScriptPos pos);
Expr* expr_assert(Expr* condition, const std::string& message, ScriptPos pos);

// Evaluation entry points.
void expr_fold(Expr* tree, Section* current_section, uint64_t* dot_store);
void expr_fold_without_dot(Expr* tree);
uint64_t expr_get_value(Expr* tree, uint64_t default_value, const char* context);
int expr_get_power(Expr* tree, const char* context);
FillPattern expr_get_fill(Expr* tree, const FillPattern& default_fill, const char* context);
uint64_t expr_get_absolute_int(Expr* tree, uint64_t default_value, const char* context);

// The text the map file shows for a tree.
std::string expr_print(const Expr* tree);

// The definedness table and the final adjustment of script symbols.
void expr_init_definedness();
// Frees every node (between independent parses, in tests).
void expr_free_nodes();
void expr_finalize_symbols();

// Rounds x up to a multiple of a (a need not be a power of two).
uint64_t align_up(uint64_t x, uint64_t a);

}  // namespace knit
