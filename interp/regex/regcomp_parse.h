// The parse tree the pattern compiler builds before it emits the node
// program.  Shared by the parser, the optimiser and the emitter.
#pragma once

#include "regex/regprog.h"

enum AstKind : U8 {
  A_EMPTY, A_CHAR, A_CLASS, A_ANY, A_SANY, A_ASSERT, A_GROUP, A_ALT, A_CAT, A_REPEAT,
  A_REF, A_NREF, A_LOOK, A_ATOMIC, A_COND, A_RECURSE, A_VERB, A_EVAL, A_KEEP, A_LNBREAK, A_FAIL,
};

struct Ast {
  AstKind kind;
  U8 flags;      // NODE_FOLD / NODE_ASCII, REP_* for repeats, look: 1 neg 2 behind
  U8 node_type;  // A_ASSERT and A_VERB: the node; A_COND: the condition kind
  bool multiline;
  I32 a, b;      // repeat min/max (-1 inf); group number; ref number; name index
  UV cp;         // A_CHAR
  RegClass* cls;
  Ast** kids;    // A_ALT, A_CAT, A_COND (yes, no); others: kids[0] the body
  I32 kid_count;
  I32 alt_id;    // A_ALT: alternation number; A_VERB (THEN): enclosing one
  const char* where;  // pattern position for late errors
};

struct RegParseResult {
  Ast* root;
  I32 group_count;
  RegexGroupName* names;
  I32 name_count;
  char** verb_names;
  I32 verb_name_count;
  I32 alt_count;
  I32 code_block_count;
  bool seen_backref, seen_recurse, seen_eval, seen_verb, seen_gpos, seen_lookbehind, seen_cond, seen_cutgroup;
  bool seen_unbounded, seen_accept;
};

// Parse-time allocation: freed as a whole when the next compile starts,
// so that a croak in the middle leaks nothing.
void* Zest_reg_arena_alloc(size_t size);
void Zest_reg_arena_reset();

void Zest_reg_parse(const char* pattern, STRLEN len, U32 flags, bool utf8, const RegexCompileOptions* options,
                    RegParseResult* out);
[[noreturn]] void Zest_reg_fail_at(const char* pattern, STRLEN len, const char* at, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
[[noreturn]] void Zest_reg_fail_plain(const char* pattern, STRLEN len, const char* msg);
