// String operators: concatenation with its target cases, repetition,
// string comparison and the string forms of the bitwise operators.
#include "op_harness.h"

namespace {

using Strings = OpTest;

// Sets the UTF-8 flag directly on the given bytes; the bytes are not checked.
SV* utf8_value(const char* bytes) {
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn(bytes, strlen(bytes)));
  SvFLAGS(sv) |= SVf_UTF8;
  return sv;
}

TEST_F(Strings, ConcatenationIntoTargetOrLeftOperand) {
  // The integer operand is stringified, so the result is a plain string.
  EXPECT_EQ(kind_of(run(OP_CONCAT, Zest_pp_concat, {value("s:ab"), value("i:12")})), "PV ab12");

  // $x .= "..." appends in place.
  SV* var = value("s:ab");
  // With OPf_STACKED the left operand is the target, so run returns var itself.
  EXPECT_EQ(run(OP_CONCAT, Zest_pp_concat, {var, value("s:cd")}, OPf_STACKED), var);
  EXPECT_EQ(string_of(var), "abcd");

  // $r = $l . $r with the target merged into $r.
  SV* right = value("s:tail");
  // Pad slot 1 is the op's target. Putting right there makes the target and the right operand one
  // scalar, so the op must read right's old value before writing.
  SvREFCNT_dec(pad_[1]);
  pad_[1] = SvREFCNT_inc(right);
  // The result is right itself, holding "head-" followed by its old value.
  EXPECT_EQ(run(OP_CONCAT, Zest_pp_concat, {value("s:head-"), right}), right);
  EXPECT_EQ(string_of(right), "head-tail");

  // $x .= $x doubles.
  var = value("s:xy");
  // Both operands are one scalar, so the text appended must be the value from before the append.
  run(OP_CONCAT, Zest_pp_concat, {var, var}, OPf_STACKED);
  EXPECT_EQ(string_of(var), "xyxy");
}

TEST_F(Strings, ConcatenationMixingUtf8AndBytesUpgrades) {
  // The byte operand is upgraded to its two-byte UTF-8 form before joining, and the result is
  // flagged UTF-8.
  SV* result = run(OP_CONCAT, Zest_pp_concat, {value("s:\xe9"), utf8_value("\xc4\x80")});
  EXPECT_TRUE(SvUTF8(result));
  EXPECT_EQ(string_of(result), "\xc3\xa9\xc4\x80");
  // The same upgrade happens when the byte string is on the right.
  result = run(OP_CONCAT, Zest_pp_concat, {utf8_value("\xc4\x80"), value("s:\xe9")});
  EXPECT_TRUE(SvUTF8(result));
  EXPECT_EQ(string_of(result), "\xc4\x80\xc3\xa9");
}

TEST_F(Strings, AppendingUndefinedSelfWarnsOnce) {
  // Static because the lambda passed to with_warnings becomes a plain function pointer and cannot
  // capture.
  static OpTest* self;
  static SV* var;
  self = this;
  var = value("undef");
  std::string err = with_warnings(
      [](void*) { self->run(OP_CONCAT, Zest_pp_concat, {var, var}, OPf_STACKED); }, nullptr);
  // Appending undef to itself leaves an empty string, not undef.
  EXPECT_EQ(kind_of(var), "PV ");
  size_t first = err.find("Use of uninitialized value");
  ASSERT_NE(first, std::string::npos) << err;
  // The same undefined scalar is both operands, yet only one uninitialized warning is given.
  EXPECT_EQ(err.find("Use of uninitialized value", first + 1), std::string::npos) << err;
}

TEST_F(Strings, StringRepetition) {
  // "n:2.7" truncates to a count of 2. "i:12" x "s:3" stringifies 12 and numifies "3", giving
  // "121212". An empty string repeated 1000 times stays empty.
  const struct {
    const char* left;
    const char* count;
    const char* expected;
  } cases[] = {
      {"s:ab", "n:2.7", "PV abab"}, {"s:ab", "i:0", "PV "},      {"s:ab", "i:1", "PV ab"},
      {"s:-", "i:5", "PV -----"},   {"i:12", "s:3", "PV 121212"}, {"s:", "i:1000", "PV "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(run(OP_REPEAT, Zest_pp_repeat, {value(c.left), value(c.count)})), c.expected)
        << c.left << " x " << c.count;
  }
  // Repetition keeps the UTF-8 flag of the left operand.
  SV* result = run(OP_REPEAT, Zest_pp_repeat, {utf8_value("\xc4\x80"), value("i:2")});
  EXPECT_TRUE(SvUTF8(result));
  EXPECT_EQ(string_of(result), "\xc4\x80\xc4\x80");
}

TEST_F(Strings, RepetitionWarningsAndLimits) {
  static OpTest* self;
  self = this;
  const struct {
    const char* count;
    const char* warning;
  } cases[] = {{"i:-1", "Negative repeat count does nothing"},
               {"n:-0.5", "Negative repeat count does nothing"},
               {"n:inf", "Non-finite repeat count does nothing"},
               {"n:nan", "Non-finite repeat count does nothing"}};
  // Static so that the capture-free lambda can read the current case.
  static const char* count;
  for (const auto& c : cases) {
    count = c.count;
    std::string err = with_warnings(
        [](void*) {
          SV* result = self->run(OP_REPEAT, Zest_pp_repeat, {self->value("s:ab"), self->value(count)});
          // Negative and non-finite counts yield the empty string, each with its own warning.
          EXPECT_EQ(kind_of(result), "PV ");
        },
        nullptr);
    // rfind at position 0 checks that the warning begins the output.
    EXPECT_EQ(err.rfind(c.warning, 0), 0u) << err;
  }
  // Asking for 3 x 2000000000 bytes must die with the out-of-memory message. call_op is used
  // because it keeps no destructible object across the jump.
  std::string err = fatal_error(
      [](void*) { self->call_op(OP_REPEAT, Zest_pp_repeat, self->value("s:abc"), self->value("i:2000000000")); });
  EXPECT_EQ(err.rfind("Out of memory during string extend", 0), 0u) << err;
}

TEST_F(Strings, ListRepetition) {
  // Passed as the op's private bits to select list repetition.
  constexpr U8 kDoList = 0x40;
  auto repeat_list = [&](std::vector<SV*> items, SV* count, U8 want) {
    // The want goes in op_flags, so the op reads list or scalar want from the op itself.
    prepare(OP_REPEAT, Zest_pp_repeat, want, kDoList);
    SV** base = ZS_stack_sp;
    *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    for (SV* sv : items) *++ZS_stack_sp = sv;
    *++ZS_stack_sp = count;
    EXPECT_EQ(Zest_pp_repeat(), &next_);
    std::vector<std::string> out;
    for (SV* sv : results_from(base)) out.push_back(string_of(sv));
    return out;
  };
  using List = std::vector<std::string>;
  // (1, 2) x 2 gives 1, 2, 1, 2, and a zero count gives an empty list.
  EXPECT_EQ(repeat_list({value("i:1"), value("i:2")}, value("i:2"), OPf_WANT_LIST), (List{"1", "2", "1", "2"}));
  EXPECT_EQ(repeat_list({value("i:1"), value("i:2")}, value("i:0"), OPf_WANT_LIST), List{});
  EXPECT_EQ(repeat_list({value("s:a")}, value("i:3"), OPf_WANT_LIST), (List{"a", "a", "a"}));
  // In scalar want the last item is repeated as a string.
  EXPECT_EQ(repeat_list({value("s:a"), value("s:b")}, value("i:3"), OPf_WANT_SCALAR), List{"bbb"});
  // With no items in scalar want, the result is the empty string.
  EXPECT_EQ(repeat_list({}, value("i:3"), OPf_WANT_SCALAR), List{""});
  // Every call popped its mark.
  EXPECT_EQ(ZS_markstack_ptr, ZS_markstack);
}

TEST_F(Strings, Comparison) {
  // Zest_pp_sle serves SLT, SGT, SLE and SGE here, so the result depends on the op_type that
  // prepare stores. "1.0" eq 1 is false because 1 stringifies as "1". "10" lt "9" is true because
  // the comparison goes by characters.
  const BoolCase cases[] = {
      {OP_SEQ, Zest_pp_seq, "s:abc", "s:abc", true},  {OP_SEQ, Zest_pp_seq, "s:1.0", "i:1", false},
      {OP_SNE, Zest_pp_sne, "s:a", "s:b", true},      {OP_SLT, Zest_pp_sle, "s:ab", "s:abc", true},
      {OP_SGT, Zest_pp_sle, "s:b", "s:abc", true},    {OP_SLE, Zest_pp_sle, "s:b", "s:b", true},
      {OP_SGE, Zest_pp_sle, "s:a", "s:b", false},     {OP_SLT, Zest_pp_sle, "s:10", "s:9", true},
  };
  expect_bool_results(cases);
  // cmp returns an IV of -1, 0 or 1, and a prefix sorts before the longer string.
  EXPECT_EQ(kind_of(run(OP_SCMP, Zest_pp_scmp, {value("s:a"), value("s:b")})), "IV -1");
  EXPECT_EQ(kind_of(run(OP_SCMP, Zest_pp_scmp, {value("s:abc"), value("s:ab")})), "IV 1");
  // A byte string against a UTF-8 string compares characters.
  EXPECT_EQ(run(OP_SEQ, Zest_pp_seq, {value("s:\xe9"), utf8_value("\xc3\xa9")}), &ZS_sv_yes);
  // Compared as characters, 0xff is below the wide character, so the result is -1.
  EXPECT_EQ(kind_of(run(OP_SCMP, Zest_pp_scmp, {value("s:\xff"), utf8_value("\xc4\x80")})), "IV -1");
}

TEST_F(Strings, BitwiseOnStrings) {
  // For strings the operation works byte by byte. With or, the result is as long as the longer
  // operand ("abc" | "  " keeps the c); with and, as long as the shorter. The SBIT ops always
  // treat operands as strings: "12" & "7" gives 0x31 & 0x37, which is "1".
  const struct {
    opcode type;
    Zest_ppaddr_t pp;
    const char* left;
    const char* right;
    const char* expected;
  } cases[] = {
      {OP_BIT_OR, Zest_pp_bit_or, "s:abc", "s:  ", "abc"},
      {OP_BIT_AND, Zest_pp_bit_and, "s:ab", "s:abc", "ab"},
      {OP_BIT_XOR, Zest_pp_bit_or, "s:AB", "s:  ", "ab"},
      {OP_SBIT_AND, Zest_pp_sbit_and, "i:12", "i:7", "1"},
      {OP_SBIT_OR, Zest_pp_sbit_or, "s:a", "s:bcd", "ccd"},
  };
  for (const auto& c : cases) {
    SV* result = run(c.type, c.pp, {value(c.left), value(c.right)});
    EXPECT_EQ(string_of(result), c.expected) << ZS_op_name[c.type] << " " << c.left << " " << c.right;
  }
  // Complement flips every bit of each byte.
  EXPECT_EQ(string_of(run(OP_COMPLEMENT, Zest_pp_complement, {value("s:\x01\xfe")})), "\xfe\x01");
  // The string complement stringifies 0 to "0" (0x30) and flips it to 0xcf.
  EXPECT_EQ(string_of(run(OP_SCOMPLEMENT, Zest_pp_scomplement, {value("i:0")})), "\xcf");
  // Code points: a UTF-8 operand makes the result UTF-8.
  SV* wide = run(OP_SBIT_OR, Zest_pp_sbit_or, {utf8_value("\xc3\xa0"), value("s:\x01")});
  EXPECT_TRUE(SvUTF8(wide));
  EXPECT_EQ(string_of(wide), "\xc3\xa1");
}

TEST_F(Strings, BitwiseOnWideCharactersWarns) {
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) {
        SV* left = self->value("s:\xc4\x80");
        SvFLAGS(left) |= SVf_UTF8;
        // Only the left operand holds a code point over 0xFF. The result is still computed, and
        // the deprecation warning begins stderr.
        SV* result = self->run(OP_BIT_OR, Zest_pp_bit_or, {left, self->value("s:a")});
        EXPECT_EQ(string_of(result), "\xc5\xa1");
      },
      nullptr);
  EXPECT_EQ(err.rfind("Use of strings with code points over 0xFF as arguments to bitwise or (|) operator is deprecated",
                      0),
            0u)
      << err;
}

}  // namespace

namespace {

using StringFunctions = OpTest;

TEST_F(StringFunctions, LengthOrdChr) {
  EXPECT_EQ(kind_of(run(OP_LENGTH, Zest_pp_length, {value("s:abc")})), "IV 3");
  // length counts characters: one wide character plus "a" gives 2. The length of undef is the
  // undef immortal, not 0.
  EXPECT_EQ(kind_of(run(OP_LENGTH, Zest_pp_length, {utf8_value("\xc4\x80" "a")})), "IV 2");
  EXPECT_EQ(run(OP_LENGTH, Zest_pp_length, {value("undef")}), &ZS_sv_undef);
  // ord of the empty string is 0, and for a longer string only the first character counts.
  EXPECT_EQ(kind_of(run(OP_ORD, Zest_pp_ord, {value("s:")})), "IV 0");
  EXPECT_EQ(kind_of(run(OP_ORD, Zest_pp_ord, {value("s:AB")})), "IV 65");
  EXPECT_EQ(kind_of(run(OP_ORD, Zest_pp_ord, {utf8_value("\xc4\x80")})), "IV 256");
  EXPECT_EQ(kind_of(run(OP_CHR, Zest_pp_chr, {value("i:65")})), "PV A");
  // chr above 255 gives a UTF-8 string; 233 stays a single byte without the flag.
  SV* wide = run(OP_CHR, Zest_pp_chr, {value("i:256")});
  EXPECT_TRUE(SvUTF8(wide));
  EXPECT_EQ(string_of(wide), "\xc4\x80");
  SV* byte = run(OP_CHR, Zest_pp_chr, {value("i:233")});
  EXPECT_FALSE(SvUTF8(byte));
  EXPECT_EQ(string_of(byte), "\xe9");
}

TEST_F(StringFunctions, ChrOfNegativeWarnsAndOfInfinityDies) {
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) {
        // A negative argument gives the replacement character and a warning that quotes the
        // number.
        SV* result = self->run(OP_CHR, Zest_pp_chr, {self->value("i:-1")});
        EXPECT_EQ(string_of(result), "\xef\xbf\xbd");
      },
      nullptr);
  EXPECT_EQ(err.rfind("Invalid negative number (-1) in chr", 0), 0u) << err;
  // Infinity dies, so call_op is used.
  err = fatal_error([](void*) { self->call_op(OP_CHR, Zest_pp_chr, self->value("n:inf")); });
  EXPECT_EQ(err.rfind("Cannot chr ", 0), 0u) << err;
}

TEST_F(StringFunctions, IndexAndRindex) {
  struct Case {
    opcode type;
    const char* big;
    const char* little;
    const char* position;  // null: not given
    const char* expected;
  };
  // An empty needle matches at the start, and from a position past the end it matches at the end
  // (3). A negative start clamps to 0. rindex from position 3 searches back and finds the b at 1.
  // rindex of the empty needle gives the length, 6.
  const Case cases[] = {
      {OP_INDEX, "s:abc", "s:", nullptr, "IV 0"},       {OP_INDEX, "s:abc", "s:", "i:10", "IV 3"},
      {OP_INDEX, "s:abcabc", "s:c", "i:3", "IV 5"},     {OP_INDEX, "s:abc", "s:d", nullptr, "IV -1"},
      {OP_INDEX, "s:abc", "s:a", "i:-5", "IV 0"},       {OP_RINDEX, "s:abcabc", "s:b", nullptr, "IV 4"},
      {OP_RINDEX, "s:abcabc", "s:b", "i:3", "IV 1"},    {OP_RINDEX, "s:abcabc", "s:", nullptr, "IV 6"},
      {OP_RINDEX, "s:abcabc", "s:abc", "i:-1", "IV 0"},
  };
  for (const Case& c : cases) {
    std::vector<SV*> operands{value(c.big), value(c.little)};
    if (c.position) operands.push_back(value(c.position));
    // The operand count goes in op_private, so the op knows whether a position was pushed.
    SV* result = run(c.type, Zest_pp_index, operands, 0, static_cast<U8>(operands.size()));
    EXPECT_EQ(kind_of(result), c.expected) << ZS_op_name[c.type] << " " << c.big << " " << c.little;
  }
  // Positions are characters: a UTF-8 string against a byte string.
  SV* result = run(OP_INDEX, Zest_pp_index, {utf8_value("\xc4\x80\xc3\xa9x"), value("s:\xe9")}, 0, 2);
  EXPECT_EQ(kind_of(result), "IV 1");
}

TEST_F(StringFunctions, SubstrOffsets) {
  struct Case {
    int pos;
    int len;  // INT32_MIN: not given
    bool ok;
    size_t start, count;
  };
  // Every case uses a string of length 3. Position -5 with length 1 ends before the start and
  // fails. With length 2 it ends at 0, giving count 0, and with length 3 it covers one character.
  // Position 4 is past the end and fails. Length -1 from 1 stops one before the end, and length 10
  // is cut to the 3 available.
  const Case cases[] = {
      {-5, 1, false, 0, 0}, {-5, 2, true, 0, 0}, {-5, 3, true, 0, 1}, {1, INT32_MIN, true, 1, 2},
      {1, -1, true, 1, 1},  {3, 0, true, 3, 0},  {4, 1, false, 0, 0}, {0, 10, true, 0, 3},
      {-1, INT32_MIN, true, 2, 1},
  };
  for (const Case& c : cases) {
    // Both outputs start at 99, so a successful call that leaves them unset does not match the
    // expected values.
    STRLEN start = 99, count = 99;
    bool has_len = c.len != INT32_MIN;
    bool ok = Zest_translate_substr_offsets(3, c.pos, false, has_len ? c.len : 0, has_len && c.len == 0, &start,
                                            &count);
    EXPECT_EQ(ok, c.ok) << c.pos << "," << c.len;
    // The outputs are compared only when both the function and the case report success.
    if (ok && c.ok) {
      EXPECT_EQ(start, c.start) << c.pos << "," << c.len;
      EXPECT_EQ(count, c.count) << c.pos << "," << c.len;
    }
  }
}

TEST_F(StringFunctions, SubstrValuesAndReplacement) {
  // With three operands the length is given; "i:-2" alone counts from the end and gives "ef".
  EXPECT_EQ(kind_of(run(OP_SUBSTR, Zest_pp_substr, {value("s:abcdef"), value("i:1"), value("i:3")}, 0, 3)), "PV bcd");
  EXPECT_EQ(kind_of(run(OP_SUBSTR, Zest_pp_substr, {value("s:abcdef"), value("i:-2")}, 0, 2)), "PV ef");
  SV* wide = run(OP_SUBSTR, Zest_pp_substr, {utf8_value("a\xc4\x80" "b"), value("i:1"), value("i:1")}, 0, 3);
  EXPECT_EQ(string_of(wide), "\xc4\x80");
  EXPECT_TRUE(SvUTF8(wide));

  SV* target = value("s:abc");
  // A fourth operand replaces the selected range in place, and the op returns the old text.
  SV* selected = run(OP_SUBSTR, Zest_pp_substr, {target, value("i:0"), value("i:1"), value("s:XY")}, 0, 4);
  EXPECT_EQ(string_of(selected), "a");
  EXPECT_EQ(string_of(target), "XYbc");
  target = value("s:abc");
  // A UTF-8 replacement upgrades the whole target.
  run(OP_SUBSTR, Zest_pp_substr, {target, value("i:1"), value("i:1"), utf8_value("\xc4\x80")}, 0, 4);
  EXPECT_TRUE(SvUTF8(target));
  EXPECT_EQ(string_of(target), "a\xc4\x80" "c");
}

TEST_F(StringFunctions, SubstrOutsideTheString) {
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) {
        // Reading past the end warns and gives undef.
        SV* result = self->run(OP_SUBSTR, Zest_pp_substr, {self->value("s:abc"), self->value("i:5")}, 0, 2);
        EXPECT_EQ(result, &ZS_sv_undef);
      },
      nullptr);
  EXPECT_EQ(err.rfind("substr outside of string", 0), 0u) << err;
  // With a replacement, the same offset dies. The operands are pushed by hand so that no
  // destructible object is held across the jump.
  err = fatal_error([](void*) {
    self->prepare(OP_SUBSTR, Zest_pp_substr, 0, 4);
    *++ZS_stack_sp = self->value("s:abc");
    *++ZS_stack_sp = self->value("i:5");
    *++ZS_stack_sp = self->value("i:1");
    *++ZS_stack_sp = self->value("s:x");
    Zest_pp_substr();
  });
  EXPECT_EQ(err.rfind("substr outside of string", 0), 0u) << err;
}

TEST_F(StringFunctions, Quotemeta) {
  // Characters other than letters, digits and underscore are quoted with a backslash.
  EXPECT_EQ(string_of(run(OP_QUOTEMETA, Zest_pp_quotemeta, {value("s:a.b*c_9")})), "a\\.b\\*c_9");
  // In a byte string the high byte is quoted too, as is the space.
  EXPECT_EQ(string_of(run(OP_QUOTEMETA, Zest_pp_quotemeta, {value("s:\xe9 ")})), "\\\xe9\\ ");
  // In UTF-8 strings letters stay, white space and pattern syntax are quoted.
  SV* result = run(OP_QUOTEMETA, Zest_pp_quotemeta, {utf8_value("\xc3\xa9\xc2\xa0\xc2\xab")});
  EXPECT_TRUE(SvUTF8(result));
  EXPECT_EQ(string_of(result), "\xc3\xa9\\\xc2\xa0\\\xc2\xab");
}

}  // namespace

namespace {

using Stringify = OpTest;

TEST_F(Stringify, GivesTheStringForm) {
  // Numbers become string values: the kind changes from IV or NV to PV.
  EXPECT_EQ(kind_of(run(OP_STRINGIFY, Zest_pp_stringify, {value("i:42")})), "PV 42");
  EXPECT_EQ(kind_of(run(OP_STRINGIFY, Zest_pp_stringify, {value("n:2.5")})), "PV 2.5");
  SV* wide = run(OP_STRINGIFY, Zest_pp_stringify, {utf8_value("\xc4\x80")});
  EXPECT_TRUE(SvUTF8(wide));
}

}  // namespace
