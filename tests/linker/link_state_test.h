// A fixture for tests of the linker's global state: every test starts and
// ends clean, diagnostics are captured, and fatal errors can be caught.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace knit_test {

class LinkStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_link_state();
    messages_.clear();
    knit::message_state().capture = &messages_;
    knit::message_state().program_name = "knit";
  }
  void TearDown() override {
    knit::message_state().capture = nullptr;
    reset_link_state();
  }

  // Runs code that must end with a fatal message; returns the messages.
  template <typename F>
  std::string fatal(F code) {
    messages_.clear();
    try {
      code();
    } catch (const FatalExit& exit) {
      EXPECT_EQ(exit.status, 1);
      return messages_;
    }
    ADD_FAILURE() << "no fatal error";
    return messages_;
  }

  // An output section at an address, as the sizer would have made it.
  static knit::Section output_section(const char* name, uint64_t vma) {
    knit::Section section;
    section.name = name;
    section.vma = vma;
    return section;
  }

  std::string messages_;
};

}  // namespace knit_test
