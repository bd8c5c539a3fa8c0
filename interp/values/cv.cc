#include "values/cv.h"

#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mro.h"

CV* ZS_compcv = nullptr;
CV* ZS_main_cv = nullptr;

CV* Zest_newCV(svtype type) {
  SV* sv = Zest_newSV(0);
  SvANY(sv) = Zest_calloc(1, sizeof(XPVCV));
  SvFLAGS(sv) = (SvFLAGS(sv) & ~SVTYPEMASK) | type;
  return static_cast<CV*>(sv);
}

namespace {

// The first pad of a clone: captured names take the outside's current
// variables, declared names start empty, constants are shared and op
// targets are fresh.
PAD* clone_pad(PADNAMELIST* names, PAD* proto_pad) {
  PAD* pad = Zest_newAV();
  ptrdiff_t fill = AvFILLp(proto_pad);
  Zest_av_extend(pad, fill);
  Zest_av_store(pad, 0, nullptr);
  for (ptrdiff_t ix = 1; ix <= fill; ++ix) {
    SV* proto = AvARRAY(proto_pad)[ix];
    PADNAME* name = ix <= names->fill ? names->names[ix] : nullptr;
    SV* sv;
    if (name && name->length > 0 && (name->flags & PN_OUTER) && !(name->flags & PN_OUR)) {
      // seq_low of a captured name is its slot in the outside's pad.
      SV* outer = ZS_curpad ? ZS_curpad[name->seq_low] : nullptr;
      sv = outer ? SvREFCNT_inc(outer) : Zest_newSV(0);
    } else {
      sv = Zest_pad_new_slot(name, proto);
    }
    Zest_av_store(pad, ix, sv);
  }
  return pad;
}

}  // namespace

CV* Zest_cv_clone(CV* proto) {
  CV* cv = Zest_newCV(SVt_PVCV);
  CvFLAGS(cv) = U16((CvFLAGS(proto) & ~CVf_CLONE) | CVf_CLONED);
  CvSTASH(cv) = CvSTASH(proto);
  CvFILE(cv) = CvFILE(proto);
  CvROOT(cv) = CvROOT(proto);
  CvSTART(cv) = CvSTART(proto);
  CvGV(cv) = CvGV(proto);
  if (CvNAME(proto)) CvNAME(cv) = Zest_savepv(CvNAME(proto));
  if (CvPROTO(proto)) CvPROTO(cv) = Zest_savepv(CvPROTO(proto));
  // A clone's variables are bound already: it needs no outside, and a
  // link to it could outlive the outside or keep it alive in a cycle.
  CvFLAGS(cv) &= U16(~CVf_WEAKOUTSIDE);
  CvCLONE_OF(cv) = static_cast<CV*>(SvREFCNT_inc(proto));
  PADLIST* from = CvPADLIST(proto);
  PADLIST* padlist = static_cast<PADLIST*>(Zest_calloc(1, sizeof(PADLIST)));
  padlist->id = ZS_padlist_generation++;
  padlist->outid = from->id;
  padlist->names = from->names;
  ++padlist->names->refcount;
  padlist->max = 1;
  padlist->pads = static_cast<PAD**>(Zest_calloc(2, sizeof(PAD*)));
  padlist->pads[1] = clone_pad(from->names, from->pads[1]);
  CvPADLIST(cv) = padlist;
  return cv;
}

CV* Zest_newXS(const char* name, XSUBADDR_t body, const char* file) {
  GV* gv = Zest_gv_fetchpv(name, GVF_ADDMULTI, SVt_PVCV);
  CV* cv = Zest_newCV(SVt_PVCV);
  CvXSUB(cv) = body;
  CvFLAGS(cv) |= CVf_ISXSUB;
  CvGV(cv) = gv;
  CvSTASH(cv) = GvSTASH(gv);
  CvFILE(cv) = file;
  CV* old = GvCV(gv);
  GvCV(gv) = cv;
  GvCVGEN(gv) = 0;
  SvREFCNT_dec(old);
  // Method lookups cached before this definition may now find it.
  if (GvSTASH(gv)) Zest_mro_method_changed_in(GvSTASH(gv));
  return cv;
}

void Zest_cv_undef(CV* cv) {
  if (CvDEPTH(cv) > 0 && cv != ZS_compcv) Zest_croak("%s", "Can't undef active subroutine");
  if (CV* proto = CvCLONE_OF(cv)) {
    // The op tree belongs to the prototype.
    CvROOT(cv) = nullptr;
    CvSTART(cv) = nullptr;
    CvCLONE_OF(cv) = nullptr;
    SvREFCNT_dec(proto);
  }
  if (CvROOT(cv)) {
    // The tree's targets live in this sub's pad.
    PAD* saved_pad = ZS_comppad;
    SV** saved_curpad = ZS_curpad;
    if (CvPADLIST(cv) && CvPADLIST(cv)->max >= 1) {
      ZS_comppad = CvPADLIST(cv)->pads[1];
      ZS_curpad = AvARRAY(ZS_comppad);
    }
    Zest_op_free(CvROOT(cv));
    ZS_comppad = saved_pad;
    ZS_curpad = saved_curpad;
    CvROOT(cv) = nullptr;
    CvSTART(cv) = nullptr;
  }
  Zest_padlist_free(CvPADLIST(cv));
  CvPADLIST(cv) = nullptr;
  Zest_mfree(CvNAME(cv));
  CvNAME(cv) = nullptr;
  Zest_mfree(CvPROTO(cv));
  CvPROTO(cv) = nullptr;
  CV* outside = CvOUTSIDE(cv);
  CvOUTSIDE(cv) = nullptr;
  if (outside && !(CvFLAGS(cv) & CVf_WEAKOUTSIDE)) SvREFCNT_dec(outside);
}

void Zest_cv_free(CV* cv) {
  if (!cv) return;
  if (SvREFCNT(cv) > 1) {
    --SvREFCNT(cv);
    return;
  }
  Zest_cv_undef(cv);
  Zest_mfree(SvANY(cv));
  SvANY(cv) = nullptr;
  SvFLAGS(cv) &= ~SVTYPEMASK;
  SvREFCNT_dec(cv);
}
