// Every mangled name that the system's C++ standard library exports, with
// the text LLVM's demangler gives for it (data/stdlibcxx_llvm.tsv, made by
// data/make_stdlib_names.sh). Where LLVM answers with the name unchanged it
// could not demangle it, and only that we answer without crashing is
// checked. data/differences.tsv lists where our answer deliberately differs
// (LLVM drops the name of a constructor or destructor whose class carries an
// ABI tag) and what we print instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "xof/demangle.h"

namespace {

std::map<std::string, std::string> read_pairs(const std::string &path) {
  std::map<std::string, std::string> pairs;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    if (tab != std::string::npos) pairs[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return pairs;
}

TEST(StdlibNames, MatchLlvmWhereBothDemangle) {
  std::map<std::string, std::string> llvm = read_pairs(DEMANGLE_TEST_DATA "/stdlibcxx_llvm.tsv");
  std::map<std::string, std::string> differences = read_pairs(DEMANGLE_TEST_DATA "/differences.tsv");
  int reported = 0;
  for (const auto &[mangled, llvm_text] : llvm) {
    char *ours = cplus_demangle(mangled.c_str(), XOF_DMGL_PARAMS | XOF_DMGL_ANSI | XOF_DMGL_VERBOSE);
    auto difference = differences.find(mangled);
    const std::string &expected = difference != differences.end() ? difference->second : llvm_text;
    bool llvm_failed = expected == mangled;
    if (!llvm_failed && (!ours || expected != ours) && ++reported <= 20)
      ADD_FAILURE() << mangled << "\n  ours: " << (ours ? ours : "(none)") << "\n  LLVM: " << expected;
    free(ours);
  }
}

}  // namespace
