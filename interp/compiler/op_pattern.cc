// Pattern ops: building match, qr and subst ops, compiling constant
// patterns at once and run-time ones through a regcomp op, and binding a
// target with =~ and !~.
#include "compiler/op_pattern.h"

#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "driver/util.h"
#include "regex/pattern_sv.h"
#include "runtime/errors.h"
#include "runtime/pp.h"

namespace {

// Appends `kid` as the last child of `parent`.
void append_kid(OP* parent, OP* kid) {
  OP* last = nullptr;
  for (OP* k = Zest_op_first(parent); k; k = Zest_op_sibling(k)) last = k;
  Zest_op_sibling_splice(parent, last, 0, kid);
}

LOGOP* new_logop_over(I32 type, OP* kid, OP* other) {
  LOGOP* l = static_cast<LOGOP*>(Zest_op_alloc(sizeof(LOGOP), type, OPf_WANT_SCALAR));
  Zest_op_sibling_splice(l, nullptr, 0, kid);
  l->op_other = other;
  return l;
}

// The description of a pattern operator for messages.
const char* pattern_desc(const OP* o) {
  return o->op_type == OP_SUBST ? ZS_op_desc[OP_SUBST] : "pattern match (m//)";
}

// Puts `sv` (whose count it takes) in a new constant slot of the pad being
// compiled: a read-only slot is shared by every pad of the sub (recursion
// levels and closures) and freed with them.
PADOFFSET pad_hold(I32 type, SV* sv) {
  PADOFFSET po = Zest_pad_alloc(type, PAD_CONST);
  SvFLAGS(sv) |= SVf_READONLY | SVs_PADTMP;
  SvREFCNT_dec(AvARRAY(ZS_comppad)[po]);
  AvARRAY(ZS_comppad)[po] = sv;
  ZS_curpad = AvARRAY(ZS_comppad);
  return po;
}

// ---------------------------------------------------------------------------
// Transliteration tables

// The characters of a transliteration list with its ranges expanded, as
// a mortal byte string.
SV* expand_list(SV* list) {
  STRLEN len;
  const char* text = SvPV(list, &len);
  if (SvUTF8(list)) {
    SV* bytes = Zest_sv_2mortal(Zest_newSVpvn(text, len));
    SvFLAGS(bytes) |= SVf_UTF8;
    if (!Zest_sv_utf8_downgrade(bytes, true))
      Zest_croak("Transliteration of characters above 0xFF is not implemented yet");
    text = SvPV(bytes, &len);
  }
  const U8* s = reinterpret_cast<const U8*>(text);
  SV* out = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  for (STRLEN i = 0; i < len; ++i) {
    if (i + 2 < len && s[i + 1] == '-') {
      U8 from = s[i];
      U8 to = s[i + 2];
      if (from > to) Zest_croak("Invalid range \"%c-%c\" in transliteration operator", from, to);
      if (i + 4 < len && s[i + 3] == '-') Zest_croak("Ambiguous range in transliteration operator");
      for (unsigned c = from; c <= to; ++c) {
        char byte = char(c);
        Zest_sv_catpvn(out, &byte, 1);
      }
      i += 2;
      continue;
    }
    Zest_sv_catpvn(out, text + i, 1);
  }
  return out;
}

OP* build_trans(OP* o, OP* search, OP* replacement) {
  if (search->op_type != OP_CONST || replacement->op_type != OP_CONST)
    Zest_croak("Transliteration lists must be constant strings");
  SV* search_list = expand_list(static_cast<SVOP*>(search)->op_sv);
  SV* replacement_list = expand_list(static_cast<SVOP*>(replacement)->op_sv);
  const U8* t = reinterpret_cast<const U8*>(SvPVX(search_list));
  const U8* r = reinterpret_cast<const U8*>(SvPVX(replacement_list));
  size_t tlen = SvCUR(search_list);
  size_t rlen = SvCUR(replacement_list);
  Zest_op_free(search);
  Zest_op_free(replacement);
  U8 flags = o->op_private;
  bool del = flags & OPpTRANS_DELETE;
  bool squash = flags & OPpTRANS_SQUASH;
  if (del && rlen == tlen) Zest_ck_warner(packWARN(WARN_MISC), "Useless use of /d modifier in transliteration operator");
  else if (!(flags & OPpTRANS_COMPLEMENT) && rlen > tlen)
    Zest_ck_warner(packWARN(WARN_MISC), "Replacement list is longer than search list");

  SV* table_sv = Zest_newSVpvn("", 0);
  Zest_sv_grow(table_sv, sizeof(TransTable) + rlen + 1);
  TransTable* table = reinterpret_cast<TransTable*>(SvPVX(table_sv));
  for (I16& e : table->map) e = TRANS_NONE;
  table->extra_count = 0;
  if (!(flags & OPpTRANS_COMPLEMENT)) {
    if (rlen == 0 && !del) {
      r = t;
      rlen = tlen;
      if (!squash) flags |= OPpTRANS_IDENTICAL;
    } else if (!squash && rlen == tlen && memcmp(r, t, tlen) == 0) {
      flags |= OPpTRANS_IDENTICAL;
    }
    for (size_t i = 0; i < tlen; ++i) {
      I16& e = table->map[t[i]];
      if (e != TRANS_NONE) continue;  // the first occurrence wins
      if (i < rlen) e = r[i];
      else e = del ? TRANS_DELETE : r[rlen - 1];
    }
  } else {
    bool in_search[256] = {};
    for (size_t i = 0; i < tlen; ++i) in_search[t[i]] = true;
    size_t used = 0;
    for (unsigned c = 0; c < 256; ++c) {
      if (in_search[c]) continue;
      I16 e;
      if (used < rlen) e = r[used++];
      else e = del ? TRANS_DELETE : rlen ? r[rlen - 1] : I16(c);
      table->map[c] = e;
    }
    if (!del && rlen == 0) {
      if (!squash) flags |= OPpTRANS_IDENTICAL;
    } else if (!del) {
      // The characters above 0xFF take what the byte range left over.
      size_t from = used < rlen ? used : rlen - 1;
      table->extra_count = U32(rlen - from);
      memcpy(table->extras, r + from, rlen - from);
    }
  }
  o->op_private = flags;
  SvCUR(table_sv) = sizeof(TransTable) + table->extra_count;
  o->op_targ = pad_hold(o->op_type, table_sv);
  return o;
}

}  // namespace

OP* Zest_newPMOP(I32 type, U32 pmflags) {
  PMOP* pm = static_cast<PMOP*>(Zest_op_alloc(sizeof(PMOP), type, 0));
  pm->op_pmflags = pmflags;
  // One compiled pattern per op, whatever pad runs it.
  SV* owner = Zest_pattern_sv_new(nullptr);
  pad_hold(type, owner);
  pm->op_pmregexp = owner;
  return pm;
}

int Zest_pattern_scope_start(OP*) { return 0; }

OP* Zest_pmruntime(OP* o, OP* expr, OP* repl, int) {
  if (o->op_type == OP_TRANS || o->op_type == OP_TRANSR) return build_trans(o, expr, repl);
  PMOP* pm = cPMOPx(o);
  if (expr->op_type == OP_CONST) {
    STRLEN len;
    SV* text = static_cast<SVOP*>(expr)->op_sv;
    const char* s = SvPV(text, &len);
    // An empty match pattern stands for the last successful one; qr and
    // split compile it.
    if (len > 0 || o->op_type == OP_QR) {
      RegexCompileOptions options{};
      options.utf8 = SvUTF8(text);
      options.re_eval = true;  // written in the program
      Zest_pattern_sv_set(pm->op_pmregexp, Zest_re_compile(s, len, pm->op_pmflags & PMf_COMPILE_MASK, &options));
    }
    Zest_op_free(expr);
  } else {
    pm->op_pmflags |= PMf_RUNTIME;
    append_kid(o, new_logop_over(OP_REGCOMP, Zest_scalar(expr), o));
  }
  if (repl) {
    if (repl->op_type == OP_CONST && !(pm->op_pmflags & PMf_EVAL_MASK)) {
      append_kid(o, repl);
    } else {
      // The replacement runs once per match from op_pmreplstart and ends
      // in substcont, which hands its value back to the substitution.
      OP* value = Zest_scalar(repl);
      LOGOP* cont = new_logop_over(OP_SUBSTCONT, value, o);
      pm->op_pmreplstart = Zest_op_linklist(value);
      value->op_next = cont;
      cont->op_next = o;
      append_kid(o, cont);
    }
  }
  return o;
}

OP* Zest_bind_match(I32 type, OP* left, OP* right) {
  bool trans = right->op_type == OP_TRANS || right->op_type == OP_TRANSR;
  if (trans && !(right->op_flags & OPf_STACKED)) {
    if (type == OP_NOT && right->op_type == OP_TRANSR) Zest_yyerror("Using !~ with tr///r doesn't make sense");
    left = Zest_scalar(left);
    if (right->op_type == OP_TRANS && !(right->op_private & OPpTRANS_IDENTICAL)) left = Zest_op_lvalue(left, OP_TRANS);
    right->op_flags |= OPf_STACKED;
    OP* bound = Zest_newBINOP(OP_NULL, OPf_STACKED, left, right);
    return type == OP_NOT ? Zest_newUNOP(OP_NOT, 0, Zest_scalar(bound)) : bound;
  }
  bool pattern_op = (right->op_type == OP_MATCH || right->op_type == OP_SUBST) && !(right->op_flags & OPf_STACKED);
  if (!pattern_op) {
    right = Zest_pmruntime(Zest_newPMOP(OP_MATCH, 0), right, nullptr, 0);
  }
  if (left->op_type == OP_RV2AV || left->op_type == OP_PADAV || left->op_type == OP_RV2HV ||
      left->op_type == OP_PADHV) {
    const char* what = left->op_type == OP_RV2AV || left->op_type == OP_PADAV ? "@array" : "%hash";
    Zest_ck_warner(packWARN(WARN_MISC), "Applying %s to %s will act on scalar(%s)", pattern_desc(right), what, what);
  }
  if (type == OP_NOT && right->op_type == OP_SUBST && (cPMOPx(right)->op_pmflags & PMf_NONDESTRUCT))
    Zest_yyerror("Using !~ with s///r doesn't make sense");
  left = Zest_scalar(left);
  if (right->op_type == OP_SUBST && !(cPMOPx(right)->op_pmflags & PMf_NONDESTRUCT))
    left = Zest_op_lvalue(left, OP_SUBST);
  right->op_flags |= OPf_STACKED;
  Zest_op_sibling_splice(right, nullptr, 0, left);
  if (type == OP_NOT) return Zest_newUNOP(OP_NOT, 0, Zest_scalar(right));
  return right;
}
