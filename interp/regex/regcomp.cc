// The pattern compiler's driver: parse, emit the node program, study it
// for the optimiser data, and build the stringified form.
#include <cstring>

#include "driver/util.h"
#include "regex/regcomp_parse.h"
#include "runtime/errors.h"
#include "unicode/casemap.h"
#include "unicode/utf8.h"

// Null unless set elsewhere; this file does not read it.
const RegexCodeHook* ZS_regex_code_hook = nullptr;

namespace {

// A repeat maximum of -1 means there is no upper bound.
constexpr I32 kUnbounded = -1;
// The cap applied to the length figures: minimum lengths are clamped to it, and study stores any
// larger or unbounded maximum as this value.
constexpr ptrdiff_t kMaxLength = 32767;

// Holds the state for one compile. The *_cap fields are the allocated capacities of the program's
// arrays, which grow_push enlarges.
struct Emitter {
  RegexProgram* prog;
  I32 node_cap, class_cap, string_cap, trie_cap;
  const RegParseResult* parse;
  const regexp* rx;
  const char* pattern;
  STRLEN pattern_len;
  I32 loop_parent;     // innermost enclosing loop while emitting
  bool in_lookbehind;  // loops there may not use the cache
  bool cache_ok;       // no construct that makes results depend on more than the position
  bool pattern_utf8;
};

// Doubles the capacity when full, starting at 16 (16 becomes 32, and so on), and returns the new
// item's index. Callers keep indices rather than pointers because the array may move.
template <typename T>
I32 grow_push(T*& items, I32& count, I32& cap, const T& item) {
  if (count == cap) {
    cap = cap ? cap * 2 : 16;
    items = Zest_renew_array(items, (size_t)cap);
  }
  items[count] = item;
  return count++;
}

// Nodes are built from the end of the pattern backwards, so `next` is always the index of a node
// that already exists. The new node's index is returned as its entry point.
I32 add_node(Emitter& em, U8 type, U8 flags, I32 next, I32 a = 0, I32 b = 0, I32 c = 0) {
  RegNode n{type, flags, 0, next, a, b, c};
  return grow_push(em.prog->nodes, em.prog->node_count, em.node_cap, n);
}

// Deep-copies the class: ranges hold two UVs per range, and each property's swash gets one more
// reference, which free_class gives back. The copy stays valid after the parse arena is reset.
I32 add_class(Emitter& em, const RegClass* cls) {
  RegClass copy = *cls;
  if (cls->range_count) {
    copy.ranges = Zest_new_array<UV>((size_t)cls->range_count * 2);
    memcpy(copy.ranges, cls->ranges, sizeof(UV) * 2 * cls->range_count);
  }
  if (cls->property_count) {
    copy.properties = Zest_new_array<RegClassProperty>((size_t)cls->property_count);
    memcpy(copy.properties, cls->properties, sizeof(RegClassProperty) * cls->property_count);
    for (I32 i = 0; i < cls->property_count; i++) SvREFCNT_inc(copy.properties[i].swash);
  }
  return grow_push(em.prog->classes, em.prog->class_count, em.class_cap, copy);
}

// A byte form is made only when every character is at most 255, while the UTF-8 form is always
// made. For example, {0x41, 0x100} gives no bytes and a UTF-8 length of 3.
void encode_string(RegString* s) {
  bool bytes_ok = true;
  STRLEN u8len = 0;
  for (I32 i = 0; i < s->length; i++) {
    if (s->chars[i] > 255) bytes_ok = false;
    u8len += Zest_uvchr_skip(s->chars[i]);
  }
  if (bytes_ok) {
    s->bytes = Zest_new_array<char>((size_t)s->length + 1);
    for (I32 i = 0; i < s->length; i++) s->bytes[i] = (char)s->chars[i];
  }
  s->utf8 = Zest_new_array<char>(u8len + 1);
  U8* d = (U8*)s->utf8;
  for (I32 i = 0; i < s->length; i++) d = Zest_uvchr_to_utf8(d, s->chars[i]);
  s->utf8_length = u8len;
}

// When `fold` is set, each character is folded before encoding, so EXACTF nodes hold folded text.
I32 add_string(Emitter& em, const UV* chars, I32 count, bool fold, bool ascii) {
  RegString s{};
  s.chars = Zest_new_array<UV>((size_t)count);
  for (I32 i = 0; i < count; i++) s.chars[i] = fold ? Zest_reg_fold(chars[i], ascii) : chars[i];
  s.length = count;
  encode_string(&s);
  return grow_push(em.prog->strings, em.prog->string_count, em.string_cap, s);
}

const RegexGroupName* find_name(const Emitter& em, I32 name_index) {
  const char* name = em.parse->verb_names[name_index];
  return Zest_reg_group_name(em.rx, name, strlen(name));
}

// For an unknown name, the error marker goes just past the reference. The scan runs from `where`
// to the first ), }, > or ' and steps over it when that is still inside the pattern.
const RegexGroupName* resolve_name(const Emitter& em, I32 name_index, const char* where, const char* what) {
  const RegexGroupName* gn = find_name(em, name_index);
  if (!gn) {
    const char* end = where;
    while (end < em.pattern + em.pattern_len && *end != ')' && *end != '}' && *end != '>' && *end != '\'') end++;
    if (end < em.pattern + em.pattern_len) end++;
    Zest_reg_fail_at(em.pattern, em.pattern_len, end, "%s", what);
  }
  return gn;
}

// Single-character atoms, which a CURLY node can repeat directly.
bool is_simple(const Ast* n) {
  return n->kind == A_CHAR || n->kind == A_CLASS || n->kind == A_ANY || n->kind == A_SANY;
}

// Fixed length in characters, or -1 when it varies.
I32 fixed_length(const Ast* n) {
  switch (n->kind) {
    case A_CHAR: case A_CLASS: case A_ANY: case A_SANY: return 1;
    case A_EMPTY: case A_ASSERT: case A_LOOK: case A_KEEP: case A_VERB: case A_FAIL: case A_EVAL: return 0;
    case A_GROUP: case A_ATOMIC: return fixed_length(n->kids[0]);
    case A_CAT: {
      I32 total = 0;
      for (I32 i = 0; i < n->kid_count; i++) {
        I32 l = fixed_length(n->kids[i]);
        if (l < 0) return -1;
        total += l;
      }
      return total;
    }
    // Every branch must have the same length: (ab|cd) gives 2, while (a|bc) gives -1. (ab){3}
    // gives 6.
    case A_ALT: {
      I32 first = fixed_length(n->kids[0]);
      for (I32 i = 1; i < n->kid_count; i++)
        if (fixed_length(n->kids[i]) != first) return -1;
      return first;
    }
    case A_REPEAT: {
      if (n->a != n->b) return -1;
      I32 l = fixed_length(n->kids[0]);
      return l < 0 ? -1 : l * n->a;
    }
    default: return -1;
  }
}

// Forward declaration: the helpers below and emit call each other recursively.
I32 emit(Emitter& em, const Ast* n, I32 next);

// Literal runs of a concatenation become one EXACT node each.
I32 emit_cat(Emitter& em, Ast* const* kids, I32 count, I32 next) {
  // Walks the kids from last to first, so each one's continuation is already emitted. For kids a,
  // b, [x], c, the c becomes an EXACT node, [x] an ANYOF node, and a and b together one EXACT
  // node. A run holds at most 255 characters, the size of buf, and only characters with the same
  // flags are joined.
  I32 i = count;
  while (i > 0) {
    const Ast* last = kids[i - 1];
    if (last->kind != A_CHAR) {
      next = emit(em, last, next);
      i--;
      continue;
    }
    I32 j = i - 1;
    while (j > 0 && kids[j - 1]->kind == A_CHAR && kids[j - 1]->flags == last->flags && i - j < 255) j--;
    UV buf[255];
    for (I32 k = j; k < i; k++) buf[k - j] = kids[k]->cp;
    bool fold = last->flags & NODE_FOLD;
    I32 s = add_string(em, buf, i - j, fold, last->flags & NODE_ASCII);
    next = add_node(em, fold ? EXACTF : EXACT, last->flags, next, s);
    i = j;
  }
  return next;
}

// The literal prefix of a branch for a trie: its characters and the rest.
I32 literal_prefix(const Ast* branch, UV* buf, I32 cap, U8* flags, Ast* const** rest, I32* rest_count) {
  // A branch that is not a concatenation is treated as a one-kid list, and an empty branch as a
  // list of none.
  Ast* const* kids = const_cast<Ast* const*>(&branch);
  I32 count = 1;
  if (branch->kind == A_CAT) {
    kids = branch->kids;
    count = branch->kid_count;
  } else if (branch->kind == A_EMPTY) {
    count = 0;
  }
  I32 n = 0;
  // The prefix takes ASCII characters (below 128) that share the first one's flags, up to `cap`.
  // *flags is written only when there is at least one such character.
  while (n < count && n < cap && kids[n]->kind == A_CHAR && kids[n]->cp < 128 &&
         (n == 0 ? (*flags = kids[n]->flags, true) : kids[n]->flags == *flags)) {
    buf[n] = kids[n]->cp;
    n++;
  }
  *rest = kids + n;
  *rest_count = count - n;
  return n;
}

// An alternation whose every branch starts with an ASCII literal (or is
// empty) of one case rule becomes a trie; false when it does not fit.
bool try_trie(Emitter& em, const Ast* alt, I32 next, I32* out) {
  // Each branch's literal prefix (up to 64 characters) and the kids that follow it.
  struct Prefix {
    UV chars[64];
    I32 length;
    Ast* const* rest;
    I32 rest_count;
  };
  I32 branches = alt->kid_count;
  auto* prefixes = static_cast<Prefix*>(Zest_reg_arena_alloc(sizeof(Prefix) * branches));
  // 0xFF means no prefix flags have been seen yet, since empty branches contribute none.
  U8 common_flags = 0xFF;
  // An upper bound on the states: the root plus one per prefix character. Shared prefixes reuse
  // states, so fewer are used.
  I32 states = 1;
  for (I32 i = 0; i < branches; i++) {
    Prefix& p = prefixes[i];
    U8 flags = 0;
    p.length = literal_prefix(alt->kids[i], p.chars, 64, &flags, &p.rest, &p.rest_count);
    // A branch that neither starts with a suitable literal nor is empty rules out the trie.
    // Nothing has been emitted at this point, only arena memory used.
    if (p.length == 0 && alt->kids[i]->kind != A_EMPTY) return false;
    if (p.length > 0) {
      if (common_flags != 0xFF && flags != common_flags) return false;
      common_flags = flags;
    }
    states += p.length;
  }
  // The rests first: emitting them may croak, and the trie is not built yet.
  auto* rest_pc = static_cast<I32*>(Zest_reg_arena_alloc(sizeof(I32) * branches));
  // Each rest continues at `next`. Emitting from the last branch to the first keeps the backward
  // order of node building.
  for (I32 i = branches - 1; i >= 0; i--) rest_pc[i] = emit_cat(em, prefixes[i].rest, prefixes[i].rest_count, next);
  RegTrie t{};
  t.fold = common_flags != 0xFF && (common_flags & NODE_FOLD);
  // Each state has a row of 256 entries, where 0 means no transition, so row 0 is never used and
  // states + 1 rows are allocated. For ab|ac, `states` is 5 but only states 1 to 4 are used.
  t.next = Zest_new_zeroed<I32>((size_t)(states + 1) * 256);
  t.accept_first = Zest_new_array<I32>((size_t)states + 1);
  for (I32 s = 0; s <= states; s++) t.accept_first[s] = -1;
  t.accept_next = Zest_new_array<I32>((size_t)branches);
  t.word_length = Zest_new_array<I32>((size_t)branches);
  t.branch_pc = Zest_new_array<I32>((size_t)branches);
  t.branch_count = branches;
  t.state_count = 2;  // state 1 is the root
  for (I32 i = 0; i < branches; i++) {
    const Prefix& p = prefixes[i];
    t.branch_pc[i] = rest_pc[i];
    t.word_length[i] = p.length;
    I32 state = 1;
    for (I32 k = 0; k < p.length; k++) {
      // Under folding, the transition byte is the ASCII fold of the character.
      U8 c = (U8)(t.fold ? Zest_reg_fold(p.chars[k], true) : p.chars[k]);
      I32& slot = t.next[state * 256 + c];
      if (!slot) slot = t.state_count++;
      state = slot;
    }
    // Branches accepted at one state are kept in written order.
    t.accept_next[i] = -1;
    // Several branches can end at one state, as with a|a. The first becomes accept_first[2] = 0
    // and the second is linked as accept_next[0] = 1. An empty branch is accepted at the root,
    // state 1.
    if (t.accept_first[state] < 0) {
      t.accept_first[state] = i;
    } else {
      I32 k = t.accept_first[state];
      while (t.accept_next[k] >= 0) k = t.accept_next[k];
      t.accept_next[k] = i;
    }
  }
  if (t.fold) {
    // Upper-case letters follow the same transitions as their lower case.
    for (I32 s = 1; s < t.state_count; s++)
      for (int c = 'A'; c <= 'Z'; c++) t.next[s * 256 + c] = t.next[s * 256 + c + 32];
  }
  I32 index = grow_push(em.prog->tries, em.prog->trie_count, em.trie_cap, t);
  *out = add_node(em, TRIE, 0, next, index);
  // aux carries the alternation's id, the same value plain BRANCH nodes get.
  em.prog->nodes[*out].aux = (U16)alt->alt_id;
  return true;
}

// Without a trie, alternation becomes a chain of BRANCH nodes built from the last alternative
// backwards. Each BRANCH enters its alternative through `next` and points to the following BRANCH
// in a, with -1 on the last. For a|b|c, the BRANCH for a is returned.
I32 emit_alt(Emitter& em, const Ast* n, I32 next) {
  I32 trie;
  if (try_trie(em, n, next, &trie)) return trie;
  I32 following = -1;
  for (I32 i = n->kid_count - 1; i >= 0; i--) {
    I32 entry = emit(em, n->kids[i], next);
    following = add_node(em, BRANCH, 0, entry, following);
    em.prog->nodes[following].aux = (U16)n->alt_id;
  }
  return following;
}

// Cases in order: a maximum of 0 emits nothing; {1,1} emits the body itself; a possessive repeat
// becomes an atomic greedy repeat; a simple body becomes a CURLY node; x? becomes two branches;
// anything else becomes a CURLYX/WHILEM loop.
I32 emit_repeat(Emitter& em, const Ast* n, I32 next) {
  const Ast* body = n->kids[0];
  I32 min = n->a, max = n->b;
  if (max == 0) return next;
  if (min == 1 && max == 1) return emit(em, body, next);
  if (n->flags & REP_POSSESSIVE) {
    // The greedy copy runs inside SUSPEND ... SUSPEND_END, which makes the repeat possessive.
    I32 end = add_node(em, SUSPEND_END, 0, next);
    Ast greedy = *n;
    greedy.flags = 0;
    I32 inner = emit_repeat(em, &greedy, end);
    return add_node(em, SUSPEND, 0, next, 0, 0, inner);
  }
  if (is_simple(body)) {
    I32 curly = add_node(em, CURLY, n->flags, next, min, max);
    // The atom is emitted after the CURLY node, with no continuation, because CURLY runs it
    // itself. Its index is then stored in c.
    I32 atom = emit(em, body, -1);
    em.prog->nodes[curly].c = atom;
    return curly;
  }
  if (min == 0 && max == 1) {
    // x? is a branch: the body, or nothing.
    I32 body_entry = emit(em, body, next);
    // When greedy, `take` enters the body first and `skip` is the fallback to `next`. The lazy
    // case swaps the two targets.
    I32 skip = add_node(em, BRANCH, 0, next, -1);
    I32 take = add_node(em, BRANCH, 0, body_entry, skip);
    if (n->flags & REP_LAZY) {
      em.prog->nodes[take].next = next;
      em.prog->nodes[skip].next = body_entry;
    }
    // 0xFFFF in aux, where alternation branches keep their alt_id.
    em.prog->nodes[take].aux = em.prog->nodes[skip].aux = 0xFFFF;
    return take;
  }
  // Each general loop gets a number. The per-loop arrays grow by one entry for each loop.
  I32 loop = em.prog->loop_count++;
  em.prog->loop_cacheable = Zest_renew_array(em.prog->loop_cacheable, (size_t)em.prog->loop_count);
  em.prog->loop_parent = Zest_renew_array(em.prog->loop_parent, (size_t)em.prog->loop_count);
  em.prog->loop_parent[loop] = em.loop_parent;
  bool parent_ok = true;
  // A loop may use the cache only when every enclosing loop may too.
  for (I32 p = em.loop_parent; p >= 0; p = em.prog->loop_parent[p])
    if (!em.prog->loop_cacheable[p]) parent_ok = false;
  // The cache records "this loop failed here": only sound when nothing but
  // the position decides what follows, that is for unbounded loops whose
  // enclosing loops are themselves cacheable.
  em.prog->loop_cacheable[loop] = em.cache_ok && !em.in_lookbehind && max == kUnbounded && min <= 1 && parent_ok;
  // CURLYX holds the loop number, and WHILEM holds the loop number and its CURLYX. The body
  // continues at WHILEM, so every iteration comes back to it.
  I32 curlyx = add_node(em, CURLYX, n->flags, next, loop);
  I32 whilem = add_node(em, WHILEM, n->flags, next, loop, curlyx);
  I32 saved_parent = em.loop_parent;
  em.loop_parent = loop;
  I32 body_entry = emit(em, body, whilem);
  em.loop_parent = saved_parent;
  // Taken only after the body is emitted, because emitting may move the node array.
  RegNode& cx = em.prog->nodes[curlyx];
  cx.b = whilem;
  cx.c = body_entry;
  // min goes in the low 16 bits and max in the high 16 bits, with unbounded written as 0xFFFF. For
  // example, {2,5} gives 0x00050002.
  em.prog->nodes[whilem].c = (I32)((U32)min | (U32)(max == kUnbounded ? 0xFFFF : max) << 16);
  return curlyx;
}

// Flag bit 2 marks lookbehind and bit 1 a negative assertion. A lookbehind body must have a fixed
// length of at most 255, which is stored in a. The body ends in a LOOKEND node with no
// continuation.
I32 emit_look(Emitter& em, const Ast* n, I32 yes, I32 no) {
  bool behind = n->flags & 2;
  I32 len = 0;
  if (behind) {
    len = fixed_length(n->kids[0]);
    if (len < 0) Zest_reg_fail_at(em.pattern, em.pattern_len, n->where + 4 <= em.pattern + em.pattern_len ? n->where + 4 : n->where,
                                  "Variable length lookbehind not implemented");
    if (len > 255) Zest_reg_fail_plain(em.pattern, em.pattern_len, "Lookbehind longer than 255 not implemented");
  }
  bool saved = em.in_lookbehind;
  // Nested lookarounds inherit the lookbehind state, so loops inside them are never cached.
  em.in_lookbehind = em.in_lookbehind || behind;
  I32 end = add_node(em, LOOKEND, behind ? 2 : 0, -1);
  I32 body = emit(em, n->kids[0], end);
  em.in_lookbehind = saved;
  // A matched body continues at `next`, an unmatched one at `b`.
  bool negative = n->flags & 1;
  // For a negative assertion the targets swap: a matched body goes to `no` and an unmatched one to
  // `yes`. Called from emit, `no` is -1.
  return add_node(em, IFMATCH, (U8)(n->flags & 3), negative ? no : yes, len, negative ? yes : no, body);
}

// Returns the index where n's code starts; that code continues at `next`.
I32 emit(Emitter& em, const Ast* n, I32 next) {
  RegexProgram* prog = em.prog;
  switch (n->kind) {
    case A_EMPTY: return next;
    case A_CHAR: {
      Ast* one[1] = {const_cast<Ast*>(n)};
      return emit_cat(em, one, 1, next);
    }
    case A_CLASS: return add_node(em, ANYOF, n->flags, next, add_class(em, n->cls));
    case A_ANY: return add_node(em, REG_ANY, 0, next);
    case A_SANY: return add_node(em, SANY, 0, next);
    case A_ASSERT: return add_node(em, n->node_type, n->flags, next);
    case A_KEEP: return add_node(em, KEEPS, 0, next);
    case A_LNBREAK: return add_node(em, LNBREAK, 0, next);
    // OPFAIL has no continuation because it never succeeds.
    case A_FAIL: return add_node(em, OPFAIL, 0, -1);
    case A_CAT: return emit_cat(em, n->kids, n->kid_count, next);
    case A_ALT: return emit_alt(em, n, next);
    case A_REPEAT: return emit_repeat(em, n, next);
    case A_GROUP: {
      // Group number 0 means a non-capturing group, which only emits its body.
      if (n->a == 0) return emit(em, n->kids[0], next);
      I32 close = add_node(em, CLOSE, 0, next, n->a);
      I32 body = emit(em, n->kids[0], close);
      // OPEN is added after the body and CLOSE before it, so each points forward. Entry 0 of
      // group_open_pc is set to the program start after emission.
      I32 open = add_node(em, OPEN, 0, body, n->a);
      prog->group_open_pc[n->a] = open;
      return open;
    }
    case A_ATOMIC: {
      I32 end = add_node(em, SUSPEND_END, 0, next);
      I32 body = emit(em, n->kids[0], end);
      return add_node(em, SUSPEND, 0, next, 0, 0, body);
    }
    case A_LOOK: return emit_look(em, n, next, -1);
    case A_REF: return add_node(em, REF, n->flags, next, n->a);
    case A_NREF: {
      const RegexGroupName* gn = resolve_name(em, n->a, n->where, "Reference to nonexistent named group");
      // NREF stores the index of the name in rx->group_names.
      return add_node(em, NREF, n->flags, next, (I32)(gn - em.rx->group_names));
    }
    case A_RECURSE: {
      I32 group = n->a;
      // Recursion into a named group goes to the first group of that name.
      if (group < 0) group = resolve_name(em, n->b, n->where, "Reference to nonexistent named group")->groups[0];
      return add_node(em, GOSUB, 0, next, group);
    }
    case A_VERB: {
      if (n->node_type == OPFAIL) return add_node(em, OPFAIL, 0, -1);
      if (n->node_type == ACCEPT) return add_node(em, ACCEPT, 0, next, n->a);
      return add_node(em, n->node_type, 0, next, n->a, n->alt_id);
    }
    case A_EVAL: return add_node(em, EVAL, n->flags, next, n->a);
    // kids[0] is the yes branch and kids[1] the no branch, both continuing at `next`. For look and
    // eval conditions, kids[2] is the condition. The node's flags byte carries the condition kind.
    case A_COND: {
      I32 yes = emit(em, n->kids[0], next);
      I32 no = emit(em, n->kids[1], next);
      if (n->node_type == COND_LOOK) return emit_look(em, n->kids[2], yes, no);
      I32 arg = n->a;
      if (n->node_type == COND_NAMED)
        arg = (I32)(resolve_name(em, n->a, n->where, "Reference to nonexistent named group") - em.rx->group_names);
      if (n->node_type == COND_RECURSION_GROUP && arg < 0)
        arg = resolve_name(em, n->b, n->where, "Reference to nonexistent named group")->groups[0];
      if (n->node_type == COND_EVAL) arg = n->kids[2]->a;
      return add_node(em, IFTHEN, n->node_type, yes, arg, no);
    }
  }
  // Reached only for kinds not listed above, which emit nothing.
  return next;
}

// ---- study ---------------------------------------------------------------

struct Facts {
  ptrdiff_t min, max;  // characters; max -1: unbounded
};

// Maximum lengths beyond any real subject count as unbounded.
ptrdiff_t bounded_or_unbounded(ptrdiff_t max) { return max > (ptrdiff_t)1 << 40 ? -1 : max; }

// The minimum and maximum length in characters. Minimums are clamped to kMaxLength. For example,
// a{2,3}b gives {3, 4}, and a* gives {0, -1}.
Facts facts_of(const Ast* n) {
  switch (n->kind) {
    case A_CHAR: case A_CLASS: case A_ANY: case A_SANY: return {1, 1};
    // A line break may be two characters (CR LF).
    case A_LNBREAK: return {1, 2};
    case A_GROUP: case A_ATOMIC: return facts_of(n->kids[0]);
    case A_CAT: {
      Facts f{0, 0};
      for (I32 i = 0; i < n->kid_count; i++) {
        Facts k = facts_of(n->kids[i]);
        f.min += k.min;
        f.max = f.max < 0 || k.max < 0 ? -1 : bounded_or_unbounded(f.max + k.max);
        if (f.min > kMaxLength) f.min = kMaxLength;
      }
      return f;
    }
    // For a conditional, only the yes and no branches count; the condition itself is zero-width.
    case A_ALT: case A_COND: {
      I32 count = n->kind == A_COND ? 2 : n->kid_count;
      Facts f = facts_of(n->kids[0]);
      for (I32 i = 1; i < count; i++) {
        Facts k = facts_of(n->kids[i]);
        if (k.min < f.min) f.min = k.min;
        f.max = f.max < 0 || k.max < 0 ? -1 : (k.max > f.max ? k.max : f.max);
      }
      return f;
    }
    case A_REPEAT: {
      Facts k = facts_of(n->kids[0]);
      ptrdiff_t min = k.min * n->a;
      if (min > kMaxLength) min = kMaxLength;
      return {min, n->b < 0 || k.max < 0 ? -1 : bounded_or_unbounded(k.max * n->b)};
    }
    // Back-references, recursion and code blocks have an unknown length.
    case A_REF: case A_NREF: case A_RECURSE: case A_EVAL: return {0, -1};
    case A_FAIL: return {0, 0};
    default: return {0, 0};
  }
}

// The characters a match can start with; false when any can (or none is known).
bool first_chars(const Ast* n, RegClass* set, bool* nullable_out) {
  *nullable_out = false;
  // `set` collects a 256-bit bitmap; POSIX_ANY in above_posix means characters above 255 may start
  // a match too. A nullable node can match nothing, so what follows it also contributes.
  switch (n->kind) {
    case A_CHAR: {
      UV c = n->cp;
      // Every byte with the same fold is added, so 'k' adds both 'k' and 'K'.
      if (n->flags & NODE_FOLD) {
        UV f = Zest_reg_fold(c, n->flags & NODE_ASCII);
        for (UV d = 0; d < 256; d++)
          if (Zest_reg_fold(d, n->flags & NODE_ASCII) == f) set->bitmap[d >> 3] |= (U8)(1u << (d & 7));
        if (c > 255 || f > 255) set->above_posix |= POSIX_ANY;
      } else if (c < 256) {
        set->bitmap[c >> 3] |= (U8)(1u << (c & 7));
      } else {
        set->above_posix |= POSIX_ANY;
      }
      return true;
    }
    case A_CLASS: {
      const RegClass* cls = n->cls;
      // An inverted class contributes its complement. Characters above 255 are always allowed,
      // since the bitmap cannot tell.
      for (int i = 0; i < 32; i++) set->bitmap[i] |= cls->invert ? (U8)~cls->bitmap[i] : cls->bitmap[i];
      set->above_posix |= POSIX_ANY;
      return true;
    }
    case A_GROUP: case A_ATOMIC: return first_chars(n->kids[0], set, nullable_out);
    // In a concatenation, kids are merged up to and including the first one that cannot match
    // empty. If every kid can, the whole concatenation can too.
    case A_CAT:
      for (I32 i = 0; i < n->kid_count; i++) {
        bool nul;
        if (!first_chars(n->kids[i], set, &nul)) return false;
        if (!nul) return true;
      }
      *nullable_out = true;
      return true;
    case A_ALT:
      for (I32 i = 0; i < n->kid_count; i++) {
        bool nul;
        if (!first_chars(n->kids[i], set, &nul)) return false;
        if (nul) *nullable_out = true;
      }
      return true;
    case A_REPEAT: {
      bool nul;
      if (!first_chars(n->kids[0], set, &nul)) return false;
      *nullable_out = nul || n->a == 0;
      return true;
    }
    case A_EMPTY: case A_KEEP: *nullable_out = true; return true;
    case A_ASSERT:
      // Anchors are zero-width: the characters come from what follows.
      if (n->node_type == GPOS) return false;
      *nullable_out = true;
      return true;
    case A_LNBREAK:
      // The bytes a line break can start with: LF, VT, FF, CR and NEL.
      for (UV c : {10u, 11u, 12u, 13u, 0x85u}) set->bitmap[c >> 3] |= (U8)(1u << (c & 7));
      set->above_posix |= POSIX_ANY;
      return true;
    // Any other kind (a back-reference, recursion, code, a verb) makes every start possible, so
    // there is no start class.
    default: return false;
  }
}

// Literal runs every match contains, with their offsets from the match start.
struct MustScan {
  ptrdiff_t min_off, max_off;  // max -1: unbounded
  UV best_fixed[255];
  I32 best_fixed_len;
  ptrdiff_t best_fixed_off;
  UV best_float[255];
  I32 best_float_len;
  ptrdiff_t best_float_min, best_float_max;
  bool float_tail;
  UV run[255];
  I32 run_len;
  ptrdiff_t run_min, run_max;
  bool fold_seen;
};

// A run becomes the best fixed candidate when its offset is exact, or the best floating one
// otherwise. Only a strictly longer run replaces the current best, so the first of equal length
// wins. Afterwards the run is cleared.
void end_run(MustScan& m, bool at_end) {
  if (m.run_len == 0) return;
  if (m.run_max == m.run_min && m.run_len > m.best_fixed_len) {
    memcpy(m.best_fixed, m.run, sizeof(UV) * m.run_len);
    m.best_fixed_len = m.run_len;
    m.best_fixed_off = m.run_min;
  }
  if (m.run_max != m.run_min && m.run_len > m.best_float_len) {
    memcpy(m.best_float, m.run, sizeof(UV) * m.run_len);
    m.best_float_len = m.run_len;
    m.best_float_min = m.run_min;
    m.best_float_max = m.run_max;
    m.float_tail = at_end;
  }
  m.run_len = 0;
}

// Walks the tree in order while min_off and max_off track the current position. Unfolded
// characters extend the current run; any other node ends it.
void scan_must(MustScan& m, const Ast* n) {
  if (n->kind == A_CHAR && !(n->flags & NODE_FOLD) && m.run_len < 255) {
    if (m.run_len == 0) {
      m.run_min = m.min_off;
      m.run_max = m.max_off;
    }
    m.run[m.run_len++] = n->cp;
    m.min_off++;
    if (m.max_off >= 0) m.max_off++;
    return;
  }
  if (n->kind == A_CAT) {
    for (I32 i = 0; i < n->kid_count; i++) scan_must(m, n->kids[i]);
    return;
  }
  if ((n->kind == A_GROUP || n->kind == A_ATOMIC) && n->a == 0) {
    scan_must(m, n->kids[0]);
    return;
  }
  if (n->kind == A_ASSERT || n->kind == A_KEEP) {
    // Only start-of-line anchors leave the run open. Other assertions and \K end it, and none of
    // them move the position, being zero-width.
    if (n->node_type != SBOL && n->node_type != MBOL) end_run(m, false);
    return;
  }
  // With a minimum of at least 1, the body's literals are certain once. After that the maximum
  // becomes unbounded, even for bounded repeats, and the minimum grows by the remaining required
  // copies. In (ab){3}c, "ab" is fixed at 0 and "c" floats from 6.
  if (n->kind == A_REPEAT && n->a >= 1) {
    // The first repetition is mandatory.
    scan_must(m, n->kids[0]);
    end_run(m, false);
    Facts f = facts_of(n->kids[0]);
    m.min_off += f.min * (n->a - 1);
    m.max_off = -1;
    return;
  }
  // Anything else ends the run and advances the position by the node's length bounds.
  end_run(m, false);
  Facts f = facts_of(n);
  m.min_off += f.min;
  m.max_off = m.max_off < 0 || f.max < 0 ? -1 : m.max_off + f.max;
}

// The byte form is kept when every character fits in a byte, otherwise the UTF-8 form, and the
// form not kept is freed. `chars` belongs to the caller and is not freed here.
void set_must(RegexMustString* must, const UV* chars, I32 len, ptrdiff_t min, ptrdiff_t max, bool tail) {
  RegString s{};
  s.chars = const_cast<UV*>(chars);
  s.length = len;
  encode_string(&s);
  must->utf8 = s.bytes == nullptr;
  if (s.bytes) {
    must->bytes = s.bytes;
    must->length = (STRLEN)len;
    Zest_safesysfree(s.utf8);
  } else {
    must->bytes = s.utf8;
    must->length = s.utf8_length;
  }
  must->min_offset = min;
  must->max_offset = max;
  must->tail = tail;
}

// Recursive search of the subtree; null kids are skipped.
bool has_kind(const Ast* n, AstKind kind) {
  if (n->kind == kind) return true;
  for (I32 i = 0; i < n->kid_count; i++)
    if (n->kids[i] && has_kind(n->kids[i], kind)) return true;
  return false;
}

// Fills in the figures a match can use before running the program: length bounds, anchoring, the
// start class, the must-appear strings and which of them to check first, and the literal-only
// shortcut.
void study(regexp* rx, const RegParseResult* parse) {
  const Ast* root = parse->root;
  Facts f = facts_of(root);
  rx->min_length = rx->min_result_length = f.min;
  rx->max_length = f.max < 0 || f.max > kMaxLength ? kMaxLength : f.max;
  if (parse->seen_unbounded) rx->extflags |= RXf_UNBOUNDED_QUANTIFIER_SEEN;
  // Anchoring by the first node that must match.
  const Ast* first = root;
  while (first->kind == A_CAT && first->kid_count > 0) first = first->kids[0];
  while ((first->kind == A_GROUP) && first->kids[0]->kind != A_ALT) {
    first = first->kids[0];
    while (first->kind == A_CAT && first->kid_count > 0) first = first->kids[0];
  }
  if (first->kind == A_ASSERT) {
    if (first->node_type == SBOL) rx->intflags |= PREGf_ANCH_SBOL;
    if (first->node_type == MBOL) rx->intflags |= PREGf_ANCH_MBOL;
    if (first->node_type == GPOS) rx->intflags |= PREGf_ANCH_GPOS;
  } else if (first->kind == A_REPEAT && first->a == 0 && first->b == kUnbounded && !(first->flags & REP_POSSESSIVE) &&
             !parse->seen_backref && !parse->seen_recurse && !parse->seen_eval && !parse->seen_verb &&
             (first->kids[0]->kind == A_ANY || first->kids[0]->kind == A_SANY) && first != root) {
    // A leading .* that is not the whole pattern, in a pattern with no back-references, recursion,
    // code or verbs, is treated as an anchor: at line starts for ., and at the string start for a
    // dot that also matches newline.
    rx->intflags |= PREGf_IMPLICIT | (first->kids[0]->kind == A_ANY ? PREGf_ANCH_MBOL : PREGf_ANCH_SBOL);
  }
  if (parse->seen_gpos) rx->intflags |= PREGf_GPOS_SEEN;
  // A \G that does not begin the pattern is marked as floating.
  if (parse->seen_gpos && !(rx->intflags & PREGf_ANCH_GPOS)) rx->intflags |= PREGf_GPOS_FLOAT;
  if (rx->intflags & PREGf_ANCH) rx->extflags |= RXf_IS_ANCHORED;

  RegexProgram* prog = rx->program;
  bool nul;
  RegClass set{};
  // A start class is kept only when the pattern cannot match empty and the set does not already
  // hold all 256 bytes.
  if (first_chars(root, &set, &nul) && !nul) {
    bool all = true;
    for (int i = 0; i < 32; i++)
      if (set.bitmap[i] != 0xFF) all = false;
    if (!all) {
      prog->start_class = set;
      prog->has_start_class = true;
    }
  }
  prog->can_be_empty = f.min == 0;

  // (*ACCEPT) may end a match anywhere.
  if (parse->seen_accept) {
    // Any start position and length are then possible, so no must-appear strings are computed.
    rx->min_length = rx->min_result_length = 0;
    prog->has_start_class = false;
    prog->can_be_empty = true;
    return;
  }
  // Must-appear strings (only for a single top-level alternative).
  if (root->kind != A_ALT && !has_kind(root, A_LOOK) && !parse->seen_verb) {
    auto* m = static_cast<MustScan*>(Zest_reg_arena_alloc(sizeof(MustScan)));
    scan_must(*m, root);
    // The final run is flushed with at_end true.
    end_run(*m, true);
    if (m->best_fixed_len > 0)
      set_must(&rx->anchored, m->best_fixed, m->best_fixed_len, m->best_fixed_off, m->best_fixed_off, false);
    // A floating string identical to the anchored one, at the same single offset, is not stored
    // twice.
    bool same = m->best_fixed_len == m->best_float_len && m->best_float_min == m->best_fixed_off &&
                m->best_float_max == m->best_fixed_off;
    if (m->best_float_len > 0 && !same)
      set_must(&rx->floating, m->best_float, m->best_float_len, m->best_float_min, m->best_float_max, false);
    // check_substr is 0 for the anchored string, 1 for the floating one, and stays -1 for none.
    // The anchored string wins only when strictly longer, so at equal lengths (3 and 3) the
    // floating one is chosen.
    if (rx->anchored.bytes && (!rx->floating.bytes || rx->anchored.length > rx->floating.length)) {
      rx->check_substr = 0;
    } else if (rx->floating.bytes) {
      rx->check_substr = 1;
    }
    if (rx->check_substr >= 0 && !(rx->intflags & PREGf_ANCH_GPOS)) rx->extflags |= RXf_USE_INTUIT_NOML | RXf_USE_INTUIT_ML;
    // An anchored check string in a pattern anchored at the string start or at \G sets NOSCAN.
    if (rx->check_substr == 0 && (rx->intflags & (PREGf_ANCH_SBOL | PREGf_ANCH_GPOS))) rx->intflags |= PREGf_NOSCAN;
    // A pattern that is exactly one literal: finding it is the match.
    if (root->kind == A_CAT || root->kind == A_CHAR) {
      bool plain = true;
      if (root->kind == A_CAT)
        for (I32 i = 0; i < root->kid_count; i++)
          if (root->kids[i]->kind != A_CHAR || (root->kids[i]->flags & NODE_FOLD)) plain = false;
      if (root->kind == A_CHAR && (root->flags & NODE_FOLD)) plain = false;
      // For a pattern like "abc", best_fixed is "abc" at offset 0 and the minimum length is 3, so
      // finding the string is the whole match.
      if (plain && rx->check_substr == 0 && rx->anchored.min_offset == 0 && (ptrdiff_t)m->best_fixed_len == f.min)
        rx->extflags |= RXf_CHECK_ALL;
    }
  }
}

// ---- stringification -----------------------------------------------------

void stringify(regexp* rx, const char* pattern, STRLEN len, U32 flags) {
  // The character set number indexes kCharsetNames; values above 4 give no letters.
  U32 cs = (flags & RXf_PMf_CHARSET) >> RXf_PMf_CHARSET_SHIFT;
  bool all_flags = (flags & (RXf_PMf_MULTILINE | RXf_PMf_SINGLELINE | RXf_PMf_FOLD | RXf_PMf_EXTENDED |
                             RXf_PMf_EXTENDED_MORE | RXf_PMf_NOCAPTURE)) ==
                   (RXf_PMf_MULTILINE | RXf_PMf_SINGLELINE | RXf_PMf_FOLD | RXf_PMf_EXTENDED |
                    RXf_PMf_EXTENDED_MORE | RXf_PMf_NOCAPTURE);
  // The caret stands for the default of every flag, the character set
  // included: it is left out only when all of them are given.
  bool caret = !(all_flags && cs != REGEX_DEPENDS);
  // The longest prefix, "(?^aapmsixxn:", is 13 characters, well within 20.
  char prefix[20];
  int n = 0;
  prefix[n++] = '(';
  prefix[n++] = '?';
  if (caret) prefix[n++] = '^';
  static const char* const kCharsetNames[] = {"", "l", "u", "a", "aa"};
  for (const char* c = kCharsetNames[cs <= 4 ? cs : 0]; *c; c++) prefix[n++] = *c;
  if (flags & RXf_PMf_KEEPCOPY) prefix[n++] = 'p';
  if (flags & RXf_PMf_MULTILINE) prefix[n++] = 'm';
  if (flags & RXf_PMf_SINGLELINE) prefix[n++] = 's';
  if (flags & RXf_PMf_FOLD) prefix[n++] = 'i';
  if (flags & RXf_PMf_EXTENDED) prefix[n++] = 'x';
  if (flags & RXf_PMf_EXTENDED_MORE) prefix[n++] = 'x';
  if (flags & RXf_PMf_NOCAPTURE) prefix[n++] = 'n';
  prefix[n++] = ':';
  // Under /x a trailing # comment would swallow the closing paren.
  bool in_comment = false;
  // Tracks whether the pattern ends inside a comment, skipping escaped characters and # inside
  // brackets. For "a # b" under /x, a newline goes before the closing paren, giving "(?^x:a #
  // b\n)".
  if (flags & RXf_PMf_EXTENDED) {
    bool in_class = false;
    for (STRLEN i = 0; i < len; i++) {
      char c = pattern[i];
      if (in_comment) {
        if (c == '\n') in_comment = false;
      } else if (c == '\\') {
        i++;
      } else if (in_class) {
        if (c == ']') in_class = false;
      } else if (c == '[') {
        in_class = true;
      } else if (c == '#') {
        in_comment = true;
      }
    }
  }
  // The prefix, the pattern, an optional newline and ')', plus one byte for the terminating NUL.
  STRLEN total = (STRLEN)n + len + (in_comment ? 1 : 0) + 1;
  rx->stringified = Zest_new_array<char>(total + 1);
  memcpy(rx->stringified, prefix, (size_t)n);
  memcpy(rx->stringified + n, pattern, len);
  STRLEN at = (STRLEN)n + len;
  if (in_comment) rx->stringified[at++] = '\n';
  rx->stringified[at++] = ')';
  rx->stringified[at] = '\0';
  rx->stringified_length = at;
  // Lets the pattern text be found again after the prefix.
  rx->prefix_length = (U8)n;
}

// Deep copy: names and group lists are duplicated into the regexp.
void copy_names(regexp* rx, const RegParseResult* parse) {
  rx->group_name_count = parse->name_count;
  if (!parse->name_count) return;
  rx->group_names = Zest_new_zeroed<RegexGroupName>((size_t)parse->name_count);
  for (I32 i = 0; i < parse->name_count; i++) {
    const RegexGroupName& src = parse->names[i];
    RegexGroupName& dst = rx->group_names[i];
    dst.name = Zest_savepvn(src.name, src.name_length);
    dst.name_length = src.name_length;
    dst.groups = Zest_new_array<I32>((size_t)src.group_count);
    memcpy(dst.groups, src.groups, sizeof(I32) * src.group_count);
    dst.group_count = src.group_count;
  }
}

// Gives back the swash references add_class took and frees the copied arrays.
void free_class(RegClass* cls) {
  for (I32 i = 0; i < cls->property_count; i++) SvREFCNT_dec(cls->properties[i].swash);
  Zest_safesysfree(cls->ranges);
  Zest_safesysfree(cls->properties);
}

}  // namespace

namespace {
// A pattern whose emission croaked (a late error) is freed by the next compile.
regexp* g_under_construction;
}  // namespace

// Steps in order: reset the arena, free any pattern a croaked compile left behind, parse, build
// the regexp and its stringified form, emit the program, study it, and add the flags for shapes
// split recognises. The returned regexp belongs to the caller and is freed with
// Zest_regfree_internal.
regexp* Zest_re_compile(const char* pattern, STRLEN len, U32 flags, const RegexCompileOptions* options) {
  Zest_reg_arena_reset();
  Zest_regfree_internal(g_under_construction);
  g_under_construction = nullptr;
  bool utf8 = options && options->utf8;
  // Under the default character set a UTF-8 pattern follows Unicode rules.
  if (utf8 && ((flags & RXf_PMf_CHARSET) >> RXf_PMf_CHARSET_SHIFT) == REGEX_DEPENDS)
    flags = (flags & ~(U32)RXf_PMf_CHARSET) | REGEX_UNICODE << RXf_PMf_CHARSET_SHIFT;
  RegParseResult parse;
  Zest_reg_parse(pattern, len, flags, utf8, options, &parse);

  regexp* rx = Zest_new_zeroed<regexp>(1);
  // Recorded until the compile finishes, so a croak during emission or study leaves the regexp
  // here, and the next compile frees it.
  g_under_construction = rx;
  rx->extflags = flags & RXf_PMf_STD_PMMOD;
  rx->check_substr = -1;
  rx->group_count = parse.group_count;
  rx->pattern_utf8 = utf8;
  // offs has group_count + 1 entries, with index 0 for the whole match, and every one starts at
  // {-1, -1}.
  rx->offs = Zest_new_array<RegexGroupOffsets>((size_t)parse.group_count + 1);
  for (I32 i = 0; i <= parse.group_count; i++) rx->offs[i] = {-1, -1};
  copy_names(rx, &parse);
  stringify(rx, pattern, len, flags);

  RegexProgram* prog = Zest_new_zeroed<RegexProgram>(1);
  rx->program = prog;
  prog->group_open_pc = Zest_new_zeroed<I32>((size_t)parse.group_count + 1);
  prog->code_block_count = parse.code_block_count;
  prog->name_count = parse.verb_name_count;
  if (parse.verb_name_count) {
    prog->names = Zest_new_array<char*>((size_t)parse.verb_name_count);
    for (I32 i = 0; i < parse.verb_name_count; i++) prog->names[i] = Zest_savepv(parse.verb_names[i]);
  }
  Emitter em{};
  em.prog = prog;
  em.parse = &parse;
  em.rx = rx;
  em.pattern = pattern;
  em.pattern_len = len;
  em.loop_parent = -1;
  em.cache_ok = !parse.seen_backref && !parse.seen_recurse && !parse.seen_eval && !parse.seen_verb &&
                !parse.seen_cond;
  em.pattern_utf8 = utf8;
  // END is the first node and the continuation of the whole pattern; everything else is built
  // backwards from it.
  I32 end = add_node(em, END, 0, -1);
  I32 start = emit(em, parse.root, end);
  prog->start_pc = start;
  prog->group_open_pc[0] = start;

  if (parse.seen_lookbehind || parse.seen_verb) rx->extflags |= RXf_NO_INPLACE_SUBST;
  if (parse.seen_eval) rx->extflags |= RXf_EVAL_SEEN;
  if (parse.seen_verb) rx->intflags |= PREGf_VERBARG_SEEN;
  if (parse.seen_cutgroup) rx->intflags |= PREGf_CUTGROUP_SEEN;
  if (parse.seen_recurse) rx->intflags |= PREGf_RECURSE_SEEN;
  if (options && options->re_eval) rx->intflags |= PREGf_USE_RE_EVAL;
  study(rx, &parse);

  // Shapes split and friends recognise.
  const Ast* root = parse.root;
  // Shapes split recognises: an empty pattern; a lone ^; a class+ whose bitmap is exactly space, 9
  // to 13, 0x85 and 0xA0; and, for split, a single unfolded space.
  if (root->kind == A_EMPTY) rx->extflags |= RXf_NULL;
  if (root->kind == A_ASSERT && (root->node_type == MBOL || (root->node_type == SBOL && root->flags == 0)))
    rx->extflags |= RXf_START_ONLY;
  if (root->kind == A_REPEAT && root->a == 1 && root->b == kUnbounded && root->kids[0]->kind == A_CLASS) {
    const RegClass* cls = root->kids[0]->cls;
    bool is_space = !cls->invert;
    for (UV c = 0; c < 256 && is_space; c++) {
      bool in = cls->bitmap[c >> 3] & (1u << (c & 7));
      bool sp = c == ' ' || (c >= 9 && c <= 13) || c == 0x85 || c == 0xA0;
      if (in != sp) is_space = false;
    }
    if (is_space) rx->extflags |= RXf_WHITE;
  }
  if ((flags & RXf_SPLIT) && root->kind == A_CHAR && root->cp == ' ' && !(root->flags & NODE_FOLD))
    rx->extflags |= RXf_SKIPWHITE | RXf_WHITE;
  // Reset again so nothing of the parse outlives the compile, then the record is cleared because
  // the regexp now belongs to the caller.
  Zest_reg_arena_reset();
  g_under_construction = nullptr;
  return rx;
}

// Returns at once on null. Otherwise frees every class, string, trie and name the program owns,
// then the arrays, the group names, the must strings, the offsets, the text and the kept subject
// copy.
void Zest_regfree_internal(regexp* rx) {
  if (!rx) return;
  RegexProgram* prog = rx->program;
  if (prog) {
    for (I32 i = 0; i < prog->class_count; i++) free_class(&prog->classes[i]);
    for (I32 i = 0; i < prog->string_count; i++) {
      Zest_safesysfree(prog->strings[i].chars);
      Zest_safesysfree(prog->strings[i].bytes);
      Zest_safesysfree(prog->strings[i].utf8);
    }
    for (I32 i = 0; i < prog->trie_count; i++) {
      RegTrie& t = prog->tries[i];
      Zest_safesysfree(t.next);
      Zest_safesysfree(t.accept_first);
      Zest_safesysfree(t.accept_next);
      Zest_safesysfree(t.word_length);
      Zest_safesysfree(t.branch_pc);
    }
    for (I32 i = 0; i < prog->name_count; i++) Zest_safesysfree(prog->names[i]);
    Zest_safesysfree(prog->names);
    Zest_safesysfree(prog->nodes);
    Zest_safesysfree(prog->classes);
    Zest_safesysfree(prog->strings);
    Zest_safesysfree(prog->tries);
    Zest_safesysfree(prog->loop_cacheable);
    Zest_safesysfree(prog->loop_parent);
    Zest_safesysfree(prog->group_open_pc);
    Zest_safesysfree(prog);
  }
  for (I32 i = 0; i < rx->group_name_count; i++) {
    Zest_safesysfree(rx->group_names[i].name);
    Zest_safesysfree(rx->group_names[i].groups);
  }
  Zest_safesysfree(rx->group_names);
  Zest_safesysfree(rx->anchored.bytes);
  Zest_safesysfree(rx->floating.bytes);
  Zest_safesysfree(rx->offs);
  Zest_safesysfree(rx->stringified);
  Zest_safesysfree(rx->subject_copy);
  Zest_safesysfree(rx);
}

// A linear search comparing both length and bytes; null when no name matches.
const RegexGroupName* Zest_reg_group_name(const regexp* rx, const char* name, STRLEN length) {
  for (I32 i = 0; i < rx->group_name_count; i++)
    if (rx->group_names[i].name_length == length && memcmp(rx->group_names[i].name, name, length) == 0)
      return &rx->group_names[i];
  return nullptr;
}

// Every pattern reports the package "Regexp"; the argument is not used.
const char* Zest_reg_qr_package(const regexp*) { return "Regexp"; }

namespace {

// Simple case folding. A fold that lands below 128 is dropped, and the code point is returned
// unchanged.
UV fold_above_ascii(UV cp) {
  UV f = Zest_unicode_simple_case(cp, CaseMap::fold);
  // Folds that cross into ASCII (the Kelvin sign, the long s) are left out.
  return f < 128 ? cp : f;
}

// Folds of Latin-1, looked up on every character of a folding match.
struct Latin1Folds {
  // The table is built on the first call to Zest_reg_fold and then reused.
  UV fold[256];
  Latin1Folds() {
    for (UV c = 0; c < 256; c++) fold[c] = c < 128 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : fold_above_ascii(c);
  }
};

}  // namespace

// ASCII A to Z map to a to z, so 'Q' gives 'q'. With ascii_only, code points of 128 and above come
// back unchanged. Latin-1 comes from the table, and anything above 255 from simple case folding.
UV Zest_reg_fold(UV cp, bool ascii_only) {
  if (cp < 128) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  if (ascii_only) return cp;
  static const Latin1Folds latin1;
  return cp < 256 ? latin1.fold[cp] : fold_above_ascii(cp);
}
