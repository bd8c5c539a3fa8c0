#include "values/cv.h"

#include "compiler/op_build.h"
#include "compiler/pad.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp.h"

CV* ZS_compcv = nullptr;
CV* ZS_main_cv = nullptr;

CV* Zest_newCV(svtype type) {
  SV* sv = Zest_newSV(0);
  SvANY(sv) = Zest_calloc(1, sizeof(XPVCV));
  SvFLAGS(sv) = (SvFLAGS(sv) & ~SVTYPEMASK) | type;
  return static_cast<CV*>(sv);
}

void Zest_cv_undef(CV* cv) {
  if (CvDEPTH(cv) > 0 && cv != ZS_compcv) Zest_croak("%s", "Can't undef active subroutine");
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
