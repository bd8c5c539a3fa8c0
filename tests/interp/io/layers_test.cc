// The stream layers through their C entry points: buffering, CR LF
// translation, pushed-back input, layer specifications, modes and
// descriptor sharing.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "io/zestio.h"
#include "stream_fixture.h"

namespace {

// Inputs and outputs of parse_spec travel through globals, because zest_stderr_of calls it with
// only a null pointer.
std::string g_layers;
int g_code;
// Parses g_layers into a list that is thrown away, keeping only the return code; any warning goes
// to stderr for the caller to capture.
void parse_spec(void*) {
  ZestIO_list_t* list = ZestIO_list_alloc();
  g_code = ZestIO_parse_layers(list, g_layers.c_str());
  ZestIO_list_free(list);
}

// An ASSERT in a void helper returns only from the helper, so the calling test keeps running after
// a short write.
void write_all(ZestIO* f, const std::string& text) {
  ASSERT_EQ(Zest_ZestIO_write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

}  // namespace

// A plain open gets the default layers "unix zestio". Writes stay in memory until a flush or
// close, and tell still counts them: 6 + 6 = 12.
TEST_F(StreamTest, BufferedWriteReachesTheFileOnFlushAndClose) {
  std::string file = path("out");
  ZestIO* f = ZestIO_open(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(layer_names(f), "unix zestio");
  write_all(f, "hello ");
  EXPECT_EQ(read_file(file), "") << "a buffered write stays in the buffer";
  EXPECT_EQ(Zest_ZestIO_flush(f), 0);
  EXPECT_EQ(read_file(file), "hello ");
  write_all(f, "world\n");
  EXPECT_EQ(Zest_ZestIO_tell(f), 12);
  EXPECT_EQ(Zest_ZestIO_close(f), 0);
  EXPECT_EQ(read_file(file), "hello world\n");
}

// 5000 numbered lines, far more than one buffer, must arrive whole in both directions; eof is true
// once slurp has reached the end.
TEST_F(StreamTest, WritesLargerThanTheBufferArriveWhole) {
  std::string file = path("big");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  ZestIO* f = ZestIO_open(file.c_str(), "w");
  write_all(f, text);
  Zest_ZestIO_close(f);
  EXPECT_EQ(read_file(file), text);
  f = ZestIO_open(file.c_str(), "r");
  EXPECT_EQ(slurp(f), text);
  EXPECT_TRUE(Zest_ZestIO_eof(f));
  Zest_ZestIO_close(f);
}

// "r+" on a missing file fails with ENOENT, while "a" creates it, and each append lands at the
// end, so tell is 4 + 4 = 8. "r+" then overwrites from offset 0 without truncating, and the
// unknown mode "x" fails with EINVAL.
TEST_F(StreamTest, OpenModes) {
  std::string file = path("modes");
  EXPECT_EQ(ZestIO_open(file.c_str(), "r+"), nullptr) << "r+ does not create";
  EXPECT_EQ(errno, ENOENT);
  ZestIO* f = ZestIO_open(file.c_str(), "a");
  ASSERT_NE(f, nullptr) << "a creates";
  write_all(f, "one\n");
  Zest_ZestIO_close(f);
  f = ZestIO_open(file.c_str(), "a");
  write_all(f, "two\n");
  EXPECT_EQ(Zest_ZestIO_tell(f), 8) << "append positions at the end";
  Zest_ZestIO_close(f);
  EXPECT_EQ(read_file(file), "one\ntwo\n");
  f = ZestIO_open(file.c_str(), "r+");
  write_all(f, "ONE");
  Zest_ZestIO_close(f);
  EXPECT_EQ(read_file(file), "ONE\ntwo\n");
  EXPECT_EQ(ZestIO_open(file.c_str(), "x"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// After the seek to 2 and a two-byte read, the next write starts at offset 4 and replaces "ef",
// giving "abcdXY".
TEST_F(StreamTest, ReadingAfterWritingOnOneHandle) {
  std::string file = path("rw");
  ZestIO* f = ZestIO_open(file.c_str(), "w+");
  write_all(f, "abcdef");
  EXPECT_EQ(Zest_ZestIO_seek(f, 2, SEEK_SET), 0);
  char buf[3] = {};
  EXPECT_EQ(Zest_ZestIO_read(f, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  write_all(f, "XY");
  Zest_ZestIO_close(f);
  EXPECT_EQ(read_file(file), "abcdXY");
}

// Each "\n" written becomes "\r\n" in the file, and reading through :crlf turns it back.
TEST_F(StreamTest, CrlfWritesCrLfAndReadsLf) {
  std::string file = path("crlf");
  ZestIO* f = open_with(file, "w", ":crlf");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(layer_names(f), "unix zestio crlf") << "explicit layers go on top of the defaults";
  write_all(f, "a\nb\n\nc");
  Zest_ZestIO_close(f);
  EXPECT_EQ(read_file(file), "a\r\nb\r\n\r\nc");
  f = open_with(file, "r", ":crlf");
  EXPECT_EQ(slurp(f), "a\nb\n\nc");
  Zest_ZestIO_close(f);
}

// Only a CR directly followed by LF collapses; a lone CR, including one at end of file, is passed
// through, so "\r\r\n" reads as "\r\n".
TEST_F(StreamTest, CrlfReadingOfLoneCarriageReturns) {
  struct Case {
    const char* bytes;
    const char* reads;
  } cases[] = {
      {"a\r\nb", "a\nb"},    {"abc\r", "abc\r"},   {"\r", "\r"},         {"a\rb", "a\rb"},
      {"\r\r\n", "\r\n"},    {"x\r\n\r\n", "x\n\n"}, {"\n\r", "\n\r"},
  };
  for (const Case& c : cases) {
    std::string file = path("in");
    write_file(file, c.bytes);
    ZestIO* f = open_with(file, "r", ":crlf");
    EXPECT_EQ(slurp(f), c.reads) << "bytes " << testing::PrintToString(std::string(c.bytes));
    Zest_ZestIO_close(f);
  }
}

TEST_F(StreamTest, CrlfPairSplitAcrossBuffers) {
  std::string file = path("split");
  // The CR is the buffer's last byte, its LF the first of the next fill.
  std::string bytes(8191, 'x');
  bytes += "\r\ny\r";
  write_file(file, bytes);
  ZestIO* f = open_with(file, "r", ":crlf");
  std::string expected(8191, 'x');
  // The pair still becomes a single "\n", and the final lone CR is kept.
  expected += "\ny\r";
  EXPECT_EQ(slurp(f), expected);
  Zest_ZestIO_close(f);
}

// Three characters read, "ab\n", consume four file bytes, so tell is 4. Pushing back "b\n" counts
// the newline as a two-byte pair, so tell becomes 4 - 3 = 1.
TEST_F(StreamTest, CrlfKeepsFilePositions) {
  std::string file = path("pos");
  write_file(file, "ab\r\ncd\r\n");
  ZestIO* f = open_with(file, "r", ":crlf");
  char buf[4];
  ASSERT_EQ(Zest_ZestIO_read(f, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "ab\n");
  EXPECT_EQ(Zest_ZestIO_tell(f), 4) << "the pair counts as two bytes of the file";
  Zest_ZestIO_unread(f, "b\n", 2);
  EXPECT_EQ(Zest_ZestIO_tell(f), 1);
  EXPECT_EQ(slurp(f), "b\ncd\n");
  Zest_ZestIO_close(f);
}

// 10000 pushed-back bytes go into an extra "pending" layer and are read before the file's "tail".
TEST_F(StreamTest, PushedBackBytesBeyondTheBufferUseAPendingLayer) {
  std::string file = path("pending");
  write_file(file, "tail");
  ZestIO* f = ZestIO_open(file.c_str(), "r");
  std::string back(10000, 'p');
  EXPECT_EQ(Zest_ZestIO_unread(f, back.data(), back.size()), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(layer_names(f), "unix zestio pending");
  EXPECT_EQ(slurp(f), back + "tail");
  EXPECT_EQ(layer_names(f), "unix zestio") << "a drained pending layer removes itself";
  Zest_ZestIO_close(f);
}

// ungetc may push back a different character from the one read, and eof turns true only after getc
// has returned EOF, not after the last byte.
TEST_F(StreamTest, GetcUngetcAndEof) {
  std::string file = path("chars");
  write_file(file, "xy");
  ZestIO* f = ZestIO_open(file.c_str(), "r");
  EXPECT_EQ(ZestIO_getc(f), 'x');
  EXPECT_EQ(ZestIO_ungetc(f, 'Q'), 'Q');
  EXPECT_EQ(ZestIO_getc(f), 'Q');
  EXPECT_EQ(ZestIO_getc(f), 'y');
  EXPECT_FALSE(Zest_ZestIO_eof(f));
  EXPECT_EQ(ZestIO_getc(f), EOF);
  EXPECT_TRUE(Zest_ZestIO_eof(f));
  Zest_ZestIO_close(f);
}

// code is 0 on success and -1 on failure, and the table omits the ".\n" that ends each warning.
// Colons and spaces separate layers, an empty spec is valid, and an argument may contain nested
// parentheses and a backslash-escaped ")". A trailing backslash leaves the list unclosed, and any
// other separator is rejected, shown in '' quotes, or in "" when it is itself a single quote.
TEST_F(StreamTest, LayerSpecifications) {
  struct Case {
    const char* layers_text;
    int code;
    const char* warning;
  } cases[] = {
      {":raw :crlf", 0, ""},
      {"  :utf8:bytes: ", 0, ""},
      {"crlf(a(b)c\\)d)", 0, ""},
      {"", 0, ""},
      {":utf8:bogus", -1, "Unknown ZestIO layer \"bogus\""},
      {":crlf(unclosed", -1, "Argument list not closed for ZestIO layer \"crlf\""},
      {":crlf(a\\", -1, "Argument list not closed for ZestIO layer \"crlf\""},
      {":utf8-x", -1, "Invalid separator character '-' in ZestIO layer specification -x"},
      {":'q", -1, "Invalid separator character \"'\" in ZestIO layer specification 'q"},
      {":9", -1, "Invalid separator character '9' in ZestIO layer specification 9"},
  };
  for (const Case& c : cases) {
    g_layers = c.layers_text;
    std::string err = zest_stderr_of(parse_spec, nullptr);
    EXPECT_EQ(g_code, c.code) << c.layers_text;
    std::string expected = *c.warning ? std::string(c.warning) + ".\n" : "";
    EXPECT_EQ(err, expected) << c.layers_text;
  }
}

// cur counts the parsed layers; an argument is kept as written inside the outer parentheses, and a
// layer without parentheses has a null arg.
TEST_F(StreamTest, LayerArgumentsAreKept) {
  ZestIO_list_t* list = ZestIO_list_alloc();
  ASSERT_EQ(ZestIO_parse_layers(list, ":crlf(a(b)c):utf8"), 0);
  ASSERT_EQ(list->cur, 2);
  EXPECT_STREQ(list->array[0].funcs->name, "crlf");
  EXPECT_EQ(string_of(list->array[0].arg), "a(b)c");
  EXPECT_EQ(list->array[1].arg, nullptr);
  ZestIO_list_free(list);
}

// Writes "opened" or "failed" (7 bytes each) straight to fd 2, so the outcome follows any warning
// in the captured stderr.
void open_bogus(void* file) {
  SV* name = mortal_pv(static_cast<const char*>(file));
  ZestIO* f = ZestIO_openn(":utf8:bogus", "w", -1, 0, 0, nullptr, 1, &name);
  if (f) Zest_ZestIO_close(f);
  write(2, f ? "opened\n" : "failed\n", 7);
}

// An unknown layer fails the whole open before the file is created.
TEST_F(StreamTest, UnknownLayerFailsTheOpen) {
  std::string file = path("never");
  std::string err = zest_stderr_of(open_bogus, const_cast<char*>(file.c_str()));
  EXPECT_EQ(err, "Unknown ZestIO layer \"bogus\".\nfailed\n");
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "nothing was created";
}

// :utf8 and :bytes set and clear the handle's UTF-8 flag without showing in the layer names.
// binmode with null names strips back to the defaults and clears the flag, and :pop removes the
// top layer, so "a\n" is written translated and "b\n" raw.
TEST_F(StreamTest, PseudoLayers) {
  std::string file = path("pseudo");
  ZestIO* f = open_with(file, "w", ":crlf:utf8");
  EXPECT_EQ(layer_names(f), "unix zestio crlf");
  EXPECT_TRUE(ZestIO_isutf8(f));
  EXPECT_TRUE(ZestIO_binmode(f, '>', 0, ":bytes"));
  EXPECT_FALSE(ZestIO_isutf8(f));
  EXPECT_TRUE(ZestIO_binmode(f, '>', 0, ":utf8"));
  EXPECT_TRUE(ZestIO_binmode(f, '>', 0, nullptr)) << "no names means :raw";
  EXPECT_EQ(layer_names(f), "unix zestio");
  EXPECT_FALSE(ZestIO_isutf8(f));
  EXPECT_TRUE(ZestIO_binmode(f, '>', 0, ":crlf"));
  EXPECT_EQ(layer_names(f), "unix zestio crlf");
  write_all(f, "a\n");
  EXPECT_TRUE(ZestIO_binmode(f, '>', 0, ":pop"));
  EXPECT_EQ(layer_names(f), "unix zestio");
  write_all(f, "b\n");
  Zest_ZestIO_close(f);
  EXPECT_EQ(read_file(file), "a\r\nb\n");
}

// Pushing :crlf onto a handle whose top layer is already crlf adds no second layer.
TEST_F(StreamTest, CrlfOnCrlfOnlyTurnsTranslationOn) {
  std::string file = path("twice");
  ZestIO* f = open_with(file, "w", ":crlf");
  EXPECT_TRUE(ZestIO_binmode(f, '>', 0, ":crlf"));
  EXPECT_EQ(layer_names(f), "unix zestio crlf");
  Zest_ZestIO_close(f);
}

// The :crlf read has pulled bytes from the pipe into the buffer; after switching to :raw those
// bytes are still delivered, now untranslated, as "b\r\n".
TEST_F(StreamTest, RawKeepsUnreadInputOfAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "a\r\nb\r\n", 6), 6);
  close(fds[1]);
  ZestIO* f = ZestIO_fdopen(fds[0], "r");
  ASSERT_TRUE(ZestIO_binmode(f, '<', 0, ":crlf"));
  EXPECT_EQ(ZestIO_getc(f), 'a');
  EXPECT_EQ(ZestIO_getc(f), '\n');
  EXPECT_TRUE(ZestIO_binmode(f, '<', 0, ":raw"));
  EXPECT_EQ(slurp(f), "b\r\n");
  Zest_ZestIO_close(f);
}

// With true, the duplicate shares the descriptor and the shared count is 2. Closing one handle
// keeps the descriptor open, and closing the last one closes it; fcntl returning -1 shows it is
// gone.
TEST_F(StreamTest, DescriptorClosedWithItsLastHandle) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ZestIO* f = ZestIO_fdopen(fds[1], "w");
  ZestIO* g = ZestIO_fdupopen(f, true);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Zest_ZestIO_fileno(g), fds[1]);
  EXPECT_EQ(ZestIOUnix_refcnt(fds[1]), 2);
  EXPECT_EQ(Zest_ZestIO_close(f), 0);
  EXPECT_NE(fcntl(fds[1], F_GETFD), -1) << "still used by the second handle";
  // The byte written through the second handle reaches the pipe when that handle is closed.
  write_all(g, "z");
  EXPECT_EQ(Zest_ZestIO_close(g), 0);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  close(fds[0]);
}

// With false, the duplicate gets its own descriptor and the default layers, and both one-byte
// writes reach the file.
TEST_F(StreamTest, DuplicateGetsItsOwnDescriptor) {
  std::string file = path("dup");
  ZestIO* f = ZestIO_open(file.c_str(), "w");
  ZestIO* g = ZestIO_fdupopen(f, false);
  EXPECT_NE(Zest_ZestIO_fileno(g), Zest_ZestIO_fileno(f));
  EXPECT_EQ(layer_names(g), "unix zestio");
  write_all(f, "1");
  write_all(g, "2");
  Zest_ZestIO_close(f);
  Zest_ZestIO_close(g);
  EXPECT_EQ(read_file(file).size(), 2u);
}

// :stdio replaces the whole default stack, and binmode can switch an open handle to it with
// reading carrying on.
TEST_F(StreamTest, StdioLayer) {
  std::string file = path("stdio");
  ZestIO* f = open_with(file, "w", ":stdio");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(layer_names(f), "stdio");
  write_all(f, "via C\n");
  EXPECT_EQ(Zest_ZestIO_close(f), 0);
  EXPECT_EQ(read_file(file), "via C\n");
  f = ZestIO_open(file.c_str(), "r");
  EXPECT_TRUE(ZestIO_binmode(f, '<', 0, ":stdio"));
  EXPECT_EQ(slurp(f), "via C\n");
  Zest_ZestIO_close(f);
}

// The temporary handle has LF_TEMP set, and rewind lets it read back what was written.
TEST_F(StreamTest, TemporaryFile) {
  ZestIO* f = ZestIO_tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE((*f)->flags & LF_TEMP);
  write_all(f, "scratch");
  ZestIO_rewind(f);
  EXPECT_EQ(slurp(f), "scratch");
  Zest_ZestIO_close(f);
}

// modestr fills the caller's buffer and returns it; stderr is unbuffered and stdout is not.
TEST_F(StreamTest, StandardStreams) {
  ZestIO* out = Zest_ZestIO_stdout();
  EXPECT_EQ(Zest_ZestIO_fileno(Zest_ZestIO_stdin()), 0);
  EXPECT_EQ(Zest_ZestIO_fileno(out), 1);
  EXPECT_EQ(Zest_ZestIO_fileno(Zest_ZestIO_stderr()), 2);
  EXPECT_TRUE((*Zest_ZestIO_stderr())->flags & LF_UNBUF);
  EXPECT_FALSE((*out)->flags & LF_UNBUF);
  char mode[8];
  EXPECT_STREQ(ZestIO_modestr(out, mode), "w");
  EXPECT_STREQ(ZestIO_modestr(Zest_ZestIO_stdin(), mode), "r");
}

// The handle pointer outlives close, but a write then fails with EBADF and a second close returns
// -1.
TEST_F(StreamTest, ClosedHandleFailsWithEbadf) {
  std::string file = path("closed");
  ZestIO* f = ZestIO_open(file.c_str(), "w");
  Zest_ZestIO_close(f);
  errno = 0;
  EXPECT_EQ(Zest_ZestIO_write(f, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Zest_ZestIO_close(f), -1);
}

// A read on a write-only handle fails with EBADF and sets the error flag until clearerr.
TEST_F(StreamTest, ReadOnWriteOnlyHandleFails) {
  std::string file = path("wo");
  ZestIO* f = ZestIO_open(file.c_str(), "w");
  char c;
  EXPECT_EQ(Zest_ZestIO_read(f, &c, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(Zest_ZestIO_error(f));
  Zest_ZestIO_clearerr(f);
  EXPECT_FALSE(Zest_ZestIO_error(f));
  Zest_ZestIO_close(f);
}

namespace {

// Layer names seen by open_with_defaults, passed out through a global because zest_stderr_of runs
// a plain function.
std::string g_names;
void open_with_defaults(void* file) {
  ZestIO* f = ZestIO_open(static_cast<const char*>(file), "w");
  g_names = f ? StreamTest::layer_names(f) : "(failed)";
  if (f) Zest_ZestIO_close(f);
}

}  // namespace

// The ZESTIO variable sets the default stack: ":crlf" takes the place of zestio above unix,
// ":stdio" stands alone, an empty value keeps the defaults, and an unknown layer warns and falls
// back to "unix zestio".
TEST_F(StreamTest, ZestioVariableSetsTheDefaultLayers) {
  struct Case {
    const char* value;
    const char* layers;
    const char* warning;
  } cases[] = {
      {":crlf", "unix crlf", ""},
      {"", "unix zestio", ""},
      {":stdio", "stdio", ""},
      {":raw:zestio", "unix zestio", ""},
      {":nosuch", "unix zestio", "Unknown ZestIO layer \"nosuch\".\n"},
  };
  std::string file = path("defaults");
  for (const Case& c : cases) {
    // Cleanup runs before each case so that the open reads the new ZESTIO value, and again after
    // the loop so later tests do not keep these layers.
    ZestIO_cleanup();
    setenv("ZESTIO", c.value, 1);
    std::string err = zest_stderr_of(open_with_defaults, const_cast<char*>(file.c_str()));
    unsetenv("ZESTIO");
    EXPECT_EQ(g_names, c.layers) << "ZESTIO=" << c.value;
    EXPECT_EQ(err, c.warning) << "ZESTIO=" << c.value;
  }
  ZestIO_cleanup();
}
