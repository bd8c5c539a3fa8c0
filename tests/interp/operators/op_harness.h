// Runs one op implementation on hand-built operands: an op record with its
// flags and private bits, a small pad of targets, operands pushed on the
// argument stack.
#pragma once

#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "interp_fixture.h"
#include "runtime/pp_operators.h"

class OpTest : public InterpTest {
 public:  // also used from the protected regions of the tests
  void SetUp() override;
  void TearDown() override;

  // A value from a short description: "i:5" (integer), "u:4294967295"
  // (unsigned), "n:1.5" (double), "s:text" (string), "undef".
  SV* value(const std::string& spec);

  // The op under test and the op that follows it.  The target is pad slot 1.
  LOGOP op_{};
  OP next_{};
  OP other_{};
  SV* pad_[4] = {};

  void prepare(opcode type, Zest_ppaddr_t pp, U8 flags = 0, U8 priv = 0);
  // Pushes the operands, runs the op, checks it consumed them and left one
  // result; returns that result.
  SV* run(opcode type, Zest_ppaddr_t pp, std::vector<SV*> operands, U8 flags = 0, U8 priv = 0);
  // Pushes up to two operands and runs the op; for code that may die,
  // which must keep no object with a destructor.
  OP* call_op(opcode type, Zest_ppaddr_t pp, SV* first, SV* second = nullptr, U8 flags = 0, U8 priv = 0);
  // Comparison-like ops that push the immortal true or false.
  struct BoolCase {
    opcode type;
    Zest_ppaddr_t pp;
    const char* left;
    const char* right;
    bool expected;
  };
  template <size_t N>
  void expect_bool_results(const BoolCase (&cases)[N]) {
    for (const BoolCase& c : cases) {
      SV* result = run(c.type, c.pp, {value(c.left), value(c.right)});
      EXPECT_EQ(result, c.expected ? &ZS_sv_yes : &ZS_sv_no) << ZS_op_name[c.type] << " " << c.left << " " << c.right;
    }
  }
  // Runs `body`, which must die; returns its message and resets the stacks.
  std::string fatal_error(void (*body)(void*));
  // The values the op left above `base` (the stack is reset afterwards).
  std::vector<SV*> results_from(SV** base);
};

// The kind and value of a scalar: "IV 5", "UV 2147483648", "NV 2.5",
// "PV abc" or "undef".
std::string kind_of(SV* sv);

// Runs `body` under a protected region with warnings on; returns its
// standard error, and the jump level through `level`.
std::string with_warnings(void (*body)(void*), void* data, int* level = nullptr);
