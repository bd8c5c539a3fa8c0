// The version package as scripts use it: constructors, accessors, the
// overloaded comparisons and conversions, and UNIVERSAL::VERSION.  Each
// script runs in a child process through the interpreter's lifecycle with
// the version natives defined, as `zest -e SCRIPT` would run it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/lifecycle.h"
#include "format/version.h"

namespace {

// status stays -1 until the child is reaped.
struct ScriptResult {
  std::string out, err;
  int status = -1;
};

// The child wrote through a descriptor that shares this file's offset, so the stream is rewound
// before reading.
std::string read_all(FILE* f) {
  std::string text;
  rewind(f);
  char buf[4096];
  // Reads in 4096-byte blocks until fread returns 0.
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

// Forks a child that redirects its stdout and stderr into two temporary files and runs the
// interpreter lifecycle there. The parent waits for it, then reads both files back. Each script
// therefore gets a fresh interpreter, and a crash cannot take down the test process.
ScriptResult run_script(const std::string& script) {
  ScriptResult result;
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  // Flushing before the fork keeps the parent's pending stdio output from being copied into the
  // child and written twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // After dup2, descriptors 1 and 2 are the temporary files, so print and die output land there.
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    // The argument vector reads as `zest -e SCRIPT`, which is why argc is 3.
    char* argv[] = {const_cast<char*>("zest"), const_cast<char*>("-e"), const_cast<char*>(script.c_str()), nullptr};
    ZestInterpreter* interp = zest_alloc();
    zest_construct(interp);
    ZS_zest_destruct_level = 0;
    ZS_exit_flags |= EXITF_DESTRUCT_END;
    // Zest_boot_core_version is passed to zest_parse so that the version natives exist. The script
    // runs only if parsing returns 0, but destruction always runs.
    if (zest_parse(interp, Zest_boot_core_version, 3, argv, nullptr) == 0) zest_run(interp);
    const int status = zest_destruct(interp);
    zest_free(interp);
    // _exit does not flush stdio, so without this flush any buffered print output would be lost.
    fflush(nullptr);
    // _exit skips the exit handlers the child inherited from the test process.
    _exit(status);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child killed by a signal gets 128 plus the signal number, which is never zero.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_all(out);
  result.err = read_all(err);
  // tmpfile files are removed when closed.
  fclose(out);
  fclose(err);
  return result;
}

// A script that prints and succeeds.
std::string output_of(const std::string& script) {
  const ScriptResult r = run_script(script);
  // A printing script must exit with status 0 and write nothing to stderr.
  EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
  EXPECT_EQ(r.err, "") << script;
  return r.out;
}

// A script that dies: its message.
std::string error_of(const std::string& script) {
  const ScriptResult r = run_script(script);
  // A dying script only has to end with a nonzero status; its stderr text is returned for
  // comparison.
  EXPECT_NE(r.status, 0) << script;
  return r.err;
}

// Scripts and what they print.
struct Printed {
  const char* script;
  const char* output;
};

void expect_outputs(const Printed* begin, const Printed* end) {
  // Runs each script in its own child and compares its whole stdout.
  for (const Printed* c = begin; c != end; ++c) EXPECT_EQ(output_of(c->script), c->output) << c->script;
}

TEST(VersionScript, ConstructorsAndPrintedForms) {
  // "1.002003" splits into three-digit groups, 1, 2 and 3, so its normal form is v1.2.3.
  const Printed cases[] = {
      {R"(my $v = version::new("version", "1.002003");
          print "$v ", version::numify($v), " ", version::normal($v), " ", version::stringify($v), "\n";)",
       "1.002003 1.002003 v1.2.3 1.002003\n"},
      {R"(print version::parse("version", "v1.2"), " ", version::normal(version::parse("version", "1.2.3")), "\n";)",
       "v1.2 v1.2.3\n"},
      // No version, or undef, gives the version 0.
      {R"(print version::new("version"), " ", version::new("version", undef), " ",
                version::numify(version::new("version")), "\n";)",
       "0 0 0.000\n"},
      // A third argument is the text of a v-string.
      {R"(print version::new("version", 1, "1.2.3"), "\n";)", "v1.2.3\n"},
      {R"(print version::new("version", 1.5), " ", version::new("version", 2), " ",
                version::new("version", version::new("version", "v3.4")), "\n";)",
       "1.5 2 v3.4\n"},
      // qv and declare always read a dotted-decimal version.
      {R"(print version::qv("1.2"), " ", version::normal(version::qv("1.2")), " ",
                version::declare("version", "1.2.3"), " ", version::normal(version::qv(5)), "\n";)",
       "v1.2 v1.2.0 1.2.3 v5.0.0\n"},
      {R"(print version::is_alpha(version::new("version", "1.02_03")) ? "alpha" : "plain", " ",
                version::is_alpha(version::new("version", "1.02")) ? "alpha" : "plain", " ",
                version::is_qv(version::qv("1.2")) ? "qv" : "decimal", " ",
                version::is_qv(version::new("version", "1.2")) ? "qv" : "decimal", "\n";)",
       "alpha plain qv decimal\n"},
      // A subclass constructs objects of its own.
      {R"(package My::Version; @ISA = ("version"); package main;
          my $v = version::new("My::Version", "1.5");
          print ref($v), " ", $v, " ", ref(version::declare("My::Version", "1.2")), "\n";)",
       "My::Version 1.5 My::Version\n"},
  };
  expect_outputs(std::begin(cases), std::end(cases));
}

TEST(VersionScript, OverloadedComparisonAndConversions) {
  // Decimal "1.10" reads as 1.100 and "1.9" as 1.900, so it is less. Dotted v1.10 against v1.9
  // compares 10 with 9, so it is greater.
  const Printed cases[] = {
      // Decimal fractions compare by their three-digit groups; dotted
      // components one by one.
      {R"(my $a = version::new("version", "1.10"); my $b = version::new("version", "1.9");
          print $a < $b ? "less" : "not less", " ", ($a <=> $b), " ", ($b <=> $a), "\n";)",
       "less -1 1\n"},
      {R"(my $a = version::new("version", "v1.10"); my $b = version::new("version", "v1.9");
          print $a > $b ? "greater" : "not greater", " ", ($a cmp $b), "\n";)",
       "greater 1\n"},
      // Plain values on either side are made versions first; undef is 0.
      {R"(my $v = version::new("version", "1.5");
          print $v == 1.50 ? "eq" : "ne", " ", $v eq "1.500" ? "eq" : "ne", " ", (1.4 <=> $v), " ",
                ($v <=> undef), " ", version::vcmp($v, "1.6"), " ", version::vcmp($v, "1.6", 1), "\n";)",
       "eq eq -1 1 -1 1\n"},
      {R"(print version::new("version", "v1.2.3") == version::new("version", "v1.2.3.0") ? "same" : "differ", " ",
                version::new("version", "v1.2.3") < version::new("version", "v1.2.3.1") ? "less" : "not less", "\n";)",
       "same less\n"},
      // Truth, number and joined text go through the version's own forms.
      {R"(print version::new("version", "0.0") ? "true" : "false", " ",
                version::new("version", "0.001") ? "true" : "false", " ",
                version::boolean(version::new("version", "1")) ? "true" : "false", "\n";)",
       "false true true\n"},
      {R"(my $v = version::new("version", "v1.2.3"); my $s = "v=" . $v; my $t = $v . "!";
          print "$s $t [$v] ", version::numify($v) + 0, "\n";)",
       "v=v1.2.3 v1.2.3! [v1.2.3] 1.002003\n"},
  };
  expect_outputs(std::begin(cases), std::end(cases));
}

TEST(VersionScript, ModuleVersionChecks) {
  // When the requirement holds, UNIVERSAL::VERSION returns the package's $VERSION, whether it is
  // called with a class name or a blessed object.
  const Printed cases[] = {
      {R"(package Foo; $VERSION = "1.5"; package main;
          print UNIVERSAL::VERSION("Foo"), " ", UNIVERSAL::VERSION("Foo", "1.2"), " ",
                UNIVERSAL::VERSION(bless({}, "Foo")), " ", version::_VERSION("Foo", 1), "\n";)",
       "1.5 1.5 1.5 1.5\n"},
      // A package without $VERSION answers undef when nothing is required.
      {R"(package Bar; sub f {} package main;
          print defined(UNIVERSAL::VERSION("Bar")) ? "defined" : "undef", "\n";)",
       "undef\n"},
      // A $VERSION that is already an object keeps its text.
      {R"(package Foo; $VERSION = version::declare("version", "v1.2.3"); package main;
          print UNIVERSAL::VERSION("Foo"), " ", UNIVERSAL::VERSION("Foo", "v1.2"), "\n";)",
       "v1.2.3 v1.2.3\n"},
  };
  expect_outputs(std::begin(cases), std::end(cases));
}

TEST(VersionScript, Errors) {
  struct Failing {
    const char* script;
    const char* message;
  } cases[] = {
      {R"(package Foo; $VERSION = "1.5"; package main; UNIVERSAL::VERSION("Foo", 2);)",
       "Foo version 2 required--this is only version 1.5 at -e line 1.\n"},
      // A dotted requirement shows both versions in normal form.
      {R"(package Foo; $VERSION = "1.5"; package main; UNIVERSAL::VERSION("Foo", "v1.600.1");)",
       "Foo version v1.600.1 required--this is only version v1.500.0 at -e line 1.\n"},
      {R"(package Bar; sub f {} package main; UNIVERSAL::VERSION("Bar", 1);)",
       "Bar does not define $Bar::VERSION--version check failed at -e line 1.\n"},
      {R"(UNIVERSAL::VERSION("No::Such", 1);)",
       "No::Such defines neither package nor VERSION--version check failed at -e line 1.\n"},
      {R"(UNIVERSAL::VERSION({}, 1);)", "Cannot find version of an unblessed reference at -e line 1.\n"},
      {R"(version::new("version", "1.2.");)", "Invalid version format (trailing decimal) at -e line 1.\n"},
      {R"(version::new("version", "-1");)", "Invalid version format (negative version number) at -e line 1.\n"},
      {R"(version::new();)", "Usage: version::new(class, version) at -e line 1.\n"},
      {R"(version::new("version", 1, 2, 3);)", "Usage: version::new(class, version) at -e line 1.\n"},
      {R"(version::declare("version", undef);)", "Invalid version format (version required) at -e line 1.\n"},
      {R"(version::stringify("1.2");)", "lobj is not of type version at -e line 1.\n"},
      {R"(version::numify(bless {}, "Other");)", "lobj is not of type version at -e line 1.\n"},
      {R"(my $v = version::new("version", "1.2"); my $w = $v + 1;)",
       "operation not supported with version object at -e line 1.\n"},
      {R"(my $v = version::new("version", "1.2"); my $w = $v ** 2;)",
       "operation not supported with version object at -e line 1.\n"},
      {R"(my $v = version::new("version", "1.2"); $v -= 1;)",
       "operation not supported with version object at -e line 1.\n"},
  };
  // Each script must die with exactly this message.
  for (const Failing& c : cases) EXPECT_EQ(error_of(c.script), c.message) << c.script;
}

}  // namespace
