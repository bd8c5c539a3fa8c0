// The pattern engine: compiling the text of a regular expression into a
// node program with its optimiser data, and matching it against strings
// with captures.  The ops that use patterns (match, substitution, qr,
// split) sit on top of this API.  Errors leave through Zest_croak.
#pragma once

#include <cstddef>

#include "values/types.h"

// External flags of a compiled pattern.  Bits 0-11 are the compile flags.
enum : U32 {
  RXf_PMf_MULTILINE = 1u << 0,
  RXf_PMf_SINGLELINE = 1u << 1,
  RXf_PMf_FOLD = 1u << 2,
  RXf_PMf_EXTENDED = 1u << 3,
  RXf_PMf_EXTENDED_MORE = 1u << 4,
  RXf_PMf_NOCAPTURE = 1u << 5,
  RXf_PMf_KEEPCOPY = 1u << 6,
  RXf_PMf_CHARSET_SHIFT = 7,
  RXf_PMf_CHARSET = 7u << 7,
  RXf_PMf_STRICT = 1u << 10,
  RXf_SPLIT = 1u << 11,
  RXf_PMf_STD_PMMOD = 0xFFFu,
  RXf_NO_INPLACE_SUBST = 1u << 16,
  RXf_EVAL_SEEN = 1u << 17,
  RXf_UNBOUNDED_QUANTIFIER_SEEN = 1u << 18,
  RXf_CHECK_ALL = 1u << 19,
  RXf_MATCH_UTF8 = 1u << 20,
  RXf_USE_INTUIT_NOML = 1u << 21,
  RXf_USE_INTUIT_ML = 1u << 22,
  RXf_INTUIT_TAIL = 1u << 23,
  RXf_IS_ANCHORED = 1u << 24,
  RXf_START_ONLY = 1u << 28,
  RXf_SKIPWHITE = 1u << 29,
  RXf_WHITE = 1u << 30,
  RXf_NULL = 1u << 31,
};

// Character-set numbers stored in RXf_PMf_CHARSET.
enum RegexCharset : U32 { REGEX_DEPENDS = 0, REGEX_LOCALE = 1, REGEX_UNICODE = 2, REGEX_ASCII = 3, REGEX_ASCII_MORE = 4 };

// Engine-internal flags.
enum : U32 {
  PREGf_SKIP = 1u << 0,
  PREGf_IMPLICIT = 1u << 1,
  PREGf_NAUGHTY = 1u << 2,
  PREGf_VERBARG_SEEN = 1u << 3,
  PREGf_CUTGROUP_SEEN = 1u << 4,
  PREGf_USE_RE_EVAL = 1u << 5,
  PREGf_NOSCAN = 1u << 6,
  PREGf_GPOS_SEEN = 1u << 7,
  PREGf_GPOS_FLOAT = 1u << 8,
  PREGf_ANCH_MBOL = 1u << 9,
  PREGf_ANCH_SBOL = 1u << 10,
  PREGf_ANCH_GPOS = 1u << 11,
  PREGf_RECURSE_SEEN = 1u << 12,
  PREGf_ANCH = PREGf_ANCH_MBOL | PREGf_ANCH_SBOL | PREGf_ANCH_GPOS,
};

// The warning category of pattern warnings.
constexpr U32 kWarnRegexp = 20;

// Flags of Zest_regexec_flags.
enum : U32 {
  REXEC_COPY_STR = 0x01,
  REXEC_CHECKED = 0x02,
  REXEC_IGNOREPOS = 0x08,
  REXEC_NOT_FIRST = 0x10,
  REXEC_FAIL_ON_UNDERFLOW = 0x80,
  // The subject is UTF-8 (the op half takes this from the target).
  REXEC_UTF8_TARGET = 0x100,
};

// One must-appear string: `min_offset`..`max_offset` characters from the
// match start (max -1: unbounded); `tail` strings end the subject.
struct RegexMustString {
  char* bytes;  // null when there is none
  STRLEN length;
  ptrdiff_t min_offset;
  ptrdiff_t max_offset;
  bool tail;
  bool utf8;  // `bytes` is UTF-8 (holds a character above 0xFF)
};

struct RegexGroupOffsets {
  ptrdiff_t start;
  ptrdiff_t end;  // byte offsets from the string start; -1: unset
};

// A name and the groups that carry it, in pattern order.
struct RegexGroupName {
  char* name;
  STRLEN name_length;
  I32* groups;
  I32 group_count;
};

struct RegexProgram;

// A compiled pattern.  The op half wraps it in a pattern scalar whose
// string is `stringified`.
struct regexp {
  U32 extflags;
  U32 intflags;
  ptrdiff_t min_length;         // characters a match needs in the string
  ptrdiff_t min_result_length;  // characters of the matched text itself
  ptrdiff_t max_length;         // 32767 when unbounded
  ptrdiff_t gpos_offset;
  RegexMustString anchored;  // at a fixed offset from the match start
  RegexMustString floating;  // at a variable offset
  I32 check_substr;          // 0 anchored, 1 floating, -1 none
  I32 group_count;
  RegexGroupName* group_names;
  I32 group_name_count;
  RegexGroupOffsets* offs;  // group_count + 1 pairs, group 0 the match
  I32 lastparen;
  I32 lastcloseparen;
  char* stringified;  // "(?^flags:pattern)"
  STRLEN stringified_length;
  U8 prefix_length;  // offset of the pattern text in `stringified`
  bool pattern_utf8;
  // The subject of the last successful match (a copy under REXEC_COPY_STR).
  const char* subject;
  ptrdiff_t subject_length;
  ptrdiff_t subject_offset;  // where `subject` starts in the matched string
  bool subject_utf8;
  char* subject_copy;
  // (*MARK) name passed last on success, or the verb argument that made
  // the match fail; null when none.
  const char* regmark;
  const char* regerror;
  RegexProgram* program;
};
typedef regexp REGEXP;

// Where literal code blocks sit in the pattern text: compiled with the
// program (written in the source or carried by a qr object).
struct RegexCodeRange {
  STRLEN start;  // offset of "(?{" or "(??{"
  STRLEN end;    // offset just past the closing "})"
};

struct RegexCompileOptions {
  bool utf8;                 // the pattern text is UTF-8
  bool re_eval;              // `use re 'eval'` is in force
  const RegexCodeRange* literal_code;  // code blocks that came literally
  size_t literal_code_count;
};

// The runtime's side of code blocks: run block `index` of `rx` with the
// current position `pos` (byte offset); returns its truth for a
// condition, and for (??{...}) stores the pattern to match in *subpattern.
struct RegexCodeHook {
  bool (*run)(regexp* rx, I32 index, ptrdiff_t pos, regexp** subpattern);
};
extern const RegexCodeHook* ZS_regex_code_hook;

// Compiles `len` bytes of `pattern` with the compile flags `flags`.
// Syntax errors croak with the marker form of the message.
regexp* Zest_re_compile(const char* pattern, STRLEN len, U32 flags, const RegexCompileOptions* options);
void Zest_regfree_internal(regexp* rx);

// Matches from `start` within [begin, end); `min_end` bytes after `start`
// the match must at least end.  `gpos` is the `pos()` of the target in
// bytes (null: undefined).  Returns 1 on a match, 0 otherwise.
I32 Zest_regexec_flags(regexp* rx, const char* start, const char* end, const char* begin, ptrdiff_t min_end,
                       const ptrdiff_t* gpos, U32 flags);

// The earliest position in [start, end) where a match can start, judged
// by the must-appear strings and the start class; null when none can.
const char* Zest_re_intuit_start(regexp* rx, const char* begin, const char* start, const char* end, bool utf8);

// The string intuit looks for, or null.
const RegexMustString* Zest_re_intuit_string(regexp* rx);

// Makes the last successful match independent of the matched string:
// copies all of it (`whole`), or only the part the groups cover.
void Zest_reg_save_subject(regexp* rx, bool whole);

// Text of group `n` of the last successful match; false when unset (or
// outside the part of the subject kept).
bool Zest_reg_group_text(const regexp* rx, I32 n, const char** text, STRLEN* length);
// The groups named `name`, or null.
const RegexGroupName* Zest_reg_group_name(const regexp* rx, const char* name, STRLEN length);
// The first group named `name` that took part in the last match, or -1.
I32 Zest_reg_named_group_matched(const regexp* rx, const char* name, STRLEN length);

// Boyer-Moore search of `little` in [big, bigend); null when absent.
const char* Zest_fbm_instr(const char* big, const char* bigend, const char* little, STRLEN little_len);

// The class name of qr objects.
const char* Zest_reg_qr_package(const regexp* rx);

// Tests switch the super-linear cache off to compare results with it.
extern bool ZS_regex_cache_disabled;
