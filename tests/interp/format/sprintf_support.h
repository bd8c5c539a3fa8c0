// Helpers of the sprintf tests: values, and the engine run as the sprintf
// op runs it, with what it warned.
#pragma once

#include <initializer_list>
#include <string>

#include "interp_fixture.h"

struct SprintfResult {
  std::string text;
  std::string warnings;
  bool utf8;
};

class Sprintf : public InterpTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

SV* iv(IV value);
SV* nv(NV value);
SV* pv(const std::string& text);
SV* utf8_pv(const std::string& text);

// The engine as messages use it: a C argument list, as a string.
std::string c_format(const char* pattern, ...);

// sprintf(format, values...) under the sprintf op, with warnings on.
SprintfResult run_sprintf(SV* format, std::initializer_list<SV*> values);
// The same with a byte-string format.
SprintfResult run_sprintf(const std::string& format, std::initializer_list<SV*> values);
// The text of a sprintf; the test fails on a warning.
std::string sprintf_text(const std::string& format, std::initializer_list<SV*> values);
// A sprintf that must die: its message.
std::string sprintf_death(const std::string& format, std::initializer_list<SV*> values);
