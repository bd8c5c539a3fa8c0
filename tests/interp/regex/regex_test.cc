// The pattern engine through its C++ API: matches with their captures,
// the optimiser's facts, the stringified form, and the compile errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "regex/regex.h"
#include "regex/regprog.h"
#include "runtime/errors.h"

namespace {

// This maps flag letters to compile flags and ignores unknown letters. 'a' and 'u' place their
// charset value into the charset field.
U32 flags_of(const char* letters) {
  U32 f = 0;
  for (const char* c = letters; *c; c++) {
    switch (*c) {
      case 'i': f |= RXf_PMf_FOLD; break;
      case 'm': f |= RXf_PMf_MULTILINE; break;
      case 's': f |= RXf_PMf_SINGLELINE; break;
      // The first x sets EXTENDED. A second x finds it set and adds EXTENDED_MORE, so "xx" gives
      // both bits.
      case 'x': f |= (f & RXf_PMf_EXTENDED) ? RXf_PMf_EXTENDED_MORE : RXf_PMf_EXTENDED; break;
      case 'n': f |= RXf_PMf_NOCAPTURE; break;
      case 'a': f |= REGEX_ASCII << RXf_PMf_CHARSET_SHIFT; break;
      case 'u': f |= REGEX_UNICODE << RXf_PMf_CHARSET_SHIFT; break;
    }
  }
  return f;
}

// "no" on failure, else each group as <text> (or - when unset), space-separated.
std::string captures(regexp* rx, bool ok) {
  if (!ok) return "no";
  std::string out;
  // Group 0 is the whole match, and group_count is the highest group number, so the bound is
  // inclusive. For example, "(?!(a))b" on "b" gives "<b> -".
  for (I32 i = 0; i <= rx->group_count; i++) {
    const char* text;
    STRLEN len;
    if (i) out += ' ';
    if (Zest_reg_group_text(rx, i, &text, &len)) out += "<" + std::string(text, len) + ">";
    else out += "-";
  }
  return out;
}

std::string match(const char* pattern, const char* flags, const std::string& subject, bool utf8 = false) {
  // Zero-initialised options give the defaults, and only the UTF-8 switch is set.
  RegexCompileOptions opts{};
  opts.utf8 = utf8;
  regexp* rx = Zest_re_compile(pattern, strlen(pattern), flags_of(flags), &opts);
  const char* s = subject.data();
  // The match starts at the subject's beginning with no \G position and a minimum end of 0.
  // REXEC_UTF8_TARGET makes the engine read the subject as UTF-8.
  bool ok = Zest_regexec_flags(rx, s, s + subject.size(), s, 0, nullptr, utf8 ? REXEC_UTF8_TARGET : 0);
  std::string out = captures(rx, ok);
  // The pattern is freed here, so every case compiles fresh.
  Zest_regfree_internal(rx);
  return out;
}

class RegexTest : public InterpTest {};

struct MatchCase {
  const char* pattern;
  const char* flags;
  const char* subject;
  const char* expected;
};

// Each expected value is in the form captures() produces. For example, "(foo|foobar)" on "foobar"
// gives "<foo> <foo>", because the alternatives are tried in the written order.
const MatchCase kMatchCases[] = {
    // alternation and backtracking
    {"(a|ab)(c|bcd)(d*)", "", "abcd", "<abcd> <a> <bcd> <>"},
    {"x(a|b)+y", "", "xababy", "<xababy> <b>"},
    {"^(?:a|ab)c$", "", "abc", "<abc>"},
    // tries keep the written order
    {"(foo|foobar)", "", "foobar", "<foo> <foo>"},
    {"(foobar|foo)", "", "foobar", "<foobar> <foobar>"},
    {"(?:foo|bar|baz)x", "", "bazx", "<bazx>"},
    {"(?:FOO|bar)", "i", "xfOo", "<fOo>"},
    {"(a|ab|)c", "", "abc", "<abc> <ab>"},
    // quantifiers: greedy, lazy, possessive, counted
    {"a*", "", "aaa", "<aaa>"},
    {"a*?", "", "aaa", "<>"},
    {"(a+?)(a*)", "", "aaa", "<aaa> <a> <aa>"},
    {"a{2,3}", "", "aaaa", "<aaa>"},
    {"a{2,3}?", "", "aaaa", "<aa>"},
    {"a{2}", "", "a", "no"},
    {"a{3,}", "", "aaaaa", "<aaaaa>"},
    {"a++a", "", "aaa", "no"},
    {"(?:ab)*+b", "", "ababb", "<ababb>"},
    {"(ab){2}", "", "ababab", "<abab> <ab>"},
    {"(?:a|b)*?c", "", "abc", "<abc>"},
    {"(a|b){2,3}?c", "", "ababc", "<babc> <b>"},
    {"x{3,2}", "", "xxx", "no"},
    // atomic groups
    {"(?>a*)a", "", "aaa", "no"},
    {"(?>a|ab)c", "", "abc", "no"},
    // lookaround
    {"foo(?=bar)", "", "foobar", "<foo>"},
    {"foo(?!bar)", "", "foobar foobaz", "<foo>"},
    {"(?<=a)b", "", "ab", "<b>"},
    {"(?<!a)b", "", "ab cb", "<b>"},
    {"(?<=ab|cd)x", "", "cdx", "<x>"},
    {"(?=(a+))a", "", "aaa", "<a> <aaa>"},
    {"(?!(a))b", "", "b", "<b> -"},
    // anchors and boundaries
    {"^b", "m", "a\nb", "<b>"},
    {"^b", "", "a\nb", "no"},
    {"a$", "", "a\n", "<a>"},
    {"a$", "m", "a\nb", "<a>"},
    {"a\\z", "", "a\n", "no"},
    {"a\\Z", "", "a\n", "<a>"},
    {"\\bfoo\\b", "", "a foo b", "<foo>"},
    {"\\Bo\\B", "", "foo", "<o>"},
    {"\\Aab", "", "ab", "<ab>"},
    // classes
    {"[a-c]+", "", "xxabcd", "<abc>"},
    {"[^a-c]+", "", "abxyc", "<xy>"},
    {"[\\d\\s]+", "", "ab1 2c", "<1 2>"},
    {"[[:alpha:]]+", "", "12ab3", "<ab>"},
    {"[[:^digit:]]+", "", "12ab3", "<ab>"},
    {"\\w+", "", "  foo_1!", "<foo_1>"},
    {"[a-z]+", "i", "ABC", "<ABC>"},
    {"[]a]+", "", "]a]", "<]a]>"},
    {"[a-]+", "", "-a-", "<-a->"},
    {"\\x41\\x{42}\\103", "", "ABC", "<ABC>"},
    {"\\h+\\v", "", "a \t\nb", "< \t\n>"},
    {"a\\Rb", "", "a\r\nb", "<a\r\nb>"},
    {"a.c", "", "a\nc", "no"},
    {"a.c", "s", "a\nc", "<a\nc>"},
    {"a\\Nc", "s", "a\nc", "no"},
    // case-insensitivity
    {"hello", "i", "HeLLo", "<HeLLo>"},
    {"\xe9t\xe9", "i", "\xc9T\xc9", "<\xc9T\xc9>"},
    {"k", "ia", "K", "<K>"},
    // back references
    {"(a)\\1", "", "aa", "<aa> <a>"},
    {"(a)(b)\\g{-1}", "", "abb", "<abb> <a> <b>"},
    {"(a)\\g1", "", "aa", "<aa> <a>"},
    {"(?<n>x)\\k<n>", "", "xx", "<xx> <x>"},
    {"(a)\\1", "i", "aA", "<aA> <a>"},
    {"(?:(a)|b)\\1", "", "b", "no"},
    {"^(?:..|(.))*\\1$", "", "bxxb", "<bxxb> <b>"},
    // named captures, duplicates too
    {"(?<n>a)|(?<n>b)", "", "b", "<b> - <b>"},
    {"(?'q'x)(?P<r>y)(?P=r)", "", "xyy", "<xyy> <x> <y>"},
    // flags
    {"a b # comment\n c", "x", "abc", "<abc>"},
    {"[a b]+", "xx", "ab ", "<ab>"},
    {"(a)(b)", "n", "ab", "<ab>"},
    {"a(?i)b", "", "aB", "<aB>"},
    {"a(?i:b)c", "", "aBc", "<aBc>"},
    {"a(?i:b)c", "", "aBC", "no"},
    {"(?^i:a)", "", "A", "<A>"},
    {"(?i)a(?-i)b", "", "Ab", "<Ab>"},
    {"(?s:.)", "", "\n", "<\n>"},
    {"(?|(a)|(b))(c)", "", "bc", "<bc> <b> <c>"},
    {"a(?#note)b", "", "ab", "<ab>"},
    {"a(?#note)+", "", "aa", "<aa>"},
    // \K, verbs
    {"foo\\Kbar", "", "foobar", "<bar>"},
    {"a(*PRUNE)b|ac", "", "ac", "no"},
    {"a+(*COMMIT)b", "", "aaac aab", "no"},
    {"aa(*SKIP)b|a", "", "aac", "no"},
    {"a(*SKIP)b|.", "", "ac", "<c>"},
    {"(?:a(*THEN)b|ac)", "", "ac", "<ac>"},
    {"a(*FAIL)|b", "", "ab", "<b>"},
    {"(a(*ACCEPT)b)c", "", "ad", "<a> <a>"},
    // conditionals
    {"^(a)?(?(1)b|c)$", "", "ab", "<ab> <a>"},
    {"^(a)?(?(1)b|c)$", "", "c", "<c> -"},
    {"^(?<q>')?x(?(<q>)')$", "", "'x'", "<'x'> <'>"},
    {"^(?(?=a)ab|cd)$", "", "cd", "<cd>"},
    {"(?(DEFINE)(?<d>\\d+))x(?&d)", "", "x12", "<x12> -"},
    // recursion
    {"^(\\((?:[^()]|(?1))*\\))$", "", "(a(b)c)", "<(a(b)c)> <(a(b)c)>"},
    {"^(a(?1)?b)$", "", "aaabbb", "<aaabbb> <aaabbb>"},
    {"^((\\w)(?:(?1)|\\w?)\\2)$", "", "abcba", "<abcba> <abcba> <a>"},
    {"^(?:a|b(?R))$", "", "bba", "no"},
    {"(?:a(?R)?b)", "", "xaabbx", "<aabb>"},
    // the super-linear cache never changes a result
    {"^(?:x|y|xy|z){0,2}c", "", "xyzc", "<xyzc>"},
    {"^(?:x|y|xy|z){0,2}c", "", "xyc", "<xyc>"},
    {"^(\\w+\\s?)*$", "", "ab cd!", "no"},
    {"^(\\w+\\s?)*$", "", "ab cd", "<ab cd> <cd>"},
    {"(a|)*b", "", "aab", "<aab> <>"},
    // must-appear strings and start classes
    {"abc.*xyz", "", "--abc--xyz--", "<abc--xyz>"},
    {"abc.*xyz", "", "--abc--xy", "no"},
    {".*foo", "", "bar\nxfoo", "<xfoo>"},
    {"[xy]z", "", "aaayz", "<yz>"},
    {"", "", "abc", "<>"},
};

TEST_F(RegexTest, MatchTable) {
  // A failed expectation prints the pattern, its flags and the subject.
  for (const MatchCase& c : kMatchCases)
    EXPECT_EQ(match(c.pattern, c.flags, c.subject), c.expected) << "/" << c.pattern << "/" << c.flags << " on "
                                                                 << c.subject;
}

TEST_F(RegexTest, SuperLinearCacheAgreesWithPlainBacktracking) {
  static const char* const patterns[] = {"^(?:a|ab|b)*c",   "(?:(?:a|b)*c)*d",   "^(a+|b)*$", "(?:x+x+)+y",
                                         "^(?:(?=a)a|b)*$", "(?:(a)|b|ab)*?c$", "(?>(?:a|ab)*)c"};
  // The empty subject is included, so every pattern is also tried where no text can be consumed.
  static const char* const subjects[] = {"ababac", "abcabd", "aaab", "xxxxxy", "abba", "abab", "aababc", ""};
  for (const char* p : patterns) {
    for (const char* s : subjects) {
      std::string cached = match(p, "", s);
      // The global switch is set only around the second match and cleared right after, so later
      // tests run with the cache on.
      ZS_regex_cache_disabled = true;
      std::string plain = match(p, "", s);
      ZS_regex_cache_disabled = false;
      EXPECT_EQ(cached, plain) << p << " on " << s;
    }
  }
}

TEST_F(RegexTest, Utf8SubjectsMatchByCharacter) {
  // With the UTF-8 flag, "." consumes the two bytes of one character, so "^.$" matches.
  EXPECT_EQ(match("^.$", "", "\xc3\xa9", true), "<\xc3\xa9>");
  EXPECT_EQ(match("(?<=\xc3\xa9)x", "", "\xc3\xa9x", true), "<x>");
  EXPECT_EQ(match("\\x{100}+", "", "a\xc4\x80\xc4\x80", true), "<\xc4\x80\xc4\x80>");
  EXPECT_EQ(match("[\\x{100}-\\x{200}]", "", "a\xc4\x81", true), "<\xc4\x81>");
}

TEST_F(RegexTest, UnicodePropertiesAndClassesAboveLatin1) {
  const MatchCase cases[] = {
      {"\\p{Lu}+", "", "ab\xce\x94\xce\xa3" "c", "<\xce\x94\xce\xa3>"},         // Greek capitals
      {"\\pL+", "", "1\xd0\x96x2", "<\xd0\x96x>"},                               // one-letter form
      {"\\P{L}", "", "ab\xe2\x82\xac", "<\xe2\x82\xac>"},                       // euro sign is not a letter
      {"\\p{^Greek}", "", "\xce\xb1" "b", "<b>"},                                  // negated inside braces
      {"\\p{ Script = Cyrillic }", "", "a\xd0\x96", "<\xd0\x96>"},               // loose name with spaces
      {"[\\p{Greek}\\d]+", "", "x\xce\xb1" "7\xce\xb2", "<\xce\xb1" "7\xce\xb2>"},  // property in a class
      {"[^\\p{Alpha}]", "", "\xce\xb1\xe3\x80\x81", "<\xe3\x80\x81>"},        // negated class
      {"\\p{Alphabetic=No}", "", "a-", "<->"},                                   // "=No" form
      {"\\w+", "", "-\xe4\xb8\xad\xe6\x96\x87-", "<\xe4\xb8\xad\xe6\x96\x87>"},  // CJK letters are word characters
      {"\\w", "", "\xe3\x80\x81", "no"},                                       // ideographic comma is not
      {"\\d+", "", "x\xd9\xa3\xd9\xa4", "<\xd9\xa3\xd9\xa4>"},                 // Arabic-Indic digits
      {"\\s", "", "a\xe2\x80\x83", "<\xe2\x80\x83>"},                           // em space
      {"\\S+", "", "\xe2\x80\x83\xce\xb1", "<\xce\xb1>"},
      {"(?a)\\w", "", "\xce\xb1", "no"},                                        // ASCII rules stay ASCII
  };
  // Every case in the table runs with a UTF-8 subject.
  for (const MatchCase& c : cases) EXPECT_EQ(match(c.pattern, c.flags, c.subject, true), c.expected) << c.pattern;
  // Below 256 a property is decided by the bitmap, also for byte strings.
  EXPECT_EQ(match("\\p{Lu}+", "", "abCDe"), "<CD>");
  // This subject is not marked UTF-8, so each byte is one character, and only the second byte
  // matches.
  EXPECT_EQ(match("\\p{Lu}", "", "\xe9\xc9"), "<\xc9>");
}

struct GposCase {
  const char* pattern;
  ptrdiff_t pos;
  const char* expected;
};

TEST_F(RegexTest, GposAnchorsAtTheStartPosition) {
  // With pos 1, "b" sits at \G. With pos 0, \G faces "a". For "a\\G", the "a" at 0 ends exactly at
  // position 1.
  const GposCase cases[] = {{"\\Gb", 1, "<b>"}, {"\\Gb", 0, "no"}, {"a\\G", 1, "<a>"}};
  for (const GposCase& c : cases) {
    regexp* rx = Zest_re_compile(c.pattern, strlen(c.pattern), 0, nullptr);
    const char* s = "abab";
    // The position is passed by address as the \G point, measured from the subject start s.
    bool ok = Zest_regexec_flags(rx, s, s + 4, s, 0, &c.pos, 0);
    EXPECT_EQ(captures(rx, ok), c.expected) << c.pattern;
    Zest_regfree_internal(rx);
  }
}

TEST_F(RegexTest, MinEndSkipsEmptyMatchesAtTheStart) {
  regexp* rx = Zest_re_compile("a*?", 3, 0, nullptr);
  const char* s = "aaa";
  // Starting at offset 1 with a minimum end of 1, the lazy "a*?" cannot stop empty, so it takes
  // one "a".
  ASSERT_TRUE(Zest_regexec_flags(rx, s + 1, s + 3, s, 1, nullptr, 0));
  // Offsets are measured from the string start s, not from the match start.
  EXPECT_EQ(rx->offs[0].start, 1);
  EXPECT_EQ(rx->offs[0].end, 2);
  Zest_regfree_internal(rx);
}

// The loop of a list-context //g match: after an empty match the next one
// must end further on (min_end 1) or start later.
TEST_F(RegexTest, GlobalLoopMovesPastEmptyMatches) {
  regexp* rx = Zest_re_compile("a*?", 3, 0, nullptr);
  const char* s = "aaa";
  std::string seen;
  ptrdiff_t pos = 0;
  bool last_empty = false;
  for (int guard = 0; guard < 20; guard++) {
    // After an empty match the next try needs a minimum end of 1. Otherwise it would find the same
    // empty match again and loop until the guard stops it.
    if (!Zest_regexec_flags(rx, s + pos, s + 3, s, last_empty ? 1 : 0, nullptr, 0)) break;
    seen += "[" + std::string(s + rx->offs[0].start, (size_t)(rx->offs[0].end - rx->offs[0].start)) + "]";
    last_empty = rx->offs[0].start == rx->offs[0].end;
    pos = rx->offs[0].end;
  }
  // The trace runs as follows. Empty at 0, then "a" over 0 to 1, then empty at 1, and so on. It
  // ends with empty at 3, after which a minimum end of 1 from 3 fails and the loop breaks.
  EXPECT_EQ(seen, "[][a][][a][][a][]");
  Zest_regfree_internal(rx);
}

TEST_F(RegexTest, UnderflowFlagRejectsMatchesBeforeTheStart) {
  regexp* rx = Zest_re_compile("a\\G", 3, 0, nullptr);
  const char* s = "xab";
  // \G sits at 2, so "a\\G" can only match the "a" at index 1.
  ptrdiff_t gpos = 2;
  EXPECT_TRUE(Zest_regexec_flags(rx, s + 1, s + 3, s, 0, &gpos, 0));
  EXPECT_EQ(rx->offs[0].start, 1);
  // The match may start before the start argument, unless the flag forbids it.
  EXPECT_TRUE(Zest_regexec_flags(rx, s + 2, s + 3, s, 0, &gpos, 0));
  EXPECT_EQ(rx->offs[0].start, 1);
  // REXEC_FAIL_ON_UNDERFLOW rejects that earlier start, so the same call fails.
  EXPECT_FALSE(Zest_regexec_flags(rx, s + 2, s + 3, s, 0, &gpos, REXEC_FAIL_ON_UNDERFLOW));
  Zest_regfree_internal(rx);
}

TEST_F(RegexTest, NamedGroupsListEveryNumber) {
  regexp* rx = Zest_re_compile("(?<n>a)|(?<n>b)", 15, 0, nullptr);
  // The name is passed with its length, 1. The result lists every group number carrying that name.
  const RegexGroupName* gn = Zest_reg_group_name(rx, "n", 1);
  ASSERT_NE(gn, nullptr);
  ASSERT_EQ(gn->group_count, 2);
  EXPECT_EQ(gn->groups[0], 1);
  EXPECT_EQ(gn->groups[1], 2);
  const char* s = "b";
  ASSERT_TRUE(Zest_regexec_flags(rx, s, s + 1, s, 0, nullptr, 0));
  // Only the second alternative matched "b", so group 2 is the number reported for "n".
  EXPECT_EQ(Zest_reg_named_group_matched(rx, "n", 1), 2);
  Zest_regfree_internal(rx);
}

struct StringifyCase {
  const char* pattern;
  const char* flags;
  const char* expected;
};

TEST_F(RegexTest, Stringification) {
  const StringifyCase cases[] = {
      {"abc", "i", "(?^i:abc)"},
      {"x", "", "(?^:x)"},
      // the caret also stands for the default character set
      {"x", "msixxn", "(?^msixxn:x)"},
      {"x", "amsixxn", "(?amsixxn:x)"},
      {"x", "u", "(?^u:x)"},
      {"a#c", "x", "(?^x:a#c\n)"},
  };
  for (const StringifyCase& c : cases) {
    regexp* rx = Zest_re_compile(c.pattern, strlen(c.pattern), flags_of(c.flags), nullptr);
    EXPECT_EQ(std::string(rx->stringified, rx->stringified_length), c.expected);
    Zest_regfree_internal(rx);
  }
}

TEST_F(RegexTest, OptimiserFacts) {
  regexp* rx = Zest_re_compile("abc.*xyz", 8, 0, nullptr);
  // The length is 6: three bytes for "abc" plus three for "xyz", since ".*" can be empty.
  EXPECT_EQ(rx->min_length, 6);
  ASSERT_NE(rx->anchored.bytes, nullptr);
  EXPECT_EQ(std::string(rx->anchored.bytes, rx->anchored.length), "abc");
  EXPECT_EQ(rx->anchored.min_offset, 0);
  ASSERT_NE(rx->floating.bytes, nullptr);
  EXPECT_EQ(std::string(rx->floating.bytes, rx->floating.length), "xyz");
  // "xyz" can start no earlier than 3, right after "abc". The upper bound is -1 because ".*"
  // places no limit on it.
  EXPECT_EQ(rx->floating.min_offset, 3);
  EXPECT_EQ(rx->floating.max_offset, -1);
  Zest_regfree_internal(rx);

  rx = Zest_re_compile(".*foo", 5, 0, nullptr);
  // A leading ".*" is implicitly anchored. A match can only begin at a line start, which gives the
  // MBOL flag.
  EXPECT_TRUE(rx->intflags & PREGf_IMPLICIT);
  EXPECT_TRUE(rx->intflags & PREGf_ANCH_MBOL);
  Zest_regfree_internal(rx);

  rx = Zest_re_compile("^ab", 3, 0, nullptr);
  EXPECT_TRUE(rx->intflags & PREGf_ANCH_SBOL);
  EXPECT_TRUE(rx->extflags & RXf_IS_ANCHORED);
  Zest_regfree_internal(rx);

  rx = Zest_re_compile("foo|bar|baz", 11, 0, nullptr);
  // The three literal alternatives are compiled into one trie, and a start class is recorded for
  // them.
  EXPECT_EQ(rx->program->trie_count, 1);
  EXPECT_TRUE(rx->program->has_start_class);
  Zest_regfree_internal(rx);

  rx = Zest_re_compile("hello", 5, 0, nullptr);
  EXPECT_TRUE(rx->extflags & RXf_CHECK_ALL);
  Zest_regfree_internal(rx);

  rx = Zest_re_compile("\\s+", 3, 0, nullptr);
  EXPECT_TRUE(rx->extflags & RXf_WHITE);
  Zest_regfree_internal(rx);
}

// The message a compile of `pattern` croaks (or warns) with.
std::string compile_message(const char* pattern, const char* flags = "", const RegexCompileOptions* opts = nullptr) {
  struct Args {
    const char* pattern;
    U32 flags;
    const RegexCompileOptions* opts;
  };
  // The callback is a captureless lambda, so the arguments travel in this static, which is
  // overwritten on each call.
  static Args args;
  args = {pattern, flags_of(flags), opts};
  std::string err = zest_stderr_of(
      [](void*) {
        regexp* rx = Zest_re_compile(args.pattern, strlen(args.pattern), args.flags, args.opts);
        Zest_regfree_internal(rx);
      },
      nullptr);
  // Outside a running program the message ends with ".\n" alone.
  size_t at = err.rfind(".\n");
  // The message is cut before its last ".\n". If there is none, the whole capture is returned,
  // which is the empty string for a silent, successful compile.
  return at == std::string::npos ? err : err.substr(0, at);
}

struct ErrorCase {
  const char* pattern;
  const char* message;
};

TEST_F(RegexTest, CompileErrorsMarkThePosition) {
  const ErrorCase cases[] = {
      {"a(b", "Unmatched ( in regex; marked by <-- HERE in m/a( <-- HERE b/"},
      {"ab)", "Unmatched ) in regex; marked by <-- HERE in m/ab) <-- HERE /"},
      {"[ab", "Unmatched [ in regex; marked by <-- HERE in m/[ <-- HERE ab/"},
      {"*a", "Quantifier follows nothing in regex; marked by <-- HERE in m/* <-- HERE a/"},
      {"a**", "Nested quantifiers in regex; marked by <-- HERE in m/a** <-- HERE /"},
      {"a{40000}", "Quantifier in {,} bigger than 32766 in regex; marked by <-- HERE in m/a{40000} <-- HERE /"},
      {"(a)\\2", "Reference to nonexistent group in regex; marked by <-- HERE in m/(a)\\2 <-- HERE /"},
      {"\\k<x>", "Reference to nonexistent named group in regex; marked by <-- HERE in m/\\k<x> <-- HERE /"},
      {"(?<=a+)b", "Variable length lookbehind not implemented in regex; marked by <-- HERE in m/(?<= <-- HERE a+)b/"},
      {"(?", "Sequence (? incomplete in regex; marked by <-- HERE in m/(? <-- HERE /"},
      {"(?z)", "Sequence (?z...) not recognized in regex; marked by <-- HERE in m/(?z <-- HERE )/"},
      {"(*BOGUS)", "Unknown verb pattern 'BOGUS' in regex; marked by <-- HERE in m/(*BOGUS) <-- HERE /"},
      {"(*MARK:x", "Unterminated verb pattern argument in regex; marked by <-- HERE in m/(*MARK:x <-- HERE /"},
      {"(?aa", "Sequence (?... not terminated in regex; marked by <-- HERE in m/(?aa <-- HERE /"},
      {"(?au)", "Regexp modifiers \"a\" and \"u\" are mutually exclusive in regex; marked by <-- HERE in m/(?au <-- HERE )/"},
      {"(?-a)", "Regexp modifier \"a\" may not appear after the \"-\" in regex; marked by <-- HERE in m/(?-a <-- HERE )/"},
      {"(?<1a>x)", "Group name must start with a non-digit word character in regex; marked by <-- HERE in m/(?<1 <-- HERE a>x)/"},
      {"[[:foo:]]", "POSIX class [:foo:] unknown in regex; marked by <-- HERE in m/[[:foo:] <-- HERE ]/"},
      {"[z-a]", "Invalid [] range \"z-a\" in regex; marked by <-- HERE in m/[z-a <-- HERE ]/"},
      {"(?(2)a)", "Reference to nonexistent group in regex; marked by <-- HERE in m/(?(2) <-- HERE a)/"},
      {"(a)(?(1)a|b|c)", "Switch (?(condition)... contains too many branches in regex; marked by <-- HERE in m/(a)(?(1)a|b|c) <-- HERE /"},
      {"\\C", "\\C no longer supported in regex; marked by <-- HERE in m/\\C <-- HERE /"},
      {"(?1)", "Reference to nonexistent group in regex; marked by <-- HERE in m/(?1 <-- HERE )/"},
      {"\\p{Bogus}", "Can't find Unicode property definition \"Bogus\" in regex; marked by <-- HERE in m/\\p{Bogus} <-- HERE /"},
      {"\\p{Lu", "Missing right brace on \\p{} in regex; marked by <-- HERE in m/\\p{ <-- HERE Lu/"},
      {"[\\p{}]", "Empty \\p{} in regex; marked by <-- HERE in m/[\\p{} <-- HERE ]/"},
      {"\\P", "Empty \\P in regex; marked by <-- HERE in m/\\P <-- HERE /"},
  };
  // Each message must match exactly up to its final ".\n", position marker included.
  for (const ErrorCase& c : cases) EXPECT_EQ(compile_message(c.pattern), c.message) << c.pattern;
}

TEST_F(RegexTest, LongPatternsAreCutInPlainMessages) {
  // The 8-character code block plus 150 "a" characters gives 158 characters. The message keeps
  // only the first 117 and adds "...".
  std::string pattern = "(?{ 1 })" + std::string(150, 'a');
  std::string msg = compile_message(pattern.c_str());
  EXPECT_EQ(msg, "Eval-group not allowed at runtime, use re 'eval' in regex m/" + pattern.substr(0, 117) + ".../");
}

TEST_F(RegexTest, RuntimeCodeBlocksNeedReEval) {
  const char* pattern = "a(?{ 1 })b";
  EXPECT_EQ(compile_message(pattern), "Eval-group not allowed at runtime, use re 'eval' in regex m/a(?{ 1 })b/");
  RegexCompileOptions with_eval{};
  with_eval.re_eval = true;
  // With re_eval set the compile succeeds silently, so the captured text is empty.
  EXPECT_EQ(compile_message(pattern, "", &with_eval), "");
  // Written literally in the program: allowed without the hint.
  RegexCodeRange literal{1, 9};
  RegexCompileOptions from_source{};
  from_source.literal_code = &literal;
  from_source.literal_code_count = 1;
  EXPECT_EQ(compile_message(pattern, "", &from_source), "");
}

TEST_F(RegexTest, CompileWarnings) {
  const ErrorCase cases[] = {
      {"x{3,2}", "Quantifier {n,m} with n > m can't match in regex; marked by <-- HERE in m/x{3,2} <-- HERE /"},
      {"(a|)*", "(a|)* matches null string many times in regex; marked by <-- HERE in m/(a|)* <-- HERE /"},
      {"a{2}?", "Useless use of greediness modifier '?' in regex; marked by <-- HERE in m/a{2}? <-- HERE /"},
      {"\\q", "Unrecognized escape \\q passed through in regex; marked by <-- HERE in m/\\q <-- HERE /"},
  };
  // The warning switch is saved and restored, so later tests keep their own warning state.
  // Warnings go to stderr, where compile_message captures them.
  U8 saved = ZS_dowarn;
  ZS_dowarn = G_WARN_ON;
  for (const ErrorCase& c : cases) EXPECT_EQ(compile_message(c.pattern), c.message) << c.pattern;
  ZS_dowarn = saved;
}

TEST_F(RegexTest, MatchAfterACroakingMatchStartsClean) {
  // This is static so the captureless lambda below can reach the pattern.
  static regexp* looping;
  // On a subject of only "b", the "(?R)" branch recurses without consuming anything, so the match
  // croaks.
  looping = Zest_re_compile("a|(?R)", 6, 0, nullptr);
  std::string err = zest_stderr_of(
      [](void*) {
        const char* s = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
        Zest_regexec_flags(looping, s, s + strlen(s), s, 0, nullptr, 0);
      },
      nullptr);
  // The first 27 characters are exactly "Infinite recursion in regex". Whatever follows is not
  // checked.
  EXPECT_EQ(err.substr(0, 27), "Infinite recursion in regex");
  // The croak left the pattern allocated, so it is freed here, outside the lambda.
  Zest_regfree_internal(looping);
  // Many states: the slabs the croaked match left must not confuse this one.
  EXPECT_EQ(match("^(?:a|b)*c", "", std::string(20000, 'a')), "no");
}

TEST_F(RegexTest, PathologicalPatternFailsQuickly) {
  std::string subject;
  // The subject has 2000 repetitions of "ab " and then "!", 6001 characters in all. The final "!"
  // makes "$" fail after every possible split into words.
  for (int i = 0; i < 2000; i++) subject += "ab ";
  subject += "!";
  EXPECT_EQ(match("^(\\w+\\s?)*$", "", subject), "no");
}

TEST_F(RegexTest, SavedSubjectOutlivesTheMatchedString) {
  RegexCompileOptions opts{};
  regexp* rx = Zest_re_compile("(b+)(c)?", 8, 0, &opts);
  for (bool whole : {false, true}) {
    std::string subject = "aabbbd";
    const char* s = subject.data();
    ASSERT_TRUE(Zest_regexec_flags(rx, s, s + subject.size(), s, 0, nullptr, 0));
    // The subject is saved before the buffer is overwritten, so the captures must read from the
    // saved copy.
    Zest_reg_save_subject(rx, whole);
    // After this overwrite the original text is gone. Any capture still read from it would show
    // "z".
    subject.assign(subject.size(), 'z');
    EXPECT_EQ(captures(rx, true), "<bbb> <bbb> -");
    // Only a whole copy keeps the text around the groups.
    EXPECT_EQ(rx->subject_offset, whole ? 0 : 2);
    EXPECT_EQ(rx->subject_length, whole ? 6 : 3);
  }
  Zest_regfree_internal(rx);
}

}  // namespace
