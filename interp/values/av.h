// Arrays: a block of element slots with spare room at both ends, owning
// (REAL) or not; also the storage of the argument stack.
#pragma once

#include "values/sv.h"

#define AvBODY(av) ((XPVAV*)SvANY(av))
#define AvARRAY(av) ((av)->sv_u.array)
#define AvALLOC(av) (AvBODY(av)->xav_alloc)
#define AvFILLp(av) (AvBODY(av)->xav_fill)
#define AvMAX(av) (AvBODY(av)->xav_max)
#define AvREAL(av) (SvFLAGS(av) & SVpav_REAL)
#define AvREIFY(av) (SvFLAGS(av) & SVpav_REIFY)

// A tied array sends every element operation to its tie (values/mg.h):
// fetches give a mortal element that fetches when read, and a store copies
// the value into the tie, releases `val` and returns null.
AV* Zest_newAV();
AV* Zest_av_make(ptrdiff_t size, SV** strp);
void Zest_av_extend(AV* av, ptrdiff_t key);
void Zest_av_extend_guts(AV* av, ptrdiff_t key, ptrdiff_t* maxp, SV*** allocp, SV*** arrayp);
SV** Zest_av_fetch(AV* av, ptrdiff_t key, bool lval);
SV** Zest_av_store(AV* av, ptrdiff_t key, SV* val);
bool Zest_av_exists(AV* av, ptrdiff_t key);
SV* Zest_av_delete(AV* av, ptrdiff_t key, I32 flags);
void Zest_av_push_slow(AV* av, SV* val);
// Appends; an owning array without magic and with room takes it here.
inline void Zest_av_push(AV* av, SV* val) {
  if ((SvFLAGS(av) & (SVs_MAGICAL | SVf_READONLY | SVf_PROTECT | SVpav_REAL)) == SVpav_REAL &&
      AvFILLp(av) < AvMAX(av)) {
    AvARRAY(av)[++AvFILLp(av)] = val;
    return;
  }
  Zest_av_push_slow(av, val);
}
SV* Zest_av_pop(AV* av);
SV* Zest_av_shift_slow(AV* av);
// Takes the first element; an owning array without magic moves its start.
inline SV* Zest_av_shift(AV* av) {
  if ((SvFLAGS(av) & (SVs_MAGICAL | SVf_READONLY | SVf_PROTECT | SVpav_REAL)) == SVpav_REAL && AvFILLp(av) >= 0) {
    SV* sv = AvARRAY(av)[0];
    AvARRAY(av)[0] = nullptr;
    AvARRAY(av) += 1;
    AvMAX(av) -= 1;
    AvFILLp(av) -= 1;
    return sv ? sv : &ZS_sv_undef;
  }
  return Zest_av_shift_slow(av);
}
void Zest_av_unshift(AV* av, ptrdiff_t num);
SV** Zest_av_create_and_push(AV** avp, SV* val);
SV** Zest_av_create_and_unshift_one(AV** avp, SV* val);
void Zest_av_clear(AV* av);
void Zest_av_undef(AV* av);
void Zest_av_fill(AV* av, ptrdiff_t fill);
ptrdiff_t Zest_av_len(AV* av);
void Zest_av_reify(AV* av);
