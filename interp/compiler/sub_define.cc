#include "compiler/sub_define.h"

#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/lexer.h"
#include "compiler/pad.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "format/version.h"
#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "runtime/stacks.h"
#include "values/gv.h"
#include "values/hv.h"

OP* Zest_peep(OP* start);

namespace {

// Frees a sub whose compilation is abandoned (the scope is left by an
// error before the sub was installed).
void drop_sub(void* p) {
  CV* cv = static_cast<CV*>(p);
  if (!(CvFLAGS(cv) & CVf_COMPILED)) Zest_cv_free(cv);
}

}  // namespace

I32 Zest_start_subparse(bool is_format, U32 flags) {
  I32 floor = ZS_savestack_ix;
  CV* outside = ZS_compcv;
  Zest_save_vptr(&ZS_compcv);
  CV* cv = Zest_newCV(is_format ? SVt_PVFM : SVt_PVCV);
  CvFLAGS(cv) |= U16(flags);
  CvOUTSIDE(cv) = static_cast<CV*>(SvREFCNT_inc(outside));
  CvOUTSIDE_SEQ(cv) = ZS_cop_seqmax;
  CvSTASH(cv) = ZS_curstash;
  CvFILE(cv) = ZS_compiling.cop_file;
  ZS_compcv = cv;
  Zest_save_destructor_x(drop_sub, cv);
  Zest_pad_new(PADNEW_SAVE | PADNEW_SAVESUB);
  Zest_save_I32(reinterpret_cast<I32*>(&ZS_hints));
  if (ZS_parser && !is_format) {
    // What the lexer read after `sub`: the prototype and attributes.
    CvPROTO(cv) = ZS_parser->pending_proto;
    CvFLAGS(cv) |= ZS_parser->pending_cv_flags;
    ZS_parser->pending_proto = nullptr;
    ZS_parser->pending_cv_flags = 0;
  }
  return floor;
}

void Zest_call_list(AV* list) {
  const char* phase = list == ZS_endav         ? "END"
                      : list == ZS_initav      ? "INIT"
                      : list == ZS_checkav     ? "CHECK"
                      : list == ZS_unitcheckav ? "UNITCHECK"
                                               : nullptr;
  U32 line = ZS_compiling.cop_line;
  // The blocks' statements become current as they run; what was current
  // (the compilation, for BEGIN) is again afterwards.
  COP* current = ZS_curcop;
  while (list && AvFILLp(list) >= 0) {
    CV* cv = static_cast<CV*>(Zest_av_shift(list));
    // The sub stays alive through its run even if it frees its list.
    Zest_save_freesv(cv);
    Zest_push_mark();
    Zest_call_sv(cv, CALL_DISCARD | CALL_NOARGS | CALL_EVAL | WANT_VOID);
    ZS_curcop = current;
    SV* error = ZS_errgv ? GvSV(ZS_errgv) : nullptr;
    if (error && SvTRUE(error)) {
      // The block's error ends the compilation (or the queue), told at the
      // line being compiled.
      ZS_curcop = &ZS_compiling;
      ZS_compiling.cop_line = line;
      SV* message = Zest_sv_2mortal(Zest_newSVsv(error));
      if (phase)
        Zest_sv_catpvf(message, "%s failed--call queue aborted", phase);
      else
        Zest_sv_catpvn(message, "BEGIN failed--compilation aborted", 33);
      Zest_croak("%s", SvPV_nolen(message));
    }
  }
}

namespace {

// BEGIN runs as soon as it is compiled; the others wait in their queues
// (END, CHECK and UNITCHECK run last-defined first).  True when `name` is
// one of them and the sub was taken.
bool special_block(const char* name, CV* cv) {
  AV** queue = nullptr;
  bool at_front = true;
  if (strcmp(name, "BEGIN") == 0) {
    I32 floor = ZS_savestack_ix;
    AV* once = Zest_newAV();
    Zest_save_freesv(once);
    Zest_av_push(once, cv);
    Zest_call_list(once);
    Zest_leave_scope(floor);
    return true;
  }
  if (strcmp(name, "END") == 0) {
    queue = &ZS_endav;
  } else if (strcmp(name, "INIT") == 0) {
    queue = &ZS_initav;
    at_front = false;
  } else if (strcmp(name, "CHECK") == 0) {
    queue = &ZS_checkav;
  } else if (strcmp(name, "UNITCHECK") == 0) {
    queue = &ZS_unitcheckav;
  } else {
    return false;
  }
  if (!*queue) *queue = Zest_newAV();
  if (at_front) {
    Zest_av_unshift(*queue, 1);
    Zest_av_store(*queue, 0, cv);
  } else {
    Zest_av_push(*queue, cv);
  }
  return true;
}

}  // namespace

CV* Zest_newATTRSUB(I32 floor, OP* name, OP* proto, OP* attrs, OP* block) {
  CV* cv = ZS_compcv;
  if (block && ZS_error_count) {
    // A body compiled after errors is not sound enough to run or keep; a
    // BEGIN block would have to run now, so the compilation ends.
    Zest_op_free(block);
    block = nullptr;
    if (name && strcmp(SvPV_nolen(static_cast<SVOP*>(name)->op_sv), "BEGIN") == 0)
      Zest_croak("BEGIN not safe after errors--compilation aborted");
  }
  if (block) {
    OP* root = Zest_newUNOP(OP_LEAVESUB, 0, block);
    root->op_private |= OPpREFCOUNTED;
    CvROOT(cv) = root;
    CvSTART(cv) = Zest_op_linklist(root);
    root->op_next = nullptr;
    CvSTART(cv) = Zest_peep(CvSTART(cv));
    Zest_op_settle(root);
  }
  if (proto && proto->op_type == OP_CONST) {
    SV* sv = static_cast<SVOP*>(proto)->op_sv;
    Zest_mfree(CvPROTO(cv));
    CvPROTO(cv) = Zest_savepvn(SvPV_nolen(sv), SvCUR(sv));
  }
  Zest_op_free(proto);
  Zest_op_free(attrs);
  CvFLAGS(cv) |= CVf_COMPILED;
  Zest_leave_scope(floor);
  if (!name) return cv;
  SV* namesv = static_cast<SVOP*>(name)->op_sv;
  // Named before a special block takes it: BEGIN frees the sub once run.
  CvNAME(cv) = Zest_savepvn(SvPV_nolen(namesv), SvCUR(namesv));
  if (block) {
    CvFLAGS(cv) |= CVf_ISSPECIAL;
    if (special_block(SvPV_nolen(namesv), cv)) {
      Zest_op_free(name);
      return nullptr;
    }
    CvFLAGS(cv) &= ~CVf_ISSPECIAL;
  }
  GV* gv = Zest_gv_fetchsv(namesv, GVF_ADD | GVF_ADDMULTI, SVt_PVCV);
  CvFLAGS(cv) |= CVf_NAMED;
  Zest_op_free(name);
  if (CV* old = GvCV(gv)) {
    if (!block) {
      // A forward declaration of an existing sub changes nothing.
      Zest_cv_free(cv);
      return old;
    }
    if (CvROOT(old)) Zest_ck_warner(packWARN(WARN_REDEFINE), "Subroutine %s redefined", CvNAME(cv));
    GvCV(gv) = nullptr;
    Zest_cv_free(old);
  }
  GvCV(gv) = cv;
  CvGV(cv) = gv;
  return cv;
}

OP* Zest_newANONATTRSUB(I32 floor, OP* proto, OP* attrs, OP* block) {
  CV* cv = Zest_newATTRSUB(floor, nullptr, proto, attrs, block);
  // The outside owns this sub through its op tree: a counted link back
  // would keep both alive.
  if (CvOUTSIDE(cv) && !(CvFLAGS(cv) & CVf_WEAKOUTSIDE)) {
    SvREFCNT_dec(CvOUTSIDE(cv));
    CvFLAGS(cv) |= CVf_WEAKOUTSIDE;
  }
  PADNAMELIST* names = CvPADLIST(cv)->names;
  for (ptrdiff_t i = 1; i <= names->fill; ++i) {
    PADNAME* pn = names->names[i];
    if (pn && pn->length && (pn->flags & PN_OUTER) && !(pn->flags & PN_OUR)) {
      CvFLAGS(cv) |= CVf_CLONE;
      break;
    }
  }
  return Zest_newUNOP(OP_SREFGEN, 0, Zest_newSVOP(OP_ANONCODE, 0, cv));
}

OP* Zest_newCVREF(I32 flags, OP* o) { return Zest_newUNOP(OP_RV2CV, flags, Zest_scalar(o)); }

OP* Zest_new_ampersand_call(OP* cvref) {
  Zest_op_null(cvref);
  OP* call = Zest_newUNOP(OP_ENTERSUB, 0, cvref);
  call->op_private |= OPpENTERSUB_AMPER;
  return call;
}

OP* Zest_sub_operand(OP* o) {
  if (!o || o->op_type != OP_ENTERSUB || (o->op_flags & OPf_STACKED)) return o;
  OP* list = Zest_op_first(o);
  OP* pushmark = list ? Zest_op_first(list) : nullptr;
  OP* lookup = pushmark ? Zest_op_sibling(pushmark) : nullptr;
  if (!lookup || lookup->op_type != OP_NULL || lookup->op_targ != OP_RV2CV) return o;
  Zest_op_sibling_splice(list, pushmark, 1, nullptr);
  Zest_op_free(o);
  lookup->op_type = OP_RV2CV;
  lookup->op_ppaddr = ZS_ppaddr[OP_RV2CV];
  lookup->op_targ = 0;
  lookup->op_next = nullptr;
  return lookup;
}

namespace {

// The sub a call names by a bareword, when it is already defined.
CV* named_callee(OP* cvref) {
  if (cvref->op_type != OP_RV2CV) return nullptr;
  OP* name = Zest_op_first(cvref);
  GV* gv = nullptr;
  if (name && name->op_type == OP_GV)
    gv = static_cast<GV*>(static_cast<SVOP*>(name)->op_sv);
  else if (name && name->op_type == OP_CONST && (name->op_private & OPpCONST_BARE))
    gv = Zest_gv_fetchsv(static_cast<SVOP*>(name)->op_sv, 0, SVt_PVCV);
  return gv && isGV_with_GP(gv) ? GvCV(gv) : nullptr;
}

OP* shaped_argument(OP* arg, const char* kind) {
  bool aggregate = arg->op_type == OP_RV2AV || arg->op_type == OP_PADAV || arg->op_type == OP_RV2HV ||
                   arg->op_type == OP_PADHV;
  // `\@` and friends, and `+` given an array or hash: a reference to it.
  if (*kind == '\\' || (*kind == '+' && aggregate)) return Zest_newUNOP(OP_REFGEN, 0, Zest_sub_operand(arg));
  if (*kind == '$' || *kind == '_' || *kind == '&' || *kind == '+') return Zest_scalar(arg);
  return arg;
}

OP* apply_prototype(OP* args, const char* proto, CV* cv) {
  // The arguments, one op each.
  OP* items = nullptr;
  if (args && args->op_type == OP_LIST && !(args->op_flags & OPf_PARENS)) {
    OP* first = Zest_op_first(args);
    OP* mark = first && first->op_type == OP_PUSHMARK ? first : nullptr;
    items = Zest_op_sibling_splice(args, mark, -1, nullptr);
    Zest_op_free(args);
  } else {
    items = args;
  }
  // Messages name the sub in full.
  GV* gv = CvGV(cv);
  const char* package = gv && GvSTASH(gv) ? Zest_hv_name(GvSTASH(gv)) : nullptr;
  const char* own = CvNAME(cv) ? CvNAME(cv) : "__ANON__";
  SV* full = Zest_sv_2mortal(strstr(own, "::") ? Zest_newSVpv(own, 0)
                                               : Zest_newSVpvf("%s::%s", package ? package : "main", own));
  const char* name = SvPV_nolen(full);
  OP* shaped = nullptr;
  bool optional = false;
  const char* p = proto;
  while (items) {
    OP* arg = items;
    items = Zest_op_sibling(arg);
    if (items || arg->op_moresib) {
      arg->op_moresib = 0;
      arg->op_sibparent = nullptr;
    }
    while (*p == ';') {
      optional = true;
      ++p;
    }
    if (!*p) {
      Zest_yyerror_fmt("Too many arguments for %s", name);
      Zest_op_free(arg);
      continue;
    }
    if (*p == '@' || *p == '%') {
      shaped = Zest_op_append_elem(OP_LIST, shaped, arg);
      continue;
    }
    const char* kind = p;
    if (*p == '\\') {
      ++p;
      if (*p == '[') {
        while (*p && *p != ']') ++p;
      }
    }
    if (*p) ++p;
    shaped = Zest_op_append_elem(OP_LIST, shaped, shaped_argument(arg, kind));
  }
  while (*p == ';') {
    optional = true;
    ++p;
  }
  if (*p == '_') {
    shaped = Zest_op_append_elem(OP_LIST, shaped, Zest_newGVOP(OP_GVSV, 0, ZS_defgv));
  } else if (*p && *p != '@' && *p != '%' && !optional) {
    Zest_yyerror_fmt("Not enough arguments for %s", name);
  }
  return shaped;
}

}  // namespace

OP* Zest_new_call(OP* args, OP* cvref, bool ampersand) {
  if (!ampersand) {
    if (CV* cv = named_callee(cvref); cv && CvPROTO(cv)) args = apply_prototype(args, CvPROTO(cv), cv);
  }
  // The glob is pushed as the callee: the sub is looked up when it is
  // called, so a call may come before the definition.
  if (cvref->op_type == OP_RV2CV) Zest_op_null(cvref);
  OP* call = Zest_newUNOP(OP_ENTERSUB, OPf_STACKED, Zest_op_append_elem(OP_LIST, args, cvref));
  if (ampersand) call->op_private |= OPpENTERSUB_AMPER;
  return call;
}

OP* Zest_newMETHOP_named(I32 type, I32 flags, SV* name, SV* redirect) {
  METHOP* o = static_cast<METHOP*>(Zest_op_alloc(sizeof(METHOP), type, flags));
  o->op_meth_sv = name;
  o->op_rclass_sv = redirect;
  o->op_next = o;
  return ZS_check[type](o);
}

OP* Zest_newMETHOP(I32 type, I32 flags, OP* dynamic) {
  METHOP* o = static_cast<METHOP*>(Zest_op_alloc(sizeof(METHOP), type, flags));
  o->op_first = dynamic;
  o->op_flags |= OPf_KIDS;
  o->op_private |= 1;
  dynamic->op_moresib = 0;
  dynamic->op_sibparent = o;
  return ZS_check[type](o);
}

namespace {

// The method op for a constant name: a `SUPER::` prefix starts the
// search above the current package, another package prefix starts it
// in that package.  The SUPER forms keep their prefix in the name: the
// method lookup reads it from there to search the parents only.
OP* named_method(SV* namesv) {
  STRLEN len;
  const char* name = SvPV(namesv, &len);
  const char* last_sep = nullptr;
  for (const char* p = name; p + 1 < name + len; ++p)
    if (p[0] == ':' && p[1] == ':') last_sep = p;
  if (!last_sep) return Zest_newMETHOP_named(OP_METHOD_NAMED, 0, Zest_newSVpvn(name, len), nullptr);
  STRLEN class_len = STRLEN(last_sep - name);
  if (class_len == 5 && memcmp(name, "SUPER", 5) == 0)
    return Zest_newMETHOP_named(OP_METHOD_SUPER, 0, Zest_newSVpvn(name, len), nullptr);
  bool super = class_len > 7 && memcmp(last_sep - 7, "::SUPER", 7) == 0;
  SV* method = super ? Zest_newSVpvn(name, len) : Zest_newSVpvn(last_sep + 2, STRLEN(name + len - last_sep - 2));
  if (super) class_len -= 7;
  return Zest_newMETHOP_named(super ? OP_METHOD_REDIR_SUPER : OP_METHOD_REDIR, 0, method,
                              Zest_newSVpvn(name, class_len));
}

}  // namespace

OP* Zest_new_method_call(OP* invocant, OP* method, OP* args) {
  OP* methop;
  if (method->op_type == OP_CONST) {
    methop = named_method(static_cast<SVOP*>(method)->op_sv);
    Zest_op_free(method);
  } else {
    methop = Zest_newMETHOP(OP_METHOD, 0, Zest_scalar(method));
  }
  OP* list = Zest_op_prepend_elem(OP_LIST, Zest_scalar(invocant), args);
  return Zest_newUNOP(OP_ENTERSUB, OPf_STACKED, Zest_op_append_elem(OP_LIST, list, methop));
}

namespace {

// A version number as a plain number: 5.010 and v5.10 are both 5.010.
NV version_value(SV* sv) {
  if (SvIOK(sv) || SvNOK(sv)) return SvNV(sv);
  STRLEN len;
  const char* s = SvPV(sv, &len);
  NV value = 0;
  NV scale = 1;
  for (STRLEN i = 0; i < len; ++i) {
    value += NV(static_cast<unsigned char>(s[i])) * scale;
    scale /= 1000;
  }
  return value;
}

// `use VERSION`: the feature bundle of that version, and strictures on
// from 5.11 (off below it), each unless chosen explicitly.
void use_version(NV v) {
  U32 bundle = v >= 5.023 ? 4 : v >= 5.015 ? 3 : v >= 5.011 ? 2 : v >= 5.009005 ? 1 : 0;
  ZS_hints = (ZS_hints & ~U32(HINT_FEATURE_MASK)) | (bundle << HINT_FEATURE_SHIFT);
  if (bundle >= 2)
    ZS_hints |= HINT_UNI_8_BIT;
  else
    ZS_hints &= ~U32(HINT_UNI_8_BIT);
  static const struct {
    U32 bit;
    U32 explicit_bit;
  } strictures[] = {{HINT_STRICT_REFS, HINT_EXPLICIT_STRICT_REFS},
                    {HINT_STRICT_SUBS, HINT_EXPLICIT_STRICT_SUBS},
                    {HINT_STRICT_VARS, HINT_EXPLICIT_STRICT_VARS}};
  for (const auto& s : strictures) {
    if (ZS_hints & s.explicit_bit) continue;
    if (v >= 5.011)
      ZS_hints |= s.bit;
    else
      ZS_hints &= ~s.bit;
  }
}

OP* class_name(SV* name) { return Zest_newSVOP(OP_CONST, 0, Zest_newSVsv(name)); }

OP* named_call(SV* name, const char* method, OP* args) {
  return Zest_new_method_call(class_name(name), Zest_newSVOP(OP_CONST, 0, Zest_newSVpv(method, 0)), args);
}

}  // namespace

void Zest_utilize(bool is_use, I32 floor, OP* version, OP* name, OP* imports) {
  if (!name || name->op_type != OP_CONST) Zest_croak("Module name must be constant");
  if (version && version->op_type != OP_CONST) Zest_croak("Version number must be a constant number");
  SV* namesv = static_cast<SVOP*>(name)->op_sv;
  OP* body;
  if (!(name->op_private & OPpCONST_BARE)) {
    // `use VERSION`: the check runs first (on the version as a number, so
    // that v5.10 and 5.010 are the same), then the hints change.
    if (!is_use) {
      // `no VERSION`: only a version above this one passes.
      Zest_require_version(namesv, Zest_sv_2mortal(Zest_newSVpv(ZS_version_number, 0)), true);
      Zest_op_free(imports);
      Zest_op_free(version);
      Zest_op_free(name);
      Zest_leave_scope(floor);
      if (ZS_parser) ZS_parser->statement_line = 0;
      return;
    }
    NV wanted = version_value(namesv);
    Zest_op_free(imports);
    Zest_op_free(version);
    Zest_op_free(name);
    body = Zest_newSTATEOP(0, nullptr, Zest_newUNOP(OP_REQUIRE, 0, Zest_newSVOP(OP_CONST, 0, Zest_newSVnv(wanted))));
    Zest_newATTRSUB(floor, Zest_newSVOP(OP_CONST, 0, Zest_newSVpv("BEGIN", 0)), nullptr, nullptr, body);
    use_version(wanted);
  } else {
    // The require op takes the name as a bareword: `Foo::Bar` is Foo/Bar.zm.
    OP* module = class_name(namesv);
    module->op_private |= OPpCONST_BARE;
    body = Zest_newSTATEOP(0, nullptr, Zest_newUNOP(OP_REQUIRE, 0, module));
    if (version) body = Zest_op_append_list(OP_LINESEQ, body, Zest_newSTATEOP(0, nullptr, named_call(namesv, "VERSION", version)));
    // `use Foo ()` imports nothing: no call at all.
    bool no_import = imports && imports->op_type == OP_STUB && (imports->op_flags & OPf_PARENS);
    if (no_import)
      Zest_op_free(imports);
    else
      body = Zest_op_append_list(OP_LINESEQ, body,
                                 Zest_newSTATEOP(0, nullptr, named_call(namesv, is_use ? "import" : "unimport", imports)));
    Zest_op_free(name);
    Zest_newATTRSUB(floor, Zest_newSVOP(OP_CONST, 0, Zest_newSVpv("BEGIN", 0)), nullptr, nullptr, body);
  }
  // A pragma's hints end with the enclosing block.
  ZS_hints |= HINT_BLOCK_SCOPE;
  if (ZS_parser) ZS_parser->statement_line = 0;
}

SV* Zest_sub_constant(CV* cv) {
  if (!CvPROTO(cv) || *CvPROTO(cv) || !CvROOT(cv)) return nullptr;
  // The body is one statement: a constant.
  OP* body = Zest_op_first(CvROOT(cv));
  if (!body) return nullptr;
  SV* value = nullptr;
  OP* kid = body->op_type == OP_LINESEQ || (body->op_type == OP_NULL && (body->op_flags & OPf_KIDS)) ? Zest_op_first(body) : body;
  for (; kid; kid = Zest_op_sibling(kid)) {
    if (kid->op_type == OP_NEXTSTATE || kid->op_type == OP_DBSTATE || (kid->op_type == OP_NULL && !(kid->op_flags & OPf_KIDS)))
      continue;
    if (kid->op_type != OP_CONST || value) return nullptr;
    value = static_cast<SVOP*>(kid)->op_sv;
  }
  return value;
}
