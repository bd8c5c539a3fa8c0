// The pattern matcher: choosing start positions (with the must-appear
// strings and the start class), and the backtracking engine, whose
// states live in slabs rather than on the native stack.
#include <cstring>

#include "driver/util.h"
#include "regex/regprog.h"
#include "runtime/errors.h"
#include "unicode/utf8.h"
#include "values/swash.h"

// Read by cache_usable at each WHILEM decision, so changing it between matches takes effect on the
// next call.
bool ZS_regex_cache_disabled = false;

namespace {

// The order matters: cut_to and the failure loop treat every kind up to S_RESTORE_KEEP as an undo
// entry by comparing against S_RESTORE_KEEP, so a new undo kind must go before S_CHOICE.
enum StateKind : U8 {
  // Entries that undo a change; they survive a cut.
  S_RESTORE_OPEN, S_RESTORE_CLOSE, S_RESTORE_LOOP, S_RESTORE_FRAME, S_RESTORE_KEEP,
  // Choice points and markers.
  S_CHOICE, S_CURLY, S_CURLY_LAZY, S_TRIE, S_CACHE, S_BARRIER, S_PRUNE, S_SKIP, S_COMMIT, S_THEN, S_MARK,
};

// One backtracking entry whose fields mean different things per kind. For S_RESTORE_CLOSE, `pc`
// packs lastparen in its high 16 bits and lastcloseparen in the low 16, `aux` is the group, and
// `a`/`b` are the old offsets. For S_CHOICE and S_TRIE, `aux` tags the alternation that (*THEN)
// searches for, with 0xFFFE and 0xFFFF used by lazy and greedy WHILEM choices.
struct State {
  U8 kind;
  U16 aux;
  I32 pc;
  ptrdiff_t pos;
  ptrdiff_t a;
  ptrdiff_t b;
};

// Three pointers' worth is taken from 4096 bytes before dividing. With 8-byte pointers, State is
// 32 bytes (8 for kind, aux and pc, 24 for the three offsets), so (4096 - 24) / 32 gives 127
// states per slab.
constexpr size_t kSlabStates = (4096 - 3 * sizeof(void*)) / sizeof(State);
struct Slab {
  State states[kSlabStates];
};

// The state stack, kept between matches: an index over a list of slabs.
struct StateStack {
  // Slabs are separate allocations and only the pointer array is reallocated, so a State& taken
  // earlier stays valid across later pushes.
  Slab** slabs;
  size_t slab_count;
  // One past the topmost state, counting the states of any outer match still running.
  size_t top;
};
StateStack g_stack;

// With 127 states per slab, index 300 is in slab 2 at entry 46.
State& state_at(size_t i) { return g_stack.slabs[i / kSlabStates]->states[i % kSlabStates]; }

State& push_state(U8 kind, I32 pc, ptrdiff_t pos, ptrdiff_t a = 0, ptrdiff_t b = 0, U16 aux = 0) {
  size_t i = g_stack.top++;
  // `top` rises by one per push, so at most one new slab is added here.
  while (i / kSlabStates >= g_stack.slab_count) {
    g_stack.slabs = Zest_renew_array(g_stack.slabs, g_stack.slab_count + 1);
    g_stack.slabs[g_stack.slab_count++] = Zest_new_array<Slab>(1);
  }
  State& s = state_at(i);
  s = {kind, aux, pc, pos, a, b};
  return s;
}

// Slabs beyond the first (and beyond those an outer match still uses) are
// given back at the end of each match.
void trim_stack() {
  // Keeps every slab up to the one holding index `top`: with 127 per slab and top 130, keep is 2,
  // so slabs 0 and 1 stay.
  size_t keep = g_stack.top / kSlabStates + 1;
  while (g_stack.slab_count > keep) Zest_safesysfree(g_stack.slabs[--g_stack.slab_count]);
}

// Code blocks being run; a match started outside them begins with an
// empty stack, which also drops what a croaking match left behind.
int g_code_block_depth;

// The depth is raised around the hook, so a match the block starts does not reset g_stack.top and
// wipe this match's states.
bool run_code_block(regexp* rx, I32 index, ptrdiff_t pos) {
  if (!ZS_regex_code_hook) Zest_croak("Code blocks in patterns need the runtime");
  regexp* sub = nullptr;
  g_code_block_depth++;
  bool truth = ZS_regex_code_hook->run(rx, index, pos, &sub);
  g_code_block_depth--;
  return truth;
}

// One active recursion: the pc to resume at when the called group ends, the calling frame (-1 at
// top level), the group called (0 for the whole pattern), and the position it was entered at,
// which GOSUB uses to detect re-entry at the same place.
struct Frame {
  I32 return_pc;
  I32 prev;
  I32 group;
  ptrdiff_t entry_pos;
  size_t regs;  // index of the saved loop registers in g_frame_regs
};

// Scratch of the running match, reused across matches.
struct Scratch {
  // Per group, where its OPEN last ran without a matching CLOSE yet; -1 when it is not open.
  ptrdiff_t* open_at;
  size_t open_cap;
  // Per loop number (a CURLYX's n.a): the iterations done, and the position the last one began at
  // (-1 before the first).
  I32* loop_count;
  ptrdiff_t* loop_last;
  size_t loop_cap;
  // Grows with each GOSUB and is emptied by try_at at every start position.
  Frame* frames;
  size_t frame_count, frame_cap;
  ptrdiff_t* frame_regs;
  size_t frame_reg_count, frame_reg_cap;
  // One bit per (position, loop) pair, laid out by cache_bit.
  U8* cache;
  size_t cache_bytes;
  RegexGroupOffsets* offs;  // offsets of the attempt; the pattern keeps the last match's
  size_t offs_cap;
};
Scratch g_scratch;

// Doubles from the current capacity, or from 16 when empty: a need of 40 from 0 goes 16, 32, 64.
// Capacities only grow; callers initialise the entries they use.
template <typename T>
void ensure(T*& buf, size_t& cap, size_t need) {
  if (need <= cap) return;
  size_t n = cap ? cap : 16;
  while (n < need) n *= 2;
  buf = Zest_renew_array(buf, n);
  cap = n;
}

// FAILED ends one start position normally. The ABORT outcomes come from (*PRUNE), (*SKIP) and
// (*COMMIT) markers popped by failure, and tell Zest_regexec_flags how to go on.
enum Outcome { FAILED, MATCHED, ABORT_PRUNE, ABORT_SKIP, ABORT_COMMIT };

// The state of one Zest_regexec_flags call, shared by run, try_at and the helpers. All positions
// are byte offsets from `s`.
struct Matcher {
  regexp* rx;
  RegexProgram* prog;
  const U8* s;  // string start
  ptrdiff_t len;
  bool utf8;
  // The byte offset that \G compares against.
  ptrdiff_t gpos;
  // Points at g_scratch.offs, the working copy; it is copied to rx->offs only on success.
  RegexGroupOffsets* offs;
  // The index in g_scratch.frames of the current recursion, or -1 outside one.
  I32 frame;
  // Where $& starts: the attempt's start unless \K moved it.
  ptrdiff_t keep_start;
  ptrdiff_t end_pos;
  ptrdiff_t till;  // a match must end at or after this
  // Where the start-position loop resumes after (*SKIP).
  ptrdiff_t skip_to;
  // The cache bitmap is cleared lazily, the first time a WHILEM in this call can use it.
  bool cache_ready;
  I32 lastparen, lastcloseparen;
  const char* failed_verb;
};

// The caller ensures pos < len. A zero decoded length still advances one byte, so scanning loops
// never stall.
inline UV char_at(const Matcher& m, ptrdiff_t pos, ptrdiff_t* next) {
  U8 b = m.s[pos];
  if (!m.utf8 || b < 0x80) {
    *next = pos + 1;
    return b;
  }
  size_t l = 0;
  UV cp = Zest_utf8_to_uvchr_buf(m.s + pos, m.s + m.len, &l);
  *next = pos + (ptrdiff_t)(l ? l : 1);
  return cp;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. On "aé" (61 C3 A9),
// stepping back from 3 gives 1; from 0 it gives -1.
inline ptrdiff_t back_one(const Matcher& m, ptrdiff_t pos) {
  if (pos <= 0) return -1;
  pos--;
  if (m.utf8)
    while (pos > 0 && (m.s[pos] & 0xC0) == 0x80) pos--;
  return pos;
}

// A 256-bit table indexed by byte c/8 and bit c%8: 'A' (65) is byte 8, bit 1.
inline bool in_bitmap(const U8* bitmap, UV c) { return bitmap[c >> 3] & (1u << (c & 7)); }

// Matches one simple node at `pos`; the new position, or -1.
ptrdiff_t match_simple(const Matcher& m, const RegNode& n, ptrdiff_t pos) {
  // Each simple node takes exactly one character, so the end of the string fails every type.
  if (pos >= m.len) return -1;
  ptrdiff_t next;
  UV c = char_at(m, pos, &next);
  switch (n.type) {
    case REG_ANY: return c == '\n' ? -1 : next;
    case SANY: return next;
    case ANYOF: return Zest_reg_class_matches(&m.prog->classes[n.a], c, n.flags & NODE_ASCII) ? next : -1;
    // As a CURLY body, only the first character of the literal is compared.
    case EXACT: return m.prog->strings[n.a].chars[0] == c ? next : -1;
    // The literal holds folded characters, so the subject character is folded before the compare.
    case EXACTF: return m.prog->strings[n.a].chars[0] == Zest_reg_fold(c, n.flags & NODE_ASCII) ? next : -1;
    default: return -1;
  }
}

// EXACT compares raw bytes, using the literal's UTF-8 encoding when the subject is UTF-8; a null
// encoding fails the node. EXACTF decodes and folds one subject character per literal character,
// so the byte lengths may differ.
ptrdiff_t match_string(const Matcher& m, const RegNode& n, ptrdiff_t pos) {
  const RegString& str = m.prog->strings[n.a];
  if (n.type == EXACT) {
    const char* bytes = m.utf8 ? str.utf8 : str.bytes;
    STRLEN blen = m.utf8 ? str.utf8_length : (STRLEN)str.length;
    if (!bytes || (ptrdiff_t)blen > m.len - pos || memcmp(m.s + pos, bytes, blen) != 0) return -1;
    return pos + (ptrdiff_t)blen;
  }
  bool ascii = n.flags & NODE_ASCII;
  for (I32 i = 0; i < str.length; i++) {
    if (pos >= m.len) return -1;
    ptrdiff_t next;
    UV c = char_at(m, pos, &next);
    if (Zest_reg_fold(c, ascii) != str.chars[i]) return -1;
    pos = next;
  }
  return pos;
}

bool word_before(const Matcher& m, ptrdiff_t pos, bool ascii) {
  ptrdiff_t p = back_one(m, pos);
  // At the string start there is no previous character, so it counts as a non-word character for
  // \b.
  if (p < 0) return false;
  ptrdiff_t next;
  return Zest_reg_is_word(char_at(m, p, &next), ascii);
}

bool word_at(const Matcher& m, ptrdiff_t pos, bool ascii) {
  if (pos >= m.len) return false;
  ptrdiff_t next;
  return Zest_reg_is_word(char_at(m, pos, &next), ascii);
}

// A group outside the pattern, or one not yet set, fails the backreference. Without folding it is
// a byte compare of the captured text. With folding, both sides are decoded and folded character
// by character.
ptrdiff_t match_ref(const Matcher& m, const RegNode& n, I32 group, ptrdiff_t pos) {
  if (group > m.rx->group_count) return -1;
  const RegexGroupOffsets& g = m.offs[group];
  if (g.start < 0 || g.end < 0) return -1;
  ptrdiff_t glen = g.end - g.start;
  if (!(n.flags & NODE_FOLD)) {
    if (glen > m.len - pos || memcmp(m.s + pos, m.s + g.start, (size_t)glen) != 0) return -1;
    return pos + glen;
  }
  bool ascii = n.flags & NODE_ASCII;
  ptrdiff_t q = g.start;
  while (q < g.end) {
    if (pos >= m.len) return -1;
    ptrdiff_t qn, pn;
    UV a = char_at(m, q, &qn), b = char_at(m, pos, &pn);
    if (Zest_reg_fold(a, ascii) != Zest_reg_fold(b, ascii)) return -1;
    q = qn;
    pos = pn;
  }
  return pos;
}

// Drops the choice points above `barrier` (and the barrier), keeping the
// entries that undo changes.
void cut_to(size_t barrier) {
  size_t out = barrier;
  for (size_t i = barrier + 1; i < g_stack.top; i++) {
    State& st = state_at(i);
    if (st.kind <= S_RESTORE_KEEP) state_at(out++) = st;
  }
  g_stack.top = out;
}

// Searches only down to `base`, this run's starting height, so a run never takes its caller's
// barrier. Finding none croaks.
size_t top_barrier(size_t base) {
  for (size_t i = g_stack.top; i > base; i--)
    if (state_at(i - 1).kind == S_BARRIER) return i - 1;
  Zest_croak("corrupted regexp pointers");
}

// Reverses one restore entry. Choice and marker kinds are ignored, so (*THEN), negative assertions
// and the failure loop can pass any entry.
void undo(Matcher& m, const State& st) {
  switch (st.kind) {
    case S_RESTORE_OPEN: g_scratch.open_at[st.aux] = st.a; break;
    case S_RESTORE_CLOSE:
      m.offs[st.aux] = {st.a, st.b};
      m.lastparen = (I32)(st.pc >> 16);
      m.lastcloseparen = st.pc & 0xFFFF;
      break;
    case S_RESTORE_LOOP:
      g_scratch.loop_count[st.pc] = (I32)st.a;
      g_scratch.loop_last[st.pc] = st.b;
      break;
    case S_RESTORE_FRAME: m.frame = (I32)st.a; break;
    case S_RESTORE_KEEP: m.keep_start = st.a; break;
    default: break;
  }
}

// Every change to a loop register goes through here, pushing the old pair first so that failure
// restores it.
void set_loop(I32 loop, I32 count, ptrdiff_t last) {
  push_state(S_RESTORE_LOOP, loop, 0, g_scratch.loop_count[loop], g_scratch.loop_last[loop]);
  g_scratch.loop_count[loop] = count;
  g_scratch.loop_last[loop] = last;
}

// Leaves a recursion: the caller's loop registers come back.
I32 return_from_frame(Matcher& m) {
  const Frame& f = g_scratch.frames[m.frame];
  const ptrdiff_t* saved = g_scratch.frame_regs + f.regs;
  I32 loops = m.prog->loop_count;
  // Restoring through set_loop pushes the callee's values, so backtracking back into the recursion
  // brings them back.
  for (I32 i = 0; i < loops; i++) set_loop(i, (I32)saved[2 * i], saved[2 * i + 1]);
  // Groups set inside the recursion go back to the caller's values.
  saved += 2 * loops;
  // Three saved slots per group (start, end, open position), in the layout GOSUB wrote after the 2
  // * loops loop slots.
  for (I32 g = 1; g <= m.rx->group_count; g++, saved += 3) {
    push_state(S_RESTORE_CLOSE, m.lastparen << 16 | m.lastcloseparen, 0, m.offs[g].start, m.offs[g].end, (U16)g);
    push_state(S_RESTORE_OPEN, 0, 0, g_scratch.open_at[g], 0, (U16)g);
    m.offs[g] = {saved[0], saved[1]};
    g_scratch.open_at[g] = saved[2];
  }
  // Popping the frame is recorded, so failure back into the recursion makes it current again.
  push_state(S_RESTORE_FRAME, 0, 0, m.frame);
  m.frame = f.prev;
  return f.return_pc;
}

// A cache bit records that a loop decision failed at a position. It is used only for loops compile
// marked in loop_cacheable.
bool cache_usable(const Matcher& m, I32 loop, ptrdiff_t pos) {
  if (ZS_regex_cache_disabled || !m.prog->loop_cacheable[loop]) return false;
  // An enclosing loop whose iteration began here could still choose
  // differently at its end; only then does more than the position count.
  for (I32 p = m.prog->loop_parent[loop]; p >= 0; p = m.prog->loop_parent[p])
    if (g_scratch.loop_last[p] == pos) return false;
  return true;
}

// Row per position, column per loop: with 3 loops, loop 1 at position 4 is bit 13.
size_t cache_bit(const Matcher& m, I32 loop, ptrdiff_t pos) { return (size_t)pos * (size_t)m.prog->loop_count + (size_t)loop; }

void prepare_cache(Matcher& m) {
  // Positions run 0..len inclusive: a 10-byte subject with 3 loops needs (11 * 3 + 7) / 8 = 5
  // bytes. The buffer is reallocated only when too small, but it is cleared for every call, since
  // its bits refer to this subject.
  size_t bytes = ((size_t)(m.len + 1) * (size_t)m.prog->loop_count + 7) / 8;
  if (bytes > g_scratch.cache_bytes) {
    Zest_safesysfree(g_scratch.cache);
    g_scratch.cache = Zest_new_array<U8>(bytes);
    g_scratch.cache_bytes = bytes;
  }
  memset(g_scratch.cache, 0, bytes);
  m.cache_ready = true;
}

bool eval_condition(Matcher& m, const RegNode& n, ptrdiff_t pos) {
  switch (n.flags) {
    // A group counts as set once its end is set.
    case COND_GROUP: return n.a <= m.rx->group_count && m.offs[n.a].end >= 0;
    case COND_NAMED: {
      const RegexGroupName& gn = m.rx->group_names[n.a];
      // A named condition holds if any group with that name is set.
      for (I32 i = 0; i < gn.group_count; i++)
        if (m.offs[gn.groups[i]].end >= 0) return true;
      return false;
    }
    // True anywhere inside a recursion.
    case COND_RECURSION: return m.frame >= 0;
    case COND_RECURSION_GROUP: return m.frame >= 0 && g_scratch.frames[m.frame].group == n.a;
    case COND_EVAL: return run_code_block(m.rx, n.a, pos);
    default: return false;
  }
}

// The next branch of a trie accepted at `pos` after branch `after`
// (-1: the first); -1 when none is left.  Branches go in written order.
I32 next_trie_branch(const Matcher& m, const RegTrie& t, ptrdiff_t pos, I32 after) {
  I32 best = -1;
  // State 1 is the root; a transition to 0 means no branch continues.
  I32 state = 1;
  ptrdiff_t p = pos;
  for (;;) {
    // Takes the smallest accepted branch above `after` over every prefix read from `pos`, so order
    // follows the pattern, not the length. For branches "ab" (0) and "a" (1) on "ab", depth 1
    // accepts 1 and depth 2 accepts 0, so 0 comes first.
    for (I32 b = t.accept_first[state]; b >= 0; b = t.accept_next[b])
      if (b > after && (best < 0 || b < best)) best = b;
    if (p >= m.len) break;
    // Transitions are per byte, 256 per state.
    state = t.next[state * 256 + m.s[p]];
    if (!state) break;
    p++;
  }
  return best;
}

// Executes nodes from `pc` and backtracks only through entries above `base`. It returns FAILED
// once those are exhausted. Lookarounds and atomic groups are bracketed by S_BARRIER entries on
// the same stack.
Outcome run(Matcher& m, I32 pc, ptrdiff_t pos) {
  const RegNode* nodes = m.prog->nodes;
  const size_t base = g_stack.top;
  for (;;) {
    // A negative pc, such as a missing alternative, fails like a node that did not match.
    if (pc < 0) goto fail;
    {
      const RegNode& n = nodes[pc];
      switch (n.type) {
        case END:
          // END inside a recursion into the whole pattern (group 0) returns to the caller instead
          // of ending the match.
          if (m.frame >= 0 && g_scratch.frames[m.frame].group == 0) {
            pc = return_from_frame(m);
            continue;
          }
          // A match ending before `till` fails and backtracks in search of a longer one.
          if (pos < m.till) goto fail;
          m.end_pos = pos;
          return MATCHED;
        case SUCCEED: case NOTHING: pc = n.next; continue;
        case SBOL: if (pos != 0) goto fail; pc = n.next; continue;
        case MBOL: if (pos != 0 && m.s[pos - 1] != '\n') goto fail; pc = n.next; continue;
        case SEOL:
          // $ also matches before a final newline: on "ab\n" (len 3), positions 2 and 3 pass.
          if (pos != m.len && !(pos == m.len - 1 && m.s[pos] == '\n')) goto fail;
          pc = n.next;
          continue;
        case MEOL: if (pos != m.len && m.s[pos] != '\n') goto fail; pc = n.next; continue;
        case EOS: if (pos != m.len) goto fail; pc = n.next; continue;
        case GPOS: if (pos != m.gpos) goto fail; pc = n.next; continue;
        case BOUND: case NBOUND: {
          bool ascii = n.flags & NODE_ASCII;
          // A boundary is where the word status of the characters before and after differs.
          bool at = word_before(m, pos, ascii) != word_at(m, pos, ascii);
          if (at != (n.type == BOUND)) goto fail;
          pc = n.next;
          continue;
        }
        case REG_ANY: case SANY: case ANYOF:
          pos = match_simple(m, n, pos);
          if (pos < 0) goto fail;
          pc = n.next;
          continue;
        case EXACT: case EXACTF:
          pos = match_string(m, n, pos);
          if (pos < 0) goto fail;
          pc = n.next;
          continue;
        case LNBREAK:
          if (pos >= m.len) goto fail;
          // CR LF is taken as one break first; otherwise one of LF, VT, FF, CR, NEL, LS or PS.
          if (m.s[pos] == '\r' && pos + 1 < m.len && m.s[pos + 1] == '\n') {
            pos += 2;
          } else {
            ptrdiff_t next;
            UV c = char_at(m, pos, &next);
            if (!((c >= 10 && c <= 13) || c == 0x85 || c == 0x2028 || c == 0x2029)) goto fail;
            pos = next;
          }
          pc = n.next;
          continue;
        case BRANCH:
          // n.a is the next alternative's pc; the last alternative pushes nothing. aux tags the
          // alternation for (*THEN).
          if (n.a >= 0) push_state(S_CHOICE, n.a, pos, 0, 0, n.aux);
          pc = n.next;
          continue;
        case TRIE: {
          const RegTrie& t = m.prog->tries[n.a];
          I32 b = next_trie_branch(m, t, pos, -1);
          if (b < 0) goto fail;
          // The S_TRIE entry keeps the branch tried in `a`, so failure resumes with the next
          // branch from the same pos. word_length is in bytes.
          push_state(S_TRIE, pc, pos, b, 0, n.aux);
          pos += t.word_length[b];
          pc = t.branch_pc[b];
          continue;
        }
        // A quantifier with a one-character body, done without a state per iteration. n.a is the
        // minimum, n.b the maximum (-1 unbounded), and n.c the body. Greedy eats up to the maximum
        // and gives back through S_CURLY; lazy eats the minimum and grows through S_CURLY_LAZY;
        // possessive pushes nothing.
        case CURLY: {
          const RegNode& body = nodes[n.c];
          I32 max = n.b < 0 ? 0x7FFFFFFF : n.b;
          I32 count = 0;
          ptrdiff_t p = pos;
          I32 want = (n.flags & REP_LAZY) ? n.a : max;
          while (count < want) {
            ptrdiff_t q = match_simple(m, body, p);
            if (q < 0) break;
            p = q;
            count++;
          }
          if (count < n.a) goto fail;
          if (n.flags & REP_LAZY) {
            if (count < max) push_state(S_CURLY_LAZY, pc, p, count);
          } else if (!(n.flags & REP_POSSESSIVE) && count > n.a) {
            push_state(S_CURLY, pc, p, count);
          }
          pos = p;
          pc = n.next;
          continue;
        }
        case CURLYX:
          // Resets the loop through set_loop, so an enclosing iteration's registers return on
          // failure.
          set_loop(n.a, 0, -1);
          pc = n.b;
          continue;
        // Decides at each iteration end and at loop entry. n.a is the loop; n.c holds the minimum
        // in its low 16 bits and the maximum in its high 16 (0xFFFF unbounded), so {2,5} is
        // 0x50002. n.b is the node whose .c is the body and whose .next follows the loop.
        case WHILEM: {
          I32 loop = n.a;
          I32 count = g_scratch.loop_count[loop];
          I32 min = (I32)((U32)n.c & 0xFFFF);
          I32 max = (I32)((U32)n.c >> 16);
          I32 after = nodes[n.b].next;
          if (count > 0 && pos == g_scratch.loop_last[loop]) {
            pc = after;  // an empty iteration: no point in another
            continue;
          }
          if (count < min) {
            set_loop(loop, count + 1, pos);
            pc = nodes[n.b].c;
            continue;
          }
          if (max != 0xFFFF && count >= max) {
            pc = after;
            continue;
          }
          // Below both choices (greedy or lazy): popped by failure only
          // once every way on from this decision has failed.
          if (cache_usable(m, loop, pos)) {
            if (!m.cache_ready) prepare_cache(m);
            size_t bit = cache_bit(m, loop, pos);
            if (g_scratch.cache[bit >> 3] & (1u << (bit & 7))) goto fail;
            push_state(S_CACHE, 0, pos, (ptrdiff_t)bit);
          }
          if (n.flags & REP_LAZY) {
            push_state(S_CHOICE, pc, pos, 1, 0, 0xFFFE);  // a = 1: iterate when resumed
            pc = after;
            continue;
          }
          // Greedy: remember "leave the loop here", then run the body again first.
          push_state(S_CHOICE, after, pos, 0, 0, 0xFFFF);
          set_loop(loop, count + 1, pos);
          pc = nodes[n.b].c;
          continue;
        }
        case OPEN:
          // The old open position is saved so failure reopens the group where it was.
          push_state(S_RESTORE_OPEN, 0, 0, g_scratch.open_at[n.a], 0, (U16)n.a);
          g_scratch.open_at[n.a] = pos;
          pc = n.next;
          continue;
        case CLOSE: {
          I32 g = n.a;
          // Saves the old offsets, lastparen, lastcloseparen and open position, so failure
          // restores all of them.
          push_state(S_RESTORE_CLOSE, m.lastparen << 16 | m.lastcloseparen, 0, m.offs[g].start, m.offs[g].end, (U16)g);
          push_state(S_RESTORE_OPEN, 0, 0, g_scratch.open_at[g], 0, (U16)g);
          m.offs[g] = {g_scratch.open_at[g], pos};
          g_scratch.open_at[g] = -1;
          if (g > m.lastparen) m.lastparen = g;
          m.lastcloseparen = g;
          // Closing the group a GOSUB called ends that recursion.
          if (m.frame >= 0 && g_scratch.frames[m.frame].group == g) {
            pc = return_from_frame(m);
            continue;
          }
          pc = n.next;
          continue;
        }
        case REF: case NREF: {
          I32 group = n.a;
          // A named backreference uses the first group with that name, in pattern order, that is
          // set; if none is set, it fails.
          if (n.type == NREF) {
            const RegexGroupName& gn = m.rx->group_names[n.a];
            group = -1;
            for (I32 i = 0; i < gn.group_count && group < 0; i++)
              if (m.offs[gn.groups[i]].end >= 0) group = gn.groups[i];
            if (group < 0) goto fail;
          }
          pos = match_ref(m, n, group, pos);
          if (pos < 0) goto fail;
          pc = n.next;
          continue;
        }
        // Starts a lookaround. n.a is the number of characters to step back (0 for lookahead), n.c
        // is the body, and n.b is where to go when the body fails (negative: fail). The barrier
        // saves this node and pos.
        case IFMATCH: {
          ptrdiff_t p = pos;
          for (I32 i = 0; i < n.a && p >= 0; i++) p = back_one(m, p);
          if (p < 0) {
            pc = n.b;  // the body cannot fit behind: it did not match
            continue;
          }
          push_state(S_BARRIER, pc, pos);
          pos = p;
          pc = n.c;
          continue;
        }
        case LOOKEND: {
          size_t bi = top_barrier(base);
          const State barrier = state_at(bi);
          // Flag 2 requires the body to end exactly where the assertion was reached, as a
          // lookbehind needs. For (?<=ab) at 3 on "xab", n.a = 2 steps back to 1, and "ab" ends at
          // 3.
          if ((n.flags & 2) && pos != barrier.pos) goto fail;
          const RegNode& look = nodes[barrier.pc];
          // Flag 1 on the opening node rolls back everything the body did, barrier included.
          // Otherwise only the choice points are cut, and captures made in the body stay. Either
          // way, pos returns to where the assertion began.
          if (look.flags & 1) {
            // A negative assertion's body matched: undo what it did.
            while (g_stack.top > bi) undo(m, state_at(--g_stack.top));
          } else {
            cut_to(bi);
          }
          pos = barrier.pos;
          pc = look.next;
          continue;
        }
        case SUSPEND:
          // Atomic group: SUSPEND_END cuts the body's choice points, so nothing backtracks into
          // it, while pos stays after the body.
          push_state(S_BARRIER, pc, pos);
          pc = n.c;
          continue;
        case SUSPEND_END: {
          size_t bi = top_barrier(base);
          I32 owner = state_at(bi).pc;
          cut_to(bi);
          pc = nodes[owner].next;
          continue;
        }
        case IFTHEN:
          // A DEFINE block is never run; matching continues at n.b.
          if (n.flags == COND_DEFINE) {
            pc = n.b;
            continue;
          }
          // n.next is the yes branch and n.b the no branch.
          pc = eval_condition(m, n, pos) ? n.next : n.b;
          continue;
        case GOSUB: {
          // Re-entering a group that an active frame entered at the same position would recurse
          // without consuming input, so it croaks.
          for (I32 f = m.frame; f >= 0; f = g_scratch.frames[f].prev)
            if (g_scratch.frames[f].group == n.a && g_scratch.frames[f].entry_pos == pos)
              Zest_croak("Infinite recursion in regex");
          // The caller's registers are saved in 2 * loops + 3 * groups slots: 2 loops and 3 groups
          // need 13.
          ensure(g_scratch.frames, g_scratch.frame_cap, g_scratch.frame_count + 1);
          size_t regs = g_scratch.frame_reg_count;
          size_t need = 2 * (size_t)m.prog->loop_count + 3 * (size_t)m.rx->group_count;
          ensure(g_scratch.frame_regs, g_scratch.frame_reg_cap, regs + need);
          ptrdiff_t* save = g_scratch.frame_regs + regs;
          for (I32 i = 0; i < m.prog->loop_count; i++) {
            *save++ = g_scratch.loop_count[i];
            *save++ = g_scratch.loop_last[i];
          }
          for (I32 g = 1; g <= m.rx->group_count; g++) {
            *save++ = m.offs[g].start;
            *save++ = m.offs[g].end;
            *save++ = g_scratch.open_at[g];
          }
          g_scratch.frame_reg_count += need;
          g_scratch.frames[g_scratch.frame_count] = {n.next, m.frame, n.a, pos, regs};
          // The caller's frame index is pushed first, so failure out of the call restores it.
          push_state(S_RESTORE_FRAME, 0, 0, m.frame);
          m.frame = (I32)g_scratch.frame_count++;
          pc = m.prog->group_open_pc[n.a];
          if (n.a > 0) pc = nodes[pc].next;  // past the OPEN: the group is set at its CLOSE
          if (n.a > 0) {
            // The open position is recorded as if the skipped OPEN had run.
            push_state(S_RESTORE_OPEN, 0, 0, g_scratch.open_at[n.a], 0, (U16)n.a);
            g_scratch.open_at[n.a] = pos;
          }
          continue;
        }
        case EVAL:
          // With flag 1, a false result from the block fails at this point; otherwise its result
          // is ignored.
          if (!run_code_block(m.rx, n.a, pos) && (n.flags & 1)) goto fail;
          pc = n.next;
          continue;
        case OPFAIL: goto fail;
        // In a recursion, (*ACCEPT) returns from it. At top level, the groups still open are
        // closed at pos, and the match ends without reaching END.
        case ACCEPT:
          if (m.frame >= 0) {
            pc = return_from_frame(m);
            continue;
          }
          for (I32 g = 1; g <= m.rx->group_count; g++) {
            if (g_scratch.open_at[g] >= 0) {
              m.offs[g] = {g_scratch.open_at[g], pos};
              if (g > m.lastparen) m.lastparen = g;
              m.lastcloseparen = g;
            }
          }
          m.end_pos = pos;
          return MATCHED;
        // Verbs do nothing going forward; they act only when failure pops them. n.a indexes the
        // verb's name in prog->names, or is -1 for none.
        case PRUNE: push_state(S_PRUNE, 0, pos, n.a); pc = n.next; continue;
        case SKIP: push_state(S_SKIP, 0, pos, n.a); pc = n.next; continue;
        case COMMIT: push_state(S_COMMIT, 0, pos, n.a); pc = n.next; continue;
        case MARKPOINT: push_state(S_MARK, 0, pos, n.a); pc = n.next; continue;
        // aux carries n.b, the tag of the alternation (*THEN) cuts back to.
        case CUTGROUP: push_state(S_THEN, 0, pos, n.a, 0, (U16)n.b); pc = n.next; continue;
        case KEEPS:
          // The old \K start is saved so failure restores it.
          push_state(S_RESTORE_KEEP, 0, 0, m.keep_start);
          m.keep_start = pos;
          pc = n.next;
          continue;
        default: Zest_croak("corrupted regexp program");
      }
    }
  // Pops entries until one yields a new pc and pos, undoing restore entries on the way.
  fail:
    for (;;) {
      if (g_stack.top <= base) return FAILED;
      State st = state_at(--g_stack.top);
      switch (st.kind) {
        case S_CHOICE:
          pos = st.pos;
          // A lazy loop that stopped iterating now runs one more iteration from the saved
          // position.
          if (st.aux == 0xFFFE) {
            // A lazy loop tries one more iteration.
            const RegNode& w = nodes[st.pc];
            set_loop(w.a, g_scratch.loop_count[w.a] + 1, pos);
            pc = nodes[w.b].c;
          } else {
            pc = st.pc;
          }
          break;
        case S_CURLY: {
          const RegNode& n = nodes[st.pc];
          // Gives back one character; `a` holds the count and pos is the end of the run.
          I32 count = (I32)st.a - 1;
          ptrdiff_t p = m.utf8 ? back_one(m, st.pos) : st.pos - 1;
          // With a literal next, give back until its first byte fits.
          const RegNode& follow = nodes[n.next];
          // On byte subjects, positions where the following literal cannot start are skipped too.
          // For a.*b on "axxbxx", .* first eats to 6, and the first failure drops straight to
          // position 3 with count 2.
          if (follow.type == EXACT && !m.utf8 && m.prog->strings[follow.a].bytes) {
            U8 want = (U8)m.prog->strings[follow.a].bytes[0];
            while (count > n.a && (p >= m.len || m.s[p] != want)) {
              count--;
              p--;
            }
          }
          // Re-pushed only while something is left to give back.
          if (count > n.a) push_state(S_CURLY, st.pc, p, count);
          pos = p;
          pc = n.next;
          break;
        }
        case S_CURLY_LAZY: {
          const RegNode& n = nodes[st.pc];
          // Tries one more body character from the saved end; if that fails, this choice is spent.
          ptrdiff_t p = match_simple(m, nodes[n.c], st.pos);
          if (p < 0) continue;
          I32 count = (I32)st.a + 1;
          if (n.b < 0 || count < n.b) push_state(S_CURLY_LAZY, st.pc, p, count);
          pos = p;
          pc = n.next;
          break;
        }
        case S_TRIE: {
          const RegTrie& t = m.prog->tries[nodes[st.pc].a];
          I32 b = next_trie_branch(m, t, st.pos, (I32)st.a);
          if (b < 0) continue;
          push_state(S_TRIE, st.pc, st.pos, b, 0, st.aux);
          pos = st.pos + t.word_length[b];
          pc = t.branch_pc[b];
          break;
        }
        case S_CACHE:
          // Failure has passed below every choice this WHILEM decision made, so the (loop,
          // position) pair is marked as failing.
          g_scratch.cache[st.a >> 3] |= (U8)(1u << (st.a & 7));
          continue;
        case S_BARRIER: {
          const RegNode& n = nodes[st.pc];
          // A popped barrier means its body failed. A lookaround goes on at n.b; an atomic group,
          // or n.b < 0, keeps failing.
          if (n.type == SUSPEND || n.b < 0) continue;
          pos = st.pos;
          pc = n.b;
          break;
        }
        case S_PRUNE:
          // Abandons this start position; the verb's name is recorded, empty when unnamed.
          m.failed_verb = st.a >= 0 ? m.prog->names[st.a] : "";
          return ABORT_PRUNE;
        case S_COMMIT:
          // Abandons the whole match, not just this start position.
          m.failed_verb = st.a >= 0 ? m.prog->names[st.a] : "";
          return ABORT_COMMIT;
        case S_SKIP: {
          // An unnamed (*SKIP) resumes at its own position. A named one resumes at the latest
          // (*MARK) of that name still on the stack.
          ptrdiff_t to = st.pos;
          if (st.a >= 0) {
            to = -1;
            for (size_t i = g_stack.top; i > base && to < 0; i--) {
              const State& mk = state_at(i - 1);
              if (mk.kind == S_MARK && mk.a == st.a) to = mk.pos;
            }
            if (to < 0) continue;  // no such mark: the skip does nothing
          }
          m.skip_to = to;
          m.failed_verb = st.a >= 0 ? m.prog->names[st.a] : "";
          return ABORT_SKIP;
        }
        case S_THEN: {
          // Skip to the next alternative of the enclosing alternation.
          bool found = false;
          // Unwinds to the choice tagged like this (*THEN) and leaves it on the stack, so the next
          // pop tries the next alternative. Without such a choice, it acts like (*PRUNE).
          while (g_stack.top > base) {
            State& below = state_at(g_stack.top - 1);
            if ((below.kind == S_CHOICE || below.kind == S_TRIE) && below.aux == st.aux) {
              found = true;
              break;
            }
            undo(m, below);
            g_stack.top--;
          }
          if (!found) return ABORT_PRUNE;
          continue;
        }
        default:
          // Restore entries are undone; (*MARK) markers are just dropped.
          undo(m, st);
          continue;
      }
      break;
    }
  }
}

// Runs the engine with the match starting at `pos`.
Outcome try_at(Matcher& m, ptrdiff_t pos) {
  // Each start position begins with every group unset and closed.
  for (I32 i = 0; i <= m.rx->group_count; i++) {
    m.offs[i] = {-1, -1};
    g_scratch.open_at[i] = -1;
  }
  m.lastparen = m.lastcloseparen = 0;
  m.frame = -1;
  m.keep_start = pos;
  g_scratch.frame_count = 0;
  g_scratch.frame_reg_count = 0;
  for (I32 i = 0; i < m.prog->loop_count; i++) {
    g_scratch.loop_count[i] = 0;
    g_scratch.loop_last[i] = -1;
  }
  size_t base = g_stack.top;
  Outcome out = run(m, m.prog->start_pc, pos);
  if (out == MATCHED) {
    m.offs[0] = {m.keep_start, m.end_pos};
    const char* mark = nullptr;
    // On success, the latest (*MARK) still on the stack names the match.
    for (size_t i = g_stack.top; i > base && !mark; i--)
      if (state_at(i - 1).kind == S_MARK) mark = m.prog->names[state_at(i - 1).a];
    m.rx->regmark = mark;
    m.rx->regerror = nullptr;
  }
  // All of the attempt's states are dropped, whatever the outcome, since nothing backtracks into a
  // finished attempt.
  g_stack.top = base;
  return out;
}

// Only the first byte is tested against the 256-bit class. In a UTF-8 subject any lead byte of
// 0x80 or above is accepted and left to the engine.
bool start_class_allows(const Matcher& m, ptrdiff_t pos) {
  if (!m.prog->has_start_class) return true;
  if (pos >= m.len) return false;
  U8 b = m.s[pos];
  if (m.utf8 && b >= 0x80) return true;
  return in_bitmap(m.prog->start_class.bitmap, b);
}

ptrdiff_t next_start(const Matcher& m, ptrdiff_t pos) {
  // At or past the end, it steps one byte further so the start loop stops after trying the empty
  // match at len.
  if (pos >= m.len) return pos + 1;
  ptrdiff_t next;
  char_at(m, pos, &next);
  return next;
}

}  // namespace

bool Zest_reg_is_word(UV c, bool ascii) {
  // In UV arithmetic, (c | 32) - 'a' wraps around for anything below 'a', so one compare covers
  // both cases of a-z; 'A' (65) | 32 is 97.
  if (c < 128) return (c | 32) - 'a' < 26 || c - '0' < 10 || c == '_';
  if (ascii) return false;
  if (c < 256) return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  return Zest__is_uni_FOO(CharClass::word, c);
}

namespace {

// \w, \d and \s above Latin-1 (always Unicode rules there).
bool above_latin1_posix(U8 which, UV c) {
  bool in = false;
  if (which & POSIX_WORD) in = Zest__is_uni_FOO(CharClass::word, c);
  if (!in && (which & POSIX_DIGIT)) in = Zest__is_uni_FOO(CharClass::digit, c);
  if (!in && (which & POSIX_SPACE)) in = Zest__is_uni_FOO(CharClass::space, c);
  return in;
}

// For the complemented classes (\W, \D, \S): true when c is outside any one requested.
bool above_latin1_not_posix(U8 which, UV c) {
  return ((which & POSIX_WORD) && !Zest__is_uni_FOO(CharClass::word, c)) ||
         ((which & POSIX_DIGIT) && !Zest__is_uni_FOO(CharClass::digit, c)) ||
         ((which & POSIX_SPACE) && !Zest__is_uni_FOO(CharClass::space, c));
}

}  // namespace

bool Zest_reg_property_contains(const RegClassProperty& property, UV c) {
  // Uses the property object when there is one; otherwise c is encoded as UTF-8 and the swash is
  // asked.
  if (property.prop) return Zest_uniprop_contains(property.prop, c);
  U8 buf[UTF8_MAXBYTES + 1];
  Zest_uvoffuni_to_utf8_flags(buf, c, 0);
  return Zest_swash_fetch(property.swash, buf, true) != 0;
}

// Below 256 the bitmap decides. Above it, c is tried in turn against the inclusive range pairs,
// the properties (each possibly negated), and the POSIX classes (the last only without the ASCII
// rule). invert flips the final answer once.
bool Zest_reg_class_matches(const RegClass* cls, UV c, bool ascii) {
  bool in;
  if (c < 256) {
    in = in_bitmap(cls->bitmap, c);
  } else {
    in = (cls->above_posix & POSIX_ANY) != 0;
    for (I32 i = 0; i < cls->range_count && !in; i++) in = c >= cls->ranges[2 * i] && c <= cls->ranges[2 * i + 1];
    for (I32 i = 0; i < cls->property_count && !in; i++)
      in = Zest_reg_property_contains(cls->properties[i], c) != cls->properties[i].negated;
    if (!in && !ascii) in = above_latin1_posix(cls->above_posix, c) || above_latin1_not_posix(cls->above_nposix, c);
  }
  return in != cls->invert;
}

const char* Zest_fbm_instr(const char* big, const char* bigend, const char* little, STRLEN llen) {
  // An empty needle matches at `big`; a one-byte needle uses memchr.
  if (llen == 0) return big;
  if (bigend - big < (ptrdiff_t)llen) return nullptr;
  if (llen == 1) return static_cast<const char*>(memchr(big, *little, (size_t)(bigend - big)));
  // The C library's search skips like Boyer-Moore and scans with vector
  // instructions; it beats a byte-at-a-time skip table on every text we tried.
  return static_cast<const char*>(memmem(big, (size_t)(bigend - big), little, llen));
}

const RegexMustString* Zest_re_intuit_string(regexp* rx) {
  if (rx->check_substr == 0) return &rx->anchored;
  if (rx->check_substr == 1) return &rx->floating;
  return nullptr;
}

// Returns `start` whenever the check string cannot rule positions out: no string, a UTF-8
// mismatch, or a UTF-8 subject. Otherwise its first occurrence after start + min_offset bounds the
// start from below. With max_offset 5 and the string found at byte 20, the earliest start is 15.
const char* Zest_re_intuit_start(regexp* rx, const char* begin, const char* start, const char* end, bool utf8) {
  const RegexMustString* must = Zest_re_intuit_string(rx);
  if (!must || (must->utf8 && !utf8) || (!must->utf8 && utf8)) return start;
  const char* from = start + (must->min_offset > 0 && !utf8 ? must->min_offset : 0);
  if (from > end) return nullptr;
  const char* found = Zest_fbm_instr(from, end, must->bytes, must->length);
  if (!found) return nullptr;
  if (must->max_offset < 0 || utf8) return start;
  const char* earliest = found - must->max_offset;
  (void)begin;
  return earliest > start ? earliest : start;
}

// Steps, in order: check the program, size the scratch for this pattern, fix the range of start
// positions, filter starts with the check string and start class, and try each one with try_at. On
// success, the offsets go to rx->offs and the subject is recorded.
I32 Zest_regexec_flags(regexp* rx, const char* start, const char* end, const char* begin, ptrdiff_t min_end,
                       const ptrdiff_t* gpos, U32 flags) {
  RegexProgram* prog = rx->program;
  if (!prog || !prog->nodes || prog->nodes[0].type != END) Zest_croak("corrupted regexp program");
  if (g_code_block_depth == 0) g_stack.top = 0;
  Matcher m{};
  m.rx = rx;
  m.prog = prog;
  m.s = (const U8*)begin;
  m.len = end - begin;
  m.utf8 = flags & REXEC_UTF8_TARGET;
  m.skip_to = -1;
  ptrdiff_t from = start - begin;
  // `till` makes a match end at least min_end bytes after `start`.
  m.till = from + min_end;
  // With REXEC_IGNOREPOS, \G is the start; an undefined pos() counts as 0.
  if (flags & REXEC_IGNOREPOS) m.gpos = from;
  else m.gpos = gpos ? *gpos : 0;
  // Scratch for this pattern.
  ensure(g_scratch.open_at, g_scratch.open_cap, (size_t)rx->group_count + 1);
  // Both loop arrays share one capacity and grow together; the +1 allocates even for a pattern
  // without loops.
  if ((size_t)prog->loop_count + 1 > g_scratch.loop_cap) {
    g_scratch.loop_cap = (size_t)prog->loop_count + 1;
    g_scratch.loop_count = Zest_renew_array(g_scratch.loop_count, g_scratch.loop_cap);
    g_scratch.loop_last = Zest_renew_array(g_scratch.loop_last, g_scratch.loop_cap);
  }
  ensure(g_scratch.offs, g_scratch.offs_cap, (size_t)rx->group_count + 1);
  RegexGroupOffsets* result = rx->offs;
  m.offs = g_scratch.offs;

  I32 matched = 0;
  // On byte subjects, no start after len - min_length can fit: len 10 and min 3 give 7. For UTF-8,
  // min_length counts characters, so nothing is subtracted.
  ptrdiff_t last_start = m.len - (rx->min_length > 0 && !m.utf8 ? rx->min_length : 0);
  // A \G after the start of the pattern may sit past the match start.
  if (rx->intflags & PREGf_GPOS_FLOAT) from = 0;
  // \G anchoring leaves one candidate start, gpos - gpos_offset; under REXEC_FAIL_ON_UNDERFLOW, a
  // candidate before `start` is rejected.
  if (rx->intflags & PREGf_ANCH_GPOS) {
    from = m.gpos - rx->gpos_offset;
    if (from < 0 || ((flags & REXEC_FAIL_ON_UNDERFLOW) && from < start - begin)) last_start = -1;
    else last_start = from;
  }
  // Before anything else: a string every match contains must be there.
  const RegexMustString* must = Zest_re_intuit_string(rx);
  bool must_usable = must && must->utf8 == m.utf8 && !m.utf8;
  // The next occurrence of the check string, searched again only once the
  // start positions have passed it.
  ptrdiff_t must_at = -1;
  // must_at keeps the last occurrence found; it is searched again only once the required offset
  // passes it. A failed search sets it to -1.
  auto find_must = [&](ptrdiff_t pos) {
    ptrdiff_t at = pos + (must->min_offset > 0 ? must->min_offset : 0);
    if (must_at >= at) return true;
    const char* found = at <= m.len ? Zest_fbm_instr(begin + at, end, must->bytes, must->length) : nullptr;
    must_at = found ? found - begin : -1;
    return found != nullptr;
  };
  if (must_usable && !find_must(from)) last_start = -1;
  // Too few bytes remain from `from` for the shortest match.
  if (from + (m.utf8 ? 0 : rx->min_length) > m.len) last_start = -1;

  for (ptrdiff_t pos = from; pos <= last_start;) {
    // A pattern anchored at line starts jumps to just after the next newline.
    if (rx->intflags & PREGf_ANCH_MBOL) {
      if (pos != 0 && m.s[pos - 1] != '\n') {
        const void* nl = memchr(m.s + pos, '\n', (size_t)(m.len - pos));
        if (!nl) break;
        pos = (const U8*)nl - m.s + 1;
        if (pos > last_start) break;
      }
    } else if (must_usable && rx->check_substr == 0 && !m.utf8 && !(rx->intflags & PREGf_ANCH)) {
      // The anchored string sits at a fixed offset: jump to its next occurrence.
      if (!find_must(pos)) break;
      // The match must start min_offset bytes before the anchored string: with min_offset 2 and
      // the string at 9, try 7.
      pos = must_at - must->min_offset;
      // Under RXf_CHECK_ALL the string makes up the whole match, so its occurrence is the match
      // and the engine does not run.
      if (rx->extflags & RXf_CHECK_ALL && min_end <= (ptrdiff_t)must->length) {
        m.offs[0] = {pos, pos + (ptrdiff_t)must->length};
        m.lastparen = m.lastcloseparen = 0;
        matched = 1;
        break;
      }
    } else if (must_usable && !find_must(pos)) {
      break;
    } else if (prog->has_start_class && !m.utf8) {
      while (pos <= last_start && pos < m.len && !in_bitmap(prog->start_class.bitmap, m.s[pos])) pos++;
      if (pos > last_start || pos >= m.len) break;
    } else if (!start_class_allows(m, pos)) {
      pos = next_start(m, pos);
      continue;
    }
    Outcome out = try_at(m, pos);
    if (out == MATCHED) {
      matched = 1;
      break;
    }
    // (*COMMIT) ends the search; SBOL or \G anchoring allow a single start; a (*SKIP) that moves
    // forward jumps ahead.
    if (out == ABORT_COMMIT) break;
    if (rx->intflags & (PREGf_ANCH_SBOL | PREGf_ANCH_GPOS)) break;
    if (out == ABORT_SKIP && m.skip_to > pos) {
      pos = m.skip_to;
      continue;
    }
    pos = next_start(m, pos);
  }
  // A match starting before `start` counts as none under REXEC_FAIL_ON_UNDERFLOW.
  if (matched && (flags & REXEC_FAIL_ON_UNDERFLOW) && m.offs[0].start < start - begin) matched = 0;
  if (matched) {
    // Group 0 and every group are copied; lastparen and lastcloseparen come from the successful
    // attempt.
    memcpy(result, m.offs, sizeof(RegexGroupOffsets) * ((size_t)rx->group_count + 1));
    rx->lastparen = m.lastparen;
    rx->lastcloseparen = m.lastcloseparen;
    // Any copy kept from the previous match is freed before the new subject is recorded.
    Zest_safesysfree(rx->subject_copy);
    rx->subject_copy = nullptr;
    if (flags & REXEC_COPY_STR) {
      rx->subject_copy = Zest_savepvn(begin, (size_t)(end - begin));
      rx->subject = rx->subject_copy;
    } else {
      rx->subject = begin;
    }
    rx->subject_length = end - begin;
    // The whole string is recorded, so offsets and subject positions coincide.
    rx->subject_offset = 0;
    rx->subject_utf8 = m.utf8;
  } else if (m.failed_verb) {
    rx->regerror = m.failed_verb;
    rx->regmark = nullptr;
  }
  // Slabs are trimmed even after a failed match.
  trim_stack();
  return matched;
}

bool Zest_reg_group_text(const regexp* rx, I32 n, const char** text, STRLEN* length) {
  if (n < 0 || n > rx->group_count || !rx->subject) return false;
  const RegexGroupOffsets& g = rx->offs[n];
  if (g.start < 0 || g.end < 0 || g.end < g.start) return false;
  // Offsets count from the whole matched string, but after Zest_reg_save_subject `subject` may be
  // a slice starting at subject_offset; groups outside it report unset.
  if (g.start < rx->subject_offset || g.end > rx->subject_offset + rx->subject_length) return false;
  *text = rx->subject + (g.start - rx->subject_offset);
  *length = (STRLEN)(g.end - g.start);
  return true;
}

void Zest_reg_save_subject(regexp* rx, bool whole) {
  // A subject that is already this pattern's copy is left alone.
  if (!rx->subject || rx->subject == rx->subject_copy) return;
  ptrdiff_t from = 0;
  ptrdiff_t to = rx->subject_length;
  // Keeps only the span from the earliest group start to the latest group end, group 0 included.
  // With $& at 5..8 and group 1 at 2..4, bytes 2..8 are kept and subject_offset becomes 2.
  if (!whole) {
    from = rx->offs[0].start;
    to = rx->offs[0].end;
    for (I32 i = 1; i <= rx->group_count; i++) {
      const RegexGroupOffsets& g = rx->offs[i];
      if (g.start < 0 || g.end < g.start) continue;
      if (g.start < from) from = g.start;
      if (g.end > to) to = g.end;
    }
  }
  rx->subject_copy = Zest_savepvn(rx->subject + from, (size_t)(to - from));
  rx->subject = rx->subject_copy;
  rx->subject_offset = from;
  rx->subject_length = to - from;
}

I32 Zest_reg_named_group_matched(const regexp* rx, const char* name, STRLEN length) {
  const RegexGroupName* gn = Zest_reg_group_name(rx, name, length);
  if (!gn) return -1;
  // Groups are tried in pattern order; the first one with an end set is returned.
  for (I32 i = 0; i < gn->group_count; i++)
    if (rx->offs[gn->groups[i]].end >= 0) return gn->groups[i];
  return -1;
}
