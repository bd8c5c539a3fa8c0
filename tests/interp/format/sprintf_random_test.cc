// Randomized checks of the engine against independent computations.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "sprintf_support.h"

namespace {

// The reference text comes from the C library's snprintf, not from the engine. The support
// header's variadic c_format has the same name, but overload resolution picks this one for a
// double argument because it needs no ellipsis conversion.
std::string c_format(const char* format, double value) {
  char buf[512];
  snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Builds the digits of the expected output independently of the engine. Each digit is inserted at
// the front, so the most significant comes first: for example, 10 in base 8 gives "12". Zero
// returns "0" directly, because the loop would not run and would leave the string empty.
std::string digits_of(uint32_t value, unsigned base) {
  if (!value) return "0";
  std::string out;
  for (; value; value /= base) out.insert(out.begin(), "0123456789abcdef"[value % base]);
  return out;
}

// Reinterprets 64 random bits as a double and retries on Inf or NaN. The results therefore cover
// zeros, subnormals and the whole exponent range, with either sign.
double random_double(std::mt19937_64& rng) {
  for (;;) {
    uint64_t bits = rng();
    double value;
    memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) return value;
  }
}

}  // namespace

TEST_F(Sprintf, SeventeenDigitsRoundTrip) {
  std::mt19937_64 rng(17);
  for (int i = 0; i < 2000; ++i) {
    double value = random_double(rng);
    std::string text = sprintf_text("%.17g", {nv(value)});
    double back = strtod(text.c_str(), nullptr);
    // Seventeen significant digits are enough to read any double back exactly. The bytes are
    // compared rather than the values, so 0.0 and -0.0 still count as different.
    ASSERT_EQ(memcmp(&back, &value, sizeof value), 0) << text;
  }
}

TEST_F(Sprintf, IntegersAgreeWithPlainDigits) {
  std::mt19937 rng(32);
  for (int i = 0; i < 2000; ++i) {
    uint32_t bits = rng();
    IV signed_value = static_cast<IV>(bits);
    std::string text = sprintf_text("%d %u %x %o %b", {iv(signed_value), iv(signed_value), iv(signed_value),
                                                        iv(signed_value), iv(signed_value)});
    // For a negative value, 0u - bits is its magnitude in unsigned arithmetic: bits 0xFFFFFFFF
    // gives 1, so the expected text is "-1".
    std::string decimal = signed_value < 0 ? "-" + digits_of(0u - bits, 10) : digits_of(bits, 10);
    ASSERT_EQ(text, decimal + " " + digits_of(bits, 10) + " " + digits_of(bits, 16) + " " + digits_of(bits, 8) +
                        " " + digits_of(bits, 2));
  }
}

TEST_F(Sprintf, FloatsAgreeWithTheCLibrary) {
  // Our own hexadecimal floats, the rounded-integer shortcut and the shortest
  // exact conversions give
  // what the C library gives for normal numbers.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 2000; ++i) {
    double value = random_double(rng);
    if (!std::isnormal(value)) continue;
    ASSERT_EQ(sprintf_text("%a", {nv(value)}), c_format("%a", value));
    ASSERT_EQ(sprintf_text("%A", {nv(value)}), c_format("%A", value));
    int precision = static_cast<int>(rng() % 14);
    std::string hex = "%." + std::to_string(precision) + "a";
    ASSERT_EQ(sprintf_text(hex, {nv(value)}), c_format(hex.c_str(), value)) << hex;
    std::string general = "%." + std::to_string(1 + rng() % 20) + "g";
    ASSERT_EQ(sprintf_text(general, {nv(value)}), c_format(general.c_str(), value)) << general;
    const char* flagged[] = {"%+08.3e", "%-12.4f", "% .5G", "%010.2f", "%E", "%f", "%g", "%+.0e", "%-+9.1g"};
    const char* form = flagged[rng() % (sizeof flagged / sizeof *flagged)];
    // Subtracting ilogb brings the value into [1, 2), and the random shift then scales it by 2^k
    // with k from -100 to 99. For example, 48 has ilogb 5 and becomes 1.5 * 2^k.
    double scaled = std::ldexp(value, -std::ilogb(value) + static_cast<int>(rng() % 200) - 100);
    ASSERT_EQ(sprintf_text(form, {nv(scaled)}), c_format(form, scaled)) << form << " " << scaled;
    // Here k runs from -2 to 30, so %.0f sees magnitudes from 0.25 up to just below 2^31.
    double small = std::ldexp(value, -std::ilogb(value) + static_cast<int>(rng() % 33) - 2);
    ASSERT_EQ(sprintf_text("%.0f", {nv(small)}), c_format("%.0f", small)) << small;
    // floor(x) + 0.5 is an exact tie, so the half-to-even choice must match the C library: 2.5
    // gives "2" and 3.5 gives "4".
    double half = std::floor(small) + 0.5;
    ASSERT_EQ(sprintf_text("%.0f", {nv(half)}), c_format("%.0f", half)) << half;
  }
}
