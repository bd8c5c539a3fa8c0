// The compiler from source text to op trees: the tree each construct
// builds (with context and folding), the execution order, and the
// compile errors with their texts.
#include <gtest/gtest.h>

#include <string>

#include "compiler/grammar_support.h"
#include "compiler/op_dump.h"
#include "compiler/pad.h"
#include "interp_fixture.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "runtime/runloop.h"
#include "values/cv.h"
#include "values/gv.h"

namespace {

class Compile : public InterpTest {};

// compile_source is called through zest_stderr_of with only a void pointer, so its input and
// outputs pass through these globals.
const char* source_text;
SV* tree_text;
SV* chain_text;
U32 error_count;

// Compiles source_text as the main program of "t.zs" and dumps both the op tree and the op_next
// execution chain into mortal strings. Both dumps run even when errors were counted.
void compile_source(void*) {
  Zest_init_main_stash();
  ZS_curstash = ZS_defstash;
  error_count = Zest_compile_main(mortal_pv(source_text), "t.zs");
  tree_text = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  chain_text = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  Zest_op_dump_tree(tree_text, ZS_main_root);
  Zest_op_dump_chain(chain_text, ZS_main_start);
}

struct Compiled {
  std::string tree;
  std::string chain;
  std::string errors;
  U32 error_count;
};

Compiled compile(const char* source) {
  source_text = source;
  // These are reset to null so that, if compilation dies before the dumps, compile() leaves tree
  // and chain empty instead of reading the strings of an earlier case.
  tree_text = chain_text = nullptr;
  error_count = 0;
  Compiled c;
  c.errors = zest_stderr_of(compile_source, nullptr);
  if (tree_text) c.tree = string_of(tree_text);
  if (chain_text) c.chain = string_of(chain_text);
  // Errors can arrive on stderr or collect in ZS_errors. Both are combined, and ZS_errors is
  // emptied so the next case starts clean.
  c.errors += string_of(ZS_errors);
  Zest_sv_setpvn(ZS_errors, "", 0);
  c.error_count = error_count;
  return c;
}

// The statement list of the main program, without the enter/leave around
// it: the part of the tree that differs between cases.
std::string statements(const std::string& tree) {
  // Lines not indented by two spaces (the root) are dropped, and two spaces are stripped from the
  // rest. Then only the top-level "enter" and "nextstate" lines are skipped; deeper nextstates
  // stay. Example: "leave / enter / nextstate / sassign void / const(7)" keeps "sassign void\n
  // const(7)".
  std::string out;
  size_t pos = 0;
  while (pos < tree.size()) {
    size_t end = tree.find('\n', pos);
    std::string line = tree.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("  ", 0) != 0) continue;  // the root
    line = line.substr(2);
    if (line == "enter" || line.rfind("nextstate", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

struct TreeCase {
  const char* source;
  const char* tree;
};

TEST_F(Compile, ConstantsFoldAndOperatorsBindByPrecedence) {
  // Each folded constant must be sassign's first child, with the global $x second. Worked values:
  // 2**3**2 groups to the right as 2**9 = 512; -2**2 is -(2**2) = -4; 10-4-3 groups to the left as
  // 3.
  const TreeCase cases[] = {
      {"$x = 1+2*3;", "const(7) scalar folded"},
      {"$x = 2**3**2;", "const(512) scalar folded"},
      {"$x = -2**2;", "const(-4) scalar folded"},
      {"$x = \"a\" . \"b\" x 3;", "const(\"abbb\") scalar folded"},
      {"$x = 10 - 4 - 3;", "const(3) scalar folded"},
      {"$x = 1 < 2;", "const(\"1\") scalar folded"},
      // Dies when run, so it is kept for run time.
      {"$x = 1/0;", "divide scalar\n    const(1) scalar\n    const(0) scalar"},
  };
  for (const TreeCase& c : cases) {
    Compiled r = compile(c.source);
    EXPECT_EQ(r.errors, "") << c.source;
    EXPECT_EQ(statements(r.tree), "sassign void\n  " + std::string(c.tree) + "\n  gvsv scalar\n") << c.source;
  }
}

TEST_F(Compile, LexicalsAreFoundByScope) {
  // padsv[n] is the pad slot of a lexical: the outer $x is slot 1 and the block's $x is slot 2.
  // The undeclared $y stays a global read (gvsv).
  const TreeCase cases[] = {
      {"my $x = 1; $x;", "sassign void\n  const(1) scalar\n  padsv[1] scalar\npadsv[1] void\n"},
      // The inner $x is declared after its own initialiser is compiled.
      {"my $x = 1; { my $x = $x; }",
       "sassign void\n  const(1) scalar\n  padsv[1] scalar\nleaveloop void\n  enterloop void\n  lineseq void\n"
       "    nextstate void\n    sassign void\n      padsv[1] scalar\n      padsv[2] scalar\n"},
      {"$y;", "gvsv void\n"},
  };
  for (const TreeCase& c : cases) {
    Compiled r = compile(c.source);
    EXPECT_EQ(statements(r.tree), c.tree) << c.source;
  }
}

TEST_F(Compile, VoidContextTurnsPostIncrementIntoPreIncrement) {
  // In void context the value from before the increment is never used, so the tree holds preinc
  // and no postinc.
  Compiled r = compile("my $i; $i++;");
  EXPECT_NE(r.tree.find("preinc void"), std::string::npos) << r.tree;
  EXPECT_EQ(r.tree.find("postinc"), std::string::npos) << r.tree;
}

TEST_F(Compile, ConditionsBranchInTheExecutionChain) {
  Compiled r = compile("my $x; if ($x) { die } else { exit 4 }");
  // The chain follows op_next only, so after cond_expr it lists the else branch (const, exit) and
  // not the die branch.
  EXPECT_EQ(r.chain,
            "enter nextstate padsv nextstate padsv cond_expr enter nextstate const exit leave leave\n");
  // A constant condition keeps only the branch that runs.
  r = compile("if (0) { die } else { exit 4 }");
  EXPECT_EQ(r.tree.find("cond_expr"), std::string::npos) << r.tree;
  EXPECT_NE(r.tree.find("exit"), std::string::npos) << r.tree;
}

TEST_F(Compile, SubsAreInstalledInTheirGlobs) {
  // twice reads the file-level lexical $n, so the sub's body must compile against the outer scope.
  Compiled r = compile("my $n = 2; sub twice { $n * 2 } twice();");
  EXPECT_EQ(r.errors, "");
  GV* gv = Zest_gv_fetchpv("twice", 0, SVt_PVCV);
  ASSERT_NE(gv, nullptr);
  ASSERT_NE(GvCV(gv), nullptr);
  EXPECT_NE(CvROOT(GvCV(gv)), nullptr);
  EXPECT_NE(r.tree.find("entersub void"), std::string::npos) << r.tree;
  // Freeing a glob does not free its sub's body yet: the test does.
  CV* cv = GvCV(gv);
  // The glob's slot is cleared before the CV is freed, so the glob is not left holding a freed
  // sub.
  GvCV(gv) = nullptr;
  Zest_cv_free(cv);
}

// The sub made by the anonymous sub of `source`'s first statement.
CV* first_anonymous_sub(const char* source) {
  // Walks the main op_next chain to the first anoncode op and returns the sub held in its op_sv.
  // It returns null, and records a failure, when there is none.
  Compiled r = compile(source);
  EXPECT_EQ(r.errors, "") << source;
  for (OP* o = ZS_main_start; o; o = o->op_next)
    if (o->op_type == OP_ANONCODE) return static_cast<CV*>(static_cast<SVOP*>(o)->op_sv);
  ADD_FAILURE() << "no anoncode in " << r.chain;
  return nullptr;
}

TEST_F(Compile, OnlyAnonymousSubsUsingOuterLexicalsAreClosurePrototypes) {
  // CvCLONE marks a prototype that is cloned each time the sub expression runs. An "our" variable
  // is a global, so a sub that uses only $y needs no clone.
  const struct {
    const char* source;
    bool prototype;
  } cases[] = {
      {"$c = sub { 1 };", false},
      {"my $x; $c = sub { $x };", true},
      {"our $y; $c = sub { $y };", false},
      // The outer sub captures for the inner one, so it is cloned too.
      {"my $x; $c = sub { sub { $x } };", true},
  };
  for (const auto& c : cases) {
    CV* cv = first_anonymous_sub(c.source);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(CvCLONE(cv), c.prototype) << c.source;
    EXPECT_TRUE(CvANON(cv)) << c.source;
  }
}

TEST_F(Compile, APackageLastsUntilItsBlockEnds) {
  Compiled r = compile("{ package Inner; sub f { 1 } } sub g { 2 } package Outer; sub h { 3 }");
  EXPECT_EQ(r.errors, "");
  for (const char* name : {"Inner::f", "main::g", "Outer::h"}) {
    GV* gv = Zest_gv_fetchpv(name, 0, SVt_PVCV);
    ASSERT_NE(gv, nullptr) << name;
    EXPECT_NE(GvCV(gv), nullptr) << name;
  }
  EXPECT_EQ(Zest_gv_fetchpv("main::f", 0, SVt_PVCV), nullptr);
  // The file's package does not outlive its compilation.
  EXPECT_EQ(ZS_curstash, ZS_defstash);
}

// Runs the program only when it compiled without errors. The main CV is set to depth 1 with
// ZS_curpad at its first pad, so padsv ops find the file's lexicals; depth goes back to 0
// afterwards.
void compile_and_run(void*) {
  compile_source(nullptr);
  if (error_count || !ZS_main_start) return;
  CvDEPTH(ZS_main_cv) = 1;
  ZS_curpad = AvARRAY(CvPADLIST(ZS_main_cv)->pads[1]);
  ZS_op = ZS_main_start;
  ZS_runops();
  CvDEPTH(ZS_main_cv) = 0;
}

// Runs `source` and returns the text of $main::r.
std::string result_of(const char* source) {
  source_text = source;
  std::string errors = zest_stderr_of(compile_and_run, nullptr);
  EXPECT_EQ(errors + string_of(ZS_errors), "") << source;
  GV* gv = Zest_gv_fetchpv("main::r", 0, SVt_PV);
  return gv && GvSV(gv) ? string_of(GvSV(gv)) : std::string("<none>");
}

// The fixture's leak check at the end shows that clones, their
// prototypes and the variables they captured are all given back.
TEST_F(Compile, ClosuresKeepTheirOwnVariables) {
  // Each loop iteration's $i is a fresh variable captured by its own closure, giving 10 20 30. In
  // the second case $c and $d keep separate counters: 5 and 6 from $c, 1 from $d, then 7 from $c.
  EXPECT_EQ(result_of("my @s; for my $i (1..3) { push @s, sub { $i * 10 } }"
                      " $r = ''; for my $s (@s) { $r .= $s->() . ' ' }"),
            "10 20 30 ");
  EXPECT_EQ(result_of("sub make { my $n = shift; sub { $n++ } } my $c = make(5); my $d = make(1);"
                      " $r = join ',', $c->(), $c->(), $d->(), $c->();"),
            "5,6,1,7");
}

// The bodies are empty; the tests compare only which function pointer is installed.
void native_one(CV*) {}
void native_two(CV*) {}

TEST_F(Compile, ANativeSubReplacesTheOneBefore) {
  Zest_init_main_stash();
  CV* first = Zest_newXS("Native::f", native_one, "a.cc");
  EXPECT_TRUE(CvISXSUB(first));
  EXPECT_STREQ(CvFILE(first), "a.cc");
  // A second newXS with the same name replaces the sub in the glob. The new CV points back at that
  // same glob.
  CV* second = Zest_newXS("Native::f", native_two, "b.cc");
  GV* gv = Zest_gv_fetchpv("Native::f", 0, SVt_PVCV);
  ASSERT_NE(gv, nullptr);
  EXPECT_EQ(GvCV(gv), second);
  EXPECT_EQ(CvXSUB(second), native_two);
  EXPECT_EQ(CvGV(second), gv);
}

struct ErrorCase {
  const char* source;
  const char* errors;
};

TEST_F(Compile, ErrorsAreReportedWithTheTextNearThem) {
  const ErrorCase cases[] = {
      {"1 +;", "syntax error at t.zs line 1, near \"+;\"\n"},
      {"print 1\n;\n)", "syntax error at t.zs line 3, near \";\n)\"\n"},
      {"1 == 2 == 3;", "syntax error at t.zs line 1, near \"2 ==\"\n"},
      {"1 = 2;", "Can't modify constant item in scalar assignment at t.zs line 1, near \"2;\"\n"},
      {"my $_;", "Can't use global $_ in \"my\" at t.zs line 1, near \"$_;\"\n"},
  };
  for (const ErrorCase& c : cases) {
    Compiled r = compile(c.source);
    EXPECT_EQ(r.errors, c.errors) << c.source;
    EXPECT_GT(r.error_count, 0u) << c.source;
  }
}

TEST_F(Compile, TheTenthErrorEndsTheCompilation) {
  std::string source;
  // Eleven faulty lines are compiled, but compilation stops after the tenth error with the "too
  // many errors" message, so exactly ten syntax errors are reported.
  for (int i = 0; i < 11; ++i) source += "1 +;\n";
  Compiled r = compile(source.c_str());
  EXPECT_NE(r.errors.find("t.zs has too many errors.\n"), std::string::npos) << r.errors;
  size_t count = 0;
  // After each match, pos is advanced by one so the next search starts past the match.
  for (size_t pos = 0; (pos = r.errors.find("syntax error", pos)) != std::string::npos; ++pos) ++count;
  EXPECT_EQ(count, 10u);
}

}  // namespace
