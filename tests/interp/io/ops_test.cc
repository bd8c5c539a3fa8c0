// The handle operators run by hand: operands pushed on the argument stack,
// the op record set up as the compiler would, results read back.
#include <cstring>
#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "io/doio.h"
#include "io/pp_io.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "stream_fixture.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/stash.h"

namespace {

// Runs pp functions directly: a two-slot pad becomes the current pad, so an op with op_targ 1 has
// a target SV, and TearDown restores the interpreter globals that the fixture or the tests change.
class HandleOps : public StreamTest {
 public:
  void SetUp() override {
    StreamTest::SetUp();
    Zest_init_main_stash();
    pad_[0] = nullptr;
    // Slot 1 is the target that run selects with op_targ = 1; slot 0 is left null.
    pad_[1] = Zest_newSV(0);
    saved_pad_ = ZS_curpad;
    ZS_curpad = pad_;
  }
  void TearDown() override {
    // Frees the target and restores the pad, then frees and nulls the record separators that tests
    // may have set and clears the last-read handle.
    SvREFCNT_dec(pad_[1]);
    ZS_curpad = saved_pad_;
    ZS_op = nullptr;
    SvREFCNT_dec(ZS_rs);
    SvREFCNT_dec(ZS_ors_sv);
    ZS_rs = ZS_ors_sv = nullptr;
    ZS_last_in_gv = nullptr;
    StreamTest::TearDown();
  }

  // Fetches the named glob, creating it when it does not exist.
  static GV* handle(const char* name) { return Zest_gv_fetchpv(name, GVF_ADD, SVt_PVGV); }

  // Opens `name` on the handle as a three-argument open would.
  bool open3(GV* gv, const char* mode, const std::string& file) {
    SV* name = mortal_pv(file.c_str());
    // The trailing 1 is the number of name arguments, and the mode length comes from strlen.
    return Zest_do_open6(gv, mode, strlen(mode), nullptr, &name, 1);
  }

  // Runs an op over `operands` (after a mark when `with_mark`); returns
  // the values it left on the stack.
  std::vector<SV*> run(opcode type, OP* (*pp)(), std::vector<SV*> operands, U8 flags = 0, U8 priv = 0,
                       bool with_mark = true) {
    // A zeroed OP is enough for these pp functions; it lives only during this call, so ZS_op is
    // cleared before returning.
    OP op = {};
    op.op_type = type;
    op.op_flags = flags;
    op.op_private = priv;
    // Selects pad_[1] as the op's target.
    op.op_targ = 1;
    ZS_op = &op;
    // Everything the op leaves above base is its result.
    SV** base = ZS_stack_sp;
    // The mark stores the stack offset before the operands, so a list op knows where its arguments
    // begin.
    if (with_mark) *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    for (SV* sv : operands) *++ZS_stack_sp = sv;
    pp();
    std::vector<SV*> results(base + 1, ZS_stack_sp + 1);
    // Pops the results, so the next run starts from the same stack depth.
    ZS_stack_sp = base;
    ZS_op = nullptr;
    return results;
  }

  // With gv given, the handle goes first and OPf_STACKED marks it as the handle; returns the one
  // result, or null when the op left some other number.
  SV* print(std::vector<SV*> items, GV* gv = nullptr, opcode type = OP_PRINT) {
    if (gv) items.insert(items.begin(), gv);
    std::vector<SV*> r = run(type, Zest_pp_print, items, gv ? OPf_STACKED : 0);
    return r.size() == 1 ? r[0] : nullptr;
  }

 private:
  SV* pad_[2];
  SV** saved_pad_ = nullptr;
};

// Mortal string flagged UTF-8, so its bytes are taken as UTF-8 characters.
SV* utf8_pv(const char* bytes) { return Zest_sv_2mortal(Zest_newSVpvn_flags(bytes, strlen(bytes), SVf_UTF8)); }

// Let plain functions run under zest_stderr_of reach the fixture and a file path.
HandleOps* g_test;
std::string g_file;

}  // namespace

// With no separators set, items are joined directly: "a", -42 and "c" give "a-42c". Then "-" as
// the field separator and "|\n" as the output record separator give "x-y|\n", and say adds "\n"
// after "s".
TEST_F(HandleOps, PrintWithSeparators) {
  GV* out = handle("OUT");
  std::string file = path("print");
  ASSERT_TRUE(open3(out, ">", file));
  EXPECT_EQ(print({mortal_pv("a"), Zest_sv_2mortal(Zest_newSViv(-42)), mortal_pv("c")}, out), &ZS_sv_yes);
  Zest_sv_setpv(GvSV(Zest_gv_fetchpv(",", GVF_ADD, SVt_PV)), "-");
  ZS_ors_sv = Zest_newSVpvn("|\n", 2);
  print({mortal_pv("x"), mortal_pv("y")}, out);
  SvREFCNT_dec(ZS_ors_sv);
  // Cleared before say, so only say's own newline follows "s".
  ZS_ors_sv = nullptr;
  print({mortal_pv("s")}, out, OP_SAY);
  ASSERT_TRUE(Zest_do_close(out, true));
  EXPECT_EQ(read_file(file), "a-42cx-y|\ns\n");
}

// select with one operand makes SEL the default output and returns the previous handle's name;
// with none it returns the current one. A print without a handle goes to SEL, and STDOUT is
// restored from the held reference afterwards.
TEST_F(HandleOps, PrintGoesToTheSelectedHandle) {
  GV* out = handle("SEL");
  std::string file = path("sel");
  ASSERT_TRUE(open3(out, ">", file));
  GV* old = ZS_defoutgv;
  SvREFCNT_inc(old);
  std::vector<SV*> r = run(OP_SELECT, Zest_pp_select, {out}, 0, 1, false);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(string_of(r[0]), "main::STDOUT");
  print({mortal_pv("to SEL\n")});
  r = run(OP_SELECT, Zest_pp_select, {}, 0, 0, false);
  EXPECT_EQ(string_of(r[0]), "main::SEL");
  Zest_setdefout(old);
  SvREFCNT_dec(old);
  Zest_do_close(out, true);
  EXPECT_EQ(read_file(file), "to SEL\n");
}

// autoflush acts on the selected handle, so AF is selected first, and switching it on flushes the
// pending "buffered".
TEST_F(HandleOps, AutoflushWritesAtOnce) {
  GV* out = handle("AF");
  std::string file = path("af");
  ASSERT_TRUE(open3(out, ">", file));
  print({mortal_pv("buffered")}, out);
  EXPECT_EQ(read_file(file), "");
  GV* old = ZS_defoutgv;
  SvREFCNT_inc(old);
  Zest_setdefout(out);
  Zest_io_set_autoflush(true);
  EXPECT_EQ(read_file(file), "buffered") << "turning autoflush on flushes";
  EXPECT_TRUE(Zest_io_autoflush());
  print({mortal_pv(" now")}, out);
  EXPECT_EQ(read_file(file), "buffered now");
  Zest_setdefout(old);
  SvREFCNT_dec(old);
  Zest_do_close(out, true);
}

// On :utf8 a byte string is upgraded, so \xe9 is written as \xc3\xa9. On a plain handle a UTF-8
// string whose characters fit in one byte is written one byte per character.
TEST_F(HandleOps, Utf8AndByteHandles) {
  struct Case {
    const char* layers;
    bool utf8;
    const char* text;
    const char* bytes;
  } cases[] = {
      {">:utf8", true, "\xe2\x98\xba", "\xe2\x98\xba"},
      {">:utf8", false, "\xe9", "\xc3\xa9"},
      {">", true, "\xc3\xa9t\xc3\xa9", "\xe9t\xe9"},
      {">", false, "\xe9", "\xe9"},
      {">:raw", true, "A", "A"},
  };
  GV* out = handle("U");
  for (const Case& c : cases) {
    std::string file = path("u");
    ASSERT_TRUE(open3(out, c.layers, file));
    print({c.utf8 ? utf8_pv(c.text) : mortal_pv(c.text)}, out);
    Zest_do_close(out, true);
    EXPECT_EQ(read_file(file), c.bytes) << c.layers << " " << c.text;
  }
}

// The string holds one character that does not fit in a byte, so print warns and writes its UTF-8
// bytes.
void print_wide(void*) {
  GV* out = Zest_gv_fetchpv("W", GVF_ADD, SVt_PVGV);
  SV* name = mortal_pv(g_file.c_str());
  Zest_do_open6(out, ">", 1, nullptr, &name, 1);
  g_test->run(OP_PRINT, Zest_pp_print, {out, utf8_pv("\xe2\x98\xba")}, OPf_STACKED);
  Zest_do_close(out, true);
}

TEST_F(HandleOps, WideCharacterOnAByteHandle) {
  g_test = this;
  g_file = path("wide");
  EXPECT_EQ(zest_stderr_of(print_wide, nullptr), "Wide character in print.\n");
  EXPECT_EQ(read_file(g_file), "\xe2\x98\xba") << "written as its UTF-8 bytes";
}

// Expects three warnings in order: a glob never opened, whose print returns undef (anything else
// adds "not undef"), then a read-only handle, then the same handle after close.
void print_unopened(void*) {
  GV* gv = Zest_gv_fetchpv("NEVER", GVF_ADD, SVt_PV);
  SV* r = g_test->run(OP_PRINT, Zest_pp_print, {gv, mortal_pv("x")}, OPf_STACKED)[0];
  if (r != &ZS_sv_undef) Zest_warn("%s", "not undef");
  GV* in = Zest_gv_fetchpv("RO", GVF_ADD, SVt_PVGV);
  SV* name = mortal_pv(g_file.c_str());
  Zest_do_open6(in, "<", 1, nullptr, &name, 1);
  g_test->run(OP_PRINT, Zest_pp_print, {in, mortal_pv("x")}, OPf_STACKED);
  Zest_do_close(in, true);
  g_test->run(OP_PRINT, Zest_pp_print, {in, mortal_pv("x")}, OPf_STACKED);
}

TEST_F(HandleOps, PrintOnUnusableHandlesWarns) {
  g_test = this;
  g_file = path("ro");
  write_file(g_file, "");
  EXPECT_EQ(zest_stderr_of(print_unopened, nullptr),
            "print() on unopened filehandle NEVER.\n"
            "Filehandle RO opened only for input.\n"
            "print() on closed filehandle RO.\n");
}

// printf formats its list into the file and returns yes.
TEST_F(HandleOps, Printf) {
  GV* out = handle("PF");
  std::string file = path("printf");
  ASSERT_TRUE(open3(out, ">", file));
  std::vector<SV*> r = run(OP_PRTF, Zest_pp_prtf, {out, mortal_pv("%s=%03d\n"), mortal_pv("n"), Zest_sv_2mortal(Zest_newSViv(7))},
                           OPf_STACKED);
  EXPECT_EQ(r[0], &ZS_sv_yes);
  Zest_do_close(out, true);
  EXPECT_EQ(read_file(file), "n=007\n");
}

// pp_open leaves 1 on success, and close gives yes the first time and no the second; a failed open
// leaves undef with errno ENOENT.
TEST_F(HandleOps, OpenCloseAndTheirResults) {
  std::string file = path("oc");
  GV* fh = handle("FH");
  std::vector<SV*> r = run(OP_OPEN, Zest_pp_open, {fh, mortal_pv(">"), mortal_pv(file.c_str())});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(SvIV(r[0]), 1);
  r = run(OP_CLOSE, Zest_pp_close, {fh}, 0, 1, false);
  EXPECT_EQ(r[0], &ZS_sv_yes);
  r = run(OP_CLOSE, Zest_pp_close, {fh}, 0, 1, false);
  EXPECT_EQ(r[0], &ZS_sv_no) << "closing twice fails";
  r = run(OP_OPEN, Zest_pp_open, {fh, mortal_pv("<"), mortal_pv(path("missing").c_str())});
  EXPECT_EQ(r[0], &ZS_sv_undef);
  EXPECT_EQ(errno, ENOENT);
}

// An undefined scalar used as the handle becomes a reference to a new glob.
TEST_F(HandleOps, OpenOfAnUndefinedVariableMakesAGlob) {
  SV* var = Zest_sv_newmortal();
  std::string file = path("lex");
  run(OP_OPEN, Zest_pp_open, {var, mortal_pv(">"), mortal_pv(file.c_str())});
  ASSERT_TRUE(SvROK(var));
  print({mortal_pv("via ref")}, static_cast<GV*>(SvRV(var)));
  Zest_do_close(static_cast<GV*>(SvRV(var)), true);
  EXPECT_EQ(read_file(file), "via ref");
}

// In a two-argument open, mode and name share one string: white space around it is trimmed, no
// mode means read, and ">>" appends. A three-argument name is taken literally, so the padded name
// does not exist and the open fails.
TEST_F(HandleOps, TwoArgumentOpenForms) {
  std::string dir = path("");
  write_file(path("foo"), "in foo\n");
  GV* fh = handle("TWO");
  std::string spaced = "  " + path("foo") + "  ";
  ASSERT_TRUE(Zest_do_open6(fh, spaced.c_str(), spaced.size(), nullptr, nullptr, 0)) << "white space trimmed";
  EXPECT_EQ(Zest_io_record(GvIOp(fh))->type, IoTYPE_RDONLY);
  std::string append = ">> " + path("foo");
  ASSERT_TRUE(Zest_do_open6(fh, append.c_str(), append.size(), nullptr, nullptr, 0));
  EXPECT_EQ(Zest_io_record(GvIOp(fh))->type, IoTYPE_APPEND);
  print({mortal_pv("more\n")}, fh);
  Zest_do_close(fh, true);
  EXPECT_EQ(read_file(path("foo")), "in foo\nmore\n");
  std::string literal = " " + path("foo") + " ";
  SV* name = mortal_pv(literal.c_str());
  EXPECT_FALSE(Zest_do_open6(fh, "<", 1, nullptr, &name, 1)) << "three-argument names are literal";
}

void open_bad_mode(void*) {
  GV* fh = Zest_gv_fetchpv("BAD", GVF_ADD, SVt_PVGV);
  SV* name = mortal_pv(g_file.c_str());
  Zest_do_open6(fh, "<x", 2, nullptr, &name, 1);
}

void open_bad_layer(void*) {
  GV* fh = Zest_gv_fetchpv("BAD", GVF_ADD, SVt_PVGV);
  SV* name = mortal_pv(g_file.c_str());
  if (!Zest_do_open6(fh, ">:utf8:bogus", 12, nullptr, &name, 1)) Zest_warn("%s", "open failed");
}

// In "<x" the x is taken as a layer name, so a warning precedes the die on the mode. A bad layer
// makes open return false without creating the file.
TEST_F(HandleOps, BadModesAndLayers) {
  g_file = path("bad");
  int level;
  EXPECT_EQ(zest_stderr_of(open_bad_mode, nullptr, &level),
            "Unknown ZestIO layer \"x\".\nUnknown open() mode '<x'.\n");
  EXPECT_EQ(level, 2);
  EXPECT_EQ(zest_stderr_of(open_bad_layer, nullptr), "Unknown ZestIO layer \"bogus\".\nopen failed.\n");
  EXPECT_NE(access(g_file.c_str(), F_OK), 0);
}

// readline in list context returns every line, with each CR LF turned into "\n".
TEST_F(HandleOps, CrlfRoundTripThroughHandles) {
  GV* fh = handle("CR");
  std::string file = path("crlf");
  ASSERT_TRUE(open3(fh, ">:crlf", file));
  print({mortal_pv("one\ntwo\n")}, fh);
  Zest_do_close(fh, true);
  EXPECT_EQ(read_file(file), "one\r\ntwo\r\n");
  ASSERT_TRUE(open3(fh, "<:crlf", file));
  std::vector<SV*> lines = run(OP_READLINE, Zest_pp_readline, {fh}, OPf_KIDS | OPf_WANT_LIST, 0, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(string_of(lines[0]), "one\n");
  EXPECT_EQ(string_of(lines[1]), "two\n");
  Zest_do_close(fh, true);
}

// The character takes three bytes in the file and reads back as a one-character string with the
// UTF-8 flag set.
TEST_F(HandleOps, Utf8RoundTrip) {
  GV* fh = handle("U8");
  std::string file = path("smile");
  ASSERT_TRUE(open3(fh, ">:utf8", file));
  print({utf8_pv("\xe2\x98\xba")}, fh);
  Zest_do_close(fh, true);
  EXPECT_EQ(read_file(file).size(), 3u);
  ASSERT_TRUE(open3(fh, "<:utf8", file));
  SV* line = run(OP_READLINE, Zest_pp_readline, {fh}, OPf_KIDS | OPf_WANT_SCALAR, 0, false)[0];
  EXPECT_TRUE(SvUTF8(line));
  EXPECT_EQ(Zest_sv_len_utf8(line), 1u);
  Zest_do_close(fh, true);
}

// An undefined separator reads the whole file in one record, and an empty file gives one ""
// record. An empty separator reads paragraphs, keeping two of a run of newlines, and a reference
// to 3 gives three-character records. Reading stops at the first undef, at most 10 reads, and the
// line count must equal the record count.
TEST_F(HandleOps, ReadlineBySeparator) {
  struct Case {
    const char* rs;  // null: undef; "\\3": a reference to 3
    const char* input;
    std::vector<std::string> records;
  } cases[] = {
      {"\n", "a\nb\nc", {"a\n", "b\n", "c"}},
      {nullptr, "a\nb\n", {"a\nb\n"}},
      {nullptr, "", {""}},
      {"", "a\n\n\n\nb\n", {"a\n\n", "b\n"}},
      {"\\3", "abcdefg", {"abc", "def", "g"}},
      {"--", "x--y--", {"x--", "y--"}},
  };
  GV* fh = handle("RL");
  for (const Case& c : cases) {
    std::string file = path("rl");
    write_file(file, c.input);
    SvREFCNT_dec(ZS_rs);
    if (!c.rs)
      ZS_rs = Zest_newSV(0);
    else if (!strcmp(c.rs, "\\3"))
      ZS_rs = Zest_newRV_noinc(Zest_newSViv(3));
    else
      ZS_rs = Zest_newSVpvn(c.rs, strlen(c.rs));
    ASSERT_TRUE(open3(fh, "<", file));
    std::vector<std::string> got;
    for (int i = 0; i < 10; ++i) {
      SV* r = run(OP_READLINE, Zest_pp_readline, {fh}, OPf_KIDS | OPf_WANT_SCALAR, 0, false)[0];
      if (!SvOK(r)) break;
      got.push_back(string_of(r));
    }
    EXPECT_EQ(got, c.records) << "input " << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(Zest_io_record(GvIOp(fh))->lines, static_cast<IV>(c.records.size()));
    std::vector<SV*> r = run(OP_EOF, Zest_pp_eof, {fh}, 0, 1, false);
    EXPECT_EQ(r[0], &ZS_sv_yes);
    Zest_do_close(fh, true);
  }
}

// eof is no before the only byte is read and yes after getc takes it; fileno is above 2 while open
// and undef after close.
TEST_F(HandleOps, EofAndFileno) {
  GV* fh = handle("EF");
  std::string file = path("ef");
  write_file(file, "z");
  ASSERT_TRUE(open3(fh, "<", file));
  EXPECT_EQ(run(OP_EOF, Zest_pp_eof, {fh}, 0, 1, false)[0], &ZS_sv_no);
  SV* fd = run(OP_FILENO, Zest_pp_fileno, {fh}, 0, 1, false)[0];
  EXPECT_GT(SvIV(fd), 2);
  std::vector<SV*> c = run(OP_GETC, Zest_pp_getc, {fh}, 0, 1, false);
  EXPECT_EQ(string_of(c[0]), "z");
  EXPECT_EQ(run(OP_EOF, Zest_pp_eof, {fh}, 0, 1, false)[0], &ZS_sv_yes);
  Zest_do_close(fh, true);
  EXPECT_EQ(run(OP_FILENO, Zest_pp_fileno, {fh}, 0, 1, false)[0], &ZS_sv_undef);
}

// binmode with a layer pushes :crlf; with no layer the handle goes back to raw, so "x\n" is
// translated and "y\n" is not.
TEST_F(HandleOps, BinmodeOnAHandle) {
  GV* fh = handle("BM");
  std::string file = path("bm");
  ASSERT_TRUE(open3(fh, ">", file));
  EXPECT_EQ(run(OP_BINMODE, Zest_pp_binmode, {fh, mortal_pv(":crlf")}, 0, 2, false)[0], &ZS_sv_yes);
  print({mortal_pv("x\n")}, fh);
  EXPECT_EQ(run(OP_BINMODE, Zest_pp_binmode, {fh}, 0, 1, false)[0], &ZS_sv_yes);
  print({mortal_pv("y\n")}, fh);
  Zest_do_close(fh, true);
  EXPECT_EQ(read_file(file), "x\r\ny\n");
}

// The standard globs are wired to the standard streams, and STDIN has no output stream.
TEST_F(HandleOps, StandardHandlesAreConnected) {
  ZestIORecord* out = Zest_io_record(Zest_gv_io(ZS_defoutgv));
  EXPECT_EQ(out->ofp, Zest_ZestIO_stdout());
  EXPECT_EQ(Zest_io_record(Zest_gv_io(ZS_stdingv))->ifp, Zest_ZestIO_stdin());
  EXPECT_EQ(Zest_io_record(Zest_gv_io(ZS_stdingv))->ofp, nullptr);
  EXPECT_EQ(Zest_io_record(Zest_gv_io(ZS_stderrgv))->ofp, Zest_ZestIO_stderr());
}

// readline with no handle reads the files named in @ARGV in turn, shifting each off, and $ARGV
// keeps the last name.
TEST_F(HandleOps, ReadlineOverArgvFiles) {
  write_file(path("a"), "a1\na2\n");
  write_file(path("b"), "b1\n");
  AV* argv = GvAV(Zest_gv_add_by_type(ZS_argvgv, SVt_PVAV));
  Zest_av_push(argv, Zest_newSVpvn(path("a").c_str(), path("a").size()));
  Zest_av_push(argv, Zest_newSVpvn(path("b").c_str(), path("b").size()));
  std::vector<SV*> lines = run(OP_READLINE, Zest_pp_readline, {}, OPf_WANT_LIST, 0, false);
  std::vector<std::string> got;
  for (SV* sv : lines) got.push_back(string_of(sv));
  EXPECT_EQ(got, (std::vector<std::string>{"a1\n", "a2\n", "b1\n"}));
  EXPECT_EQ(Zest_av_len(argv), -1) << "@ARGV is used up";
  EXPECT_EQ(string_of(GvSV(ZS_argvgv)), path("b")) << "$ARGV names the last file";
}
