// The expression language: parsing, constant folding, the evaluation
// rules of each operator, symbols, the location counter and the
// data-segment functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "parser.h"
#include "link_state_test.h"
#include "tokens.h"

namespace knit {
namespace {

// Builds on the shared link-state fixture, which supplies fatal and the captured messages_ text.
class ExprTest : public knit_test::LinkStateTest {
 protected:
  // The tree of "v = TEXT", parsed as a --defsym body.
  Expr* parse(const std::string& text) {
    // Clearing the statements first makes the head of the list the statement just parsed.
    stmt_reset();
    parse_defsym("v = " + text);
    auto* statement = static_cast<AssignmentStatement*>(script_tree().statements.head);
    // The parsed TEXT is held in the assignment's lhs.
    return statement->expression->lhs;
  }

  // Sets the phase first, then folds with no location counter; every case is expected to give a
  // valid value.
  uint64_t value_of(const std::string& text, Phase phase = Phase::Allocating) {
    evaluator().phase = phase;
    Expr* tree = parse(text);
    expr_fold_without_dot(tree);
    EXPECT_TRUE(evaluator().result.valid) << text;
    return evaluator().result.value;
  }

};

TEST_F(ExprTest, OperatorTable) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  // ALIGN rounds up to any multiple, so (5, 3) gives 6, and 0 or 1 leave the value alone; ?:
  // groups to the right; + binds tighter than <<, so 1 << 2 + 1 is 1 << 3 = 8.
  const Case cases[] = {
      {"1 + 2 * 3", 7},
      {"ALIGN(0x1001, 0x1000)", 0x2000},
      {"ALIGN(5, 3)", 6},
      {"ALIGN(7, 0)", 7},
      {"ALIGN(7, 1)", 7},
      {"1 ? 2 : 0 ? 3 : 4", 2},
      {"0 ? 2 : 0 ? 3 : 4", 4},
      {"0 ? 2 : 1 ? 3 : 4", 3},
      {"-2 * 3", static_cast<uint64_t>(-6)},
      {"1 << 2 + 1", 8},
      {"-1 / 2", 0},
      {"-7 % 2", static_cast<uint64_t>(-1)},
      {"-1 > 0", 1},
      {"1 < 2 == 1", 1},
      {"6 & 3 | 8 ^ 1", (6 & 3) | (8 ^ 1)},
      {"1 && 0 || 1", 1},
      {"!0 + ~0 + 1", 1},
      {"LOG2CEIL(0)", 0},
      {"LOG2CEIL(1)", 0},
      {"LOG2CEIL(5)", 3},
      {"MAX(-1, 1)", ~uint64_t{0}},
      {"MIN(-1, 1)", 1},
      {"0x8000000000000000 / -1", 0x8000000000000000},
      {"0x8000000000000000 % -1", 0},
      {"1 << 64", 1},
      {"0x10", 16},
      {"$10", 16},
      {"16", 16},
      {"20o", 16},
      {"10h", 16},
      {"010", 8},
      {"4K", 4096},
      {"1M", 1048576},
      {"ffh", 255},
      {"(((1)))", 1},
      {"CONSTANT(MAXPAGESIZE)", 0x1000},
      {"ABSOLUTE(5) + NEXT(16)", 5},
  };
  // Division and remainder are signed and truncate, so -1 / 2 is 0 and -7 % 2 is -1, while
  // comparisons, MIN and MAX are unsigned, so -1 > 0 holds and MAX(-1, 1) is all ones; the shift
  // count wraps at 64, so 1 << 64 is 1; suffixes give 4K = 4096, 20o = 16 and 10h = 16, a leading
  // 0 means octal, and NEXT(16) with no location counter adds 0.
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.value) << c.text;
}

TEST_F(ExprTest, ConstantsFoldAtParseTimeExceptAlignForms) {
  // Constant arithmetic folds while parsing, leaving a single Value node of 7.
  EXPECT_EQ(parse("1 + 2 * 3")->kind, ExprKind::Value);
  EXPECT_EQ(parse("1 + 2 * 3")->value, 7u);
  // The ALIGN, ABSOLUTE and data-segment forms stay as nodes even with constant operands, because
  // their value is found later.
  EXPECT_EQ(parse("ALIGN(0x1001, 0x1000)")->kind, ExprKind::Binary);
  EXPECT_EQ(parse("ALIGN(8)")->kind, ExprKind::Unary);
  EXPECT_EQ(parse("ABSOLUTE(8)")->kind, ExprKind::Unary);
  EXPECT_EQ(parse("DATA_SEGMENT_RELRO_END(12, 3)")->kind, ExprKind::Binary);
  // Unary minus binds tighter than *, so -a * b is (-a) * b.
  EXPECT_EQ(parse("-a * b")->op, '*');
  EXPECT_EQ(parse("-a * b")->lhs->op, '-');
}

TEST_F(ExprTest, DivisionByZeroIsFatalOutsideTheMarkPhase) {
  // A constant division by zero fails while parsing, and the message names the --defsym text as
  // its place.
  EXPECT_EQ(fatal([&] { parse("1 / 0"); }), "knit:--defsym:1 / by zero\n");
  EXPECT_EQ(fatal([&] { parse("1 % 0"); }), "knit:--defsym:1 % by zero\n");
  Expr* tree = parse("1 / x");
  link_table().lookup("x", true)->state = SymbolState::Defined;
  link_table().lookup("x", true)->section = absolute_section();
  // x is defined as absolute with its default value 0; in the Mark phase dividing by it gives a
  // valid 0 instead of a fatal error.
  evaluator().phase = Phase::Mark;
  expr_fold_without_dot(tree);
  EXPECT_TRUE(evaluator().result.valid);
  EXPECT_EQ(evaluator().result.value, 0u);
}

TEST_F(ExprTest, FillPatterns) {
  struct Case {
    const char* text;
    std::vector<unsigned char> bytes;
  };
  // Hex text keeps as many bytes as its digits need, so 0x123 gives two; decimal gives four
  // big-endian bytes, as does a number with a K suffix: 0x10K is 0x4000, giving 00 00 40 00.
  const Case cases[] = {
      {"0x90", {0x90}},
      {"0x123", {0x01, 0x23}},
      {"0xDeadBeef", {0xde, 0xad, 0xbe, 0xef}},
      {"144", {0, 0, 0, 0x90}},
      {"0x10K", {0, 0, 0x40, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expr_get_fill(parse(c.text), FillPattern{}, "fill value").bytes, c.bytes) << c.text;
}

TEST_F(ExprTest, PowersForAlignment) {
  // The power is the base-2 logarithm rounded up: 16 gives 4 and 17 gives 5; a missing expression
  // gives -1.
  EXPECT_EQ(expr_get_power(parse("1"), "section alignment"), 0);
  EXPECT_EQ(expr_get_power(parse("16"), "section alignment"), 4);
  EXPECT_EQ(expr_get_power(parse("17"), "section alignment"), 5);
  EXPECT_EQ(expr_get_power(nullptr, "section alignment"), -1);
}

TEST_F(ExprTest, AssignmentInsideASectionIsRelativeToIt) {
  Section text = output_section(".text", 0x1000);
  text.output_section = &text;
  uint64_t dot = 0x1000;
  evaluator().phase = Phase::Final;
  // In the Final phase x is stored relative to .text: value 0x10 plus the section's 0x1000 gives
  // 0x1010.
  expr_fold(expr_assign("x", parse("0x10"), false, {"t", 1}), &text, &dot);
  LinkSymbol* x = link_table().lookup("x", false);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->section, &text);
  EXPECT_EQ(x->value + x->section->vma, 0x1010u);

  // In the absolute section the value is stored as it stands.
  expr_fold(expr_assign("y", parse("0x10"), false, {"t", 2}), absolute_section(), &dot);
  LinkSymbol* y = link_table().lookup("y", false);
  EXPECT_EQ(y->section, absolute_section());
  EXPECT_EQ(y->value, 0x10u);
}

TEST_F(ExprTest, LocationCounter) {
  Section data = output_section(".data", 0x1000);
  data.output_section = &data;
  uint64_t dot = 0x1000;
  evaluator().phase = Phase::Allocating;
  // Inside a section the value is relative to it: 0x10 moves dot from 0x1000 to 0x1010.
  expr_fold(expr_assign(".", parse("0x10"), false, {"t", 1}), &data, &dot);
  EXPECT_EQ(dot, 0x1010u);
  // The relative 0x8 would put dot at 0x1008, below 0x1010, and that move is fatal.
  std::string message = fatal([&] { expr_fold(expr_assign(".", parse("0x8"), false, {"t", 2}), &data, &dot); });
  EXPECT_EQ(message,
            "knit:t:2 cannot move location counter backwards (from 0000000000001010 to 0000000000001008)\n");
  uint64_t top = 0x5000;
  // In the absolute section the value is absolute, and here dot may move down, from 0x5000 to
  // 0x100.
  expr_fold(expr_assign(".", parse("0x100"), false, {"t", 3}), absolute_section(), &top);
  EXPECT_EQ(top, 0x100u);
  EXPECT_EQ(fatal([&] { expr_fold_without_dot(expr_assign(".", parse("1"), false, {"t", 4})); }),
            "knit:t:4 assignment to location counter invalid outside of SECTIONS\n");
  EXPECT_EQ(fatal([&] { expr_fold(expr_provide(".", parse("1"), false, {"t", 5}), &data, &dot); }),
            "knit:t:5 can not PROVIDE assignment to location counter\n");
}

TEST_F(ExprTest, EmptySectionFormsDoNotKeepASection) {
  Section out = output_section(".empty", 0);
  out.output_section = &out;
  struct Case {
    const char* text;
    bool kept;
  };
  // In the Mark phase only a change of dot keeps an empty section: with dot at 0 the ALIGN picks 1
  // and ". + 0" stays at 0, but ". + 4" moves dot.
  const Case cases[] = {
      {"ALIGN(. != 0 ? 8 : 1)", false},
      {". + 0", false},
      {"0", false},
      {". + 4", true},
  };
  for (const Case& c : cases) {
    uint64_t dot = 0;
    evaluator().phase = Phase::Mark;
    evaluator().dot_section_kept = false;
    expr_fold(expr_assign(".", parse(c.text), false, {"t", 1}), &out, &dot);
    EXPECT_EQ(evaluator().dot_section_kept, c.kept) << c.text;
  }
}

TEST_F(ExprTest, ProvideDefinesOnlyReferencedUndefinedSymbols) {
  evaluator().phase = Phase::Final;
  // PROVIDE for a name nobody uses creates no symbol, and the node stays unused.
  Expr* unused = expr_provide("unused", parse("1"), false, {"t", 1});
  expr_fold_without_dot(unused);
  EXPECT_EQ(link_table().lookup("unused", false), nullptr);
  EXPECT_EQ(unused->kind, ExprKind::Provide);

  // A referenced, undefined name is defined with the value, and the node is marked as having
  // provided it.
  link_table().lookup("wanted", true)->state = SymbolState::Undefined;
  Expr* wanted = expr_provide("wanted", parse("7"), false, {"t", 2});
  expr_fold_without_dot(wanted);
  EXPECT_EQ(link_table().lookup("wanted", false)->state, SymbolState::Defined);
  EXPECT_EQ(link_table().lookup("wanted", false)->value, 7u);
  EXPECT_EQ(wanted->kind, ExprKind::Provided);

  Section text;
  text.output_section = &text;
  LinkSymbol* object = link_table().lookup("object", true);
  object->state = SymbolState::Defined;
  object->section = &text;
  object->value = 3;
  // A name that is already defined keeps its own value, 3, not the provided 9.
  expr_fold_without_dot(expr_provide("object", parse("9"), false, {"t", 3}));
  EXPECT_EQ(object->value, 3u);
}

TEST_F(ExprTest, DefinedIgnoresScriptSymbolsOfEarlierPasses) {
  evaluator().phase = Phase::Allocating;
  Expr* query = expr_assign("a", parse("DEFINED(b)"), false, {"t", 1});
  Expr* define = expr_assign("b", parse("1"), false, {"t", 2});
  // DEFINED(b) stays 0 on both passes: in pass 2 b was assigned by the script in pass 1, and such
  // definitions from earlier passes do not count.
  for (unsigned pass = 1; pass <= 2; ++pass) {
    evaluator().statement_pass = pass;
    expr_fold_without_dot(query);
    EXPECT_EQ(link_table().lookup("a", false)->value, 0u) << "pass " << pass;
    expr_fold_without_dot(define);
  }
}

TEST_F(ExprTest, SymbolsReferencedBeforeDefinition) {
  // In the First phase an unknown name gets an undefined entry and joins the undefined list.
  evaluator().phase = Phase::First;
  expr_fold_without_dot(expr_assign("a", parse("missing + 1"), false, {"t", 1}));
  LinkSymbol* missing = link_table().lookup("missing", false);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->state, SymbolState::Undefined);
  ASSERT_EQ(link_table().undefined_list().size(), 1u);
  evaluator().phase = Phase::Final;
  // The same reference in the Final phase is fatal; the place reported is that of the parsed text.
  EXPECT_EQ(fatal([&] { expr_fold_without_dot(expr_assign("a", parse("missing"), false, {"t", 2})); }),
            "knit:--defsym:1: undefined symbol `missing' referenced in expression\n");
}

TEST_F(ExprTest, SelfReferencePostponesTheAssignment) {
  evaluator().phase = Phase::Allocating;
  // count is defined as 1, so the assignment reads its own symbol.
  Expr* increment = expr_assign("count", parse("count + 1"), false, {"t", 1});
  link_table().lookup("count", true)->state = SymbolState::Defined;
  link_table().lookup("count", true)->section = absolute_section();
  link_table().lookup("count", true)->value = 1;
  // Before the Final phase the self-referencing assignment is postponed, leaving count at 1; in
  // the Final phase it applies once, giving 2.
  expr_fold_without_dot(increment);
  EXPECT_EQ(link_table().lookup("count", false)->value, 1u);
  evaluator().phase = Phase::Final;
  expr_fold_without_dot(increment);
  EXPECT_EQ(link_table().lookup("count", false)->value, 2u);
}

TEST_F(ExprTest, AssertReportsOnlyInTheFinalPhase) {
  // The failing ASSERT stays silent in earlier phases and in the Final phase prints its message
  // and records an error.
  Expr* check = expr_assert(parse("0"), "msg", {"t", 1});
  evaluator().phase = Phase::Allocating;
  expr_fold_without_dot(check);
  EXPECT_EQ(messages_, "");
  EXPECT_FALSE(message_state().error_recorded);
  evaluator().phase = Phase::Final;
  expr_fold_without_dot(check);
  EXPECT_EQ(messages_, "knit: msg\n");
  EXPECT_TRUE(message_state().error_recorded);
}

TEST_F(ExprTest, UnknownNamesAreFatal) {
  // Unknown constants, MEMORY regions and sections are each fatal, with their own message.
  evaluator().phase = Phase::Final;
  EXPECT_EQ(fatal([&] { value_of("CONSTANT(FOO)", Phase::Final); }),
            "knit:--defsym:1: unknown constant `FOO' referenced in expression\n");
  EXPECT_EQ(fatal([&] { value_of("ORIGIN(rom)", Phase::Final); }),
            "knit:--defsym:1: undefined MEMORY region `rom' referenced in expression\n");
  EXPECT_EQ(fatal([&] { value_of("SIZEOF(.nothing)", Phase::Final); }),
            "knit:--defsym:1: undefined section `.nothing' referenced in expression\n");
}

TEST_F(ExprTest, SegmentStartTakesTheCommandLineAddress) {
  // text-segment comes from the command line as 0x10000; rodata-segment has no entry and falls
  // back to the default given in the expression.
  link_options().section_starts.push_back({"text-segment", 0x10000, true, false});
  EXPECT_EQ(value_of("SEGMENT_START(\"text-segment\", 0x400000)"), 0x10000u);
  EXPECT_EQ(value_of("SEGMENT_START(\"rodata-segment\", 0x400000)"), 0x400000u);
  // 0x10010 is not a multiple of the 0x1000 page size, so using it warns.
  link_options().section_starts.push_back({"ldata-segment", 0x10010, true, false});
  value_of("SEGMENT_START(\"ldata-segment\", 0)");
  EXPECT_EQ(messages_, "knit: warning: address of `ldata-segment' isn't multiple of maximum page size\n");
}

TEST_F(ExprTest, DataSegmentAlignAndEnd) {
  // DATA_SEGMENT_ALIGN moves dot up one page and keeps its offset inside the page: 0x08048123
  // becomes 0x08049123, which is also recorded as the base.
  uint64_t dot = 0x08048123;
  evaluator().phase = Phase::Allocating;
  Expr* align = expr_assign(".", parse("DATA_SEGMENT_ALIGN(0x1000, 0x1000)"), false, {"t", 1});
  expr_fold(align, absolute_section(), &dot);
  EXPECT_EQ(dot, 0x08049123u);
  EXPECT_EQ(evaluator().data_segment.state, DataSegmentState::AlignSeen);
  EXPECT_EQ(evaluator().data_segment.base, 0x08049123u);
  // Each function moves the data-segment state forward: RELRO_END records base plus 12, and END
  // records dot.
  expr_fold(expr_assign(".", parse("DATA_SEGMENT_RELRO_END(12, .)"), false, {"t", 2}), absolute_section(), &dot);
  EXPECT_EQ(evaluator().data_segment.state, DataSegmentState::RelroSeen);
  EXPECT_EQ(evaluator().data_segment.relro_end, 0x08049123u + 12);
  expr_fold(expr_assign(".", parse("DATA_SEGMENT_END(.)"), false, {"t", 3}), absolute_section(), &dot);
  EXPECT_EQ(evaluator().data_segment.state, DataSegmentState::EndSeen);
  EXPECT_EQ(evaluator().data_segment.end, 0x08049123u);

  // Inside an output section the functions give no value.
  Section data;
  data.output_section = &data;
  evaluator().phase = Phase::Allocating;
  // Inside an output section these functions give no valid value.
  expr_fold(parse("DATA_SEGMENT_ALIGN(0x1000, 0x1000)"), &data, &dot);
  EXPECT_FALSE(evaluator().result.valid);
}

TEST_F(ExprTest, MapFileSpelling) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Binary operators print fully parenthesized, ALIGN's constant prints in hex,
  // DATA_SEGMENT_RELRO_END prints its two operands in reverse order, and ?: prints without spaces.
  const Case cases[] = {
      {"a + b * c", "(a + (b * c))"},
      {"ALIGN(a, 8)", "ALIGN (a, 0x8)"},
      {"DATA_SEGMENT_RELRO_END(12, .)", "DATA_SEGMENT_RELRO_END (., 0xc)"},
      {"SEGMENT_START(\"text-segment\", 0x400000)", "SEGMENT_START (\"text-segment\", 0x400000)"},
      {"a ? b : c", "a?b:c"},
      {"SIZEOF(.text)", "SIZEOF (.text)"},
      {"a == b", "(a == b)"},
      {"NEXT(a)", "NEXT (a)"},
  };
  for (const Case& c : cases) EXPECT_EQ(expr_print(parse(c.text)), c.printed) << c.text;
}

}  // namespace
}  // namespace knit
