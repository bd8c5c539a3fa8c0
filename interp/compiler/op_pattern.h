// Building pattern ops: match, substitution, qr and transliteration, their
// binding to a target with =~ and !~, and run-time pattern expressions.
#pragma once

#include "compiler/op.h"
#include "regex/regex.h"

// A pattern op (match, qr, subst, pushre).  Its children, in running
// order: the target when bound with =~ (OPf_STACKED), the regcomp op of a
// run-time pattern, and for a substitution the constant replacement or
// the substcont op whose child is the replacement expression.
struct PMOP : LISTOP {
  U32 op_pmflags;
  // The pattern scalar of the op.  A shared constant slot of the pad owns
  // it (so recursion and closures see one pattern per op); the op points
  // at it for the capture variables, which read the last successful
  // pattern without a pad at hand.
  SV* op_pmregexp;
  // subst: the first op of the replacement expression (null for a
  // constant replacement).
  OP* op_pmreplstart;
};

// Flags of op_pmflags: the compile flags of the pattern in the low bits
// (RXf_PMf_*), then the op's own.
enum : U32 {
  PMf_COMPILE_MASK = RXf_PMf_STD_PMMOD,
  PMf_GLOBAL = 1u << 12,      // /g
  PMf_CONTINUE = 1u << 13,    // /c
  PMf_NONDESTRUCT = 1u << 14, // /r
  PMf_KEEP = 1u << 15,        // /o
  PMf_ONCE = 1u << 16,        // ?pattern?
  PMf_USED = 1u << 17,        // ?pattern? has matched
  PMf_EVAL_SHIFT = 18,        // /e count in two bits
  PMf_EVAL_MASK = 3u << 18,
  PMf_RUNTIME = 1u << 20,     // compiled by its regcomp op
  PMf_SKIPWHITE = 1u << 21,   // split ' ': leading white space is skipped
};

inline PMOP* cPMOPx(OP* o) { return static_cast<PMOP*>(o); }

// Private bits of trans and transr.
enum : U8 {
  OPpTRANS_IDENTICAL = 0x04,  // the string cannot change: count only
  OPpTRANS_SQUASH = 0x08,     // /s
  OPpTRANS_COMPLEMENT = 0x20, // /c
  OPpTRANS_DELETE = 0x80,     // /d
};

// The table of a transliteration, kept in the string of a constant pad
// slot (the op's op_targ).  Lists hold characters up to 0xFF.
struct TransTable {
  I16 map[256];  // replacement, -1 not in the search list, -2 deleted
  // With /c and without /d: the replacement characters left after the
  // complement of the byte range, for characters above 0xFF.
  U32 extra_count;
  U8 extras[1];  // extra_count of them
};
enum : I16 { TRANS_NONE = -1, TRANS_DELETE = -2 };

// Binds the pattern op (or any other expression, made a match) on the
// right of =~ (`type` OP_MATCH) or !~ (`type` OP_NOT) to its target.
OP* Zest_bind_match(I32 type, OP* left, OP* right);

// Called when the grammar has read TOK_PATTERN and before its text: a
// substitution opens the scope its replacement compiles in.  The result
// is handed back to Zest_pmruntime.
int Zest_pattern_scope_start(OP* pattern_op);

// Completes the pattern op read by the lexer with its pattern expression
// and, for a substitution or transliteration, its replacement.
OP* Zest_pmruntime(OP* pattern_op, OP* pattern_expr, OP* replacement, int scope);

// A new pattern op of `type` (match, qr, subst) with the op flags in
// `pmflags`, its owner slot allocated in the pad being compiled.
OP* Zest_newPMOP(I32 type, U32 pmflags);

// Check routines of the pattern ops and split.
OP* Zest_ck_match(OP* o);
OP* Zest_ck_split(OP* o);
