// The link hash table and symbol resolution.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xof.h"

namespace {

// Each test gets a 64-bit output written to /dev/null and a fresh link table; problems are copied
// into a vector instead of printed, and every input opened by add stays open until TearDown.
struct LinkFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(xof_init(), XOF_INTERFACE_VERSION);
    output = xof_openw("/dev/null", "elf64-x86-64");
    ASSERT_NE(output, nullptr);
    info.hash = xof_link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
    // A lambda with no captures converts to the plain function pointer the report field needs;
    // each problem is copied, so the vector owns its entries.
    info.report = [](const xof_link_problem *p, void *data) {
      static_cast<std::vector<xof_link_problem> *>(data)->push_back(*p);
    };
    info.report_data = &problems;
  }
  // The table is freed before the output and the inputs it was built from are closed.
  void TearDown() override {
    xof_link_hash_table_free(info.hash);
    xof_close_all_done(output);
    for (xof *in : inputs) xof_close(in);
  }
  bool add(const std::string &path) {
    xof *in = xof_openr(path.c_str(), nullptr);
    if (!in) return false;
    inputs.push_back(in);
    return xof_link_add_symbols(in, &info, false);
  }
  // Finds an entry without creating it and follows indirect entries to their target.
  xof_link_hash_entry *lookup(const char *name) { return xof_link_hash_lookup(info.hash, name, false, false, true); }

  xof *output = nullptr;
  xof_link_info info{};
  std::vector<xof *> inputs;
  std::vector<xof_link_problem> problems;
};

TEST_F(LinkFixture, LookupCreatesCopiesAndFollowsIndirection) {
  std::string name = "temporary";
  // Created with copying on, so the entry keeps its own name after the caller's string changes.
  xof_link_hash_entry *copy = xof_link_hash_lookup(info.hash, name.c_str(), true, true, false);
  name = "overwritten";
  EXPECT_STREQ(copy->name, "temporary");
  EXPECT_EQ(xof_link_hash_lookup(info.hash, "temporary", false, false, false), copy);
  EXPECT_EQ(xof_link_hash_lookup(info.hash, "absent", false, false, false), nullptr);

  // Created without copying, which is enough for a string literal that lives as long as the
  // program.
  xof_link_hash_entry *target = xof_link_hash_lookup(info.hash, "target", true, false, false);
  copy->type = xof_link_hash_indirect;
  copy->u.i.link = target;
  EXPECT_EQ(xof_link_hash_lookup(info.hash, "temporary", false, false, true), target);
  // A loop of indirect entries ends instead of spinning.
  target->type = xof_link_hash_indirect;
  target->u.i.link = copy;
  // The entries now form a loop; the test asks only that the lookup returns, not which entry it
  // stops on.
  EXPECT_NE(xof_link_hash_lookup(info.hash, "temporary", false, false, true), nullptr);
}

TEST_F(LinkFixture, TableGrowsAndTraversesInCreationOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("sym" + std::to_string(i));
  // 5000 names force the table to grow; traversal must still give them in the order they were
  // created.
  for (const std::string &n : names) xof_link_hash_lookup(info.hash, n.c_str(), true, false, false);
  for (const std::string &n : names) ASSERT_NE(lookup(n.c_str()), nullptr) << n;
  std::vector<std::string> seen;
  xof_link_hash_traverse(
      info.hash,
      [](xof_link_hash_entry *e, void *data) {
        static_cast<std::vector<std::string> *>(data)->push_back(e->name);
        return true;
      },
      &seen);
  EXPECT_EQ(seen, names);
}

// The two objects define overlapping names, and the table gives each rule's winner: a strong
// definition beats a weak one, the larger common wins, and a hidden reference hides the
// definition.
TEST_F(LinkFixture, StrongWeakCommonUndefinedAndVisibility) {
  ASSERT_TRUE(add(FIXTURE_DIR "/resolve_a64.o"));
  ASSERT_TRUE(add(FIXTURE_DIR "/resolve_b64.o"));
  EXPECT_TRUE(problems.empty());
  struct Case {
    const char *name;
    xof_link_hash_type type;
    const char *owner;   // of the winning definition
  } cases[] = {
      {"strong_sym", xof_link_hash_defined, "resolve_a64.o"},
      {"weak_sym", xof_link_hash_defined, "resolve_b64.o"},
      {"hidden_sym", xof_link_hash_defined, "resolve_b64.o"},
      {"common_sym", xof_link_hash_common, nullptr},
      {"undefined_sym", xof_link_hash_undefined, nullptr},
      {"weak_undefined_sym", xof_link_hash_undefweak, nullptr},
  };
  for (const Case &c : cases) {
    xof_link_hash_entry *h = lookup(c.name);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->type, c.type) << c.name;
    // The owner is matched as a substring because the file name carries the fixture directory in
    // front.
    if (c.owner) EXPECT_NE(strstr(xof_get_filename(h->u.def.section->owner), c.owner), nullptr) << c.name;
  }
  EXPECT_EQ(lookup("common_sym")->u.c.size, 32u);   // the larger common wins
  EXPECT_EQ(lookup("hidden_sym")->visibility, 2);   // STV_HIDDEN from the reference
  bool listed = false;
  // Undefined entries form a chain through next_undef, starting from xof_link_undefs.
  for (xof_link_hash_entry *h = xof_link_undefs(info.hash); h; h = h->next_undef)
    listed |= h == lookup("undefined_sym");
  EXPECT_TRUE(listed);
}

TEST_F(LinkFixture, SecondStrongDefinitionIsReported) {
  ASSERT_TRUE(add(FIXTURE_DIR "/resolve_a64.o"));
  // Adding the same object twice repeats every definition, so only the strong ones are reported;
  // sorting the names keeps the check independent of report order.
  ASSERT_TRUE(add(FIXTURE_DIR "/resolve_a64.o"));
  std::vector<std::string> names;
  for (const xof_link_problem &p : problems) {
    EXPECT_EQ(p.kind, XOF_LINK_MULTIPLE_DEFINITION);
    names.push_back(p.name);
  }
  // The weak and the common definitions may repeat.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"strong_sym", "use"}));
}

TEST_F(LinkFixture, WrappedNames) {
  // The wrap list is null-terminated; a reference to a listed name goes to its __wrap_ version,
  // __real_ leads back to the plain name, and unlisted names are left alone.
  const char *wrap[] = {"malloc", nullptr};
  info.wrap = wrap;
  EXPECT_STREQ(xof_wrapped_link_hash_lookup(&info, "malloc", true, false, false)->name, "__wrap_malloc");
  EXPECT_STREQ(xof_wrapped_link_hash_lookup(&info, "__real_malloc", true, false, false)->name, "malloc");
  EXPECT_STREQ(xof_wrapped_link_hash_lookup(&info, "free", true, false, false)->name, "free");
}

TEST_F(LinkFixture, ArchiveMembersArePulledByTheIndex) {
  // Marking puts undefined and listing it gives the archive's index a reason to pull in the member
  // that defines it.
  xof_link_hash_entry *h = xof_link_hash_lookup(info.hash, "puts", true, false, false);
  h->type = xof_link_hash_undefined;
  xof_link_add_undef(info.hash, h);
  ASSERT_TRUE(add(LIBC_A));
  EXPECT_EQ(lookup("puts")->type, xof_link_hash_defweak);   // an alias of the stdio routine
  size_t count = 0;
  for (xof *const *p = xof_link_inputs(info.hash); *p; ++p) ++count;
  EXPECT_GT(count, 1u);
  EXPECT_LT(count, 1000u);   // only what puts needs, not the whole library
}

// A target that cannot be linked gives no table instead of an empty one.
TEST(LinkTargets, OnlyLinkableTargetsMakeTables) {
  ASSERT_EQ(xof_init(), XOF_INTERFACE_VERSION);
  xof *output = xof_openw("/dev/null", "binary");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(xof_link_hash_table_create(output), nullptr);
  xof_close_all_done(output);
}

}  // namespace

namespace {

// A caller's placement: its own output sections and addresses, input
// sections handed over as link orders.
TEST_F(LinkFixture, CallerPlacedSectionsMakeARunningProgram) {
  std::string path = testing::TempDir() + "/placed";
  xof *placed = xof_openw(path.c_str(), "elf64-x86-64");
  ASSERT_NE(placed, nullptr);
  // The fixture's table belonged to the /dev/null output, so a new one is built for the output
  // written here; TearDown frees that new table.
  xof_link_hash_table_free(info.hash);
  info.hash = xof_link_hash_table_create(placed);
  ASSERT_TRUE(add(FIXTURE_DIR "/exit_value64.o"));
  // Input sections are sized before output sections are made for them, so their sizes are known
  // when the link orders are filled.
  ASSERT_TRUE(xof_link_size_sections(placed, &info));
  struct Placement {
    const char *name;
    uint32_t flags;
    xof_vma vma;
  } table[] = {{".text", XOF_SEC_ALLOC | XOF_SEC_LOAD | XOF_SEC_CODE | XOF_SEC_HAS_CONTENTS, 0x500078},
               {".data", XOF_SEC_ALLOC | XOF_SEC_LOAD | XOF_SEC_DATA | XOF_SEC_HAS_CONTENTS, 0x601000}};
  // For each section one indirect link order copies the whole input section into the output
  // section, and the output's size is set to match it.
  for (const Placement &p : table) {
    xof_section *out = xof_make_section_with_flags(placed, p.name, p.flags);
    ASSERT_NE(out, nullptr);
    out->vma = out->lma = p.vma;
    xof_section *in = xof_get_section_by_name(inputs[0], p.name);
    xof_link_order *order = xof_new_link_order(out);
    order->type = xof_indirect_link_order;
    order->u.section = in;
    order->size = in->size;
    out->size = in->size;
  }
  ASSERT_TRUE(xof_final_link(placed, &info));
  ASSERT_TRUE(xof_close(placed));
  EXPECT_TRUE(problems.empty());
  // The written program is run, and the exit status 42 is checked against what exit_value64.o
  // returns.
  int status = system(path.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  remove(path.c_str());
}

}  // namespace
