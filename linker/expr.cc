/*
 * Builds linker-script expression trees, folds constant subtrees as they are built, and evaluates
 * trees against the one Evaluator from evaluator(). Each step reads and writes its phase, dot,
 * current section and data-segment state. Steps pass results through ev.result, not return values.
 * Each symbol assignment records the statement pass that set it; DEFINED, the self-reference check
 * and expr_finalize_symbols read that record. expr_init_definedness clears the record.
 * expr_free_nodes drops every node at once, so no Expr* may be used after it.
 */
#include "expr.h"

#include <cinttypes>
#include <deque>
#include <unordered_map>

#include "link_options.h"
#include "link_table.h"
#include "tokens.h"

namespace knit {

namespace {

// A deque never moves existing elements on emplace_back, so every Expr* handed out stays valid
// until expr_free_nodes.
std::deque<Expr>& node_storage() {
  static std::deque<Expr> nodes;
  return nodes;
}

Expr* new_node(ExprKind kind, int op, ScriptPos pos) {
  Expr& node = node_storage().emplace_back();
  node.kind = kind;
  node.op = op;
  node.pos = pos;
  return &node;
}

// Per-name record of script assignments. by_object marks a name an input defined before the script
// assigned it. iteration is the low eight bits of statement_pass at the last assignment.
// final_section is read by expr_finalize_symbols.
struct Definedness {
  bool by_object = false;
  unsigned char iteration = 0;
  Section* final_section = nullptr;
};

std::unordered_map<std::string, Definedness>& definedness() {
  static std::unordered_map<std::string, Definedness> table;
  return table;
}

Definedness* find_definedness(const std::string& name) {
  auto found = definedness().find(name);
  return found == definedness().end() ? nullptr : &found->second;
}

bool is_defined(const LinkSymbol* symbol) {
  return symbol->state == SymbolState::Defined || symbol->state == SymbolState::WeakDefined;
}

// A null current section means top level, which is the absolute section.
Section* current() {
  Evaluator& ev = evaluator();
  return ev.current_section ? ev.current_section : absolute_section();
}

bool at_top_level() { return current() == absolute_section(); }

// The fields are, in order: valid, value, section, text and rel_from_abs. A null section marks a
// plain number with no section.
ExprResult number(uint64_t value) { return {true, value, nullptr, {}, false}; }
ExprResult absolute(uint64_t value) { return {true, value, absolute_section(), {}, false}; }
ExprResult relative(uint64_t value, Section* section) { return {true, value, section, {}, false}; }
// Turns an address into an offset in the current section and sets rel_from_abs. For example,
// address 0x1040 in a section at vma 0x1000 gives 0x40.
ExprResult from_absolute(uint64_t address) {
  return {true, address - current()->vma, current(), {}, true};
}
// Adds the section's vma unless the section is null, then marks the result absolute.
void make_absolute(ExprResult& result) {
  if (result.section) result.value += result.section->vma;
  result.section = absolute_section();
  result.rel_from_abs = false;
}
ExprResult invalid() { return {}; }

// A value the current section and the SANE_EXPR rule turn into a number
// or an absolute address.
ExprResult plain_value(uint64_t value) {
  return at_top_level() && !evaluator().sane_expr ? absolute(value) : number(value);
}

// Returns the smallest power with 2^power >= value. Both 0 and 1 give 0, 5 and 8 give 3, and
// anything above 2^63 gives 64.
unsigned log2_ceiling(uint64_t value) {
  unsigned power = 0;
  while (power < 64 && (uint64_t{1} << power) < value) ++power;
  return power;
}

void evaluate(const Expr* tree);

void evaluate_value(const Expr* tree) {
  ExprResult result = plain_value(tree->value);
  // The source text is kept so that expr_get_fill can build its bytes from the digits.
  result.text = tree->text;
  evaluator().result = result;
}

void evaluate_relative(const Expr* tree) {
  Evaluator& ev = evaluator();
  // The result is invalid in the First phase, or while the input section has no output section
  // yet. Otherwise it is the input section's offset plus value, relative to its output section.
  if (ev.phase == Phase::First || !tree->section || !tree->section->output_section) {
    ev.result = invalid();
    return;
  }
  ev.result = relative(tree->section->output_offset + tree->value, tree->section->output_section);
}

// The default comes from lhs and is made absolute. The first -T segment entry whose name equals
// the rhs name node replaces it. The used flag limits the page-size warning to one per entry, and
// the warning is only given when demand paged. For example, 0x401000 with a maximum page of
// 0x200000 warns.
void evaluate_segment_start(const Expr* tree, const ExprResult& default_address) {
  Evaluator& ev = evaluator();
  uint64_t address = default_address.value;
  if (default_address.section) address += default_address.section->vma;
  for (SectionStart& start : link_options().section_starts) {
    if (!start.segment || start.name != tree->rhs->name) continue;
    uint64_t page = ev.environment.max_page_size;
    if (!start.used && ev.environment.demand_paged && page != 0 && start.address % page != 0)
      knit_message("%P: warning: address of `%s' isn't multiple of maximum page size\n",
                   start.name.c_str());
    start.used = true;
    address = start.address;
    break;
  }
  ev.result = from_absolute(address);
}

// Signed division that never traps: INT64_MIN / -1 wraps to INT64_MIN and
// its remainder is 0.
uint64_t signed_divide(uint64_t a, uint64_t b, bool remainder) {
  int64_t x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
  // Only a divisor of -1 needs this path; a zero divisor never arrives here.
  if (y == -1) return remainder ? 0 : uint64_t{0} - a;
  return static_cast<uint64_t>(remainder ? x % y : x / y);
}

// lhs is the maximum page and result holds the common page. These masks assume both are powers of
// two. With dot 0x401234 and maxpage 0x200000, the default case gives 0x600000 + 0x1234 =
// 0x601234. In Adjust with common page 0x1000 it gives 0x600000 + (0x402233 & 0x1ff000) =
// 0x602000. RelroAdjust reuses the recorded base. A second DATA_SEGMENT_ALIGN in the same pass,
// seen through the AlignSeen, RelroSeen and EndSeen states, is invalid.
void evaluate_data_segment_align(const ExprResult& maxpage_result, ExprResult& result) {
  Evaluator& ev = evaluator();
  DataSegment& seg = ev.data_segment;
  uint64_t maxpage = maxpage_result.value, commonpage = result.value;
  seg.relro = RelroMarker::Start;
  uint64_t aligned = align_up(ev.dot, maxpage);
  uint64_t value;
  switch (seg.state) {
    case DataSegmentState::RelroAdjust:
      value = seg.base;
      break;
    case DataSegmentState::Adjust:
      value = aligned;
      if (commonpage < maxpage) value += (ev.dot + commonpage - 1) & (maxpage - commonpage);
      break;
    case DataSegmentState::AlignSeen:
    case DataSegmentState::RelroSeen:
    case DataSegmentState::EndSeen:
      result = invalid();
      return;
    default:
      value = aligned + (ev.dot & (maxpage - 1));
      if (seg.state == DataSegmentState::None) {
        seg.state = DataSegmentState::AlignSeen;
        seg.base = value;
        seg.page_size = commonpage;
        seg.max_page_size = maxpage;
        seg.relro_end = 0;
      }
      break;
  }
  result = from_absolute(value);
}

// x is the expression and result holds the offset. AlignSeen records x + offset and moves to
// RelroSeen. RelroAdjust rounds relro_end up to the common page and returns the value that puts x
// + offset on that boundary. For example, x 0x601f00, offset 0x200 and page 0x1000 give relro_end
// 0x603000 and value 0x602e00. The result keeps x's section.
void evaluate_data_segment_relro_end(const ExprResult& x, ExprResult& result) {
  DataSegment& seg = evaluator().data_segment;
  uint64_t offset = result.value;
  seg.relro = RelroMarker::End;
  seg.relro_offset = offset;
  uint64_t value = x.value;
  switch (seg.state) {
    case DataSegmentState::AlignSeen:
    case DataSegmentState::RelroAdjust:
      seg.relro_end = x.value + offset;
      if (seg.state == DataSegmentState::RelroAdjust && seg.page_size &&
          seg.relro_end % seg.page_size != 0) {
        seg.relro_end = align_up(seg.relro_end, seg.page_size);
        value = seg.relro_end - offset;
      }
      if (seg.state == DataSegmentState::AlignSeen) seg.state = DataSegmentState::RelroSeen;
      break;
    case DataSegmentState::Adjust:
    case DataSegmentState::Done:
      break;
    default:
      result = invalid();
      return;
  }
  result = x;
  result.value = value;
}

// Evaluates lhs, saves it, then evaluates rhs into ev.result and combines the two in place. Two
// different non-null sections are both made absolute. A plain-number rhs takes lhs's section, so
// .text-relative + 4 stays relative to .text.
void evaluate_binary(const Expr* tree) {
  Evaluator& ev = evaluator();
  evaluate(tree->lhs);
  ExprResult lhs = ev.result;
  // The rhs of SEGMENT_START is a name node that is only read, never evaluated.
  if (tree->op == SEGMENT_START) {
    if (lhs.valid) evaluate_segment_start(tree, lhs);
    return;
  }
  evaluate(tree->rhs);
  ExprResult& result = ev.result;
  if (!lhs.valid || !result.valid) {
    result = invalid();
    return;
  }
  if (lhs.section != result.section && lhs.section && result.section) {
    make_absolute(lhs);
    make_absolute(result);
  } else if (lhs.section != result.section && !result.section) {
    result.section = lhs.section;
    lhs.section = nullptr;
  }
  // When both operands share a section, as in end - start within .text, the difference is no
  // longer tied to that section. It becomes absolute at top level without SANE_EXPR, and a number
  // otherwise.
  auto arithmetic_section = [&] {
    if (lhs.section == result.section) {
      result.section = at_top_level() && !ev.sane_expr ? absolute_section() : nullptr;
    }
  };
  uint64_t a = lhs.value, b = result.value;
  switch (tree->op) {
    case '+': result.value = a + b; arithmetic_section(); break;
    case '-': result.value = a - b; arithmetic_section(); break;
    case '*': result.value = a * b; arithmetic_section(); break;
    case '&': result.value = a & b; arithmetic_section(); break;
    case '^': result.value = a ^ b; arithmetic_section(); break;
    case '|': result.value = a | b; arithmetic_section(); break;
    // The shift count is masked to 0 to 63, so a shift by 64 acts as a shift by 0.
    case LSHIFT: result.value = a << (b & 63); arithmetic_section(); break;
    case RSHIFT: result.value = a >> (b & 63); arithmetic_section(); break;
    case '/':
    case '%':
      if (b == 0) {
        // Division by zero is reported except in the Mark phase and yields 0.
        if (ev.phase != Phase::Mark)
          knit_message(tree->op == '/' ? "%F%P:%pS / by zero\n" : "%F%P:%pS %% by zero\n",
                       &tree->rhs->pos);
        result.value = 0;
      } else {
        result.value = signed_divide(a, b, tree->op == '%');
      }
      arithmetic_section();
      break;
    // Comparisons are unsigned, so -1 > 0 is true. They yield a plain number with no section.
    case EQ: result = number(a == b); break;
    case NE: result = number(a != b); break;
    case '<': result = number(a < b); break;
    case '>': result = number(a > b); break;
    case LE: result = number(a <= b); break;
    case GE: result = number(a >= b); break;
    case ANDAND: result = number(a && b); break;
    case OROR: result = number(a || b); break;
    // MAX and MIN keep the section that the operand merging above settled on.
    case MAX_K: result.value = a > b ? a : b; break;
    case MIN_K: result.value = a < b ? a : b; break;
    case ALIGN_K: result.value = align_up(a, b); break;
    case DATA_SEGMENT_ALIGN:
    case DATA_SEGMENT_RELRO_END:
      // These two operators are only valid after the First phase and outside output sections.
      if (ev.phase == Phase::First || !at_top_level()) {
        result = invalid();
        break;
      }
      if (tree->op == DATA_SEGMENT_ALIGN)
        evaluate_data_segment_align(lhs, result);
      else
        evaluate_data_segment_relro_end(lhs, result);
      break;
    default:
      KNIT_INTERNAL_ERROR();
  }
}

void evaluate_trinary(const Expr* tree) {
  Evaluator& ev = evaluator();
  // The condition's symbols must not count as sources for the assignment, so the source tracking
  // is restored and only the chosen branch's symbols reach note_source.
  Evaluator::Source saved_source = ev.source;
  std::string saved_name = ev.source_name;
  evaluate(tree->lhs);
  ev.source = saved_source;
  ev.source_name = saved_name;
  if (!ev.result.valid) return;
  evaluate(ev.result.value != 0 ? tree->rhs : tree->third);
}

void evaluate_unary(const Expr* tree) {
  Evaluator& ev = evaluator();
  evaluate(tree->lhs);
  ExprResult& result = ev.result;
  if (!result.valid) return;
  uint64_t x = result.value;
  switch (tree->op) {
    case '-': result.value = uint64_t{0} - x; break;
    case '~': result.value = ~x; break;
    case '!': result.value = x == 0; break;
    case ALIGN_K:
      // Unary ALIGN aligns dot and stays relative to the current section. NEXT gives an absolute
      // address: dot 0x1234 with NEXT(0x1000) gives 0x2000.
      result = ev.phase == Phase::First ? invalid() : from_absolute(align_up(ev.dot, x));
      break;
    case NEXT:
      if (ev.phase == Phase::First) {
        result = invalid();
      } else {
        make_absolute(result);
        result.value = align_up(ev.dot, x);
      }
      break;
    case ABSOLUTE: make_absolute(result); break;
    case LOG2CEIL: result = number(log2_ceiling(x)); break;
    case DATA_SEGMENT_END: {
      DataSegment& seg = ev.data_segment;
      if (ev.phase == Phase::First || !at_top_level()) {
        result = invalid();
        break;
      }
      // Records the end after an ALIGN or RELRO_END and passes the operand through unchanged.
      // Without an earlier DATA_SEGMENT_ALIGN the result is invalid.
      switch (seg.state) {
        case DataSegmentState::AlignSeen:
        case DataSegmentState::RelroSeen:
          seg.state = DataSegmentState::EndSeen;
          seg.end = x;
          break;
        case DataSegmentState::RelroAdjust:
        case DataSegmentState::Adjust:
        case DataSegmentState::Done:
          break;
        default:
          result = invalid();
          break;
      }
      break;
    }
    default:
      KNIT_INTERNAL_ERROR();
  }
}

// Moves from None to One on the first name and to Many when a different name appears; repeating
// the same name stays One. assign_symbol copies type and size only in the One case.
void note_source(const std::string& name) {
  Evaluator& ev = evaluator();
  if (ev.source == Evaluator::Source::None) {
    ev.source = Evaluator::Source::One;
    ev.source_name = name;
  } else if (ev.source_name != name) {
    ev.source = Evaluator::Source::Many;
  }
}

// Looking the name up with create true makes a symbol just by referencing it. A New symbol becomes
// Undefined and joins the undefined list.
void evaluate_symbol(const Expr* tree) {
  Evaluator& ev = evaluator();
  ev.result = invalid();
  LinkSymbol* symbol = link_table().lookup(tree->name, true);
  note_source(tree->name);
  // For a self-reference such as x = x + 4, assigning is cleared unless the script already gave x
  // an absolute value in this pass. That delays the assignment in assign_symbol until the Final or
  // Fixed phase.
  if (!ev.assigning.empty() && tree->name == ev.assigning) {
    const Definedness* entry = find_definedness(tree->name);
    bool keep = is_defined(symbol) && symbol->section == absolute_section() && entry &&
                entry->iteration == (ev.statement_pass & 0xff);
    if (!keep) ev.assigning.clear();
  }
  if (is_defined(symbol)) {
    Section* section = symbol->section ? symbol->section : absolute_section();
    Section* output = section == absolute_section() ? section : section->output_section;
    // An input section that is not yet placed still yields a value relative to that input section
    // in the First and Mark phases; later it is reported.
    if (!output) {
      if (ev.phase == Phase::First || ev.phase == Phase::Mark) {
        ev.result = relative(symbol->value, section);
      } else {
        knit_message("%X%P:%pS: unresolvable symbol `%s' referenced in expression\n", &tree->pos,
                     tree->name.c_str());
      }
      return;
    }
    // The value is the symbol's value plus its input section's offset inside the output section.
    uint64_t value = symbol->value + (section == output ? 0 : section->output_offset);
    if (output != absolute_section())
      ev.result = relative(value, output);
    else if (at_top_level() && !ev.sane_expr)
      ev.result = absolute(value);
    else
      ev.result = number(value);
    return;
  }
  // An undefined symbol is reported in the Final phase, and also while computing dot in any phase
  // except Mark.
  if (ev.phase == Phase::Final || (ev.assigning_to_dot && ev.phase != Phase::Mark))
    knit_message("%F%P:%pS: undefined symbol `%s' referenced in expression\n", &tree->pos,
                 tree->name.c_str());
  if (symbol->state == SymbolState::New) {
    symbol->state = SymbolState::Undefined;
    link_table().add_undefined(symbol);
  }
}

OutputSectionInfo find_output_section(const Expr* tree) {
  const ExprEnvironment& environment = evaluator().environment;
  OutputSectionInfo info;
  if (environment.find_output_section) info = environment.find_output_section(tree->name);
  return info;
}

// SIZEOF, ALIGNOF, ADDR and LOADADDR: the output-section statement named
// by the node, or null with the result already set.
const OutputSectionInfo* section_operand(const Expr* tree, OutputSectionInfo& info, bool zero_before_final) {
  // In the First phase this returns null and leaves the caller's invalid result. A missing section
  // is reported only in the Final phase. Before that, SIZEOF and ALIGNOF read 0 while ADDR and
  // LOADADDR stay invalid.
  Evaluator& ev = evaluator();
  if (ev.phase == Phase::First) return nullptr;
  info = find_output_section(tree);
  if (!info.exists) {
    if (ev.phase == Phase::Final)
      knit_message("%F%P:%pS: undefined section `%s' referenced in expression\n", &tree->pos,
                   tree->name.c_str());
    if (zero_before_final) ev.result = number(0);
    return nullptr;
  }
  return &info;
}

void evaluate_name(const Expr* tree) {
  Evaluator& ev = evaluator();
  ev.result = invalid();
  OutputSectionInfo info;
  switch (tree->op) {
    case NAME:
      // Dot is returned as an offset in the current section.
      if (tree->name == ".") {
        ev.result = from_absolute(ev.dot);
      } else {
        evaluate_symbol(tree);
      }
      return;
    // Commons count as defined. A script-defined name only counts when an input defined it first,
    // when it was assigned in this same pass, or when it has no record at all. So a symbol
    // assigned further down the script reads as undefined before that point.
    case DEFINED: {
      LinkSymbol* symbol = link_table().lookup(tree->name, false);
      bool defined = symbol && (is_defined(symbol) || symbol->state == SymbolState::Common);
      if (defined && symbol->script_defined) {
        const Definedness* entry = find_definedness(tree->name);
        defined = !entry || entry->by_object || entry->iteration == (ev.statement_pass & 0xff);
      }
      ev.result = number(defined ? 1 : 0);
      return;
    }
    case SIZEOF_HEADERS:
      // The use is flagged whatever the phase. Mark reads 0, and First leaves the result invalid.
      ev.sizeof_headers_used = true;
      if (ev.phase == Phase::Mark)
        ev.result = number(0);
      else if (ev.phase != Phase::First)
        ev.result = number(ev.environment.header_size ? ev.environment.header_size() : 0);
      return;
    case SIZEOF:
    case ALIGNOF:
      if (!section_operand(tree, info, true)) return;
      if (!info.section)
        ev.result = number(0);
      else if (tree->op == SIZEOF)
        ev.result = number(info.section->size);
      else
        ev.result = number(uint64_t{1} << info.section->alignment_power);
      return;
    case ADDR:
      if (!section_operand(tree, info, false)) return;
      // ADDR is relative(0, section), so its absolute value is the section's vma; until an address
      // is assigned it is invalid.
      if (info.section && info.section->address_assigned) ev.result = relative(0, info.section);
      return;
    case LOADADDR:
      if (!section_operand(tree, info, false)) return;
      if (!info.section || !info.section->load_address_assigned) return;
      // A load expression, when present, is evaluated and made absolute; otherwise the section's
      // lma is used.
      if (info.load_expression) {
        evaluate(info.load_expression);
        if (ev.result.valid) make_absolute(ev.result);
      } else {
        ev.result = absolute(info.section->lma);
      }
      return;
    case ORIGIN:
    case LENGTH: {
      RegionInfo region;
      if (ev.environment.find_region) region = ev.environment.find_region(tree->name);
      if (!region.exists) {
        knit_message("%F%P:%pS: undefined MEMORY region `%s' referenced in expression\n",
                     &tree->pos, tree->name.c_str());
        return;
      }
      // ORIGIN is an address, made relative to the current section; LENGTH is a plain number.
      ev.result = tree->op == ORIGIN ? from_absolute(region.origin) : number(region.length);
      return;
    }
    case CONSTANT:
      if (tree->name == "MAXPAGESIZE")
        ev.result = number(ev.environment.max_page_size);
      else if (tree->name == "COMMONPAGESIZE")
        ev.result = number(ev.environment.common_page_size);
      else
        knit_message("%F%P:%pS: unknown constant `%s' referenced in expression\n", &tree->pos,
                     tree->name.c_str());
      return;
    default:
      KNIT_INTERNAL_ERROR();
  }
}

// The source forms of a dot assignment that do not keep an empty section:
// 0, a script symbol made 0 in this pass, ". + 0", ALIGN(. != 0 ? e : 1).
bool is_zero_form(const Expr* source) {
  Evaluator& ev = evaluator();
  auto is_zero = [&](const Expr* node) {
    if (node->kind == ExprKind::Value) return node->value == 0;
    if (node->kind == ExprKind::Name && node->op == NAME && node->name != ".") {
      const Definedness* entry = find_definedness(node->name);
      const LinkSymbol* symbol = link_table().lookup(node->name, false);
      return entry && symbol && entry->iteration == (ev.statement_pass & 0xff) &&
             symbol->section == absolute_section() && symbol->value == 0;
    }
    return false;
  };
  auto is_dot = [](const Expr* node) {
    return node->kind == ExprKind::Name && node->op == NAME && node->name == ".";
  };
  if (is_zero(source)) return true;
  if (source->kind == ExprKind::Binary && source->op == '+' && is_dot(source->lhs) &&
      is_zero(source->rhs))
    return true;
  if (source->kind == ExprKind::Unary && source->op == ALIGN_K) {
    const Expr* choice = source->lhs;
    if (choice->kind != ExprKind::Trinary) return false;
    const Expr* condition = choice->lhs;
    return condition->kind == ExprKind::Binary && condition->op == NE && is_dot(condition->lhs) &&
           condition->rhs->kind == ExprKind::Value && condition->rhs->value == 0 &&
           choice->third->kind == ExprKind::Value && choice->third->value == 1;
  }
  return false;
}

void assign_dot(const Expr* tree) {
  Evaluator& ev = evaluator();
  // PROVIDE to dot is reported but does not stop the evaluation below.
  if (tree->kind != ExprKind::Assign)
    knit_message("%F%P:%pS can not PROVIDE assignment to location counter\n", &tree->pos);
  if (ev.phase == Phase::First) {
    ev.result = invalid();
    return;
  }
  // While this is set, an undefined symbol in the source is reported in every phase except Mark.
  ev.assigning_to_dot = true;
  evaluate(tree->lhs);
  ev.assigning_to_dot = false;
  ExprResult result = ev.result;
  Section* section = current();
  bool in_output_section = section != absolute_section() && section != undefined_section();
  // In the Mark phase any dot assignment inside an output section keeps that section, unless it
  // evaluates to 0 in one of the zero forms. So . = . + 0 does not keep an empty section.
  if (ev.phase == Phase::Mark && in_output_section &&
      !(result.valid && result.value == 0 && is_zero_form(tree->lhs)))
    ev.dot_section_kept = true;
  if (!result.valid || section == undefined_section()) {
    if (ev.phase != Phase::Mark)
      knit_message("%F%P:%pS invalid assignment to location counter\n", &tree->pos);
    return;
  }
  // dot_store is null when folding without dot, as fold_constant and expr_fold_without_dot do.
  if (!ev.dot_store) {
    knit_message("%F%P:%pS assignment to location counter invalid outside of SECTIONS\n",
                 &tree->pos);
    return;
  }
  bool early = ev.phase == Phase::First || ev.phase == Phase::Mark || ev.phase == Phase::Allocating;
  if (!early && in_output_section) return;  // the sizer turned it into padding
  // A plain number is taken relative to the current section: . = 0x100 inside a section at vma
  // 0x1000 gives dot 0x1100. Moving backwards is reported only inside an output section.
  uint64_t base = result.section ? result.section->vma : section->vma;
  uint64_t new_dot = result.value + base;
  if (in_output_section && new_dot < ev.dot)
    knit_message("%F%P:%pS cannot move location counter backwards (from %V to %V)\n",
                 &tree->pos, ev.dot, new_dot);
  ev.dot = new_dot;
  *ev.dot_store = new_dot;
}

void assign_symbol(Expr* tree) {
  Evaluator& ev = evaluator();
  LinkTable& table = link_table();
  // PROVIDE only assigns a symbol that is referenced but undefined, or that the linker itself
  // defined.
  if (tree->kind == ExprKind::Provide) {
    LinkSymbol* existing = table.lookup(tree->name, false);
    bool referenced = existing && (existing->state == SymbolState::New ||
                                   existing->state == SymbolState::Undefined ||
                                   existing->state == SymbolState::WeakUndefined ||
                                   existing->linker_defined);
    if (!referenced) return;
  }
  ev.assigning = tree->name;
  ev.source = Evaluator::Source::None;
  ev.source_name.clear();
  evaluate(tree->lhs);
  ExprResult result = ev.result;
  // When a self-reference cleared assigning, nothing is assigned until the Final or Fixed phase.
  if (ev.phase != Phase::Final && ev.phase != Phase::Fixed && ev.assigning.empty()) return;
  // Once provided, the node takes this path as a plain assignment in later passes, skipping the
  // referenced check.
  if (tree->kind == ExprKind::Provide) tree->kind = ExprKind::Provided;
  LinkSymbol* symbol = table.lookup(tree->name, true);
  // An invalid result still defines a brand-new symbol, as 0.
  if (!result.valid && symbol->state == SymbolState::New) result = number(0);
  if (result.valid) {
    if (!result.section) result.section = current();
    Definedness& entry = definedness()[tree->name];
    bool already_defined = false;
    // A symbol defined by an input before the script touched it is marked by_object. It counts as
    // a multiple definition only when it lies in a placed, non-absolute section and the linker did
    // not define it.
    if (!symbol->script_defined &&
        (is_defined(symbol) || symbol->state == SymbolState::Common)) {
      entry.by_object = true;
      already_defined = is_defined(symbol) && symbol->section &&
                        symbol->section != absolute_section() &&
                        symbol->section->output_section && !symbol->linker_defined;
    }
    entry.iteration = ev.statement_pass & 0xff;
    entry.final_section = absolute_section();
    // In the Final phase a dot-relative absolute value remembers dot's section, so that
    // expr_finalize_symbols can rebase it.
    if (ev.phase == Phase::Final && result.rel_from_abs && result.section == absolute_section())
      entry.final_section = ev.dot_section ? ev.dot_section : absolute_section();
    if (already_defined && !ev.assigning.empty() && !link_options().allow_multiple_definition)
      knit_message("%P: %C: warning: multiple definition of `%pT'\n", nullptr, result.section,
                   result.value, tree->name.c_str());
    // The Fixed phase never writes the symbol; it only reports the symbol's current value through
    // ev.result.
    if (ev.phase == Phase::Fixed) {
      if (is_defined(symbol)) {
        ev.result.value = symbol->value;
        ev.result.section = symbol->section;
      }
    } else {
      symbol->state = SymbolState::Defined;
      symbol->value = result.value;
      symbol->section = result.section;
      // A node with no file position marks the symbol as linker-defined.
      symbol->linker_defined = tree->pos.file == nullptr;
      symbol->script_defined = true;
      symbol->rel_from_abs = result.rel_from_abs;
      if (tree->hidden) symbol->hidden = true;
      if (ev.source == Evaluator::Source::One) {
        if (LinkSymbol* source = table.lookup(ev.source_name, false)) {
          symbol->type = source->type;
          symbol->size = source->size;
          source->referenced_by_regular = true;
        }
      }
    }
  }
  // assigning survives only into the Fixed phase.
  if (ev.phase != Phase::Fixed) ev.assigning.clear();
}

void evaluate(const Expr* tree) {
  Evaluator& ev = evaluator();
  if (!tree) {
    ev.result = invalid();
    return;
  }
  switch (tree->kind) {
    case ExprKind::Value: evaluate_value(tree); break;
    case ExprKind::Relative: evaluate_relative(tree); break;
    case ExprKind::Binary: evaluate_binary(tree); break;
    case ExprKind::Trinary: evaluate_trinary(tree); break;
    case ExprKind::Unary: evaluate_unary(tree); break;
    case ExprKind::Name: evaluate_name(tree); break;
    case ExprKind::Assert:
      // An assertion fails only in the Final phase, and only on a valid zero; invalid conditions
      // pass silently.
      evaluate(tree->lhs);
      if (ev.phase == Phase::Final && ev.result.valid && ev.result.value == 0)
        knit_message("%X%P: %s\n", tree->name.c_str());
      break;
    case ExprKind::Assign:
    case ExprKind::Provide:
    case ExprKind::Provided:
      if (tree->name == ".")
        assign_dot(tree);
      else
        assign_symbol(const_cast<Expr*>(tree));
      break;
  }
}

// Constant folding at construction: a node whose operands are all values.
Expr* fold_constant(Expr* node) {
  // Saves the evaluator state and restores it afterwards, so folding during parsing never disturbs
  // a layout pass. The node is evaluated at top level with dot 0 and no dot store. A valid result
  // rewrites the node into a Value in place and drops its children, which stay in storage.
  Evaluator& ev = evaluator();
  Section* saved_section = ev.current_section;
  uint64_t saved_dot = ev.dot;
  uint64_t* saved_store = ev.dot_store;
  ExprResult saved_result = ev.result;
  ev.current_section = absolute_section();
  ev.dot = 0;
  ev.dot_store = nullptr;
  evaluate(node);
  if (ev.result.valid) {
    node->kind = ExprKind::Value;
    node->op = INT;
    node->value = ev.result.value;
    // Clearing the text makes expr_get_fill use the folded number instead of stale digits.
    node->text.clear();
    node->lhs = node->rhs = node->third = nullptr;
  }
  ev.current_section = saved_section;
  ev.dot = saved_dot;
  ev.dot_store = saved_store;
  ev.result = saved_result;
  return node;
}

bool is_value(const Expr* node) { return node && node->kind == ExprKind::Value; }

}  // namespace

Evaluator& evaluator() {
  static Evaluator state;
  return state;
}

// An alignment of 0 or 1 leaves x unchanged. Alignments need not be powers of two: align_up(10, 3)
// is 12.
uint64_t align_up(uint64_t x, uint64_t a) { return a > 1 ? (x + a - 1) / a * a : x; }

Expr* expr_integer(uint64_t value, const std::string& text, ScriptPos pos) {
  Expr* node = new_node(ExprKind::Value, INT, pos);
  node->value = value;
  node->text = text;
  return node;
}

Expr* expr_relative(Section* section, uint64_t offset, ScriptPos pos) {
  Expr* node = new_node(ExprKind::Relative, REL, pos);
  node->section = section;
  node->value = offset;
  return node;
}

// Operators that read dot, sections or data-segment state are never folded. 2 * 8 becomes a Value
// of 16 as soon as it is built.
Expr* expr_binary(int op, Expr* lhs, Expr* rhs) {
  Expr* node = new_node(ExprKind::Binary, op, lhs->pos);
  node->lhs = lhs;
  node->rhs = rhs;
  bool foldable = op != ALIGN_K && op != DATA_SEGMENT_ALIGN && op != DATA_SEGMENT_RELRO_END &&
                  op != SEGMENT_START;
  return foldable && is_value(lhs) && is_value(rhs) ? fold_constant(node) : node;
}

Expr* expr_trinary(Expr* condition, Expr* then_value, Expr* else_value) {
  Expr* node = new_node(ExprKind::Trinary, '?', condition->pos);
  node->lhs = condition;
  node->rhs = then_value;
  node->third = else_value;
  return is_value(condition) && is_value(then_value) && is_value(else_value) ? fold_constant(node)
                                                                              : node;
}

Expr* expr_unary(int op, Expr* operand, ScriptPos pos) {
  Expr* node = new_node(ExprKind::Unary, op, pos);
  node->lhs = operand;
  // LOG2CEIL, negation, ~ and ! fold; ALIGN, NEXT, ABSOLUTE and DATA_SEGMENT_END wait for layout.
  bool foldable = op != ALIGN_K && op != DATA_SEGMENT_END && op != NEXT && op != ABSOLUTE;
  return foldable && is_value(operand) ? fold_constant(node) : node;
}

Expr* expr_name(int op, const std::string& name, ScriptPos pos) {
  Expr* node = new_node(ExprKind::Name, op, pos);
  node->name = name;
  return node;
}

Expr* expr_assign(const std::string& name, Expr* source, bool hidden, ScriptPos pos) {
  Expr* node = new_node(ExprKind::Assign, '=', pos);
  node->name = name;
  node->lhs = source;
  node->hidden = hidden;
  return node;
}

Expr* expr_provide(const std::string& name, Expr* source, bool hidden, ScriptPos pos) {
  Expr* node = expr_assign(name, source, hidden, pos);
  node->kind = ExprKind::Provide;
  return node;
}

Expr* expr_assert(Expr* condition, const std::string& message, ScriptPos pos) {
  Expr* node = new_node(ExprKind::Assert, ASSERT_K, pos);
  node->lhs = condition;
  // The message is kept in the name field.
  node->name = message;
  return node;
}

void expr_fold(Expr* tree, Section* current_section, uint64_t* dot_store) {
  Evaluator& ev = evaluator();
  ev.result.rel_from_abs = false;
  // A null current section means top level. Dot starts from *dot_store, or 0 without one.
  ev.current_section = current_section ? current_section : absolute_section();
  ev.dot_store = dot_store;
  ev.dot = dot_store ? *dot_store : 0;
  evaluate(tree);
}

void expr_fold_without_dot(Expr* tree) { expr_fold(tree, absolute_section(), nullptr); }

// A relative result is returned as its bare offset, without the section's vma;
// expr_get_absolute_int adds it. Nonconstant input is reported only when there is a context and
// outside the Mark phase.
uint64_t expr_get_value(Expr* tree, uint64_t default_value, const char* context) {
  if (!tree) return default_value;
  expr_fold_without_dot(tree);
  Evaluator& ev = evaluator();
  if (ev.result.valid) return ev.result.value;
  if (context && ev.phase != Phase::Mark)
    knit_message("%F%P:%pS: nonconstant expression for %s\n", &tree->pos, context);
  return default_value;
}

int expr_get_power(Expr* tree, const char* context) {
  // All ones serves as the failure sentinel, so a literal of all ones also gives -1. Other values
  // round up: 12 gives 4.
  uint64_t value = expr_get_value(tree, ~uint64_t{0}, context);
  if (value == ~uint64_t{0}) return -1;
  return static_cast<int>(log2_ceiling(value));
}

FillPattern expr_get_fill(Expr* tree, const FillPattern& default_fill, const char* context) {
  if (!tree) return default_fill;
  expr_fold_without_dot(tree);
  Evaluator& ev = evaluator();
  if (!ev.result.valid) {
    if (context && ev.phase != Phase::Mark)
      knit_message("%F%P:%pS: nonconstant expression for %s\n", &tree->pos, context);
    return default_fill;
  }
  FillPattern fill;
  const std::string& digits = ev.result.text;
  // Each character of the kept text is read as a hex digit, two per byte. An odd count puts the
  // first digit in a byte alone: "12345" gives 01 23 45.
  if (!digits.empty()) {
    auto nibble = [](char c) {
      return static_cast<unsigned char>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    size_t i = 0;
    if (digits.size() % 2) fill.bytes.push_back(nibble(digits[i++]));
    for (; i < digits.size(); i += 2)
      fill.bytes.push_back(static_cast<unsigned char>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  } else {
    // Without text, the low 32 bits are used big-endian: 0x1234 gives 00 00 12 34.
    uint32_t value = static_cast<uint32_t>(ev.result.value);
    fill.bytes = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  }
  return fill;
}

uint64_t expr_get_absolute_int(Expr* tree, uint64_t default_value, const char* context) {
  if (!tree) return default_value;
  expr_fold_without_dot(tree);
  Evaluator& ev = evaluator();
  // The section's vma is added, so a value relative to a section at 0x1000 with offset 0x40 gives
  // 0x1040.
  if (ev.result.valid) return ev.result.value + (ev.result.section ? ev.result.section->vma : 0);
  if (context && ev.phase != Phase::Mark)
    knit_message("%F%P:%pS: nonconstant expression for %s\n", &tree->pos, context);
  return default_value;
}

std::string expr_print(const Expr* tree) {
  if (!tree) return "NULL TREE\n";
  auto hex = [](uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%" PRIx64, value);
    return std::string(buffer);
  };
  // Single-character operators print as themselves. Others use the token spelling, or "<code N>"
  // when there is none.
  auto spelling = [](int op) -> std::string {
    if (op < 127) return std::string(1, static_cast<char>(op));
    if (const char* word = token_spelling(op)) return word;
    return "<code " + std::to_string(op) + ">";
  };
  switch (tree->kind) {
    case ExprKind::Value:
      return "0x" + hex(tree->value);
    case ExprKind::Relative:
      return (tree->section ? tree->section->name : std::string("*unknown*")) + "+0x" + hex(tree->value);
    case ExprKind::Name:
      if (tree->op == NAME) return tree->name;
      return spelling(tree->op) + (tree->name.empty() ? "" : " (" + tree->name + ")");
    case ExprKind::Binary:
      switch (tree->op) {
        case ALIGN_K:
        case DATA_SEGMENT_ALIGN:
        case DATA_SEGMENT_RELRO_END:
        case MAX_K:
        case MIN_K:
          return spelling(tree->op) + " (" + expr_print(tree->lhs) + ", " + expr_print(tree->rhs) + ")";
        case SEGMENT_START:
          return "SEGMENT_START (\"" + tree->rhs->name + "\", " + expr_print(tree->lhs) + ")";
        default:
          return "(" + expr_print(tree->lhs) + " " + spelling(tree->op) + " " + expr_print(tree->rhs) + ")";
      }
    case ExprKind::Trinary:
      return expr_print(tree->lhs) + "?" + expr_print(tree->rhs) + ":" + expr_print(tree->third);
    case ExprKind::Unary:
      return spelling(tree->op) + (tree->lhs ? " (" + expr_print(tree->lhs) + ")" : "");
    case ExprKind::Assign:
      return tree->name + " = " + expr_print(tree->lhs);
    case ExprKind::Provide:
    case ExprKind::Provided:
      return "PROVIDE (" + tree->name + " = " + expr_print(tree->lhs) + ")";
    case ExprKind::Assert:
      return "ASSERT (" + expr_print(tree->lhs) + ", " + tree->name + ")";
  }
  return {};
}

void expr_init_definedness() { definedness().clear(); }

void expr_free_nodes() { node_storage().clear(); }

// Final-phase values that dot made absolute are rebased onto the recorded section. For example,
// 0x1040 with a section at vma 0x1000 becomes 0x40 in that section.
void expr_finalize_symbols() {
  for (auto& [name, entry] : definedness()) {
    if (entry.final_section == absolute_section() || !entry.final_section) continue;
    LinkSymbol* symbol = link_table().lookup(name, false);
    if (symbol && is_defined(symbol) && symbol->section == absolute_section()) {
      symbol->value -= entry.final_section->vma;
      symbol->section = entry.final_section;
    }
  }
}

}  // namespace knit
