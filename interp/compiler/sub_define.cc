#include "compiler/sub_define.h"

#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/pad.h"
#include "driver/util.h"
#include "runtime/errors.h"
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
  GV* gv = Zest_gv_fetchsv(namesv, GVF_ADD | GVF_ADDMULTI, SVt_PVCV);
  CvNAME(cv) = Zest_savepvn(SvPV_nolen(namesv), SvCUR(namesv));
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

OP* Zest_newCVREF(I32 flags, OP* o) { return Zest_newUNOP(OP_RV2CV, flags, Zest_scalar(o)); }

OP* Zest_new_call(OP* args, OP* cvref, bool ampersand) {
  // The glob is pushed as the callee: the sub is looked up when it is
  // called, so a call may come before the definition.
  if (cvref->op_type == OP_RV2CV) Zest_op_null(cvref);
  OP* call = Zest_newUNOP(OP_ENTERSUB, OPf_STACKED, Zest_op_append_elem(OP_LIST, args, cvref));
  if (ampersand) call->op_private |= 0x08;
  return call;
}
