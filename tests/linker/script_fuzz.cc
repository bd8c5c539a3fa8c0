// Fuzz target for the script scanner and parser: the first byte chooses
// the kind of script, the rest is its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "parser.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::string captured;
  knit_test::reset_link_state();
  captured.clear();
  knit::message_state().capture = &captured;
  auto kind = static_cast<knit::ScriptKind>(data[0] % 5);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    knit::parse_script_text(kind, "fuzz", text);
  } catch (const knit_test::FatalExit&) {
    // A fatal diagnostic is a normal outcome for a bad script.
  }
  knit_test::reset_link_state();
  return 0;
}
