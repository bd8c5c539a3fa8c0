// Randomized round trips: unpack(T, pack(T, @v)) gives @v back for every
// numeric letter, in both byte orders where the letter takes one.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format_fixture.h"

namespace {

using PackRoundTrip = InterpFixture;

// One numeric template letter under test, with the inclusive range its random values are drawn
// from.
struct Letter {
  const char* code;  // letter with its `!` if any
  // Both ends go into every round trip as fixed values, so each letter's extremes are checked
  // besides the random draws.
  long long low, high;
  bool byte_order;   // takes < and >
};

TEST_F(PackRoundTrip, IntegerLetters) {
  const Letter letters[] = {
      {"c", -128, 127, false},
      {"C", 0, 255, false},
      {"W", 0, 0x10FFFF, false},
      {"U", 0, 0x10FFFF, false},
      {"s", -32768, 32767, true},
      {"S", 0, 65535, true},
      {"s!", -32768, 32767, true},
      {"S!", 0, 65535, true},
      {"l", INT32_MIN, INT32_MAX, true},
      {"L", 0, UINT32_MAX, true},
      {"l!", INT32_MIN, INT32_MAX, true},
      {"L!", 0, UINT32_MAX, true},
      {"i", INT32_MIN, INT32_MAX, true},
      {"I", 0, UINT32_MAX, true},
      {"i!", INT32_MIN, INT32_MAX, true},
      {"I!", 0, UINT32_MAX, true},
      {"j", INT32_MIN, INT32_MAX, true},
      {"J", 0, UINT32_MAX, true},
      {"n", 0, 65535, false},
      {"v", 0, 65535, false},
      {"N", 0, UINT32_MAX, false},
      {"V", 0, UINT32_MAX, false},
      {"n!", -32768, 32767, false},
      {"v!", -32768, 32767, false},
      {"N!", INT32_MIN, INT32_MAX, false},
      {"V!", INT32_MIN, INT32_MAX, false},
      {"w", 0, UINT32_MAX, false},
  };
  // A fixed seed brings back the same values on every run, so the value index in a failure message
  // points at the same number each time.
  std::mt19937_64 random(20261216);
  for (const Letter& letter : letters) {
    std::uniform_int_distribution<long long> pick(letter.low, letter.high);
    for (const char* order : {"", "<", ">"}) {
      // The bare letter always runs, but "<" and ">" run only for letters flagged as taking a byte
      // order, so "c" runs once and "s" three times.
      if (*order && !letter.byte_order) continue;
      // The trailing "*" repeats the letter over all 202 values: the two ends plus 200 draws.
      const std::string tmpl = std::string(letter.code) + order + "*";
      std::vector<Val> values = {Val(letter.low), Val(letter.high)};
      for (int i = 0; i < 200; ++i) values.emplace_back(pick(random));
      PackOutcome packed = pack(tmpl, values);
      ASSERT_FALSE(packed.died) << tmpl << ": " << packed.errors;
      EXPECT_EQ(packed.errors, "") << tmpl;
      // A result left in character mode, as "U" or "W" can leave it, is read back as characters;
      // otherwise its UTF-8 bytes would be read one by one.
      Val data = packed.utf8 ? Val::chars(packed.bytes) : Val::bytes(packed.bytes);
      PackOutcome unpacked = unpack(tmpl, data);
      ASSERT_FALSE(unpacked.died) << tmpl << ": " << unpacked.errors;
      // A count mismatch means the data were consumed differently, so the test stops before
      // indexing past either list.
      ASSERT_EQ(unpacked.values.size(), values.size()) << tmpl;
      // BER integers of five or more bytes come back as decimal strings.
      for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(unpacked.values[i].text(), values[i].text()) << tmpl << " value " << i;
    }
  }
}

TEST_F(PackRoundTrip, FloatingLetters) {
  std::mt19937_64 random(7);
  for (const char* letter : {"f", "d", "F"}) {
    for (const char* order : {"", "<", ">"}) {
      const std::string tmpl = std::string(letter) + order + "*";
      // Signed zeros and both infinities go in explicitly, because the loop below keeps only
      // finite numbers.
      std::vector<Val> values = {Val(0.0), Val(-0.0), Val(HUGE_VAL), Val(-HUGE_VAL)};
      for (int i = 0; i < 200; ++i) {
        double value;
        do {
          const uint64_t bits = random();
          // For "f" the low 32 random bits are taken as a float, so every value fits a 4-byte
          // float exactly and can come back unchanged.
          if (*letter == 'f') {
            float f;
            const uint32_t low = static_cast<uint32_t>(bits);
            memcpy(&f, &low, sizeof f);
            value = f;
          } else {
            // For "d" and "F" all 64 bits are taken as a double.
            memcpy(&value, &bits, sizeof value);
          }
        } while (!std::isfinite(value));
        values.emplace_back(value);
      }
      PackOutcome packed = pack(tmpl, values);
      ASSERT_FALSE(packed.died) << tmpl << ": " << packed.errors;
      // No letter here turns on character mode, so the packed data are read back as bytes.
      PackOutcome unpacked = unpack(tmpl, Val::bytes(packed.bytes));
      EXPECT_EQ(unpacked.values, values) << tmpl;
    }
  }
}

// Large BER integers travel as decimal strings.
TEST_F(PackRoundTrip, LongCompressedIntegers) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 100; ++i) {
    // The first digit is 1 to 9, so the string has no leading zero and is already its own decimal
    // form.
    std::string digits = std::to_string(1 + random() % 9);
    // Lengths run from 10 to 69 digits. Even the smallest, 1000000000, is above 268435455, the
    // most that four 7-bit BER bytes hold, so each number takes at least five bytes and comes back
    // as a string.
    const int length = 10 + static_cast<int>(random() % 60);
    while (static_cast<int>(digits.size()) < length) digits.push_back(static_cast<char>('0' + random() % 10));
    PackOutcome packed = pack("w", {digits});
    ASSERT_FALSE(packed.died) << digits << ": " << packed.errors;
    PackOutcome unpacked = unpack("w", Val::bytes(packed.bytes));
    ASSERT_EQ(unpacked.values.size(), 1u);
    EXPECT_EQ(unpacked.values[0].text(), digits);
  }
}

}  // namespace
