// An interpreter for the pack and version tests, with plain descriptions of
// values so that test code never holds a value cell across a fatal error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/lifecycle.h"
#include "values/sv.h"

// A value as a test writes or reads it.
struct Val {
  enum Kind { Undef, Int, Uint, Num, Str };
  Kind kind = Undef;
  long long i = 0;
  double d = 0;
  std::string s;
  bool utf8 = false;

  Val() = default;
  Val(int v) : kind(Int), i(v) {}
  Val(long long v) : kind(Int), i(v) {}
  Val(unsigned v) : kind(Uint), i(v) {}
  Val(double v) : kind(Num), d(v) {}
  Val(const char* v) : kind(Str), s(v) {}
  Val(std::string v) : kind(Str), s(std::move(v)) {}
  static Val bytes(std::string v) { return Val(std::move(v)); }
  static Val chars(std::string v) {
    Val val(std::move(v));
    val.utf8 = true;
    return val;
  }
  // The value as the language would print it.
  std::string text() const;
  bool operator==(const Val& other) const;
};
std::ostream& operator<<(std::ostream& out, const Val& v);

// What one call of the engine did: its result, what it wrote to standard
// error (warnings, and the message of a fatal error), and whether it died.
struct PackOutcome {
  std::string bytes;
  bool utf8 = false;
  std::vector<Val> values;
  std::string errors;
  bool died = false;
};

class InterpFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  ZestInterpreter* interp_ = nullptr;
};

SV* new_value(const Val& v);
Val read_value(SV* sv);

// Runs `fn(data)` in a protected region with standard error captured.
// `fn` must keep no object with a destructor in its frame.
PackOutcome run_protected(void (*fn)(void*), void* data);

PackOutcome pack(const std::string& tmpl, const std::vector<Val>& values, const Val& start = Val(""));
// `scalar` unpacks as in scalar context.
PackOutcome unpack(const std::string& tmpl, const Val& data, bool scalar = false);

// A byte string from hex digits: hex("0102") is "\x01\x02".
std::string hex(const char* digits);
std::string to_hex(const std::string& bytes);
