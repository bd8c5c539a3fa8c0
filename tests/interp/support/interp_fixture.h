// A test fixture that constructs the interpreter before each test and
// destructs it fully (level 2) afterwards, failing the test when values
// leaked or a stack was left unbalanced.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver/lifecycle.h"
#include "protect.h"
#include "values/sv.h"

class InterpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Tests that leak on purpose take over the destruction themselves.
  void skip_leak_check() { check_leaks_ = false; }

 private:
  ZestInterpreter* interp_ = nullptr;
  bool check_leaks_ = true;
};

// Runs `fn(data)` protected and returns what it wrote to standard error
// (the message of a fatal error, or its warnings); *level gets the jump level.
std::string zest_stderr_of(void (*fn)(void* data), void* data, int* level = nullptr);

// A new mortal string value.
SV* mortal_pv(const char* text);
// The string form of a value, as a std::string.
std::string string_of(SV* sv);
