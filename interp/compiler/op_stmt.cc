// Constructors of control flow: logical and conditional ops, assignment,
// statements, blocks, loops, variables and the main program; constant
// folding and the pass that drops null ops from the execution chain.
#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/keywords.h"
#include "compiler/lexer.h"
#include "compiler/pad.h"
#include "compiler/sub_define.h"
#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "runtime/pp_data.h"
#include "runtime/runloop.h"
#include "runtime/stacks.h"
#include "values/gv.h"
#include "values/hv.h"

namespace {

OP* alloc_kind(size_t size, I32 type, I32 flags) { return Zest_op_alloc(size, type, flags); }

// Makes `first`, and `second` when given, the children of `parent`. The last child's op_sibparent
// points back at the parent, which is how the tree walkers climb back up. op_last is not set here.
void link_kids(OP* parent, OP* first, OP* second) {
  UNOP* p = static_cast<UNOP*>(parent);
  p->op_first = first;
  parent->op_flags |= OPf_KIDS;
  OP* last = first;
  if (second) {
    first->op_moresib = 1;
    first->op_sibparent = second;
    last = second;
  }
  last->op_moresib = 0;
  last->op_sibparent = parent;
}

// Looks through null wrappers that have a single child. It returns the constant's own SV, not a
// copy, and treats a bareword as no constant.
SV* const_value(OP* o) {
  while (o && o->op_type == OP_NULL && (o->op_flags & OPf_KIDS) && !Zest_op_sibling(Zest_op_first(o)))
    o = Zest_op_first(o);
  if (o && o->op_type == OP_CONST && !(o->op_private & OPpCONST_BARE)) return static_cast<SVOP*>(o)->op_sv;
  return nullptr;
}

OP* scalarseq(OP* o) {
  // An empty block becomes a stub op.
  if (!o) return Zest_newOP(OP_STUB, 0);
  if (o->op_type == OP_LINESEQ || o->op_type == OP_SCOPE || o->op_type == OP_LEAVE) {
    for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid))
      if (Zest_op_sibling(kid)) Zest_scalarvoid(kid);
    // Zest_scalarvoid restores ZS_curcop to what it was; here it is set explicitly to the
    // statement being compiled.
    ZS_curcop = &ZS_compiling;
  }
  o->op_flags &= ~OPf_PARENS;
  // OPf_PARENS is reused to record that the block needs a run-time scope; Zest_op_scope reads it
  // to choose enter/leave.
  if (ZS_hints & HINT_BLOCK_SCOPE) o->op_flags |= OPf_PARENS;
  return o;
}

// Decides whether `o`, the left side of `=`, makes a list assignment. A null left side counts as a
// list.
bool is_list_assignment(OP* o) {
  if (!o) return true;
  if (o->op_type == OP_NULL && (o->op_flags & OPf_KIDS)) o = Zest_op_first(o);
  if (o->op_flags & OPf_PARENS) return true;
  if (o->op_type == OP_COND_EXPR) {
    OP* t = Zest_op_sibling(Zest_op_first(o));
    bool a = is_list_assignment(t);
    bool b = is_list_assignment(Zest_op_sibling(t));
    if (a && b) return true;
    // Both branches must agree. In `($c ? @a : $s) = ...` the array branch is a list and the
    // scalar branch is not, so this reports an error and returns false.
    if (a || b) Zest_yyerror("Assignment to both a list and a scalar");
    return false;
  }
  switch (o->op_type) {
    case OP_LIST:
    case OP_RV2AV:
    case OP_RV2HV:
    case OP_PADAV:
    case OP_PADHV:
    case OP_ASLICE:
    case OP_HSLICE:
    case OP_KVASLICE:
    case OP_KVHSLICE:
    case OP_SPLICE:
      return true;
    case OP_RV2SV:
      return (o->op_flags & OPf_PARENS) != 0;
    default:
      return false;
  }
}

OP* force_list(OP* o) {
  // A non-list is wrapped in a list. The list is then nulled, so it groups the items in the tree
  // but does not run.
  if (!o || o->op_type != OP_LIST) o = Zest_newLISTOP(OP_LIST, 0, o, nullptr);
  Zest_op_null(o);
  return o;
}

// Whether the left side of a list assignment declares a state variable.
bool declares_state(OP* o) {
  if (o->op_type == OP_NULL || o->op_type == OP_LIST) {
    for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid))
      if (declares_state(kid)) return true;
    return false;
  }
  bool pad = o->op_type == OP_PADSV || o->op_type == OP_PADAV || o->op_type == OP_PADHV;
  // Both OPpLVAL_INTRO and OPpPAD_STATE must be set; a plain `my` does not count.
  return pad && (o->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) == (OPpLVAL_INTRO | OPpPAD_STATE);
}

// `state $x = EXPR`: the assignment runs the first time only; later the
// statement gives the variable.  A pad slot of its own remembers that
// the assignment ran.
OP* once(OP* assign, PADOFFSET var_slot, U8 var_flags) {
  // OPf_MOD is dropped so the later read of the variable is not a modification.
  OP* var = Zest_newOP(OP_PADSV, var_flags & ~OPf_MOD);
  var->op_targ = var_slot;
  OP* first = Zest_newOP(OP_NULL, 0);
  // The first child is a null op, which has no constant value, so Zest_newCONDOP cannot fold it
  // away before it becomes the once op.
  OP* o = Zest_newCONDOP(0, first, assign, var);
  OP* cond = Zest_op_first(o);
  cond->op_type = OP_ONCE;
  cond->op_ppaddr = ZS_ppaddr[OP_ONCE];
  // This slot holds the once op's state, which decides whether the assignment branch runs.
  cond->op_targ = Zest_pad_alloc(OP_ONCE, PAD_NAMED);
  o->op_flags |= OPf_WANT_SCALAR;
  return o;
}

// The bareword `o` naming a variable, qualified with the package `stash`
// (as `our` declares it; none is main) unless it names its package
// itself.
OP* qualify(OP* o, HV* stash) {
  SV* namesv = static_cast<SVOP*>(o)->op_sv;
  if (!stash) stash = ZS_defstash;
  const char* package = stash ? Zest_hv_name(stash) : nullptr;
  // A name that already contains `::` is left as it is. Otherwise, under package `Foo` the name
  // `x` becomes `Foo::x`, and the old name SV is released.
  if (!package || strstr(SvPV_nolen(namesv), "::")) return o;
  SV* full = Zest_newSVpvf("%s::%s", package, SvPV_nolen(namesv));
  SvREFCNT_dec(namesv);
  static_cast<SVOP*>(o)->op_sv = full;
  return o;
}

// A variable named by a bareword after its sigil: a lexical when one of
// that name is in scope (or being declared), else a package variable.
OP* variable(OP* o, char sigil, I32 pad_type, I32 rv_type) {
  if (!o) return nullptr;
  bool named = o->op_type == OP_CONST && (o->op_private & OPpCONST_BARE);
  // Anything other than a bareword, as in `${ expr }`, is a dereference; only the `$` form puts
  // the expression in scalar context.
  if (!named) return Zest_newUNOP(rv_type, 0, sigil == '$' ? Zest_scalar(o) : o);
  SV* namesv = static_cast<SVOP*>(o)->op_sv;
  STRLEN len = SvCUR(namesv);
  char buf[256];
  // The buffer holds the sigil and the name. A 254-byte name fits (255 < 256); a 255-byte one does
  // not, and it skips the pad and is treated as a package variable.
  bool short_name = len + 1 < sizeof buf;
  if (short_name) {
    buf[0] = sigil;
    memcpy(buf + 1, SvPVX(namesv), len);
  }
  int in_my = ZS_parser ? ZS_parser->in_my : 0;
  if (in_my && short_name) {
    if (in_my == KEY_our) {
      // `our` records its package in the pad entry and yields the package variable, flagged as
      // introduced.
      Zest_pad_add_name_pvn(buf, len + 1, PADADD_OUR, nullptr, ZS_compiling.cop_stash);
      OP* rv = Zest_newUNOP(rv_type, 0, qualify(o, ZS_compiling.cop_stash));
      rv->op_private |= OPpOUR_INTRO;
      return rv;
    }
    const char* name = SvPVX(namesv);
    // `my $1`, `my $x::y` and `my $_` all count as global: the name starts with neither a letter,
    // an underscore nor a high byte, contains `:`, or is `_` alone.
    bool global = !(name[0] == '_' || (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') ||
                    (name[0] & 0x80)) || strchr(name, ':') || (len == 1 && name[0] == '_');
    if (global) {
      Zest_yyerror_fmt("Can't use global %c%s in \"%s\"", sigil, name, in_my == KEY_state ? "state" : "my");
    } else {
      PADOFFSET po = Zest_pad_add_name_pvn(buf, len + 1, in_my == KEY_state ? PADADD_STATE : 0, nullptr, nullptr);
      Zest_op_free(o);
      OP* pad = Zest_newOP(pad_type, 0);
      pad->op_targ = po;
      pad->op_private |= OPpLVAL_INTRO;
      if (in_my == KEY_state) pad->op_private |= OPpPAD_STATE;
      return pad;
    }
  }
  if (short_name) {
    // A lexical in scope, unless it was declared with `our`, gives a pad op that uses its slot.
    PADOFFSET po = Zest_pad_findmy_pvn(buf, len + 1, 0);
    if (po != NOT_IN_PAD) {
      PADNAME* pn = Zest_pad_name(po);
      if (!pn || !(pn->flags & PN_OUR)) {
        Zest_op_free(o);
        OP* pad = Zest_newOP(pad_type, 0);
        pad->op_targ = po;
        return pad;
      }
      // `our $x` declared in scope: the package variable of its package.
      o = qualify(o, pn->our_stash);
    }
  }
  OP* rv = Zest_newUNOP(rv_type, 0, o);
  // A package scalar named in the source is one op.
  OP* kid = Zest_op_first(rv);
  // An rv2sv over a glob op is replaced by one gvsv op naming the same glob.
  if (rv->op_type == OP_RV2SV && kid && kid->op_type == OP_GV) {
    OP* gvsv = Zest_newGVOP(OP_GVSV, 0, static_cast<GV*>(static_cast<SVOP*>(kid)->op_sv));
    Zest_op_free(rv);
    return gvsv;
  }
  return rv;
}

}  // namespace

// ---------------------------------------------------------------------------
// Logical and conditional ops

OP* Zest_newLOGOP(I32 type, I32 flags, OP* first, OP* other) {
  // Exclusive or needs both operands, so it is a plain binary op with no short-circuit.
  if (type == OP_XOR) return Zest_newBINOP(OP_XOR, flags, Zest_scalar(first), Zest_scalar(other));
  // The condition is tested for truth: it always runs in scalar context.
  Zest_scalar(first);
  if (SV* cond = const_value(first)) {
    // `1 && f()` decides nothing, so the result is `f()` alone. `0 && f()` yields the constant 0,
    // flagged OPpCONST_SHORTCIRCUIT, which also spares it the void warning. With `//` the test is
    // definedness: `undef // 5` gives 5.
    bool taken = type == OP_DOR || type == OP_DORASSIGN ? SvOK(cond) != 0 : SvTRUE(cond);
    bool is_and = type == OP_AND || type == OP_ANDASSIGN;
    if (is_and == taken) {
      // The condition does not decide: only the second operand runs.
      Zest_op_free(first);
      other->op_folded = 1;
      return other;
    }
    Zest_op_free(other);
    first->op_private |= OPpCONST_SHORTCIRCUIT;
    first->op_folded = 1;
    return first;
  }
  // The assignment forms flag the right operand's sassign as backwards.
  if (type == OP_ANDASSIGN || type == OP_ORASSIGN || type == OP_DORASSIGN) other->op_private |= OPpASSIGN_BACKWARDS;
  LOGOP* logop = static_cast<LOGOP*>(alloc_kind(sizeof(LOGOP), type, flags));
  // The high byte of `flags` carries private bits.
  logop->op_private = U8(1 | (flags >> 8));
  logop->op_other = Zest_op_linklist(other);
  logop->op_next = Zest_op_linklist(first);
  first->op_next = logop;
  link_kids(logop, first, other);
  OP* checked = ZS_check[type](logop);
  OP* o = Zest_newUNOP(OP_NULL, (ZS_opargs[type] & OA_RETSCALAR) ? OPf_WANT_SCALAR : 0, checked);
  // The second operand's last op continues at the null wrapper, so both paths meet again after the
  // logical op.
  other->op_next = o;
  return o;
}

OP* Zest_newCONDOP(I32 flags, OP* first, OP* trueop, OP* falseop) {
  // A conditional with no false branch becomes `and`; one with no true branch becomes `or`.
  if (!falseop) return Zest_newLOGOP(OP_AND, 0, first, trueop);
  if (!trueop) return Zest_newLOGOP(OP_OR, 0, first, falseop);
  Zest_scalar(first);
  if (SV* cond = const_value(first)) {
    // With a constant condition only the chosen branch survives: `1 ? a : b` gives `a`, and the
    // other two operands are freed.
    OP* live = SvTRUE(cond) ? trueop : falseop;
    Zest_op_free(first);
    Zest_op_free(live == trueop ? falseop : trueop);
    live->op_folded = 1;
    return live;
  }
  LOGOP* logop = static_cast<LOGOP*>(alloc_kind(sizeof(LOGOP), OP_COND_EXPR, flags));
  logop->op_private = U8(1 | (flags >> 8));
  logop->op_other = Zest_op_linklist(trueop);
  logop->op_next = Zest_op_linklist(falseop);
  OP* start = Zest_op_linklist(first);
  first->op_next = logop;
  link_kids(logop, first, trueop);
  // link_kids links only two children, so the false branch is added here as the third.
  trueop->op_moresib = 1;
  trueop->op_sibparent = falseop;
  falseop->op_moresib = 0;
  falseop->op_sibparent = logop;
  static_cast<UNOP*>(logop)->op_first = first;
  OP* o = Zest_newUNOP(OP_NULL, 0, logop);
  // Both branches end at the wrapper, whose op_next is the condition's first op.
  trueop->op_next = falseop->op_next = o;
  o->op_next = start;
  return o;
}

OP* Zest_invert(OP* o) {
  if (!o) return o;
  return Zest_newUNOP(OP_NOT, OPf_SPECIAL, Zest_scalar(o));
}

// ---------------------------------------------------------------------------
// Assignment

OP* Zest_newASSIGNOP(I32 flags, OP* left, I32 optype, OP* right) {
  if (optype) {
    if (optype == OP_ANDASSIGN || optype == OP_ORASSIGN || optype == OP_DORASSIGN)
      return Zest_newLOGOP(optype, 0, Zest_op_lvalue(Zest_scalar(left), optype),
                           Zest_newBINOP(OP_SASSIGN, OPpASSIGN_BACKWARDS << 8, Zest_scalar(right), nullptr));
    // Other compound assignments such as `+=` are one stacked binary op with the modified left
    // side.
    return Zest_newBINOP(optype, OPf_STACKED, Zest_op_lvalue(Zest_scalar(left), optype), Zest_scalar(right));
  }
  if (is_list_assignment(left)) {
    if (declares_state(left)) Zest_yyerror("Initialization of state variables in list context currently forbidden");
    left = Zest_op_lvalue(left, OP_AASSIGN);
    // Nothing yet proves that the two sides share no values, so every list
    // assignment copies what it must before assigning (`@a = sort @a`).
    flags |= (OPpASSIGN_COMMON_SCALAR | OPpASSIGN_COMMON_RC1 | OPpASSIGN_COMMON_AGG) << 8;
    // The right side comes before the left among the children, and both are lists in list context.
    return Zest_newBINOP(OP_AASSIGN, flags, Zest_list(force_list(right)), Zest_list(force_list(left)));
  }
  if (!right) right = Zest_newOP(OP_UNDEF, 0);
  // The state test, slot and flags are read before Zest_op_lvalue and the assignment change the
  // left op.
  bool state_init = left->op_type == OP_PADSV &&
                    (left->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) == (OPpLVAL_INTRO | OPpPAD_STATE);
  PADOFFSET state_slot = left->op_targ;
  U8 state_flags = left->op_flags;
  OP* assign = Zest_newBINOP(OP_SASSIGN, flags, Zest_scalar(right), Zest_op_lvalue(Zest_scalar(left), OP_SASSIGN));
  return state_init ? once(assign, state_slot, state_flags) : assign;
}

// ---------------------------------------------------------------------------
// Statements and blocks

OP* Zest_newSTATEOP(I32 flags, char* label, OP* o) {
  COP* cop = static_cast<COP*>(alloc_kind(sizeof(COP), OP_NEXTSTATE, flags));
  // A statement op on its own points at itself until the chain is linked.
  cop->op_next = cop;
  if (label) {
    cop->cop_label = Zest_savepv(label);
    // A labelled statement needs the block to have its own run-time scope.
    ZS_hints |= HINT_BLOCK_SCOPE;
  }
  cop->cop_seq = Zest_intro_my();
  cop->cop_hints = ZS_hints;
  cop->cop_warnings = ZS_compiling.cop_warnings;
  cop->cop_stash = ZS_compiling.cop_stash;
  cop->cop_file = ZS_compiling.cop_file;
  if (ZS_parser && ZS_parser->statement_line) {
    // A line the parser recorded for the statement is used once and then cleared; otherwise the
    // current line is used.
    cop->cop_line = ZS_parser->statement_line;
    ZS_parser->statement_line = 0;
  } else {
    cop->cop_line = ZS_compiling.cop_line;
  }
  // With OPf_SPECIAL the statement op is nulled but still placed at the head of the sequence.
  if (flags & OPf_SPECIAL) Zest_op_null(cop);
  return Zest_op_prepend_elem(OP_LINESEQ, cop, o);
}

I32 Zest_block_start(bool full) {
  // The savestack index returned here is the floor that Zest_block_end unwinds to.
  I32 floor = ZS_savestack_ix;
  Zest_pad_block_start(full);
  if (full) {
    Zest_save_I32(reinterpret_cast<I32*>(&ZS_hints));
    // The block works on a copy of the hints hash %^H; the outer one comes
    // back when it ends.
    HV* hints_hash = ZS_hintgv ? GvHV(ZS_hintgv) : nullptr;
    // The hints hash is copied only when it has keys.
    if (hints_hash && HvTOTALKEYS(hints_hash)) {
      Zest_save_generic_svref(reinterpret_cast<SV**>(&GvHV(ZS_hintgv)));
      GvHV(ZS_hintgv) = Zest_newHVhv(hints_hash);
    }
  }
  // The flag is cleared so that Zest_block_end sees only whether this block needs a scope.
  ZS_hints &= ~HINT_BLOCK_SCOPE;
  return floor;
}

void Zest_package(OP* name) {
  SV* namesv = static_cast<SVOP*>(name)->op_sv;
  // GVF_ADD creates the package if it does not exist yet.
  HV* stash = Zest_gv_stashsv(namesv, GVF_ADD);
  Zest_op_free(name);
  // The enclosing block's scope puts both back when it ends.
  Zest_save_vptr(&ZS_curstash);
  Zest_save_vptr(&ZS_compiling.cop_stash);
  ZS_curstash = stash;
  ZS_compiling.cop_stash = stash;
  ZS_hints |= HINT_BLOCK_SCOPE;
}

OP* Zest_block_end(I32 floor, OP* seq) {
  // The flag is read first because unwinding the saved hints restores the outer value.
  bool need_scope = ZS_hints & HINT_BLOCK_SCOPE;
  OP* retval = scalarseq(seq);
  Zest_pad_check_introduced();
  if (ZS_savestack_ix > floor) Zest_leave_scope(floor);
  // When the block needs a scope, the flag is set again after the unwind so the enclosing block
  // sees it too.
  if (need_scope) ZS_hints |= HINT_BLOCK_SCOPE;
  Zest_pad_leavemy();
  return retval;
}

OP* Zest_op_scope(OP* o) {
  if (!o) return o;
  // A block that needs a scope gets an enter op at its head and becomes a leave op. A sequence
  // without that need becomes a cheaper scope op with up to two of its leading statement ops
  // nulled.
  if (o->op_flags & OPf_PARENS) {
    o = Zest_op_prepend_elem(OP_LINESEQ, Zest_newOP(OP_ENTER, 0), o);
    o->op_type = OP_LEAVE;
    o->op_ppaddr = ZS_ppaddr[OP_LEAVE];
  } else if (o->op_type == OP_LINESEQ) {
    o->op_type = OP_SCOPE;
    o->op_ppaddr = ZS_ppaddr[OP_SCOPE];
    OP* kid = Zest_op_first(o);
    if (kid && (kid->op_type == OP_NEXTSTATE || kid->op_type == OP_DBSTATE)) {
      Zest_op_null(kid);
      kid = Zest_op_sibling(kid);
      if (kid && (kid->op_type == OP_NEXTSTATE || kid->op_type == OP_DBSTATE)) Zest_op_null(kid);
    }
  } else {
    o = Zest_newLISTOP(OP_SCOPE, 0, o, nullptr);
  }
  return o;
}

// ---------------------------------------------------------------------------
// Loops

namespace {

bool reads_one_item(const OP* o) {
  switch (o->op_type) {
    case OP_READLINE:
    case OP_READDIR:
    case OP_GLOB:
    case OP_EACH:
    case OP_AEACH:
      return true;
    default:
      return false;
  }
}

// A loop over lines, directory entries, file names or hash entries stops
// at the end of them, not at an item that is false ("0", ""): a bare read
// goes into $_ and is tested for definedness, an assignment from one is
// tested for definedness.
OP* loop_condition(OP* expr) {
  if (!expr) return expr;
  // `while (<FH>)` becomes `defined($_ = <FH>)`, and `while ($l = <FH>)` becomes `defined($l =
  // <FH>)`, so a line of "0" does not end the loop.
  if (reads_one_item(expr)) {
    OP* topic = Zest_newGVOP(OP_GVSV, 0, ZS_defgv);
    return Zest_newUNOP(OP_DEFINED, 0, Zest_newASSIGNOP(0, topic, 0, expr));
  }
  if (expr->op_type == OP_SASSIGN && Zest_op_first(expr) && reads_one_item(Zest_op_first(expr)))
    return Zest_newUNOP(OP_DEFINED, 0, expr);
  return expr;
}

}  // namespace

OP* Zest_newLOOPOP(I32 flags, OP* expr, OP* block) {
  expr = loop_condition(expr);
  // `once` marks a `do BLOCK`, which is a null op flagged OPf_SPECIAL.
  bool once = block && (block->op_flags & OPf_SPECIAL) && block->op_type == OP_NULL;
  if (expr) {
    if (SV* cond = const_value(expr); cond && !SvTRUE(cond) && !once) {
      Zest_op_free(expr);
      return block;
    }
  }
  // The body is followed by an unstack op on every pass.
  OP* listop = Zest_op_append_elem(OP_LINESEQ, block, Zest_newOP(OP_UNSTACK, 0));
  OP* o = Zest_newLOGOP(OP_AND, 0, Zest_scalar(expr), listop);
  if (o != listop) {
    // When the test was not folded, the body's end jumps back to the test. In the `do BLOCK` form,
    // entry goes first to the body, the `and`'s other branch.
    static_cast<LISTOP*>(listop)->op_last->op_next = Zest_op_linklist(o);
    // do BLOCK while COND: the body runs before the first test.
    if (once) o->op_next = static_cast<LOGOP*>(Zest_op_first(o))->op_other;
  } else {
    // A constant true condition left only the body; it is wrapped in a null op.
    o = Zest_newUNOP(OP_NULL, 0, o);
  }
  o->op_flags |= U8(flags);
  o = Zest_op_scope(o);
  o->op_flags |= OPf_SPECIAL;
  return o;
}

OP* Zest_newWHILEOP(I32 flags, OP* loop_op, OP* expr, OP* block, OP* cont, bool has_my) {
  expr = loop_condition(expr);
  if (expr) {
    Zest_scalar(expr);
    // `while (0) { ... }` keeps only its condition; the block and continue part are freed.
    if (SV* cond = const_value(expr); cond && !SvTRUE(cond)) {
      // A loop that never runs is only its condition.
      Zest_op_free(block);
      Zest_op_free(cont);
      return expr;
    }
  }
  if (!block)
    block = Zest_newOP(OP_NULL, 0);
  else if (cont || has_my)
    block = Zest_op_scope(block);
  OP* next = cont ? Zest_op_linklist(cont) : nullptr;
  if (expr) {
    OP* unstack = Zest_newOP(OP_UNSTACK, 0);
    // The `next` target is the start of the continue block, or else the unstack op that ends each
    // pass.
    if (!next) next = unstack;
    cont = Zest_op_append_elem(OP_LINESEQ, cont, unstack);
  }
  OP* listop = Zest_op_append_list(OP_LINESEQ, block, cont);
  // `redo` restarts at the body's first op, skipping the test.
  OP* redo = Zest_op_linklist(listop);
  OP* o;
  if (expr) {
    Zest_scalar(listop);
    o = Zest_newLOGOP(OP_AND, 0, expr, listop);
    if (o == listop) {
      // A constant true condition such as `while (1)` folds away the test, so the body's end jumps
      // straight back to redo. Otherwise it jumps back to the test.
      if (listop->op_flags & OPf_KIDS) static_cast<LISTOP*>(listop)->op_last->op_next = redo;
      o = Zest_newUNOP(OP_NULL, 0, o);
    } else if (listop->op_flags & OPf_KIDS) {
      static_cast<LISTOP*>(listop)->op_last->op_next = Zest_op_linklist(o);
    }
    o->op_flags |= U8(flags);
    o = Zest_op_scope(o);
    o->op_flags |= OPf_SPECIAL;
  } else {
    o = listop;
  }
  LOOP* loop = static_cast<LOOP*>(loop_op);
  // A foreach passes its own enteriter op; other loops get a new enterloop op.
  if (!loop) {
    loop = static_cast<LOOP*>(alloc_kind(sizeof(LOOP), OP_ENTERLOOP, 0));
    loop->op_next = loop;
  }
  OP* leave = Zest_newBINOP(OP_LEAVELOOP, 0, loop, o);
  loop->op_redoop = redo;
  // `last` leaves through leaveloop; `next` goes to the continue part or unstack, or failing both
  // to the leave.
  loop->op_lastop = leave;
  loop->op_nextop = next ? next : leave;
  leave->op_flags |= U8(flags);
  leave->op_private |= U8(flags >> 8);
  return leave;
}

OP* Zest_newFOROP(I32 flags, OP* sv, OP* expr, OP* block, OP* cont) {
  PADOFFSET padoff = 0;
  U8 iter_private = 0;
  if (sv) {
    if (sv->op_type == OP_GVSV) {
      // A package variable: the loop aliases its glob's scalar.
      iter_private = sv->op_private & OPpOUR_INTRO;
      OP* gv = Zest_newGVOP(OP_GV, 0, static_cast<GV*>(static_cast<SVOP*>(sv)->op_sv));
      // A loop over `$_` is marked with OPpITER_DEF_BIT.
      if (static_cast<SVOP*>(gv)->op_sv == static_cast<SV*>(ZS_defgv)) iter_private |= OPpITER_DEF_BIT;
      Zest_op_free(sv);
      sv = gv;
    } else if (sv->op_type == OP_PADSV) {
      // For a lexical, the slot goes into the enteriter op's op_targ and the variable op itself is
      // freed.
      iter_private = sv->op_private & OPpLVAL_INTRO;
      padoff = sv->op_targ;
      Zest_op_free(sv);
      sv = nullptr;
    } else {
      Zest_yyerror_fmt("Can't use %s for loop variable", ZS_op_desc[sv->op_type]);
      Zest_op_free(sv);
      sv = nullptr;
      padoff = 0;
    }
  } else {
    // With no loop variable, the loop uses `$_`.
    sv = Zest_newGVOP(OP_GV, 0, ZS_defgv);
    iter_private |= OPpITER_DEF_BIT;
  }
  I32 iter_flags = 0;
  if (expr->op_type == OP_RV2AV || expr->op_type == OP_PADAV) {
    // The array itself is iterated.
    expr->op_flags |= OPf_REF;
    // `for (@a)` walks the array in place, aliasing its elements, instead of copying them as a
    // list.
    expr = Zest_op_lvalue(force_list(Zest_scalar(expr)), OP_GREPSTART);
    iter_flags |= OPf_STACKED;
  } else if (expr->op_type == OP_NULL && (expr->op_flags & OPf_KIDS) && Zest_op_first(expr)->op_type == OP_FLOP) {
    // for (a .. b): the two ends are given to the loop, which counts
    // without building the list.
    OP* flip = Zest_op_first(Zest_op_first(expr));
    LOGOP* range = static_cast<LOGOP*>(Zest_op_first(flip));
    OP* left = Zest_op_first(range);
    OP* right = Zest_op_sibling(left);
    // The splice detaches both ends from the range so that freeing `expr` does not free them.
    Zest_op_sibling_splice(range, nullptr, -1, nullptr);
    LISTOP* list = static_cast<LISTOP*>(Zest_newLISTOP(OP_LIST, 0, left, right));
    list->op_first->op_next = range->op_next;
    // Left runs into the start of right (the range's op_other), and right into the list, so both
    // ends are pushed without flip/flop.
    left->op_next = range->op_other;
    right->op_next = list;
    list->op_next = list->op_first;
    Zest_op_free(expr);
    expr = list;
    Zest_op_null(expr);
    iter_flags |= OPf_STACKED;
  } else {
    // Other lists are marked in grepstart mode: their items are aliased, and items that cannot be
    // modified are accepted.
    expr = Zest_op_lvalue(force_list(expr), OP_GREPSTART);
  }
  // enteriter's children are the list, then the loop variable.
  OP* loop = Zest_op_convert_list(OP_ENTERITER, iter_flags,
                                  Zest_op_append_elem(OP_LIST, Zest_list(expr), sv ? Zest_scalar(sv) : nullptr));
  loop->op_private = iter_private;
  loop->op_targ = padoff;
  // The iter op is the loop's condition and is never constant, so the loop is not folded away.
  return Zest_newWHILEOP(flags, loop, Zest_newOP(OP_ITER, 0), block, cont, false);
}

OP* Zest_newRANGE(I32 flags, OP* left, OP* right) {
  LOGOP* range = static_cast<LOGOP*>(alloc_kind(sizeof(LOGOP), OP_RANGE, 0));
  range->op_first = left;
  range->op_other = Zest_op_linklist(right);
  range->op_flags = OPf_KIDS;
  OP* left_start = Zest_op_linklist(left);
  range->op_private = U8(1 | (flags >> 8));
  link_kids(range, left, right);
  range->op_next = range;
  OP* flip = Zest_newUNOP(OP_FLIP, flags, range);
  OP* flop = Zest_newUNOP(OP_FLOP, 0, flip);
  OP* o = Zest_newUNOP(OP_NULL, 0, flop);
  Zest_op_linklist(flop);
  range->op_next = left_start;
  left->op_next = flip;
  right->op_next = flop;
  // The range and the flip each get a pad slot, upgraded to PVNV, for their state between runs.
  range->op_targ = Zest_pad_alloc(OP_RANGE, PAD_NAMED);
  Zest_sv_upgrade(ZS_curpad[range->op_targ], SVt_PVNV);
  flip->op_targ = Zest_pad_alloc(OP_RANGE, PAD_NAMED);
  Zest_sv_upgrade(ZS_curpad[flip->op_targ], SVt_PVNV);
  SvFLAGS(ZS_curpad[flip->op_targ]) |= SVs_PADTMP;
  // The flag is set on flip or flop when that end of the range is a constant.
  flip->op_private = left->op_type == OP_CONST ? OPpFLIP_LINENUM_BIT : 0;
  flop->op_private = right->op_type == OP_CONST ? OPpFLIP_LINENUM_BIT : 0;
  flip->op_next = o;
  if (!flip->op_private || !flop->op_private) Zest_op_linklist(o);
  return o;
}

OP* Zest_newLOOPEX(I32 type, OP* label) {
  ZS_hints |= HINT_BLOCK_SCOPE;
  // With no label the loop control acts on the innermost loop, marked OPf_SPECIAL.
  if (!label) return Zest_newOP(type, OPf_SPECIAL);
  if (type == OP_GOTO && label->op_type == OP_ENTERSUB && !(label->op_flags & OPf_STACKED)) {
    // goto &name: the sub itself, called in place of the current one.
    label = Zest_newUNOP(OP_REFGEN, 0, Zest_sub_operand(label));
  }
  if (label->op_type == OP_CONST) {
    SV* sv = static_cast<SVOP*>(label)->op_sv;
    // A constant label is copied into the op as its name, and the constant op is freed.
    char* name = Zest_savepvn(SvPV_nolen(sv), SvCUR(sv));
    Zest_op_free(label);
    return Zest_newPVOP(type, 0, name);
  }
  // Any other label is an expression computed at run time.
  return Zest_newUNOP(type, OPf_STACKED, label);
}

// ---------------------------------------------------------------------------
// Variables

OP* Zest_newSVREF(OP* o) { return variable(o, '$', OP_PADSV, OP_RV2SV); }
OP* Zest_newAVREF(OP* o) {
  // `@{@a}` style input, already an array, is an error and is returned unchanged.
  if (o && (o->op_type == OP_PADAV || o->op_type == OP_RV2AV)) {
    Zest_yyerror("Can't use an array as a reference");
    return o;
  }
  return variable(o, '@', OP_PADAV, OP_RV2AV);
}
OP* Zest_newHVREF(OP* o) {
  if (o && (o->op_type == OP_PADHV || o->op_type == OP_RV2HV)) {
    Zest_yyerror("Can't use a hash as a reference");
    return o;
  }
  return variable(o, '%', OP_PADHV, OP_RV2HV);
}
OP* Zest_newGVREF(I32 type, OP* o) {
  // Under map, grep and sort the operand is only wrapped in a null op, not dereferenced as a glob.
  if (type == OP_MAPSTART || type == OP_GREPSTART || type == OP_SORT) return Zest_newUNOP(OP_NULL, 0, o);
  return Zest_newUNOP(OP_RV2GV, OPf_REF, o);
}

OP* Zest_doref(OP* o) {
  if (!o || (o->op_type != OP_RV2AV && o->op_type != OP_RV2HV && o->op_type != OP_RV2SV)) return o;
  if (o->op_type != OP_RV2SV) o->op_flags |= OPf_REF;
  OP* ref = Zest_op_first(o);
  // `@{ $h{k} }`: the block's last value is the reference.
  while (ref && (ref->op_type == OP_SCOPE || ref->op_type == OP_LEAVE || ref->op_type == OP_NULL) &&
         Zest_op_first(ref)) {
    OP* last = Zest_op_first(ref);
    while (Zest_op_sibling(last)) last = Zest_op_sibling(last);
    ref = last;
  }
  if (!ref) return o;
  switch (ref->op_type) {
    case OP_RV2SV:
      // A nested `$$r` under `@$$r` is itself made to autovivify.
      Zest_doref(ref);
      [[fallthrough]];
    case OP_PADSV:
    case OP_GVSV:
    case OP_HELEM:
    case OP_AELEM:
      // An undefined value there becomes a reference to a new container.
      ref->op_private |= o->op_type == OP_RV2AV ? OPpDEREF_AV : o->op_type == OP_RV2HV ? OPpDEREF_HV : OPpDEREF_SV;
      ref->op_flags |= OPf_MOD;
      break;
    default:
      break;
  }
  return o;
}

OP* Zest_new_slice(I32 type, OP* source, OP* subscripts) {
  Zest_doref(source)->op_flags |= OPf_REF;
  OP* slice = Zest_newLISTOP(type, 0, Zest_list(subscripts), source);
  // The slice gets a pushmark before its subscripts.
  return Zest_op_prepend_elem(type, Zest_newOP(OP_PUSHMARK, 0), slice);
}

OP* Zest_newSLICEOP(I32 flags, OP* subscripts, OP* list) {
  // `()[...]` slices an empty list.
  if (!list) list = Zest_newLISTOP(OP_LIST, 0, nullptr, nullptr);
  return Zest_newBINOP(OP_LSLICE, flags, Zest_list(force_list(list)), Zest_list(force_list(subscripts)));
}

OP* Zest_localize(OP* o, bool lex) {
  if (!o) return o;
  if (lex) {
    // `my` ends here, so names read later are lookups, not declarations.
    if (ZS_parser) ZS_parser->in_my = 0;
    if (o->op_type == OP_LIST && !(o->op_flags & OPf_PARENS)) {
      // `my $a, $b` without parentheses warns.
      Zest_ck_warner(packWARN(WARN_SYNTAX), "Parentheses missing around \"%s\" list", "my");
    }
    for (OP* kid = o->op_type == OP_LIST ? Zest_op_first(o) : o; kid; kid = o->op_type == OP_LIST ? Zest_op_sibling(kid) : nullptr) {
      if (kid->op_type == OP_PADSV || kid->op_type == OP_PADAV || kid->op_type == OP_PADHV) {
        kid->op_flags |= OPf_MOD;
        kid->op_private |= OPpLVAL_INTRO;
      }
    }
    ZS_hints |= HINT_BLOCK_SCOPE;
    return o;
  }
  // `local` is an lvalue of type 0, which flags its targets as introduced.
  return Zest_op_lvalue(o, 0);
}

// ---------------------------------------------------------------------------
// Constant folding

OP* Zest_fold_constants(OP* o) {
  I32 type = o->op_type;
  // Only foldable ops are tried, and none after a compile error.
  if (!(ZS_opargs[type] & OA_FOLDCONST) || ZS_error_count) return o;
  switch (type) {
    case OP_UCFIRST:
    case OP_LCFIRST:
    case OP_UC:
    case OP_LC:
    case OP_FC:
    case OP_SLT:
    case OP_SGT:
    case OP_SLE:
    case OP_SGE:
    case OP_SCMP:
    case OP_SPRINTF:
      // Under `use locale` these results depend on the run-time locale.
      if (ZS_hints & HINT_LOCALE) return o;
      break;
    case OP_REPEAT: {
      if (o->op_private & OPpREPEAT_DOLIST) return o;
      // A result too large to build at compile time is left to run time,
      // where it is as large (or fails) only if that code runs.
      OP* left = Zest_op_first(o);
      OP* count = left ? Zest_op_sibling(left) : nullptr;
      if (left && count && left->op_type == OP_CONST && count->op_type == OP_CONST) {
        SV* str = static_cast<SVOP*>(left)->op_sv;
        NV times = SvNV(static_cast<SVOP*>(count)->op_sv);
        STRLEN len = 0;
        SvPV(str, &len);
        // `"ab" x 40000` would give 80000 bytes, over 65536, so it is left to run time.
        if (times * NV(len) > 65536.0) return o;
      }
      break;
    }
    case OP_PACK:
    case OP_SREFGEN:
      return o;
    default:
      break;
  }
  // Every operand must be a constant (or a list of them).
  for (OP* kid = Zest_op_first(o); kid;) {
    switch (kid->op_type) {
      case OP_NULL:
      case OP_SCALAR:
      case OP_PUSHMARK:
      case OP_LIST:
        break;
      case OP_CONST:
        if (kid->op_private & OPpCONST_BARE) return o;
        break;
      default:
        return o;
    }
    // Walk the whole subtree in order.
    if (OP* child = Zest_op_first(kid)) {
      kid = child;
      continue;
    }
    while (kid && kid != o && !Zest_op_sibling(kid)) kid = kid->op_sibparent;
    if (!kid || kid == o) break;
    kid = Zest_op_sibling(kid);
  }
  OP* start = Zest_op_linklist(o);
  // Clearing op_next makes ZS_runops stop after `o` itself.
  o->op_next = nullptr;
  SV** old_sp = ZS_stack_sp;
  I32* old_mark = ZS_markstack_ptr;
  I32 old_scope = ZS_scopestack_ix;
  I32 old_save = ZS_savestack_ix;
  OP* old_op = ZS_op;
  COP* old_cop = ZS_curcop;
  U8 old_in_eval = ZS_in_eval;
  // Every interpreter stack and the current op are saved so that running the op, or its dying,
  // leaves compilation state untouched.
  ZS_in_eval |= IN_EVAL_FOLDING;
  ZS_curcop = &ZS_compiling;
  SV* result = nullptr;
  JMPENV env;
  int ret;
  JMPENV_PUSH(env, ret);
  if (ret == 0) {
    ZS_op = start;
    ZS_runops();
    if (ZS_stack_sp > old_sp) result = *ZS_stack_sp;
  } else if (ret != 3) {
    JMPENV_POP(env);
    ZS_in_eval = old_in_eval;
    Zest_croak("panic: fold_constants JMPENV_PUSH returned %d", ret);
  }
  JMPENV_POP(env);
  ZS_in_eval = old_in_eval;
  ZS_stack_sp = old_sp;
  ZS_markstack_ptr = old_mark;
  if (ZS_savestack_ix > old_save) Zest_leave_scope(old_save);
  ZS_scopestack_ix = old_scope;
  ZS_op = old_op;
  ZS_curcop = old_cop;
  if (!result) {
    // It died: the error happens at run time instead.
    FREETMPS;
    o->op_next = nullptr;
    return o;
  }
  // The result must survive FREETMPS. The op's own target is taken from the pad, a temporary is
  // kept by a new count, and any other value except an immortal is copied.
  if (o->op_targ && result == ZS_curpad[o->op_targ]) {
    Zest_pad_swipe(o->op_targ, false);
  } else if (SvTEMP(result)) {
    SvREFCNT_inc(result);
    SvFLAGS(result) &= ~SVs_TEMP;
  } else if (!SvIMMORTAL(result)) {
    result = Zest_newSVsv(result);
  }
  FREETMPS;
  bool stringify = type == OP_STRINGIFY;
  Zest_op_free(o);
  // The folded constant is read-only and flagged as folded, except for stringify.
  if (!stringify && !SvIMMORTAL(result)) SvFLAGS(result) |= SVf_READONLY;
  OP* folded = Zest_newSVOP(OP_CONST, 0, result);
  if (!stringify) folded->op_folded = 1;
  return folded;
}
