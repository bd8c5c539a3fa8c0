// Loading files from native code: the @INC search with its messages, %INC,
// the ".zmc" preference, files that fail or return false, and the native
// string eval and protected calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "interp_fixture.h"
#include "runtime/errors.h"
#include "runtime/pp_eval.h"
#include "runtime/pp_sub.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"

namespace {

// Each test writes its module files into a fresh temporary directory and appends that directory to
// @INC. The directory is therefore searched after any entries already there, and after any hooks a
// test unshifts.
class RequireTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    Zest_init_main_stash();
    // mkdtemp replaces the X's in place, so after the call `tmpl` holds the path of the directory
    // it created.
    char tmpl[] = "/tmp/zest_require_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write("Good.zm", "package Good; our $loaded = 42; 1;\n");
    // There is one file per outcome: False returns 0, Broken has a syntax error and Dies dies
    // while loading. Pre exists both as source and as ".zmc", each setting $which differently, so
    // the test can tell which one was loaded.
    write("False.zm", "0;\n");
    write("Broken.zm", "1 +;\n");
    write("Dies.zm", "die qq{load failed\\n};\n");
    write("Pre.zm", "our $which = 'source'; 1;\n");
    write("Pre.zmc", "our $which = 'compiled'; 1;\n");
    Zest_av_push(GvAV(ZS_incgv), Zest_newSVpvn(dir_.data(), dir_.size()));
  }
  void TearDown() override {
    InterpTest::TearDown();
    // The base teardown runs first. Then the shell removes the directory, with the path
    // single-quoted; the path comes from the mkdtemp template, which contains no quotes.
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  void write(const char* name, const char* text) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  // Requires `name` under a protected region; $@ afterwards.
  std::string require(const char* name) {
    // The callback is a captureless lambda that receives only `this`, so the name travels through
    // this field.
    name_ = name;
    int level = -1;
    // Expecting level 0 means a failing require must be reported in $@ and must not unwind out of
    // the protected region.
    zest_stderr_of([](void* self) { Zest_require_pv(static_cast<RequireTest*>(self)->name_); }, this, &level);
    EXPECT_EQ(level, 0);
    return string_of(Zest_errsv());
  }
  // Runs `code` under a protected region; fatal errors fail the test.
  void eval(const char* code) {
    code_ = code;
    int level = zest_protect([](void* self) { Zest_eval_pv(static_cast<RequireTest*>(self)->code_, true); }, this);
    EXPECT_EQ(level, 0);
  }
  SV* inc_entry(const char* name) {
    // The last argument is false, so a missing key gives null and no %INC entry is created. The
    // tests rely on this to tell "never recorded" from "recorded as undef".
    SV** slot = Zest_hv_fetch(GvHV(ZS_incgv), name, I32(strlen(name)), false);
    return slot ? *slot : nullptr;
  }
  std::string dir_;
  const char* name_ = nullptr;
  const char* code_ = nullptr;
};

TEST_F(RequireTest, LoadsFromIncAndRecordsThePath) {
  EXPECT_EQ(require("Good.zm"), "");
  SV* path = inc_entry("Good.zm");
  ASSERT_NE(path, nullptr);
  // The recorded path is the @INC directory and the requested name joined with "/".
  EXPECT_EQ(string_of(path), dir_ + "/Good.zm");
  EXPECT_EQ(SvIV(GvSV(Zest_gv_fetchpv("Good::loaded", 0, SVt_PV))), 42);
  // A second require finds it in %INC.
  EXPECT_EQ(require("Good.zm"), "");
}

TEST_F(RequireTest, MissingModuleNamesTheHintAndTheSearchPath) {
  std::string err = require("Foo/Bar.zm");
  // The name Foo/Bar.zm becomes Foo::Bar in the install hint. Only this prefix is compared,
  // because the @INC list that follows it depends on the environment.
  std::string expected =
      "Can't locate Foo/Bar.zm in @INC (you may need to install the Foo::Bar module) (@INC contains:";
  EXPECT_EQ(err.compare(0, expected.size(), expected), 0) << err;
  // The temporary directory was pushed last, so it is the final @INC entry, just before the
  // closing parenthesis.
  EXPECT_NE(err.find(" " + dir_ + ")"), std::string::npos) << err;
}

TEST_F(RequireTest, OtherSuffixesGetTheirHints) {
  // A ".h" name gets both hints, a ".zh" name only the h2zh one, and an absolute path gets only
  // the plain "Can't locate" start.
  EXPECT_NE(require("sys/x.h").find(" (change .h to .zh maybe?) (did you run h2zh?)"), std::string::npos);
  EXPECT_NE(require("sys/x.zh").find("in @INC (did you run h2zh?) (@INC"), std::string::npos);
  EXPECT_EQ(require("/nonexistent/x.zm").rfind("Can't locate /nonexistent/x.zm", 0), 0U);
}

TEST_F(RequireTest, CompiledFileIsPreferred) {
  // Both Pre.zm and Pre.zmc exist. The compiled file wins, and %INC records its ".zmc" path under
  // the name that was asked for.
  EXPECT_EQ(require("Pre.zm"), "");
  EXPECT_EQ(string_of(GvSV(Zest_gv_fetchpv("main::which", 0, SVt_PV))), "compiled");
  EXPECT_EQ(string_of(inc_entry("Pre.zm")), dir_ + "/Pre.zmc");
}

TEST_F(RequireTest, FalseResultIsAnErrorAndMayBeRetried) {
  // A false result leaves no %INC entry. The second require therefore runs the file again and
  // fails the same way, rather than reporting it as already loaded.
  EXPECT_EQ(require("False.zm").rfind("False.zm did not return a true value", 0), 0U);
  EXPECT_EQ(inc_entry("False.zm"), nullptr);
  EXPECT_EQ(require("False.zm").rfind("False.zm did not return a true value", 0), 0U);
}

TEST_F(RequireTest, FailedFileIsNotLoadedAgain) {
  // A compile failure leaves an undefined %INC entry. The next require of the same name stops at
  // once with "Attempt to reload". Dies.zm shows that a die during loading gets the same
  // "Compilation failed" suffix after its own message.
  std::string err = require("Broken.zm");
  EXPECT_NE(err.find("Compilation failed in require"), std::string::npos) << err;
  SV* entry = inc_entry("Broken.zm");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(SvOK(entry));
  EXPECT_EQ(require("Broken.zm").rfind("Attempt to reload Broken.zm aborted.\nCompilation failed in require", 0), 0U);
  EXPECT_EQ(require("Dies.zm").rfind("load failed\nCompilation failed in require", 0), 0U);
}

// Hooks in @INC: one that supplies nothing lets the search go on; one that
// supplies the text (or a handle) is recorded in %INC unless it stored a
// value itself.
TEST_F(RequireTest, IncHooksSupplySources) {
  // Both hooks are unshifted together, so they run in this order before any directory. The first
  // one records each requested name and returns nothing. The second answers only Virtual.zm, with
  // a reference to the source text.
  eval(
      "our @seen; unshift @INC, sub { push @seen, $_[1]; return }, "
      "sub { my $name = $_[1]; return unless $name eq 'Virtual.zm'; my $text = 'our $virtual = 7; 1;'; "
      "return \\$text }; 1");
  EXPECT_EQ(require("Virtual.zm"), "");
  EXPECT_EQ(SvIV(GvSV(Zest_gv_fetchpv("main::virtual", 0, SVt_PV))), 7);
  SV* entry = inc_entry("Virtual.zm");
  ASSERT_NE(entry, nullptr);
  // The hook stored nothing in %INC itself, so the entry is a reference (not a path) recording
  // where the source came from.
  EXPECT_TRUE(SvROK(entry));
  // Good.zm passes both hooks: the first one logs the name, the second declines, and the file is
  // then found in the directory.
  EXPECT_EQ(require("Good.zm"), "");
  EXPECT_EQ(string_of(inc_entry("Good.zm")), dir_ + "/Good.zm");
  // A handle supplies the text; the value the hook stored in %INC stays.
  std::string hook = "push @INC, sub { return unless $_[1] eq 'Handle.zm'; open(FH, '<', '" + dir_ +
                     "/Pre.zm') or die; $INC{'Handle.zm'} = 'from hook'; return \\*FH }; 1";
  eval(hook.c_str());
  EXPECT_EQ(require("Handle.zm"), "");
  EXPECT_EQ(string_of(GvSV(Zest_gv_fetchpv("main::which", 0, SVt_PV))), "source");
  EXPECT_EQ(string_of(inc_entry("Handle.zm")), "from hook");
  AV* seen = GvAV(Zest_gv_fetchpv("main::seen", 0, SVt_PVAV));
  ASSERT_NE(seen, nullptr);
  // AvFILLp is the last index, so 2 means three names were logged: Virtual.zm, Good.zm and
  // Handle.zm.
  EXPECT_EQ(AvFILLp(seen), 2);
  // The last hook names %INC: the array holding it would hold itself.
  eval("@INC = (); 1");
}

TEST_F(RequireTest, MissingArgument) {
  // An empty name counts as a missing argument and gets its own message, without any @INC search.
  EXPECT_EQ(require("").rfind("Missing or undefined argument to require", 0), 0U);
}

// require VERSION against the interpreter's 5.24.4.
TEST_F(RequireTest, VersionRequirements) {
  struct Case {
    double version;
    const char* message;  // empty: satisfied
  };
  // A decimal version splits into three-digit groups. So 5.30 reads as v5.300.0 and gets a "did
  // you mean" hint, and 5.024004 is exactly v5.24.4, which is satisfied.
  static const Case cases[] = {
      {5.006, ""},
      {5.024004, ""},
      {6, "Zest v6.0.0 required--this is only v5.24.4, stopped"},
      {5.030, "Zest v5.30.0 required--this is only v5.24.4, stopped"},
      {5.30, "Zest v5.300.0 required (did you mean v5.30.0?)--this is only v5.24.4, stopped"},
      {5.6, "Zest v5.600.0 required (did you mean v5.6.0?)--this is only v5.24.4, stopped"},
  };
  for (const Case& c : cases) {
    // This is static because the captureless callback cannot capture `c`; it carries the case's
    // version into the callback.
    static double wanted;
    wanted = c.version;
    int level = -1;
    std::string err = zest_stderr_of(
        [](void*) {
          // The test builds a bare require op, pushes the version as a mortal number and calls
          // pp_require directly. When the requirement is met, a true value is left on the stack
          // and popped.
          UNOP op{};
          op.op_type = OP_REQUIRE;
          op.op_ppaddr = Zest_pp_require;
          op.op_flags = WANT_SCALAR;
          ZS_op = &op;
          SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
          *++sp = Zest_sv_2mortal(Zest_newSVnv(wanted));
          ZS_stack_sp = sp;
          // An unmet version dies out of the callback, so the message is read from the captured
          // stderr. The stack pop and the reset of ZS_op below run only on success.
          Zest_pp_require();
          EXPECT_TRUE(SvTRUE(*ZS_stack_sp--));
          // The reset keeps ZS_op from pointing at the lambda's local op once it goes out of
          // scope.
          ZS_op = nullptr;
        },
        nullptr, &level);
    if (*c.message) {
      EXPECT_EQ(err.rfind(c.message, 0), 0U) << err;
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(level, 0);
    }
  }
}

class NativeEvalTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    Zest_init_main_stash();
  }
};

TEST_F(NativeEvalTest, EvalPvGivesTheValueOrSetsTheError) {
  zest_protect(
      [](void*) {
        // With false as the second argument, errors do not propagate. A failed eval returns an
        // undefined value and leaves the message in $@, as the second call shows.
        SV* value = Zest_eval_pv("my $x = 6; $x * 7", false);
        EXPECT_EQ(SvIV(value), 42);
        EXPECT_EQ(string_of(Zest_errsv()), "");
        SV* failed = Zest_eval_pv("1 +", false);
        EXPECT_FALSE(SvOK(failed));
        EXPECT_NE(string_of(Zest_errsv()).find("syntax error"), std::string::npos);
      },
      nullptr);
}

TEST_F(NativeEvalTest, CallWithEvalCatchesTheError) {
  int level = -1;
  zest_stderr_of(
      [](void*) {
        Zest_eval_pv("sub dies { die qq{boom\\n} } 1", true);
        // The mark is pushed by hand and records the current stack depth. No arguments follow it,
        // so `dies` is called with an empty argument list.
        I32* mark = ++ZS_markstack_ptr;
        *mark = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
        SV** base = ZS_stack_sp;
        // CALL_EVAL traps the die. The call still reports one result, an undefined value, and the
        // message goes to $@.
        I32 count = Zest_call_sv(mortal_pv("dies"), WANT_SCALAR | CALL_EVAL);
        EXPECT_EQ(count, 1);
        EXPECT_FALSE(SvOK(*ZS_stack_sp));
        // The stack is restored to its depth before the call, dropping the result.
        ZS_stack_sp = base;
        EXPECT_EQ(string_of(Zest_errsv()), "boom\n");
      },
      nullptr, &level);
  EXPECT_EQ(level, 0);
}

TEST_F(NativeEvalTest, CallMethodFindsItOnTheInvocant) {
  zest_protect(
      [](void*) {
        Zest_eval_pv("package Greeter; sub hello { return qq{hello from $_[0] to $_[1]} } 1", true);
        // The invocant is pushed first, then the argument. call_method looks up "hello" in the
        // invocant's package Greeter, which receives them as $_[0] and $_[1].
        Zest_push_mark();
        SV** sp = Zest_stack_extend(ZS_stack_sp, 2);
        SV** base = ZS_stack_sp;
        *++sp = mortal_pv("Greeter");
        *++sp = mortal_pv("you");
        ZS_stack_sp = sp;
        EXPECT_EQ(Zest_call_method("hello", WANT_SCALAR), 1);
        EXPECT_EQ(string_of(*ZS_stack_sp), "hello from Greeter to you");
        ZS_stack_sp = base;
      },
      nullptr);
}

}  // namespace
