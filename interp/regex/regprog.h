// The private program of a compiled pattern: the node array the matcher
// runs, its classes, literal strings and tries.  Only the compiler and
// the matcher include this.
#pragma once

#include "regex/regex.h"
#include "unicode/uniprops.h"

enum RegNodeType : U8 {
  END, SUCCEED, SBOL, MBOL, SEOL, MEOL, EOS, GPOS, BOUND, NBOUND,
  REG_ANY, SANY, ANYOF, EXACT, EXACTF, NOTHING, BRANCH,
  CURLY,    // simple node at pc+1 repeated a..b times (flags: REP_*)
  CURLYX,   // general loop: a = loop index, body at pc+1, b = WHILEM pc
  WHILEM,   // loop end: a = loop index, b = CURLYX pc
  OPEN, CLOSE, REF, NREF, IFMATCH, LOOKEND, SUSPEND, SUSPEND_END,
  IFTHEN,   // flags: condition kind; a: argument; next: yes; b: no
  GOSUB, EVAL, OPFAIL, ACCEPT, PRUNE, SKIP, COMMIT, MARKPOINT, CUTGROUP,
  KEEPS, LNBREAK, TRIE, POS_EQ,
};

// Flags of CURLY and CURLYX.
enum : U8 { REP_LAZY = 1, REP_POSSESSIVE = 2 };
// Flags of EXACTF, REF, BOUND and classes: ASCII-restricted rules.
enum : U8 { NODE_FOLD = 1, NODE_ASCII = 2 };
// Condition kinds of IFTHEN.
enum : U8 { COND_GROUP, COND_NAMED, COND_RECURSION, COND_RECURSION_GROUP, COND_DEFINE, COND_LOOK, COND_EVAL };

// IFMATCH: a = lookbehind length in characters (0 ahead), flags bit 0 =
// negative; b = where a failed body goes (-1: fail) for conditions.
struct RegNode {
  U8 type;
  U8 flags;
  U16 aux;
  I32 next;  // the node that follows on success
  I32 a;
  I32 b;
  I32 c;
};

// A Unicode property named in a class, for the code points above 0xFF
// (those below are in the bitmap).
struct RegClassProperty {
  const UniProp* prop;  // a built-in property, or null
  SV* swash;            // else a map the program defined (one reference)
  bool negated;
};

struct RegClass {
  U8 bitmap[32];
  UV* ranges;  // [lo, hi] pairs above 0xFF
  I32 range_count;
  RegClassProperty* properties;
  I32 property_count;
  U8 above_posix;  // posix classes (bits of RegPosix) matched above 0xFF
  U8 above_nposix;
  bool invert;
};

enum RegPosix : U8 { POSIX_WORD = 1, POSIX_DIGIT = 2, POSIX_SPACE = 4, POSIX_ANY = 8 };

struct RegString {
  UV* chars;  // code points (folded for EXACTF)
  I32 length;
  char* bytes;  // Latin-1 form, null when a character is above 0xFF
  char* utf8;
  STRLEN utf8_length;
};

// A trie over the literal prefixes of an alternation's branches: state
// transitions by byte, and per branch its word and where it continues.
struct RegTrie {
  I32* next;  // state * 256 + byte -> state, 0: none (state 0 is unused)
  I32 state_count;
  I32* accept_first;  // per state: first branch accepted there, -1
  I32* accept_next;   // per branch: next branch with the same word, -1
  I32* word_length;   // per branch, in bytes
  I32* branch_pc;     // per branch: the node after its literal
  I32 branch_count;
  bool fold;
};

struct RegexProgram {
  RegNode* nodes;
  I32 start_pc;
  I32 node_count;
  RegClass* classes;
  I32 class_count;
  RegString* strings;
  I32 string_count;
  RegTrie* tries;
  I32 trie_count;
  char** names;  // verb arguments and mark names
  I32 name_count;
  I32 loop_count;
  bool* loop_cacheable;
  I32* loop_parent;  // enclosing loop index, -1
  I32 code_block_count;
  I32* group_open_pc;  // per group, the OPEN node (0: the whole pattern)
  RegClass start_class;
  bool has_start_class;
  bool can_be_empty;
};

// The fold of a code point under the node's rules.
UV Zest_reg_fold(UV cp, bool ascii_only);
// Whether code point `c` has the property (before its negation).
bool Zest_reg_property_contains(const RegClassProperty& property, UV c);
bool Zest_reg_class_matches(const RegClass* cls, UV cp, bool ascii_rules);
bool Zest_reg_is_word(UV cp, bool ascii_rules);
