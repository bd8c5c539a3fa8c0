// The error-handling script gets its arguments as words: text from input
// files never reaches a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "error_script.h"
#include "test_support.h"

namespace knit {
namespace {

TEST(ErrorScript, ArgumentsArePassedAsWordsWithoutAShell) {
  // Resetting the shared link state before and after keeps options and messages from leaking
  // between tests.
  knit_test::reset_link_state();
  std::string captured;
  // Messages go into captured instead of being printed, so their text can be compared.
  message_state().capture = &captured;
  message_state().program_name = "knit";
  char dir[] = "/tmp/knit_script_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string script = std::string(dir) + "/handler";
  std::string log = std::string(dir) + "/log";
  // The handler writes each argument it receives on its own line, so the log shows exactly how the
  // words arrived.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << log << "\n";
  chmod(script.c_str(), 0755);
  // The argument holds shell separators and a command substitution; run by a shell it would create
  // the pwned file and change the logged words.
  std::string hostile = "x; touch " + std::string(dir) + "/pwned $(id)";
  EXPECT_TRUE(run_error_handling_script(script, "undefined-symbol", hostile));
  std::ifstream in(log);
  std::stringstream words;
  words << in.rdbuf();
  EXPECT_EQ(words.str(), "undefined-symbol\n" + hostile + "\n");
  struct stat st;
  // stat must fail: the pwned file was never created.
  EXPECT_NE(stat((std::string(dir) + "/pwned").c_str(), &st), 0);

  // Verbose mode adds the "About to run" line; a script that does not exist makes the call return
  // false and report the system's reason.
  link_options().verbose = 1;
  EXPECT_FALSE(run_error_handling_script(std::string(dir) + "/absent", "missing-lib", "foo"));
  EXPECT_EQ(captured, "knit: About to run error handling script '" + std::string(dir) +
                          "/absent' with arguments: 'missing-lib' 'foo'\n"
                          "knit: Failed to run error handling script '" + std::string(dir) +
                          "/absent', reason: No such file or directory\n");
  message_state().capture = nullptr;
  unlink(script.c_str());
  unlink(log.c_str());
  rmdir(dir);
  knit_test::reset_link_state();
}

}  // namespace
}  // namespace knit
