// Scripts and the addresses, sizes and symbol values they give once the
// sizing passes have run (scripts whose sections hold data statements).
#include <gtest/gtest.h>

#include <cstdio>

#include "parser.h"
#include "map_file.h"
#include "placement.h"
#include "link_state_test.h"

namespace knit {
namespace {

class PlacementTest : public knit_test::LinkStateTest {
 protected:
  void SetUp() override {
    LinkStateTest::SetUp();
    // The output name appears in region overflow messages such as the one in
    // RegionOverflowAndUsage.
    link_options().output_name = "a.out";
  }

  // Runs the stages in the order a link needs them. INSERT statements are moved before addresses
  // are assigned, and overflow is reported only once sizes are known.
  void link(const std::string& script) {
    parse_script_text(ScriptKind::Script, "test.ld", script);
    process_insert_statements();
    assign_addresses();
    report_region_overflows();
  }

  const Section* section(const std::string& name) {
    // Looks up without creating, so a name the script never declared gives null instead of a new
    // statement.
    OutputSectionStatement* os = find_output_section(name, Constraint::None, false);
    return os ? os->bfd_section : nullptr;
  }

  uint64_t symbol(const std::string& name) {
    LinkSymbol* s = link_table().lookup(name, false);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return 0;
    // Symbol values are relative to their section, so the address is the value plus the section's
    // VMA. A missing symbol records a failure and yields 0.
    return s->value + (s->section ? s->section->vma : 0);
  }

  // What a printer writes to its stream.
  static std::string written_by(void (*printer)(FILE*)) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    printer(stream);
    // The buffer and size from open_memstream are only final after the stream is closed, so fclose
    // must come before they are read.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  }
};

// Each case gives a script and the section addresses, sizes and symbol addresses expected after
// the sizing passes.
TEST_F(PlacementTest, AddressesSizesAndSymbols) {
  struct Expected {
    const char* name;
    uint64_t value;
  };
  struct Case {
    const char* script;
    std::vector<Expected> sections;  // name, address
    std::vector<Expected> sizes;
    std::vector<Expected> symbols;
  };
  // Worked values from the table: two LONGs make .a 8 bytes, so x = 0x1000 + 8 = 0x1008.
  // ALIGN(0x100) moves 0x1001 to 0x1100. In .c, x = 0x10 inside the section is relative and lands
  // at 0x1010, while z outside it stays absolute. DATA_SEGMENT_ALIGN moves .text's end 0x1004 to
  // the next page, 0x2004. LOG2CEIL of the 8-byte .i is 3.
  const Case cases[] = {
      {"SECTIONS { .a 0x1000 : { LONG(1) LONG(2) } x = ADDR(.a) + SIZEOF(.a); }",
       {{".a", 0x1000}}, {{".a", 8}}, {{"x", 0x1008}}},
      {"SECTIONS { . = 0x1001; . = ALIGN(0x100); .b : { BYTE(1) } end_b = .; }",
       {{".b", 0x1100}}, {{".b", 1}}, {{"end_b", 0x1101}}},
      {"SECTIONS { .c 0x1000 : { x = 0x10; . = . + 4; y = .; } z = 0x10; }",
       {{".c", 0x1000}}, {{".c", 4}}, {{"x", 0x1010}, {"y", 0x1004}, {"z", 0x10}}},
      {"SECTIONS { .d 0x2000 : AT(0x8000) { LONG(0) } y = LOADADDR(.d); .e : { SHORT(1) } }",
       {{".d", 0x2000}, {".e", 0x2004}}, {{".e", 2}}, {{"y", 0x8000}}},
      {"SECTIONS { .f 0x100 : ALIGN(16) { BYTE(1) } .g : { BYTE(2) } .h ALIGN(0x40) : { QUAD(3) } }",
       {{".f", 0x100}, {".g", 0x101}, {".h", 0x140}}, {{".h", 8}}, {}},
      {"MEMORY { rom (rx) : ORIGIN = 0x8000, LENGTH = 1K ram (w) : ORIGIN = 0x20000, LENGTH = 1K }\n"
       "SECTIONS { .text : { LONG(1) } > rom .data : { LONG(2) } > ram AT > rom\n"
       "  _sidata = LOADADDR(.data); }",
       {{".text", 0x8000}, {".data", 0x20000}}, {}, {{"_sidata", 0x8004}}},
      {"SECTIONS { .o1 0x1000 : { LONG(1) } .o2 : { LONG(2) } PROVIDE(used = 1); PROVIDE(unused = 2); "
       "v = used; w = DEFINED(unused); }",
       {{".o2", 0x1004}}, {}, {{"used", 1}, {"v", 1}, {"w", 0}}},
      {"SECTIONS { . = 0x1000; .text : { LONG(1) } "
       ". = DATA_SEGMENT_ALIGN(0x1000, 0x1000); .data : { LONG(2) } . = DATA_SEGMENT_END(.); }",
       {{".text", 0x1000}, {".data", 0x2004}}, {}, {}},
      {"SECTIONS { .i 0x10 : { BYTE(1) . = ALIGN(8); } .j : { LONG(LOG2CEIL(SIZEOF(.i))) } k = SIZEOF(.i); }",
       {{".j", 0x18}}, {{".i", 8}}, {{"k", 8}}},
  };
  for (const Case& c : cases) {
    // The fixture's setup and teardown are called by hand around each case, so each script links
    // into clean global state.
    SetUp();
    link(c.script);
    EXPECT_EQ(messages_, "") << c.script;
    for (const Expected& e : c.sections) {
      const Section* s = section(e.name);
      ASSERT_NE(s, nullptr) << e.name;
      EXPECT_EQ(s->vma, e.value) << c.script << " " << e.name;
    }
    for (const Expected& e : c.sizes) EXPECT_EQ(section(e.name)->size, e.value) << c.script << " " << e.name;
    for (const Expected& e : c.symbols) EXPECT_EQ(symbol(e.name), e.value) << c.script << " " << e.name;
    // In every case an unused PROVIDE never creates a symbol, which is why DEFINED(unused) above
    // is 0.
    EXPECT_EQ(link_table().lookup("unused", false), nullptr);
    TearDown();
  }
}

TEST_F(PlacementTest, TopLevelSymbolsFromDotBelongToASection) {
  // "before" is assigned before .a but is attached to .a, and its address stays 0. "y" follows ".
  // = 0x2000" and is attached to the next section, .b. "z" does not use dot and is absolute.
  link("SECTIONS { before = .; .a 0x1000 : { LONG(1) } x = .; . = 0x2000; y = .; .b : { LONG(2) } "
       "z = 5; }");
  struct Case {
    const char* name;
    const char* section;
    uint64_t address;
  };
  const Case cases[] = {
      {"before", ".a", 0}, {"x", ".a", 0x1004}, {"y", ".b", 0x2000}, {"z", "*ABS*", 5},
  };
  for (const Case& c : cases) {
    LinkSymbol* s = link_table().lookup(c.name, false);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->section->name, c.section) << c.name;
    EXPECT_EQ(symbol(c.name), c.address) << c.name;
  }
}

TEST_F(PlacementTest, LoadAddressesFollowThePreviousSection) {
  link("SECTIONS { .d 0x2000 : AT(0x8000) { LONG(0) } .e : { SHORT(1) } . = 0x1000; .f : { BYTE(1) } "
       ".g 0x3001 : ALIGN(16) { BYTE(2) } }");
  // With no AT, .e keeps the load offset of .d: 0x8000 + 4 = 0x8004. .f keeps the offset 0x8004 −
  // 0x2004 = 0x6000, so its load address is 0x1000 + 0x6000 = 0x7000.
  EXPECT_EQ(section(".e")->lma, 0x8004u);
  EXPECT_EQ(section(".f")->lma, 0x7000u);
  // .g's 0x3001 is raised to 0x3010 by ALIGN(16), a change of 15. This warning comes before the
  // one about dot moving back to 0x1000.
  EXPECT_EQ(messages_,
            "knit: warning: start of section .g changed by 15\n"
            "knit: warning: dot moved backwards before `.f'\n");
}

TEST_F(PlacementTest, EmptySectionsLeaveTheOutput) {
  // Inside .empty dot is 0, so ALIGN(1) leaves it unchanged and the section stays empty. A symbol
  // assignment alone, as in .named, still leaves a section excluded.
  link("SECTIONS { .empty 0x100 : { . = ALIGN(. != 0 ? 8 : 1); } .kept 0x200 : { . = . + 4; } "
       ".named 0x300 : { sym = .; } }");
  EXPECT_TRUE(section(".empty")->flags & kSecExclude);
  EXPECT_FALSE(section(".kept")->flags & kSecExclude);
  EXPECT_EQ(section(".kept")->size, 4u);
  EXPECT_TRUE(section(".named")->flags & kSecExclude);
}

TEST_F(PlacementTest, RegionOverflowAndUsage) {
  link("MEMORY { rom (rx) : ORIGIN = 0x100, LENGTH = 12 tiny : ORIGIN = 0, LENGTH = 0 "
       "big : ORIGIN = 0x100000, LENGTH = 1M }\n"
       "SECTIONS { .t : { QUAD(1) QUAD(2) } > rom .z : { BYTE(1) } > big }");
  // Two QUADs are 16 bytes in a 12-byte region, so it overflows by 4. The region holds 16/12 =
  // 133.33%. A zero-length region gets no percentage, and 1 byte of 1 MB rounds to 0.00%.
  EXPECT_EQ(messages_,
            "knit: a.out section `.t' will not fit in region `rom'\n"
            "knit: region `rom' overflowed by 4 bytes\n");
  EXPECT_TRUE(message_state().error_recorded);
  EXPECT_EQ(written_by(print_memory_usage),
            "Memory region         Used Size  Region Size  %age Used\n"
            "             rom:          16 B         12 B    133.33%\n"
            "            tiny:          0 GB         0 GB\n"
            "             big:           1 B         1 MB      0.00%\n");
}

TEST_F(PlacementTest, AddressChecks) {
  link("SECTIONS { .a 0x1000 : { QUAD(1) } .b 0x1004 : AT(0x3000) { LONG(2) } "
       ".c 0x2000 : AT(0x3002) { LONG(3) } .w 0xfffffffe : AT(0x9000) { LONG(4) } }");
  // Messages from the link itself are dropped so that only the checker's output is compared.
  messages_.clear();
  check_section_addresses(32);
  // With 32-bit addresses, .w at 0xfffffffe plus 4 bytes passes 2^32 and wraps, which it does not
  // at 64 bits. Overlaps are given as inclusive ranges: .a's QUAD covers 0x1000 to 0x1007, so .b
  // at 0x1004 overlaps it.
  EXPECT_EQ(messages_,
            "knit: section .w VMA wraps around address space\n"
            "knit: section .c LMA [0000000000003002,0000000000003005] overlaps section .b LMA "
            "[0000000000003000,0000000000003003]\n"
            "knit: section .b VMA [0000000000001004,0000000000001007] overlaps section .a VMA "
            "[0000000000001000,0000000000001007]\n");
  messages_.clear();
  check_section_addresses(64);
  EXPECT_EQ(messages_.find("wraps"), std::string::npos);
}

TEST_F(PlacementTest, AssertAndNonConstantAddresses) {
  link("SECTIONS { .a 0x10 : { LONG(1) } ASSERT(SIZEOF(.a) == 8, \"size of .a is not 8\") }");
  // A failed ASSERT prints its message without stopping the link.
  EXPECT_EQ(messages_, "knit: size of .a is not 8\n");
  // Setup runs again to clear state and messages before the second script.
  SetUp();
  // "later" is undefined when the address is needed, and that ends the link with the script file
  // and line in the message.
  EXPECT_EQ(fatal([&] { link("SECTIONS { .a later : { LONG(1) } }"); }),
            "knit:test.ld:1: non constant or forward reference address expression for section .a\n");
}

TEST_F(PlacementTest, InsertMovesSections) {
  parse_script_text(ScriptKind::Script, "default.ld",
                    "SECTIONS { .text 0x1000 : { LONG(1) } .data : { LONG(2) } }");
  parse_script_text(ScriptKind::Script, "extra.ld",
                    "SECTIONS { .mine : { LONG(3) } } INSERT AFTER .text "
                    "SECTIONS { .first : { LONG(4) } } INSERT BEFORE .text");
  process_insert_statements();
  std::string order;
  for (OutputSectionStatement* os : script_tree().output_sections) order += os->name + " ";
  // INSERT AFTER and INSERT BEFORE reorder both the output section list and the statement list,
  // whose first entry becomes .first.
  EXPECT_EQ(order, ".first .text .mine .data ");
  EXPECT_EQ(stmt_dump(script_tree().statements).substr(0, 14), "section .first");
  EXPECT_EQ(fatal([&] {
              // Naming a section that no script declared is fatal.
              parse_script_text(ScriptKind::Script, "bad.ld", "SECTIONS { .x : { } } INSERT AFTER .nowhere");
              process_insert_statements();
            }),
            "knit: .nowhere not found for insert\n");
}

TEST_F(PlacementTest, SortSectionOption) {
  parse_script_text(ScriptKind::Script, "s.ld",
                    "SECTIONS { .t : { *(.init) *(.a) *(SORT_BY_NAME(.b)) *(SORT_BY_ALIGNMENT(.c)) } }");
  link_options().sort_section = SortSection::Alignment;
  apply_sort_section_option();
  // With the option set to alignment, unsorted patterns get SORT_BY_ALIGNMENT and SORT_BY_NAME
  // becomes name then alignment. A pattern already sorted by alignment is left as it is, and .init
  // is not sorted.
  EXPECT_EQ(stmt_dump(script_tree().statements),
            "section .t\n  wild * (.init)\n  wild * (SORT_BY_ALIGNMENT(.a))\n"
            "  wild * (SORT_BY_NAME+ALIGNMENT(.b))\n  wild * (SORT_BY_ALIGNMENT(.c))\n");
}

TEST_F(PlacementTest, MapFile) {
  link("MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 4K ram (!x) : ORIGIN = 0x8000, LENGTH = 4K }\n"
       "SECTIONS { .text : { *(.text) LONG(0x11) SHORT(sym + 1) } > rom\n"
       "  sym = 0x40; PROVIDE(unused = 1);\n"
       "  .data : AT(0x2000) { BYTE(1) FILL(0x90) } > ram\n"
       "  .empty : { *(.nothing) } > ram }");
  // The map lists the *default* region last with the full 64-bit length. .text is 6 bytes, a
  // 4-byte LONG plus a 2-byte SHORT. The SHORT shows its value 0x40 + 1 = 0x41 next to its
  // expression. The unused PROVIDE is marked [!provide], and .empty does not appear.
  EXPECT_EQ(written_by([](FILE* stream) { print_map(stream); }),
            "\nMemory Configuration\n\n"
            "Name             Origin             Length             Attributes\n"
            "rom              0x0000000000001000 0x0000000000001000 rx\n"
            "ram              0x0000000000008000 0x0000000000001000 !x\n"
            "*default*        0x0000000000000000 0xffffffffffffffff\n"
            "\nLinker script and memory map\n\n"
            "\n.text           0x0000000000001000        0x6\n"
            " *(.text)\n"
            "                0x0000000000001000        0x4 LONG 0x11\n"
            "                0x0000000000001004        0x2 SHORT 0x41 (sym + 0x1)\n"
            "                0x0000000000000040                sym = 0x40\n"
            "                [!provide]                        PROVIDE (unused = 0x1)\n"
            "\n.data           0x0000000000008000        0x1 load address 0x0000000000002000\n"
            "                0x0000000000008000        0x1 BYTE 0x1\n"
            " FILL mask 0x90\n");
}

}  // namespace
}  // namespace knit
