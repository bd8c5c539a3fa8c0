// Hand-built op records for the data, loop and list ops: a pad for targets
// and variables, stack helpers, and protected runs that capture the
// message of a fatal error.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "interp_fixture.h"
#include "runtime/pp_data.h"
#include "runtime/runloop.h"
#include "values/av.h"
#include "values/hv.h"

class OpTest : public InterpTest {
 protected:
  struct OpBlock {
    alignas(COP) alignas(LOOP) char bytes[sizeof(COP) > sizeof(LOOP) ? sizeof(COP) : sizeof(LOOP)];
  };
  std::deque<OpBlock> blocks_;
  std::vector<SV*> owned_;
  SV* pad_[64] = {};
  PADOFFSET padn_ = 1;

  void SetUp() override {
    InterpTest::SetUp();
    ZS_curpad = pad_;
  }
  void TearDown() override {
    for (SV* sv : owned_) SvREFCNT_dec(sv);
    for (PADOFFSET i = 1; i < padn_; ++i) SvREFCNT_dec(pad_[i]);
    ZS_op = nullptr;
    ZS_curcop = &ZS_compiling;
    ZS_stack_sp = ZS_stack_base;
    InterpTest::TearDown();
  }

  template <typename T = OP>
  T* make(opcode type, Zest_ppaddr_t pp, U8 flags = 0, U8 priv = 0) {
    blocks_.emplace_back();
    memset(blocks_.back().bytes, 0, sizeof(OpBlock));
    T* op = reinterpret_cast<T*>(blocks_.back().bytes);
    op->op_type = type;
    op->op_ppaddr = pp;
    op->op_flags = flags;
    op->op_private = priv;
    return op;
  }
  // A pad slot holding `sv` (a new undefined scalar by default).
  PADOFFSET pad(SV* sv = nullptr) {
    pad_[padn_] = sv ? sv : Zest_newSV(0);
    return padn_++;
  }
  // Values the test keeps alive until the end.
  template <typename T>
  T* keep(T* sv) {
    owned_.push_back(sv);
    return sv;
  }
  AV* array_of(std::initializer_list<const char*> items) {
    AV* av = keep(Zest_newAV());
    for (const char* s : items) Zest_av_push(av, s ? Zest_newSVpvn(s, strlen(s)) : Zest_newSV(0));
    return av;
  }
  SV* iv(IV i) { return Zest_sv_2mortal(Zest_newSViv(i)); }

  static void mark() {
    I32* m = ++ZS_markstack_ptr;
    if (m == ZS_markstack_max) m = Zest_markstack_grow();
    *m = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
  }
  static void push(SV* sv) {
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = sv;
    ZS_stack_sp = sp;
  }
  // The stack above `base` (an index) as strings; "undef" for undefined.
  static std::vector<std::string> stack_from(ptrdiff_t base) {
    std::vector<std::string> out;
    for (SV** p = ZS_stack_base + base + 1; p <= ZS_stack_sp; ++p)
      out.push_back(SvOK(*p) ? string_of(*p) : std::string("undef"));
    return out;
  }
  static ptrdiff_t depth() { return ZS_stack_sp - ZS_stack_base; }

  // Runs one op; returns the op it hands on to.
  static OP* step(OP* op) {
    ZS_op = op;
    return op->op_ppaddr();
  }
  // Runs one op protected; returns the fatal message ("" when none).
  static std::string error_of(OP* op) {
    static OP* running;
    running = op;
    return zest_stderr_of([](void*) { step(running); }, nullptr);
  }
  // Runs a chain from `start` to its end through the run loop.
  static std::string run_chain(OP* start) {
    static OP* first;
    first = start;
    return zest_stderr_of(
        [](void*) {
          ZS_op = first;
          Zest_runops_standard();
        },
        nullptr);
  }
};

using Strings = std::vector<std::string>;
