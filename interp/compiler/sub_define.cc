#include "compiler/sub_define.h"

#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/pad.h"
#include "driver/util.h"
#include "driver/lifecycle.h"
#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "runtime/stacks.h"
#include "values/gv.h"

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
  return floor;
}

void Zest_call_list(AV* list) {
  while (list && AvFILLp(list) >= 0) {
    CV* cv = static_cast<CV*>(Zest_av_shift(list));
    // The sub stays alive through its run even if it frees its list.
    Zest_save_freesv(cv);
    I32* mark = ++ZS_markstack_ptr;
    if (mark == ZS_markstack_max) mark = Zest_markstack_grow();
    *mark = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    Zest_call_sv(cv, CALL_DISCARD | CALL_NOARGS | WANT_VOID);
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

OP* Zest_new_call(OP* args, OP* cvref, bool ampersand) {
  // The glob is pushed as the callee: the sub is looked up when it is
  // called, so a call may come before the definition.
  if (cvref->op_type == OP_RV2CV) Zest_op_null(cvref);
  OP* call = Zest_newUNOP(OP_ENTERSUB, OPf_STACKED, Zest_op_append_elem(OP_LIST, args, cvref));
  if (ampersand) call->op_private |= 0x08;
  return call;
}
