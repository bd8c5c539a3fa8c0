// The script language: scanner states, the grammar, and the statement
// trees that scripts build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "parser.h"
#include "wildcard.h"
#include "link_state_test.h"

namespace knit {
namespace {

// tree_of and fatal_of reset all state before each parse, so one test can parse many scripts
// independently.
class ScriptTest : public knit_test::LinkStateTest {
 protected:
  std::string tree_of(ScriptKind kind, const std::string& text) {
    knit_test::reset_link_state();
    // messages_ is cleared too, so after a call it holds only that parse's diagnostics.
    messages_.clear();
    parse_script_text(kind, "test.ld", text);
    return stmt_dump(script_tree().statements);
  }

  std::string fatal_of(ScriptKind kind, const std::string& text) {
    knit_test::reset_link_state();
    return fatal([&] { parse_script_text(kind, "test.ld", text); });
  }
};

TEST_F(ScriptTest, StatementTrees) {
  struct Case {
    const char* script;
    const char* tree;
  };
  // Constants print in hex, and "x += 2" becomes "(x + 0x2)". HIDDEN and PROVIDE_HIDDEN print as a
  // plain assignment and PROVIDE. A missing file pattern prints as "*", a missing section list as
  // "(*)", and SORT as SORT_BY_NAME. OVERLAY chains each member's address and load address to the
  // previous one and PROVIDEs __load_start_ and __load_stop_ symbols whose names drop the leading
  // dot.
  const Case cases[] = {
      {"x = 1;", "assign x = 0x1\n"},
      {"x += 2, y = x;", "assign x = (x + 0x2)\nassign y = x\n"},
      {"HIDDEN(h = 1); PROVIDE(p = 2); PROVIDE_HIDDEN(q = 3);",
       "assign h = 0x1\nassign PROVIDE (p = 0x2)\nassign PROVIDE (q = 0x3)\n"},
      {"SECTIONS { .text 0x1000 : { *(.text .text.*) } }",
       "section .text addr=0x1000\n  wild * (.text .text.*)\n"},
      {"SECTIONS { . = 0x10000; .data : AT(0x2000) ALIGN(16) SUBALIGN(4) { . = ALIGN(8); foo = .; } }",
       "assign . = 0x10000\nsection .data at=0x2000 align=0x10 subalign=0x4\n"
       "  assign . = ALIGN (0x8)\n  assign foo = .\n"},
      {"SECTIONS { .t : { MAX(.text) } }", "section .t\n  wild MAX (.text)\n"},
      {"SECTIONS { .ctors : { KEEP(*(EXCLUDE_FILE(*crtend.o *crtend?.o) .ctors)) "
       "*(SORT_BY_NAME(SORT_BY_ALIGNMENT(.x.*))) *(SORT(.c.*)) "
       "KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) } }",
       "section .ctors\n  keep * (EXCLUDE_FILE(*crtend.o *crtend?.o) .ctors)\n"
       "  wild * (SORT_BY_NAME+ALIGNMENT(.x.*))\n  wild * (SORT_BY_NAME(.c.*))\n"
       "  keep * (SORT_BY_INIT_PRIORITY(.init_array.*))\n"},
      {"SECTIONS { .a : { EXCLUDE_FILE(a.o) *(.a) SORT_BY_NAME(*)(.b) crt0.o } }",
       "section .a\n  wild EXCLUDE_FILE(a.o) * (.a)\n  wild SORT_BY_NAME(*) (.b)\n  wild crt0.o (*)\n"},
      {"SECTIONS { .d : { BYTE(1) SHORT(2) LONG(3) QUAD(4) SQUAD(5) FILL(0x90) CONSTRUCTORS "
       "SORT(CONSTRUCTORS) CREATE_OBJECT_SYMBOLS ; } =0x12 }",
       "section .d =0x12\n  data BYTE 0x1\n  data SHORT 0x2\n  data LONG 0x3\n  data QUAD 0x4\n"
       "  data SQUAD 0x5\n  fill 90\n  constructors\n  constructors\n  object-symbols\n"},
      {"SECTIONS { .bss (NOLOAD) : { *(.bss) } .info 0 (INFO) : { *(.i) } .c () : { *(.c) } "
       ".ro : ONLY_IF_RO { *(.r) } }",
       "section .bss type=NOLOAD\n  wild * (.bss)\nsection .info addr=0x0 type=INFO\n  wild * (.i)\n"
       "section .c\n  wild * (.c)\nsection .ro ONLY_IF_RO\n  wild * (.r)\n"},
      {"SECTIONS { .text : { *(.text) } :text :data }", "section .text :text :data\n  wild * (.text)\n"},
      {"SECTIONS { .x : { *(.x) } } INSERT AFTER .text", "section .x\n  wild * (.x)\ninsert AFTER .text\n"},
      {"INPUT(a.o -lc AS_NEEDED(-lm b.o)) GROUP(libc.a libgcc.a)",
       "input search a.o\ninput library c\ninput library m as-needed\ninput search b.o as-needed\n"
       "group\n  input search libc.a\n  input search libgcc.a\n"},
      {"TARGET(binary) OUTPUT(out.bin)", "target binary\noutput out.bin\n"},
      {"SECTIONS { OVERLAY 0x1000 : AT(0x4000) { .a { *(.a) } .b { *(.b) } } }",
       "section .a addr=0x1000 at=0x4000\n  wild * (.a)\n"
       "section .b addr=ADDR (.a) at=(LOADADDR (.a) + SIZEOF (.a))\n  wild * (.b)\n"
       "assign PROVIDE (__load_start_a = LOADADDR (.a))\n"
       "assign PROVIDE (__load_stop_a = (LOADADDR (.a) + SIZEOF (.a)))\n"
       "assign PROVIDE (__load_start_b = LOADADDR (.b))\n"
       "assign PROVIDE (__load_stop_b = (LOADADDR (.b) + SIZEOF (.b)))\n"},
      {"ASSERT(1, \"never\")", "assign ASSERT (0x1, never)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_of(ScriptKind::Script, c.script), c.tree) << c.script;
}

TEST_F(ScriptTest, SyntaxErrors) {
  struct Case {
    ScriptKind kind;
    const char* script;
    const char* message;
  };
  // Parser errors carry file and line. Scanner, STARTUP, MRI and flag errors, such as EOF in a
  // comment, carry only the program name.
  const Case cases[] = {
      // "x=1" is one name inside SECTIONS.
      {ScriptKind::Script, "SECTIONS {\n x=1;\n}", "knit:test.ld:2: syntax error\n"},
      {ScriptKind::Script, "SECTIONS { .t : { *(.t) }", "knit:test.ld:1: syntax error\n"},
      {ScriptKind::Script, "/* open", "knit: EOF in comment\n"},
      {ScriptKind::Script, "STARTUP(a.o) STARTUP(b.o)", "knit: multiple STARTUP files\n"},
      {ScriptKind::Script, "REGION_ALIAS(\"a\", \"*default*\")",
       "knit:test.ld:1: error: alias for default memory region\n"},
      {ScriptKind::Script, "REGION_ALIAS(\"a\", nowhere)",
       "knit:test.ld:1: error: memory region `nowhere' for alias `a' does not exist\n"},
      {ScriptKind::VersionScript, "VERS { global: foo }", "knit:test.ld:1: syntax error in VERSION script\n"},
      {ScriptKind::DynamicList, "{ foo; }", "knit:test.ld:1: syntax error in dynamic list\n"},
      {ScriptKind::MriScript, "FROB 1\n", "knit: unrecognised keyword in MRI style script 'FROB'\n"},
      {ScriptKind::MriScript, "FORMAT X\n", "knit: unknown format type X\n"},
      {ScriptKind::Script, "MEMORY { r (rq) : ORIGIN = 0, LENGTH = 1 }", "knit: invalid character q (113) in flags\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fatal_of(c.kind, c.script), c.message) << c.script;
}

TEST_F(ScriptTest, DeepNestingIsReportedNotACrash) {
  std::string deep = "x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
  EXPECT_EQ(fatal_of(ScriptKind::Script, deep), "knit:test.ld:1: memory exhausted\n");
  std::string unary = "x = " + std::string(100000, '-') + "1;";
  EXPECT_EQ(fatal_of(ScriptKind::Script, unary), "knit:test.ld:1: memory exhausted\n");
}

TEST_F(ScriptTest, InvalidCharactersAreSkippedWithAWarning) {
  // The tab is whitespace, but the form feed is skipped with a warning that spells it in octal,
  // and parsing goes on to y.
  EXPECT_EQ(tree_of(ScriptKind::Script, "x = 1;\f\ty = 2;"), "assign x = 0x1\nassign y = 0x2\n");
  EXPECT_EQ(messages_, "knit:test.ld:1: ignoring invalid character `\\014' in expression\n");
}

TEST_F(ScriptTest, MemoryRegions) {
  tree_of(ScriptKind::Script,
          "MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 64K\n ram (!rx) : org = 0x20000000, l = 8K }\n"
          "REGION_ALIAS(\"flash\", rom)\nMEMORY { rom : o = 0, len = 1 }");
  EXPECT_EQ(messages_, "knit:test.ld:4: warning: redeclaration of memory region `rom'\n");
  const MemoryRegion* rom = region_lookup("flash", false, nullptr);
  EXPECT_EQ(rom->name, "rom");
  EXPECT_EQ(rom->origin, 0x1000u);
  EXPECT_EQ(rom->length, 64u * 1024);
  const MemoryRegion* ram = region_lookup("ram", false, nullptr);
  EXPECT_EQ(ram->origin, 0x20000000u);
  EXPECT_EQ(ram->length, 8u * 1024);
  // The built-in *default* region is kept after the declared ones.
  EXPECT_EQ(script_tree().regions.back().name, "*default*");

  // "!rx" takes sections that are neither read-only nor code;
  // "rw!x" read-only or writable sections that are not code.
  MemoryRegion not_rx, rw_not_x;
  region_set_attributes(&not_rx, "!rx");
  region_set_attributes(&rw_not_x, "rw!x");
  uint32_t text = kSecAlloc | kSecReadOnly | kSecCode, data = kSecAlloc, rodata = kSecAlloc | kSecReadOnly;
  // text carries the code flag, so both attribute sets reject it.
  EXPECT_FALSE(region_accepts(not_rx, text));
  EXPECT_FALSE(region_accepts(rw_not_x, text));
  EXPECT_TRUE(region_accepts(rw_not_x, data));
  EXPECT_TRUE(region_accepts(rw_not_x, rodata));
}

TEST_F(ScriptTest, ProgramHeaders) {
  tree_of(ScriptKind::Script,
          "PHDRS { headers PT_PHDR PHDRS ; text PT_LOAD FILEHDR PHDRS ; data 1 FLAGS(6) ; "
          "tls PT_TLS AT(0x100) ; }");
  const auto& phdrs = script_tree().phdrs;
  ASSERT_EQ(phdrs.size(), 4u);
  // PT_PHDR and PT_TLS map to their ELF values 6 and 7. "data" gives its type as a plain number,
  // and its FLAGS is kept as an expression that evaluates to 6.
  EXPECT_EQ(phdrs[0].type->value, 6u);
  EXPECT_TRUE(phdrs[0].phdrs);
  EXPECT_TRUE(phdrs[1].filehdr && phdrs[1].phdrs);
  EXPECT_EQ(expr_get_value(phdrs[2].flags, 0, "phdr flags"), 6u);
  EXPECT_EQ(phdrs[3].type->value, 7u);
  tree_of(ScriptKind::Script, "PHDRS { odd PT_WHAT ; }");
  // An unknown type is an error but not fatal: the parse returns, and error_recorded is set.
  EXPECT_EQ(messages_, "knit:test.ld:1: unknown phdr type `PT_WHAT' (try integer literal)\n");
  EXPECT_TRUE(message_state().error_recorded);
}

TEST_F(ScriptTest, VersionScriptsAndDynamicLists) {
  tree_of(ScriptKind::VersionScript,
          "VERS_1 { global: foo; \"bar\"; extern \"C++\" { ns::*; }; local: *; };\n"
          "# comment\nVERS_2 { baz; } VERS_1;\n{ anon; };");
  const auto& nodes = script_tree().version_nodes;
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].tag, "VERS_1");
  ASSERT_EQ(nodes[0].patterns.size(), 4u);
  // A quoted name is marked literal. Patterns after "local:" are not global. "VERS_2 { ... }
  // VERS_1" records VERS_1 as a dependency, and the anonymous node gets an empty tag.
  EXPECT_FALSE(nodes[0].patterns[0].literal);
  EXPECT_TRUE(nodes[0].patterns[1].literal);
  EXPECT_EQ(nodes[0].patterns[2].language, "C++");
  EXPECT_EQ(nodes[0].patterns[2].pattern, "ns::*");
  EXPECT_FALSE(nodes[0].patterns[3].global);
  EXPECT_EQ(nodes[1].depends, std::vector<std::string>{"VERS_1"});
  EXPECT_EQ(nodes[2].tag, "");

  // A VERSION block inside an ordinary script fills the same node list.
  tree_of(ScriptKind::Script, "VERSION { V1 { global: a; local: *; }; }");
  EXPECT_EQ(script_tree().version_nodes.size(), 1u);

  tree_of(ScriptKind::DynamicList, "{ foo; \"bar\"; extern \"C++\" { baz*; }; };");
  ASSERT_EQ(script_tree().dynamic_list.size(), 3u);
  EXPECT_EQ(script_tree().dynamic_list[2].language, "C++");
}

TEST_F(ScriptTest, MriScriptBuildsOutputSections) {
  std::string tree = tree_of(ScriptKind::MriScript,
                             "* a comment\nCHIP 68000\nBASE 0x100\nSECT .data 0x2000\nSECT .data = 0x3000\n"
                             "ALIGN .text = 8\nORDER .text .data\nALIAS .text, .code\nLOAD a.o, b.o\n"
                             "PUBLIC start = 0x10\nNAME out.srec\nEND\n");
  // BASE supplies .text's address because .text has no SECT, and the later SECT value 0x3000 for
  // .data replaces 0x2000. ORDER puts .text first, ALIAS adds .code to .text's inputs, and a line
  // starting with "*" is a comment.
  EXPECT_EQ(tree,
            "input file a.o\ninput file b.o\nassign start = 0x10\noutput out.srec\n"
            "section .text addr=0x100 align=0x8\n  wild <none> (.text)\n  wild <none> (.code)\n"
            "section .data addr=0x3000\n  wild <none> (.data)\n");
  EXPECT_EQ(link_options().output_name, "out.srec");
}

TEST_F(ScriptTest, KeywordsDependOnTheScannerState) {
  // MAX is a keyword at top level and in expressions, a name in a body.
  EXPECT_EQ(tree_of(ScriptKind::Script, "x = MAX(a, 2);"), "assign x = MAX (a, 0x2)\n");
  // In a script file "a," is one name: quote names before a comma.
  EXPECT_EQ(tree_of(ScriptKind::Script, "x = 1; TARGET(a,b)"), "assign x = 0x1\ntarget a,b\n");
  EXPECT_EQ(tree_of(ScriptKind::Script, "SECTIONS { .o : { MAX } }"), "section .o\n  wild MAX (*)\n");
  // "1f" is a name in a section body, a number and a name in an expression.
  EXPECT_EQ(tree_of(ScriptKind::Script, "SECTIONS { .o : { 1f(.x) } }"), "section .o\n  wild 1f (.x)\n");
  // "a-1" is three tokens in an expression, "a/b" one name.
  EXPECT_EQ(tree_of(ScriptKind::Script, "x = a-1; y = a/b;"), "assign x = (a - 0x1)\nassign y = a/b\n");
}

TEST_F(ScriptTest, KnitFeature) {
  // The feature name sets a flag on the evaluator. An unknown name below only prints a message,
  // since tree_of catches nothing.
  tree_of(ScriptKind::Script, "KNIT_FEATURE(sane_expr)");
  EXPECT_TRUE(evaluator().sane_expr);
  tree_of(ScriptKind::Script, "KNIT_FEATURE(FROB)");
  EXPECT_EQ(messages_, "knit: unknown feature `FROB'\n");
}

TEST_F(ScriptTest, IncludesNestedTooDeeply) {
  char dir[] = "/tmp/knit_include_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string self = std::string(dir) + "/self.ld";
  std::ofstream(self) << "x = 1;\nINCLUDE " << self << "\n";
  // A file that includes itself is fatal once the nesting depth limit is reached.
  EXPECT_EQ(fatal_of(ScriptKind::Script, "INCLUDE " + self), ":includes nested too deeply\n");
  std::string once = std::string(dir) + "/once.ld";
  std::ofstream(once) << "y = 2;\n";
  // The same file included twice in sequence is fine: the limit is on depth, not on repeats.
  EXPECT_EQ(tree_of(ScriptKind::Script, "INCLUDE " + once + "\nINCLUDE " + once + "\nz = 3;"),
            "assign y = 0x2\nassign y = 0x2\nassign z = 0x3\n");
  unlink(self.c_str());
  unlink(once.c_str());
  rmdir(dir);
}

TEST_F(ScriptTest, SectionSortingIsStableAndByPriority) {
  std::vector<SortItem> items = {
      {".init_array.00200", 2, "a.o"}, {".init_array.00100", 2, "b.o"}, {".init_array", 2, "c.o"},
      {".ctors.00100", 2, "d.o"},      {".ctors.00200", 2, "e.o"},
  };
  // By init priority, .init_array entries rise by number, .ctors entries fall by number, and an
  // unnumbered name goes last.
  sort_sections(items, SortKind::ByInitPriority);
  std::vector<std::string> order;
  for (const SortItem& item : items) order.push_back(item.name);
  EXPECT_EQ(order, (std::vector<std::string>{".init_array.00100", ".init_array.00200", ".ctors.00200",
                                             ".ctors.00100", ".init_array"}));

  std::vector<SortItem> equal;
  for (int i = 0; i < 1000; ++i) equal.push_back({".text", static_cast<unsigned>(i % 3), std::to_string(i)});
  sort_sections(equal, SortKind::ByName);
  // With equal names, the sort by name keeps all 1000 items in input order.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(equal[i].file, std::to_string(i));
  sort_sections(equal, SortKind::AlignmentThenName);
  // Highest alignment comes first, and equal items keep input order, so the files with i % 3 == 2
  // lead: "2", then "5".
  EXPECT_EQ(equal[0].alignment_power, 2u);
  EXPECT_EQ(equal[0].file, "2");
  EXPECT_EQ(equal[1].file, "5");
}

TEST_F(ScriptTest, ConstructorSetOrder) {
  std::vector<std::string> names = {"zeta", "_GLOBAL_.I.00200", "__GLOBAL_$D$00100", "alpha",
                                    "_GLOBAL_.I_7", "_GLOBAL_.I.00100"};
  sort_constructor_names(names);
  // Names carrying a numeric priority come first in number order, whatever their prefix. The rest
  // follow, here in byte order.
  EXPECT_EQ(names, (std::vector<std::string>{"_GLOBAL_.I.00100", "__GLOBAL_$D$00100", "_GLOBAL_.I.00200",
                                             "_GLOBAL_.I_7", "alpha", "zeta"}));
}

TEST_F(ScriptTest, FileAndSectionPatterns) {
  InputFileName plain{"crtbegin.o", ""};
  InputFileName member{"printf.o", "libc.a"};
  struct Case {
    const char* pattern;
    bool plain_matches, member_matches;
  };
  // A pattern without ':' is matched against the file's own name, so "*.o" also matches the member
  // printf.o. "libc.a:" matches any member of libc.a, and ":name" matches only a file that is not
  // in an archive.
  const Case cases[] = {
      {"crtbegin.o", true, false}, {"*crtbegin?.o", false, false}, {"*.o", true, true},
      {"libc.a:", false, true},    {"libc.a:printf.o", false, true}, {"*:printf.o", false, true},
      {":crtbegin.o", true, false}, {":printf.o", false, false},     {"lib*.a:p*", false, true},
      {"[a-c]*", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_matches(c.pattern, plain), c.plain_matches) << c.pattern;
    EXPECT_EQ(file_matches(c.pattern, member), c.member_matches) << c.pattern;
  }
  SectionPattern ctors;
  ctors.pattern = ".ctors*";
  ctors.exclude_files = {"*crtend.o", "libc.a:"};
  EXPECT_TRUE(section_matches(ctors, ".ctors.00100", 0, plain));
  // A plain crtend.o is excluded by "*crtend.o", and any member of libc.a is excluded by
  // "libc.a:".
  EXPECT_FALSE(section_matches(ctors, ".ctors", 0, {"crtend.o", ""}));
  EXPECT_FALSE(section_matches(ctors, ".ctors", 0, member));
  SectionPattern writable;
  writable.pattern = ".data*";
  writable.flags = {"SHF_ALLOC", "!SHF_EXECINSTR"};
  // With ELF flag values, 0x3 is write plus alloc and passes. 0x7 adds execute and fails, and 0x1
  // lacks alloc and fails.
  EXPECT_TRUE(section_matches(writable, ".data", 0x3, plain));
  EXPECT_FALSE(section_matches(writable, ".data", 0x7, plain));
  EXPECT_FALSE(section_matches(writable, ".data", 0x1, plain));
}

}  // namespace
}  // namespace knit
