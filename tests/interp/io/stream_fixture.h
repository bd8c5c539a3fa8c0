// A fixture for stream tests: an interpreter, warnings on, a scratch
// directory, and the stream layer shut down after the interpreter.
#pragma once

#include <string>

#include "interp_fixture.h"
#include "io/zestio.h"

class StreamTest : public InterpTest {
 public:
  void SetUp() override;
  void TearDown() override;

  // A path inside the scratch directory.
  std::string path(const char* name) const { return dir_ + "/" + name; }
  static void write_file(const std::string& path, const std::string& bytes);
  static std::string read_file(const std::string& path);
  // Opens `path` with `mode` through the layer text `layers`; null on failure.
  static ZestIO* open_with(const std::string& path, const char* mode, const char* layers);
  // Everything a handle still has to read.
  static std::string slurp(ZestIO* f);
  // The layer names of a handle, bottom first, joined by blanks.
  static std::string layer_names(ZestIO* f);

 private:
  std::string dir_;
};
