/*
 * Gives each stream test a fresh scratch directory from mkdtemp in SetUp, with warnings on.
 * TearDown turns warnings off, runs the interpreter's own teardown, shuts the stream layer down
 * and deletes the directory with rm -rf. The helpers write and read whole files in binary mode and
 * open a handle by passing the path as one mortal scalar to ZestIO_openn. They also read a handle
 * to its end in 1000-byte chunks and join the names that ZestIO_get_layers returns.
 */
#include "stream_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "runtime/errors.h"
#include "values/av.h"

void StreamTest::SetUp() {
  InterpTest::SetUp();
  ZS_dowarn = G_WARN_ON;
  char templ[] = "/tmp/zest_io_XXXXXX";
  dir_ = mkdtemp(templ);
}

void StreamTest::TearDown() {
  ZS_dowarn = 0;
  InterpTest::TearDown();
  // The handles hold no values, so they can go after the leak check.
  ZestIO_cleanup();
  std::string command = "rm -rf '" + dir_ + "'";
  if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
}

void StreamTest::write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string StreamTest::read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ZestIO* StreamTest::open_with(const std::string& path, const char* mode, const char* layers) {
  SV* name = mortal_pv(path.c_str());
  return ZestIO_openn(layers, mode, -1, 0, 0, nullptr, 1, &name);
}

std::string StreamTest::slurp(ZestIO* f) {
  std::string text;
  char buf[1000];
  ssize_t n;
  while ((n = Zest_ZestIO_read(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

std::string StreamTest::layer_names(ZestIO* f) {
  AV* layers = ZestIO_get_layers(f, false);
  std::string names;
  // Zest_av_len gives the last index, so the bound is inclusive; an empty list leaves the result
  // empty.
  for (ptrdiff_t i = 0; i <= Zest_av_len(layers); ++i) {
    if (i) names += ' ';
    names += string_of(*Zest_av_fetch(layers, i, false));
  }
  SvREFCNT_dec(layers);
  return names;
}
