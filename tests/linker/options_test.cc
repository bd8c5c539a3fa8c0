// Pieces of the command line that golden cases cannot show well: the
// default-script choice, run-path lists and map-file names.
#include <gtest/gtest.h>

#include "default_script.h"
#include "emulation.h"
#include "options.h"
#include "test_support.h"

namespace knit {
namespace {

TEST(DefaultScript, SuffixFollowsTheOptions) {
  // Each case lists option flags and whether the built-in script is wanted, with the suffix
  // expected for them.
  struct Case {
    LinkKind kind;
    bool text_read_only, demand_paged, constructors, combreloc, relro, now, separate_code;
    bool builtin;
    const char* suffix;
  };
  // Traced from the table: relocatable gives "xr", or "xu" with constructors. An executable
  // without read-only text gives "xbn". Read-only text that is not demand paged gives "xn". Demand
  // paged gives "x", or "xc" with combreloc. A PIE with relro and now gives "xdw".
  const Case cases[] = {
      {LinkKind::Relocatable, false, false, false, true, false, false, false, true, "xr"},
      {LinkKind::Relocatable, false, false, true, true, false, false, false, true, "xu"},
      {LinkKind::Executable, false, false, true, true, false, false, false, true, "xbn"},
      {LinkKind::Executable, true, false, true, true, false, false, false, true, "xn"},
      {LinkKind::Executable, true, true, true, false, false, false, false, true, "x"},
      {LinkKind::Executable, true, true, true, true, false, false, false, true, "xc"},
      {LinkKind::Pie, true, true, true, true, true, true, false, true, "xdw"},
      {LinkKind::Shared, true, true, true, true, false, false, true, true, "xsce"},
      // The built-in choice takes "we" without -z relro; the file choice does not.
      {LinkKind::Executable, true, true, true, true, false, true, true, true, "xwe"},
      {LinkKind::Executable, true, true, true, true, false, true, true, false, "xce"},
  };
  for (const Case& c : cases) {
    // A local LinkOptions is used, not the global one, so no case's flags carry into the next.
    LinkOptions options;
    options.kind = c.kind;
    options.text_read_only = c.text_read_only;
    options.demand_paged = c.demand_paged;
    options.build_constructors = c.constructors;
    options.elf.combreloc = c.combreloc;
    options.elf.relro = c.relro;
    options.elf.now = c.now;
    options.elf.separate_code = c.separate_code;
    // The builtin flag is the only difference between the last two cases, and it alone turns "xwe"
    // into "xce".
    EXPECT_EQ(default_script_suffix(options, c.builtin), c.suffix);
  }
}

TEST(DefaultScript, VariantsDifferAsDocumented) {
  const EmulationParams& i386 = *find_emulation("elf_i386")->params;
  std::string normal = default_script_text(i386, "x");
  // rfind with position 0 checks that the script starts with this header line.
  EXPECT_EQ(normal.rfind("/* Default linker script, for normal executables */\n", 0), 0u);
  EXPECT_NE(normal.find("SEGMENT_START(\"text-segment\", 0x8048000)"), std::string::npos);
  EXPECT_NE(normal.find("DATA_SEGMENT_RELRO_END (12, .)"), std::string::npos);
  EXPECT_NE(normal.find(".rel.init"), std::string::npos);
  // The "x" variant lists .rel.init but has no combined .rel.dyn, while "xdw" for x86-64 has
  // .rela.dyn.
  EXPECT_EQ(normal.find(".rel.dyn"), std::string::npos);
  std::string combined = default_script_text(*find_emulation("elf_x86_64")->params, "xdw");
  EXPECT_NE(combined.find(".rela.dyn"), std::string::npos);
  EXPECT_NE(combined.find("DATA_SEGMENT_RELRO_END (0, .)"), std::string::npos);
  // PIE scripts start the text segment at 0 instead of the i386 executable address shown above.
  EXPECT_NE(combined.find("SEGMENT_START(\"text-segment\", 0)"), std::string::npos);
  std::string relocatable = default_script_text(i386, "xr");
  EXPECT_EQ(relocatable.find("DATA_SEGMENT_ALIGN"), std::string::npos);
  // Relocatable output uses neither DATA_SEGMENT_ALIGN nor sections placed at address 0.
  EXPECT_EQ(relocatable.find(" 0 :"), std::string::npos);
  EXPECT_EQ(default_script_text(i386, "xbn").find("DATA_SEGMENT_ALIGN"), std::string::npos);
  EXPECT_NE(default_script_text(i386, "xce").find("rodata-segment"), std::string::npos);
  // An unknown suffix yields an empty script rather than an error.
  EXPECT_EQ(default_script_text(i386, "nonsense"), "");
}

class OptionsTest : public ::testing::Test {
 protected:
  // parse_arguments writes the global options and script tree, so both are reset before and after
  // each test.
  void SetUp() override { knit_test::reset_link_state(); }
  void TearDown() override { knit_test::reset_link_state(); }
};

TEST_F(OptionsTest, RunPathsAndLibraries) {
  parse_arguments({"-rpath", "/a", "-rpath", "/a", "-rpath-link", "/a", "-rpath-link", "/a", "-lc",
                   "--library=m", "-G", "8", "-Ttext-segment", "0x10000"});
  const LinkOptions& options = link_options();
  // Repeated -rpath values collapse to one "/a", while -rpath-link keeps both copies joined by
  // ':'.
  EXPECT_EQ(options.rpath, "/a");
  EXPECT_EQ(options.rpath_link, "/a:/a");
  EXPECT_EQ(options.gpsize, 8);
  // -lc and --library=m both become library input statements, in command-line order.
  EXPECT_EQ(stmt_dump(script_tree().statements), "input library c\ninput library m\n");
  ASSERT_EQ(options.section_starts.size(), 1u);
  // -Ttext-segment stores the segment name without the "-T" and the address parsed from hex.
  EXPECT_EQ(options.section_starts[0].name, "text-segment");
  EXPECT_EQ(options.section_starts[0].address, 0x10000u);
}

TEST_F(OptionsTest, WordsAfterDoubleDashAreInputs) {
  // After "--", words that start with dashes are still input files.
  parse_arguments({"a.o", "--", "-b.o", "--c.o"});
  EXPECT_EQ(stmt_dump(script_tree().statements), "input file a.o\ninput file -b.o\ninput file --c.o\n");
}

TEST_F(OptionsTest, RelocatableWithStrip) {
  parse_arguments({"-r", "-s", "a.o"});
  // With -r, -s strips only debugging symbols, discards all locals and turns off section checking.
  EXPECT_EQ(link_options().strip, StripMode::Debugger);
  EXPECT_EQ(link_options().discard, DiscardMode::All);
  EXPECT_FALSE(link_options().check_sections);
}

TEST_F(OptionsTest, MapFileNames) {
  struct Case {
    const char* map;
    const char* output;
    const char* expected;
  };
  char dir[] = "/tmp/knit_map_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string directory = dir;
  const Case cases[] = {
      {"%.lst", "prog", "prog.lst"},
      {"x%", "prog", "xprog.map"},
      {"plain.map", "prog", "plain.map"},
  };
  for (const Case& c : cases) {
    // Each parse adds to the global state, so it is reset before each case.
    knit_test::reset_link_state();
    parse_arguments({"-o", c.output, std::string("-Map=") + c.map});
    EXPECT_EQ(link_options().map_file, c.expected) << c.map;
  }
  knit_test::reset_link_state();
  parse_arguments({"-o", "out/prog", "-Map", directory});
  // When the map name is a directory, the map goes inside it, named after the last part of the
  // output path plus ".map", so "out/prog" gives "prog.map".
  EXPECT_EQ(link_options().map_file, directory + "/prog.map");
  rmdir(dir);
}

}  // namespace
}  // namespace knit
