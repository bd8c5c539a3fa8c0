// The values unpack returns come from small rings that keep one count on
// each value.  Once the temporaries are freed, a value that nobody else
// holds (its count is back to 1) and that is still a plain value of its
// kind is set again instead of being freed and made anew, so that a loop
// of unpack calls allocates no heads, bodies or string buffers.
#include <cstring>

#include "driver/lifecycle.h"
#include "format/pack_internal.h"
#include "runtime/stacks.h"

namespace {

enum Kind { kInteger, kFloat, kString, kKinds };

constexpr unsigned kSlots = 256;  // a power of two
// Longer strings are not kept: their buffers would stay allocated.
constexpr STRLEN kKeptStringMax = 128;

struct Ring {
  SV* slots[kSlots];
  unsigned next;
};

Ring rings[kKinds];
bool release_registered = false;

constexpr svtype kTypes[kKinds] = {SVt_IV, SVt_NV, SVt_PV};

// Flags a recycled value may have gained from being read; anything else
// (a reference, magic, read-only, an object, a shared or offset buffer, a
// different type) means it is no longer plain.
constexpr U32 kValueFlags = SVf_IOK | SVf_NOK | SVf_POK | SVp_IOK | SVp_NOK | SVp_POK | SVf_UTF8 | SVf_IVisUV;

void release_rings(void*) {
  for (Ring& ring : rings) {
    for (SV*& slot : ring.slots) {
      SV* sv = slot;
      slot = nullptr;
      SvREFCNT_dec(sv);
    }
    ring.next = 0;
  }
  release_registered = false;
}

bool reusable(const SV* sv, Kind kind) {
  if (SvREFCNT(sv) != 1 || (SvFLAGS(sv) & ~kValueFlags) != kTypes[kind]) return false;
  return kind != kString || (SvLEN(sv) != 0 && SvLEN(sv) <= kKeptStringMax + 1);
}

// A value of `kind` with the flags `ok` (its value is set by the caller),
// counted by the temporaries stack and, unless the interpreter is being
// destructed (the rings are released then), by its ring.
SV* take(Kind kind, U32 ok) {
  SV* sv;
  SV* dropped = nullptr;
  if (ZS_phase == ZEST_PHASE_DESTRUCT) {
    sv = Zest_newSV_type(kTypes[kind]);
  } else {
    Ring& ring = rings[kind];
    SV*& slot = ring.slots[ring.next++ & (kSlots - 1)];
    sv = slot;
    if (!sv || !reusable(sv, kind)) {
      if (!release_registered) {
        Zest_call_atexit(release_rings, nullptr);
        release_registered = true;
      }
      dropped = slot;
      sv = slot = Zest_newSV_type(kTypes[kind]);
    }
    SvREFCNT(sv) = 2;
  }
  SvFLAGS(sv) = kTypes[kind] | SVs_TEMP | ok;
  if (ZS_tmps_ix + 1 >= ZS_tmps_max) Zest_tmps_grow_p(ZS_tmps_ix + 1);
  ZS_tmps_stack[++ZS_tmps_ix] = sv;
  // The ring's old value lives on with whoever still holds it.  Dropped
  // last: a destructor it runs may unpack again.
  SvREFCNT_dec(dropped);
  return sv;
}

}  // namespace

// An integer lives in the head itself, as for any new integer value.
SV* unpack_mortal_iv(IV value) {
  SV* sv = take(kInteger, SVf_IOK | SVp_IOK);
  sv->sv_u.iv = value;
  return sv;
}

SV* unpack_mortal_uv(UV value) {
  SV* sv = take(kInteger, SVf_IOK | SVp_IOK | (value > static_cast<UV>(IV_MAX) ? SVf_IVisUV : 0));
  sv->sv_u.uv = value;
  return sv;
}

SV* unpack_mortal_nv(NV value) {
  SV* sv = take(kFloat, SVf_NOK | SVp_NOK);
  SvNVX(sv) = value;
  return sv;
}

SV* unpack_mortal_pvn(const char* text, STRLEN len) {
  if (len > kKeptStringMax) return Zest_sv_2mortal(Zest_newSVpvn(text, len));
  SV* sv = take(kString, SVf_POK | SVp_POK);
  char* buffer = SvLEN(sv) > len ? SvPVX(sv) : Zest_sv_grow(sv, len + 1);
  memcpy(buffer, text, len);
  buffer[len] = '\0';
  SvCUR(sv) = len;
  return sv;
}
