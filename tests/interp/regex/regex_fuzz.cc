// Fuzz target of the pattern compiler: the input's first byte picks the
// flags, the rest is the pattern; a pattern that compiles is matched
// against a fixed subject.  Croaks are expected and caught.
#include <cstddef>
#include <cstdint>

#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "regex/regex.h"

namespace {

ZestInterpreter* g_interp;
// A match may croak ("Infinite recursion in regex"): the pattern is then
// freed by the next input.
regexp* g_rx;

void compile_and_match(const uint8_t* data, size_t size) {
  static const char kSubject[] = "foo bar(baz) 123 abcabc\nxyz\xc3\xa9 aaaaaaaaaaaaaaaaaaaab";
  // Backtracking through group recursion is exponential in the subject
  // by nature (no loop cache can apply): those patterns get a subject of
  // a few characters.
  static const char kShortSubject[] = "o(b";
  U32 flags = data[0] & 0x3F;
  Zest_regfree_internal(g_rx);
  g_rx = nullptr;
  g_rx = Zest_re_compile(reinterpret_cast<const char*>(data + 1), size - 1, flags, nullptr);
  ptrdiff_t gpos = 3;
  bool recursive = g_rx->intflags & PREGf_RECURSE_SEEN;
  const char* subject = recursive ? kShortSubject : kSubject;
  size_t length = recursive ? sizeof kShortSubject - 1 : sizeof kSubject - 1;
  Zest_regexec_flags(g_rx, subject, subject + length, subject, 0, &gpos, 0);
  Zest_regfree_internal(g_rx);
  g_rx = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (!g_interp) {
    g_interp = zest_alloc();
    zest_construct(g_interp);
  }
  JMPENV env;
  int ret;
  JMPENV_PUSH(env, ret);
  if (ret == 0) compile_and_match(data, size);
  JMPENV_POP(env);
  return 0;
}
