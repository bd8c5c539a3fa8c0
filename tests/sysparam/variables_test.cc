// The variable and specification tables and the lookups in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "values.h"
#include "variables.h"

namespace sysparam {
namespace {

// Walks kVariables up to the entry whose name is empty, tallying rows by kind. The three kinds
// must cover every row: 225 + 66 + 27 = 318.
TEST(VariableTable, HoldsEachKindInItsShare) {
  int by_kind[3] = {};
  int rows = 0;
  for (const ConfigVariable *v = kVariables; v->name[0] != '\0'; ++v) {
    ++by_kind[v->kind];
    ++rows;
  }
  EXPECT_EQ(rows, 318);
  EXPECT_EQ(by_kind[KIND_SYSTEM], 225);
  EXPECT_EQ(by_kind[KIND_STRING], 66);
  EXPECT_EQ(by_kind[KIND_PATH], 27);
}

// A query with no prefix finds the _POSIX_ twin when no plain entry exists, e.g. THREADS gives
// _POSIX_THREADS, while LINK_MAX keeps its own entry. Lookups are case-sensitive, and
// POSIX_VERSION matches nothing.
TEST(FindVariable, FirstEntryOrPosixTwinWins) {
  const struct {
    const char *query;
    const char *found;  // nullptr: no such variable
  } cases[] = {
      {"VERSION", "_POSIX_VERSION"},
      {"LINK_MAX", "LINK_MAX"},
      {"_POSIX_LINK_MAX", "_POSIX_LINK_MAX"},
      {"ARG_MAX", "ARG_MAX"},
      {"THREADS", "_POSIX_THREADS"},
      {"V7_ILP32_OFF32", "_POSIX_V7_ILP32_OFF32"},
      {"POSIX_V7_WIDTH_RESTRICTED_ENVS", "POSIX_V7_WIDTH_RESTRICTED_ENVS"},
      {"V7_WIDTH_RESTRICTED_ENVS", "_POSIX_V7_WIDTH_RESTRICTED_ENVS"},
      {"_POSIX_", nullptr},
      {"", nullptr},
      {"link_max", nullptr},
      {"POSIX_VERSION", nullptr},
  };
  for (const auto &c : cases) {
    const ConfigVariable *v = find_variable(c.query);
    if (c.found == nullptr) {
      EXPECT_EQ(v, nullptr) << c.query;
    } else {
      ASSERT_NE(v, nullptr) << c.query;
      EXPECT_STREQ(v->name, c.found) << c.query;
    }
  }
}

// Each alias pair resolves to entries with the same call_name and kind, so both names query the
// same value.
TEST(FindVariable, AliasesShareTheirConstant) {
  const char *pairs[][2] = {
      {"PAGESIZE", "PAGE_SIZE"},       {"PATH", "CS_PATH"},
      {"IOV_MAX", "UIO_MAXIOV"},       {"LOGNAME_MAX", "LOGIN_NAME_MAX"},
      {"LINE_MAX", "_POSIX2_LINE_MAX"}, {"BC_BASE_MAX", "POSIX2_BC_BASE_MAX"},
      {"PIPE_BUF", "_POSIX_PIPE_BUF"},
  };
  for (const auto &pair : pairs) {
    const ConfigVariable *a = find_variable(pair[0]);
    const ConfigVariable *b = find_variable(pair[1]);
    ASSERT_TRUE(a && b) << pair[0];
    EXPECT_EQ(a->call_name, b->call_name) << pair[0];
    EXPECT_EQ(a->kind, b->kind) << pair[0];
  }
}

// Every specification is found by its exact name. Exactly those naming LP64 or LPBIG are foreign,
// six in all, and a truncated or lowercase name matches nothing.
TEST(FindSpecification, ExactNamesOnlyAndSixForeign) {
  int foreign = 0;
  for (int i = 0; i < kSpecificationCount; ++i) {
    const Specification &spec = kSpecifications[i];
    EXPECT_EQ(find_specification(spec.name), &spec);
    bool wide = std::strstr(spec.name, "LP64") || std::strstr(spec.name, "LPBIG");
    EXPECT_EQ(spec.foreign, wide) << spec.name;
    foreign += spec.foreign;
  }
  EXPECT_EQ(foreign, 6);
  EXPECT_EQ(find_specification("POSIX_V7_LP64_OFF6"), nullptr);
  EXPECT_EQ(find_specification("posix_v7_lp64_off64"), nullptr);
}

// A _CS_PATH answer carries no embedded terminator. An unknown name makes query_string exit with
// status 3 after the confstr error text.
TEST(QueryString, AValueTheLibraryLacksIsAQueryFailure) {
  EXPECT_EQ(query_string(_CS_PATH).find('\0'), std::string::npos);
  EXPECT_EXIT(query_string(-12345), ::testing::ExitedWithCode(3),
              "confstr: Invalid argument");
}

}  // namespace
}  // namespace sysparam
