// The evaluator's symbol view over the library's link hash table, and
// the library search directories.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xof.h>

#include <cstdlib>
#include <string>

#include "inputs.h"
#include "test_support.h"

namespace {

using knit::LinkSymbol;
using knit::SymbolState;

// Section mapper given to attach that returns no section for any library section. The first test
// still expects the library's absolute section to appear as knit::absolute_section(), so that case
// does not go through this function.
knit::Section* no_view(xof_section*) { return nullptr; }

// Each test gets a new library hash table, built for an output opened on a fresh temporary file
// and attached as the evaluator's symbol view. Tests write library entries directly and read them
// back through knit::link_table().
class LibraryTable : public ::testing::Test {
 protected:
  void SetUp() override {
    knit_test::reset_link_state();
    // The library must report the interface version these headers were built for; any other value
    // fails the setup before anything is opened.
    ASSERT_EQ(xof_init(), XOF_INTERFACE_VERSION);
    char name[] = "/tmp/knit_table_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    path_ = name;
    output_ = xof_fdopenw(name, "elf64-x86-64", fd);
    ASSERT_NE(output_, nullptr);
    table_ = xof_link_hash_table_create(output_);
    ASSERT_NE(table_, nullptr);
    // Attaching only after the table exists means every lookup in a test goes to this table.
    knit::link_table().attach(table_, no_view);
  }
  void TearDown() override {
    // The view is cleared before the table is freed, so the global view never holds a freed table
    // between tests.
    knit::link_table().clear();
    xof_link_hash_table_free(table_);
    xof_close_all_done(output_);
    unlink(path_.c_str());
  }
  // Returns the library's entry for a name. Tests then set its type and definition directly, as an
  // input file would, without going through the view.
  xof_link_hash_entry* entry(const char* name) { return xof_link_hash_lookup(table_, name, true, true, false); }

  std::string path_;
  xof* output_ = nullptr;
  xof_link_hash_table* table_ = nullptr;
};

TEST_F(LibraryTable, ShowsTheLibrarysStateOfSymbolsNoScriptAssigned) {
  entry("wanted")->type = xof_link_hash_undefined;
  xof_link_hash_entry* fixed = entry("fixed");
  fixed->type = xof_link_hash_defined;
  fixed->u.def.section = xof_abs_section_ptr;
  fixed->u.def.value = 0x1234;

  // With create false, lookup only reports state. The name "absent" below comes back null and gets
  // no entry.
  LinkSymbol* wanted = knit::link_table().lookup("wanted", false);
  ASSERT_NE(wanted, nullptr);
  EXPECT_EQ(wanted->state, SymbolState::Undefined);
  LinkSymbol* defined = knit::link_table().lookup("fixed", false);
  ASSERT_NE(defined, nullptr);
  EXPECT_EQ(defined->state, SymbolState::Defined);
  EXPECT_EQ(defined->section, knit::absolute_section());
  EXPECT_EQ(defined->value, 0x1234u);
  EXPECT_EQ(knit::link_table().lookup("absent", false), nullptr);
}

TEST_F(LibraryTable, AScriptReferenceBecomesAnUndefinedReferenceOfTheLink) {
  LinkSymbol* symbol = knit::link_table().lookup("from_script", true);
  // A symbol created on the script side becomes a library undefined entry here. It must also join
  // the library's chain of undefined entries, which the loop below walks through next_undef.
  knit::link_table().add_undefined(symbol);
  xof_link_hash_entry* h = xof_link_hash_lookup(table_, "from_script", false, false, false);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->type, xof_link_hash_undefined);
  bool listed = false;
  for (xof_link_hash_entry* u = xof_link_undefs(table_); u; u = u->next_undef) listed |= u == h;
  EXPECT_TRUE(listed);
}

TEST_F(LibraryTable, AScriptAssignmentOutlivesTheLibrarysEntry) {
  LinkSymbol* symbol = knit::link_table().lookup("both", true);
  symbol->state = SymbolState::Defined;
  symbol->script_defined = true;
  symbol->value = 7;
  xof_link_hash_entry* h = entry("both");
  h->type = xof_link_hash_defined;
  h->u.def.section = xof_abs_section_ptr;
  h->u.def.value = 99;
  // The script assigned 7 and the library entry says 99. The view returns the script's value, and
  // the symbol is listed once among the script symbols.
  EXPECT_EQ(knit::link_table().lookup("both", false)->value, 7u);
  ASSERT_EQ(knit::link_table().script_symbols().size(), 1u);
}

TEST(SearchDirectories, SysrootPrefixesAndNostdlib) {
  knit_test::reset_link_state();
  knit::LinkOptions& options = knit::link_options();
  options.sysroot = "/sysroot";
  // A leading "=" or "$SYSROOT" is replaced by the sysroot, so "=/lib" becomes "/sysroot/lib".
  // Paths without either prefix, such as "/usr/lib", are left as they are.
  options.search_dirs_from_command_line = {"=/lib", "/usr/lib", "$SYSROOT/opt"};
  knit::script_tree().search_dirs = {"=/from/script"};
  // Directories from the script come after all command-line directories.
  std::vector<std::string> expected = {"/sysroot/lib", "/usr/lib", "/sysroot/opt", "/sysroot/from/script"};
  EXPECT_EQ(knit::search_directories(), expected);
  options.nostdlib = true;
  // With nostdlib the script's "/sysroot/from/script" is dropped, while all three command-line
  // directories stay.
  expected.pop_back();
  EXPECT_EQ(knit::search_directories(), expected);
}

}  // namespace
