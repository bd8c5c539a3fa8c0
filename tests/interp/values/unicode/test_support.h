// Captures the warnings the library issues, for the tests.
#pragma once

#include <string>
#include <vector>

#include "unicode/utf8.h"

struct CapturedWarning {
  unsigned category;
  std::string text;
  bool operator==(const CapturedWarning&) const = default;
};

// Installs hooks that record warnings (with an optional current op) and
// restores the previous hooks on destruction.
class WarningCapture {
 public:
  explicit WarningCapture(const char* op = nullptr) : saved_(ZS_utf8_hooks) {
    active() = this;
    op_ = op;
    ZS_utf8_hooks.warn = [](unsigned category, const char* text) {
      active()->warnings.push_back({category, text});
    };
    ZS_utf8_hooks.warn_on = [](unsigned) { return active()->all_on; };
    ZS_utf8_hooks.op_desc = []() { return active()->op_; };
  }
  ~WarningCapture() {
    ZS_utf8_hooks = saved_;
    active() = nullptr;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& w : warnings) out.push_back(w.text);
    return out;
  }

  std::vector<CapturedWarning> warnings;
  bool all_on = true;

 private:
  static WarningCapture*& active() {
    static WarningCapture* current = nullptr;
    return current;
  }
  Utf8Hooks saved_;
  const char* op_;
};

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

inline const U8* u8(const std::string& s) { return reinterpret_cast<const U8*>(s.data()); }
