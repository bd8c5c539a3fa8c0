// String buffers: growth, hidden prefixes, setting and appending, copying
// with buffer stealing and copy-on-write, shared-key strings, UTF-8 flag
// changes.  Every writer un-shares a buffer before writing into it.
#include <cstring>

#include "driver/util.h"
#include "unicode/utf8.h"
#include "format/sv_printf.h"
#include "runtime/errors.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/sv.h"

namespace {

// Copying below this size copies instead of sharing the buffer.
constexpr STRLEN kCowThreshold = 1250;
// A buffer with this many spare bytes or more counts as wasteful, both for sharing
// (buffer_wasteful) and for stealing from a pad temporary.
constexpr STRLEN kCowMaxWaste = 80;
// The share count lives in one byte, so a buffer shared this many times is copied instead, and the
// count never wraps.
constexpr U8 kCowRefcntMax = 255;

// The last allocated byte of a shared buffer holds its share count, where zero means one owner.
// For a buffer of length 16, byte 15 holds the count. This is why Zest_sv_grow reserves one extra
// byte.
inline U8& cow_refcnt(SV* sv) { return reinterpret_cast<U8&>(SvPVX(sv)[SvLEN(sv) - 1]); }

// A shared-key string points at the key text inside its HEK; subtracting the field offset gives
// back the record. It only applies when the value is copy-on-write with a length of zero.
inline HEK* hek_of_pv(char* pv) { return reinterpret_cast<HEK*>(pv - offsetof(HEK, hek_key)); }

// Drops every cached numeric view and the unsigned mark, then sets both string flags. The UTF-8
// flag is not in the mask, so it stays as it was.
inline void keep_string_flags_only(SV* sv) {
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
}

// The hidden prefix length is stored just before the string. Below 256 it is one byte. Otherwise
// that byte is zero and the four bytes before it hold the length: for 300, pv[-1] is 0 and
// pv[-5..-2] hold 300.
STRLEN read_ook_offset(const SV* sv) {
  const U8* pv = reinterpret_cast<const U8*>(SvPVX(sv));
  STRLEN delta = pv[-1];
  if (delta == 0) {
    U32 wide;
    memcpy(&wide, pv - 1 - sizeof wide, sizeof wide);
    delta = wide;
  }
  return delta;
}

// Mirrors read_ook_offset. sv_chop never writes zero, because it returns early when the pointer is
// the start, so a zero byte always means the wide form. A prefix of 256 or more leaves room for
// the five bytes.
void write_ook_offset(SV* sv, STRLEN delta) {
  U8* pv = reinterpret_cast<U8*>(SvPVX(sv));
  if (delta < 256) {
    pv[-1] = static_cast<U8>(delta);
  } else {
    pv[-1] = 0;
    U32 wide = static_cast<U32>(delta);
    memcpy(pv - 1 - sizeof wide, &wide, sizeof wide);
  }
}

// Drops a buffer the value owns or shares, leaving it without one.
void drop_buffer(SV* sv) {
  // Types below PV have no string fields, and a reference keeps its target in the union word where
  // the string pointer would be, so there is nothing to release.
  if (SvTYPE(sv) < SVt_PV || SvROK(sv)) return;
  // Backing off first makes the pointer the allocation start, which is what gets freed.
  if (SvOOK(sv)) Zest_sv_backoff(sv);
  char* pv = SvPVX(sv);
  if (pv) {
    if (SvIsCOW(sv)) {
      if (SvLEN(sv)) {
        // A count of zero means this value is the last owner, so it frees the buffer. Otherwise it
        // gives up one share and leaves the buffer to the others.
        if (cow_refcnt(sv) == 0)
          Zest_safesysfree(pv);
        else
          --cow_refcnt(sv);
      } else {
        // Copy-on-write with a length of zero is a shared hash key, so one use of the HEK is
        // released.
        Zest_unshare_hek(hek_of_pv(pv));
      }
    } else if (SvLEN(sv)) {
      // A zero length without copy-on-write is a buffer the value does not own, so it is not
      // freed.
      Zest_safesysfree(pv);
    }
  }
  // Only the string state is cleared; integer and number views and their flags survive.
  SvPVX(sv) = nullptr;
  SvLEN(sv) = SvCUR(sv) = 0;
  SvFLAGS(sv) &= ~(SVf_IsCOW | SVf_POK | SVp_POK | SVf_UTF8);
}

}  // namespace

// ---------------------------------------------------------------------------
// Growth and prefixes

char* Zest_sv_grow(SV* sv, STRLEN newlen) {
  // The reference target occupies the same union word as the string pointer, so the reference must
  // go first.
  if (SvROK(sv)) Zest_sv_unref_flags(sv, 0);
  if (SvTYPE(sv) < SVt_PV) Zest_sv_upgrade(sv, SVt_PV);
  // After backing off, the old prefix is part of the buffer. If it is still too small, the request
  // grows by ten times the growth: cur 100, len 120, newlen 200 becomes 1200.
  if (SvOOK(sv)) {
    Zest_sv_backoff(sv);
    if (newlen > SvLEN(sv)) newlen += 10 * (newlen - SvCUR(sv));
  }
  // Other sharers still read a shared buffer, so it must become private before it is resized.
  if (SvIsCOW(sv)) Zest_sv_force_normal_flags(sv, 0);
  // Adds a byte for the share count, except for powers of two of 4096 or more: 8192 stays 8192,
  // and 5000 becomes 5001.
  if (!(newlen >= 4096 && (newlen & (newlen - 1)) == 0)) ++newlen;  // room for a share count
  if (newlen > SvLEN(sv)) {
    STRLEN cur = SvCUR(sv);
    // Sets a floor on growth so that repeated appends grow geometrically: cur 100 gives at least
    // 135.
    STRLEN minimum = cur + cur / 4 + 10;
    if (newlen < minimum) newlen = minimum;
    if (SvLEN(sv) && SvPVX(sv)) {
      // Rounds an owned buffer up to a multiple of four (135 becomes 136). The check stops adding
      // 3 from wrapping.
      if (newlen > (STRLEN)-4) Zest_croak_memory_wrap();
      newlen = (newlen + 3) & ~STRLEN{3};
      SvPVX(sv) = static_cast<char*>(Zest_safesysrealloc(SvPVX(sv), newlen));
    } else {
      // There is no owned buffer (the length is zero), so a fresh one is allocated and the current
      // bytes are copied into it. This path does not round the size.
      char* fresh = static_cast<char*>(Zest_safesysmalloc(newlen));
      if (SvPVX(sv) && cur) memcpy(fresh, SvPVX(sv), cur < newlen ? cur : newlen);
      SvPVX(sv) = fresh;
    }
    SvLEN(sv) = newlen;
  }
  return SvPVX(sv);
}

// Moves the text back to the allocation start and returns the hidden prefix to the length. With a
// prefix of 3 and a length of 10, the start moves back 3 and the length becomes 13. The NUL is
// moved too when it fits.
void Zest_sv_backoff(SV* sv) {
  STRLEN delta = read_ook_offset(sv);
  char* start = SvPVX(sv) - delta;
  memmove(start, SvPVX(sv), SvCUR(sv) + 1 <= SvLEN(sv) ? SvCUR(sv) + 1 : SvCUR(sv));
  SvPVX(sv) = start;
  SvLEN(sv) += delta;
  SvFLAGS(sv) &= ~SVf_OOK;
}

// Removes leading bytes by advancing the start pointer instead of moving the text; the skipped
// bytes become a hidden prefix.
void Zest_sv_chop(SV* sv, const char* ptr) {
  if (!ptr || !SvPOKp(sv) || ptr == SvPVX(sv)) return;
  STRLEN delta = ptr - SvPVX(sv);
  // A buffer the value does not own is bounded by its current length instead.
  STRLEN max_delta = SvLEN(sv) ? SvLEN(sv) : SvCUR(sv);
  if (ptr < SvPVX(sv) || delta > max_delta)
    Zest_croak("panic: sv_chop ptr=%p, start=%p, end=%p", (const void*)ptr, (void*)SvPVX(sv),
               (void*)(SvPVX(sv) + max_delta));
  // The buffer must be private before its start moves.
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, 0);
  // Clears every view but the two string flags; UTF-8 stays.
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV) | SVf_POK | SVp_POK;
  // A buffer with a zero length is not owned, so a private copy is made that can carry a prefix.
  if (!SvLEN(sv)) Zest_sv_grow(sv, SvCUR(sv) + 1);
  // Prefixes add up: chopping 3 and then 4 records 7, so sv_backoff finds the allocation start.
  STRLEN total = delta + (SvOOK(sv) ? read_ook_offset(sv) : 0);
  SvPVX(sv) += delta;
  SvLEN(sv) -= delta;
  SvCUR(sv) -= delta;
  write_ook_offset(sv, total);
  SvFLAGS(sv) |= SVf_OOK;
}

// ---------------------------------------------------------------------------
// Setting

void Zest_sv_setpvn(SV* sv, const char* ptr, STRLEN len) {
  // This text is about to be overwritten, so dropping a shared buffer discards it instead of
  // copying it.
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
  // A null pointer makes the value undefined rather than empty.
  if (!ptr) {
    Zest_sv_set_undef(sv);
    return;
  }
  // A length with its top bit set, which would be negative as a signed size, causes a panic.
  if (static_cast<ptrdiff_t>(len) < 0)
    Zest_croak("panic: sv_setpvn called with negative strlen %ld", (long)len);
  if (SvTYPE(sv) < SVt_PV) Zest_sv_upgrade(sv, SVt_PV);
  if (SvLEN(sv) < len + 1) {
    // Growing would copy the old content; setting needs none of it.
    if (SvOOK(sv)) Zest_sv_backoff(sv);
    // A current length of zero also keeps the growth floor in Zest_sv_grow at 10 instead of
    // scaling it from the old text.
    SvCUR(sv) = 0;
    Zest_sv_grow(sv, len + 1);
  }
  char* dst = SvPVX(sv);
  // memmove, because ptr may point into this same buffer.
  memmove(dst, ptr, len);
  dst[len] = '\0';
  SvCUR(sv) = len;
  // The new text is bytes, so UTF-8 and every other view are dropped.
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
}

// A null pointer skips strlen, and Zest_sv_setpvn then makes the value undefined.
void Zest_sv_setpv(SV* sv, const char* ptr) { Zest_sv_setpvn(sv, ptr, ptr ? strlen(ptr) : 0); }

void Zest_sv_setpvn_mg(SV* sv, const char* ptr, STRLEN len) {
  Zest_sv_setpvn(sv, ptr, len);
  SvSETMAGIC(sv);
}

void Zest_sv_setpv_mg(SV* sv, const char* ptr) {
  Zest_sv_setpv(sv, ptr);
  SvSETMAGIC(sv);
}

// Upgrades only as far as needed to hold an integer and keep the slots already in use: NULL
// becomes IV, NV becomes PVNV so the number survives, and PV becomes PVIV.
void Zest_sv_setiv(SV* sv, IV i) {
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
  switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_NV:
      Zest_sv_upgrade(sv, SVt_NULL == SvTYPE(sv) ? SVt_IV : SVt_PVNV);
      break;
    case SVt_PV:
      Zest_sv_upgrade(sv, SVt_PVIV);
      break;
    default:
      // Types after PVLV (arrays, hashes, code, formats, I/O) cannot take an integer, so they
      // croak.
      if (SvTYPE(sv) > SVt_PVLV)
        Zest_croak("Can't coerce %s to integer in %s", Zest_sv_reftype(sv, false),
                   Zest_current_op_desc() ? Zest_current_op_desc() : "sv_setiv");
      break;
  }
  SvIVX(sv) = i;
  // Only the integer stays valid; the old string bytes remain in the buffer but are no longer
  // flagged.
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
}

// Stores the bit pattern as a signed integer and marks it unsigned above IV_MAX: UV_MAX is stored
// as -1 with SVf_IVisUV. Zest_sv_setiv has already cleared the mark for smaller values.
void Zest_sv_setuv(SV* sv, UV u) {
  Zest_sv_setiv(sv, static_cast<IV>(u));
  if (u > static_cast<UV>(IV_MAX)) SvFLAGS(sv) |= SVf_IVisUV;
}

// Works the same way for numbers: NULL and IV become NV, while PV and PVIV become PVNV.
void Zest_sv_setnv(SV* sv, NV n) {
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
  switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
      Zest_sv_upgrade(sv, SVt_NV);
      break;
    case SVt_PV:
    case SVt_PVIV:
      Zest_sv_upgrade(sv, SVt_PVNV);
      break;
    default:
      if (SvTYPE(sv) > SVt_PVLV)
        Zest_croak("Can't coerce %s to number in %s", Zest_sv_reftype(sv, false),
                   Zest_current_op_desc() ? Zest_current_op_desc() : "sv_setnv");
      break;
  }
  SvNVX(sv) = n;
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
}

void Zest_sv_setiv_mg(SV* sv, IV i) {
  Zest_sv_setiv(sv, i);
  SvSETMAGIC(sv);
}

void Zest_sv_setnv_mg(SV* sv, NV n) {
  Zest_sv_setnv(sv, n);
  SvSETMAGIC(sv);
}

void Zest_sv_set_undef(SV* sv) {
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
  // Only types PV through PVLV have the prefix fields. The buffer is kept for reuse and the flags
  // say undefined.
  if (SvTYPE(sv) >= SVt_PV && SvTYPE(sv) <= SVt_PVLV && SvOOK(sv)) Zest_sv_backoff(sv);
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
}

void Zest_sv_setpvf(SV* sv, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Zest_sv_vsetpvfn(sv, fmt, strlen(fmt), &args, nullptr, 0, nullptr);
  va_end(args);
}

// ---------------------------------------------------------------------------
// Appending and inserting

void Zest_sv_catpvn_flags(SV* sv, const char* ptr, STRLEN len, U32 flags) {
  STRLEN dlen;
  // Forces a private, writable string, which un-shares any copy-on-write buffer.
  char* dstr = SvPV_force(sv, &dlen);
  // Bytes are being appended to a UTF-8 string. If no byte has its top bit set, the plain append
  // below is enough.
  if ((flags & SVFL_CATBYTES) && SvUTF8(sv)) {
    // Bytes into a UTF-8 string: each high byte becomes two.
    STRLEN highs = 0;
    // Each byte with its top bit set needs one extra output byte: "a\xE9" is 2 bytes in and 3 out.
    for (STRLEN i = 0; i < len; ++i) highs += static_cast<U8>(ptr[i]) >> 7;
    if (highs) {
      // Records the source's offset if it lies in this buffer, because growing may move the
      // buffer.
      ptrdiff_t inside = (ptr >= dstr && ptr < dstr + SvLEN(sv)) ? ptr - dstr : -1;
      dstr = Zest_sv_grow(sv, dlen + len + highs + 1);
      if (inside >= 0) ptr = dstr + inside;
      // Expand from the end so an overlapping source is read before written.
      char* out = dstr + dlen + len + highs;
      *out = '\0';
      // ASCII bytes are copied; others become 0xC0 | (top two bits) and 0x80 | (low six bits), so
      // 0xE9 becomes 0xC3 0xA9.
      for (STRLEN i = len; i-- > 0;) {
        U8 b = static_cast<U8>(ptr[i]);
        if (b < 0x80) {
          *--out = static_cast<char>(b);
        } else {
          *--out = static_cast<char>(0x80 | (b & 0x3F));
          *--out = static_cast<char>(0xC0 | (b >> 6));
        }
      }
      SvCUR(sv) = dlen + len + highs;
      // The mask keeps UTF-8 as well as the string flags.
      SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV) | SVf_POK | SVp_POK | SVf_UTF8;
      if (flags & SVFL_SMAGIC) SvSETMAGIC(sv);
      return;
    }
  } else if ((flags & SVFL_CATUTF8) && !SvUTF8(sv)) {
    // UTF-8 text is being appended to a bytes string, so the destination is upgraded first, with
    // room reserved for the appended text.
    ptrdiff_t inside = (ptr >= dstr && ptr < dstr + SvLEN(sv)) ? ptr - dstr : -1;
    if (inside >= 0) {
      // Upgrading would change the source; append a private copy instead.
      char* copy = Zest_savepvn(ptr, len);
      Zest_sv_utf8_upgrade_flags_grow(sv, 0, len + 1);
      // The flag is cleared so the now UTF-8 destination takes the copy as it is.
      Zest_sv_catpvn_flags(sv, copy, len, flags & ~SVFL_CATUTF8);
      Zest_safesysfree(copy);
      return;
    }
    Zest_sv_utf8_upgrade_flags_grow(sv, 0, len + 1);
    // Upgrading rewrote the buffer and may have moved it, so the pointer and length are read
    // again.
    dstr = SvPVX(sv);
    dlen = SvCUR(sv);
  }
  // Grows when the text plus its NUL will not fit, then re-aims a source that was inside the old
  // buffer.
  if (dlen + len + 1 > SvLEN(sv)) {
    ptrdiff_t inside = (ptr >= dstr && ptr < dstr + SvLEN(sv)) ? ptr - dstr : -1;
    dstr = Zest_sv_grow(sv, dlen + len + 1);
    if (inside >= 0) ptr = dstr + inside;
  }
  memmove(dstr + dlen, ptr, len);
  dstr[dlen + len] = '\0';
  SvCUR(sv) = dlen + len;
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV) | SVf_POK | SVp_POK;
  if (flags & SVFL_SMAGIC) SvSETMAGIC(sv);
}

void Zest_sv_catpv(SV* sv, const char* ptr) {
  // A null pointer appends nothing.
  if (ptr) Zest_sv_catpvn_flags(sv, ptr, strlen(ptr), 0);
}

void Zest_sv_catsv_flags(SV* dst, SV* src, U32 flags) {
  if (!src) return;
  STRLEN slen;
  // Only get-magic is passed on to reading the source.
  const char* spv = Zest_sv_2pv_flags(src, &slen, flags & SVFL_GMAGIC);
  if (!spv) return;
  // The source's UTF-8 flag decides the conversion, so mixed encodings are converted on append;
  // set-magic is passed on.
  U32 cat = SvUTF8(src) ? SVFL_CATUTF8 : SVFL_CATBYTES;
  Zest_sv_catpvn_flags(dst, spv, slen, cat | (flags & SVFL_SMAGIC));
}

void Zest_sv_catsv(SV* dst, SV* src) { Zest_sv_catsv_flags(dst, src, SVFL_GMAGIC); }

void Zest_sv_catpvf(SV* sv, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Zest_sv_vcatpvfn(sv, fmt, strlen(fmt), &args, nullptr, 0, nullptr);
  va_end(args);
}

void Zest_sv_insert_flags(SV* sv, STRLEN offset, STRLEN len, const char* little, STRLEN littlelen,
                          U32 flags) {
  STRLEN curlen;
  // Flags such as SVFL_GMAGIC are passed to the force step.
  char* big = Zest_sv_pvn_force_flags(sv, &curlen, flags);
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV) | SVf_POK | SVp_POK | SVf_UTF8;
  // A range that runs past the end pads the string with zero bytes: with curlen 3, offset 5 and
  // len 2, bytes 3 to 6 are zeroed and curlen becomes 7.
  if (offset + len > curlen) {
    big = Zest_sv_grow(sv, offset + len + 1);
    memset(big + curlen, 0, offset + len - curlen);
    SvCUR(sv) = curlen = offset + len;
    big[curlen] = '\0';
  }
  // `little` may lie inside the buffer: keep a private copy while moving.
  char* copy = Zest_savepvn(little, littlelen);
  // A longer replacement grows the buffer and shifts the tail right, NUL included. With "abcdef",
  // offset 1, len 2 and "XYZ", "def" moves from 3 to 4, giving "aXYZdef".
  if (littlelen > len) {
    big = Zest_sv_grow(sv, curlen + littlelen - len + 1);
    memmove(big + offset + littlelen, big + offset + len, curlen - offset - len + 1);
  } else if (littlelen < len) {
    memmove(big + offset + littlelen, big + offset + len, curlen - offset - len + 1);
  }
  memcpy(big + offset, copy, littlelen);
  Zest_safesysfree(copy);
  // The new length is curlen plus the difference: 6 + 3 - 2 = 7 in the example above.
  SvCUR(sv) = curlen + littlelen - len;
  big[SvCUR(sv)] = '\0';
}

// Takes ownership of a heap buffer from the caller.
void Zest_sv_usepvn_flags(SV* sv, char* ptr, STRLEN len, U32 flags) {
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
  if (SvTYPE(sv) < SVt_PV) Zest_sv_upgrade(sv, SVt_PV);
  // A null pointer makes the value undefined, and set-magic still runs on request.
  if (!ptr) {
    Zest_sv_set_undef(sv);
    if (flags & SVFL_SMAGIC) SvSETMAGIC(sv);
    return;
  }
  // The old buffer is released before the new one is adopted.
  drop_buffer(sv);
  STRLEN allocated;
  // The caller promises a NUL at ptr[len]; the allocation is taken to be len + 1.
  if (flags & SVFL_HAS_TRAILING_NUL) {
    allocated = len + 1;
  } else {
    // Otherwise the buffer is reallocated to len + 1 rounded up to four (len 5 gives 8) and the
    // NUL is written.
    allocated = (len + 1 + 3) & ~STRLEN{3};
    ptr = static_cast<char*>(Zest_safesysrealloc(ptr, allocated));
    ptr[len] = '\0';
  }
  SvPVX(sv) = ptr;
  SvLEN(sv) = allocated;
  SvCUR(sv) = len;
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  SvFLAGS(sv) |= SVf_POK | SVp_POK;
  if (flags & SVFL_SMAGIC) SvSETMAGIC(sv);
}

// ---------------------------------------------------------------------------
// Copying

void Zest_sv_force_normal_flags(SV* sv, U32 flags) {
  // Read-only and protected values cannot be made normal.
  if (SvREADONLY(sv)) Zest_croak_no_modify();
  // Hashes are skipped because the copy-on-write bit is also SVphv_OVERLOAD.
  if (SvIsCOW(sv) && SvTYPE(sv) != SVt_PVHV) {
    char* pv = SvPVX(sv);
    STRLEN cur = SvCUR(sv);
    STRLEN len = SvLEN(sv);
    SvFLAGS(sv) &= ~SVf_IsCOW;
    // A count of zero means this value is the sole owner: clearing the flag makes the buffer
    // private without a copy.
    if (len && cow_refcnt(sv) == 0) return;  // the last owner keeps it
    if (len)
      --reinterpret_cast<U8&>(pv[len - 1]);
    else
      Zest_unshare_hek(hek_of_pv(pv));
    SvPVX(sv) = nullptr;
    SvLEN(sv) = 0;
    // Callers that overwrite the text anyway get no copy, only cleared string flags.
    if (flags & SVFL_COW_DROP_PV) {
      SvCUR(sv) = 0;
      SvFLAGS(sv) &= ~(SVf_POK | SVp_POK | SVf_UTF8);
      return;
    }
    // With the length and current length at zero, Zest_sv_grow allocates fresh without copying,
    // and the saved text is then copied in.
    SvCUR(sv) = 0;
    char* fresh = Zest_sv_grow(sv, cur + 1);
    memcpy(fresh, pv, cur);
    fresh[cur] = '\0';
    SvCUR(sv) = cur;
  } else if (SvROK(sv)) {
    Zest_sv_unref_flags(sv, flags);
  } else if (isGV_with_GP(sv) && (SvFLAGS(sv) & SVf_FAKE)) {
    Zest_gv_unglob(sv);
  }
}

// The destination gives up its buffer and shares the source's.
static void share_buffer(SV* dst, SV* src) {
  // The destination's own buffer is released first.
  drop_buffer(dst);
  // Sharing an owned buffer for the first time marks the source as copy-on-write with a count of
  // zero, then counts one more sharer. The first share makes the count 1 (two owners) and the
  // second makes it 2.
  if (SvLEN(src)) {
    if (!SvIsCOW(src)) {
      cow_refcnt(src) = 0;
      SvFLAGS(src) |= SVf_IsCOW;
    }
    ++cow_refcnt(src);
  } else {
    // A shared key takes one more use on its HEK.
    Zest_share_hek_hek(hek_of_pv(SvPVX(src)));
  }
  SvPVX(dst) = SvPVX(src);
  SvLEN(dst) = SvLEN(src);
  SvCUR(dst) = SvCUR(src);
  // Only the copy-on-write flag is set here; callers set the string flags.
  SvFLAGS(dst) |= SVf_IsCOW;
}

static bool buffer_wasteful(STRLEN cur, STRLEN len) {
  // cur 10 with len 30 is wasteful (30 >= 20); so is cur 2000 with len 2100 (100 spare bytes).
  return len - cur >= kCowMaxWaste || len >= 2 * cur;
}

// Chooses between stealing, sharing and copying a string source.
static void copy_string(SV* dst, SV* src, U32 sflags, U32 flags) {
  STRLEN cur = SvCUR(src);
  STRLEN len = SvLEN(src);
  // A mortal temporary whose buffer is not shared dies soon, so its buffer can be taken.
  bool stealable_tmp = (sflags & (SVs_TEMP | SVf_IsCOW)) == SVs_TEMP;
  // A pad temporary qualifies only when it is writable, its text is large (1250 bytes or more) and
  // its buffer is tight.
  bool stealable_pad = (sflags & (SVs_PADTMP | SVf_READONLY | SVf_PROTECT | SVf_IsCOW)) == SVs_PADTMP &&
                       cur >= kCowThreshold && len - cur < kCowMaxWaste && len < 2 * cur;
  // Stealing also needs no prefix, no ban from the caller, a single reference and an owned buffer.
  if ((stealable_tmp || stealable_pad) && !(sflags & SVf_OOK) && !(flags & SVFL_NOSTEAL) &&
      SvREFCNT(src) == 1 && len) {
    drop_buffer(dst);
    SvPVX(dst) = SvPVX(src);
    SvLEN(dst) = len;
    SvCUR(dst) = cur;
    // The source is left with no buffer and no defined views.
    SvPVX(src) = nullptr;
    SvLEN(src) = SvCUR(src) = 0;
    SvFLAGS(src) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
    return;
  }
  if (flags & SVFL_COW_SHARED_HASH_KEYS) {
    // True when the destination owns a private buffer longer than the text, so copying needs no
    // allocation.
    bool dst_has_room = SvTYPE(dst) >= SVt_PV && !SvIsCOW(dst) && SvLEN(dst) > cur;
    // A shared-key source is always shared, which costs no allocation.
    if ((sflags & SVf_IsCOW) && len == 0) {
      share_buffer(dst, src);
      return;
    }
    if (sflags & SVf_IsCOW) {
      // A shared source is copied instead when its text is short or its buffer wasteful and the
      // destination has room, or when the count is full.
      bool prefer_copy = (cur < kCowThreshold || buffer_wasteful(cur, len)) && dst_has_room;
      if (!prefer_copy && cow_refcnt(src) < kCowRefcntMax) {
        share_buffer(dst, src);
        return;
      }
    } else {
      // A plain source starts sharing only when it has no special flags, its buffer is tight with
      // room for the count byte, and its text is large or the destination would need an allocation
      // anyway. cur 10, len 16, with a destination length of 8, is shared.
      const U32 plain_mask = SVf_ROK | SVf_FAKE | SVf_OOK | SVf_BREAK | SVf_READONLY | SVf_PROTECT;
      if (!(sflags & plain_mask) && !(SvFLAGS(dst) & SVf_BREAK) && len && !buffer_wasteful(cur, len) &&
          cur + 1 < len && (cur >= kCowThreshold || !dst_has_room)) {
        share_buffer(dst, src);
        return;
      }
    }
  }
  // A shared destination buffer cannot be written into.
  if (SvIsCOW(dst)) drop_buffer(dst);
  // The destination's buffer is reused when it fits the text and its NUL; otherwise it backs off
  // and grows from a current length of zero.
  char* out = SvLEN(dst) > cur ? SvPVX(dst) : nullptr;
  if (!out) {
    if (SvOOK(dst)) Zest_sv_backoff(dst);
    SvCUR(dst) = 0;
    out = Zest_sv_grow(dst, cur + 1);
  }
  memmove(out, SvPVX(src), cur);
  out[cur] = '\0';
  SvCUR(dst) = cur;
}

void Zest_sv_setsv_flags(SV* dst, SV* src, U32 flags) {
  // Copying a value onto itself does nothing; a null source acts as undef.
  if (dst == src) return;
  if (!src) src = &ZS_sv_undef;
  {
    // A short plain string into a plain string buffer with room: copying
    // is what the rules below choose, without the walk through them.
    const U32 sflags = SvFLAGS(src);
    const U32 dflags = SvFLAGS(dst);
    // The type and flag bits of a PV holding only a string, with UTF-8 allowed on top.
    const U32 plain_string = SVt_PV | SVf_POK | SVp_POK;
    const U32 dst_busy = SVf_THINKFIRST | SVf_OOK | SVs_GMG | SVf_BREAK;
    // A plain integer into an empty or integer value: the integer and its
    // flags are all there is to copy.
    if ((sflags & (SVTYPEMASK | SVf_OK | SVs_GMG)) == (SVt_IV | SVf_IOK | SVp_IOK) &&
        SvTYPE(dst) <= SVt_IV && !(dflags & (dst_busy | SVf_OK))) {
      // An empty head needs an integer body before the integer can be stored.
      if (SvTYPE(dst) == SVt_NULL) Zest_sv_upgrade(dst, SVt_IV);
      SvIVX(dst) = SvIVX(src);
      SvFLAGS(dst) = (SvFLAGS(dst) & ~SVf_IVisUV) | SVf_IOK | SVp_IOK | (sflags & SVf_IVisUV);
      return;
    }
    if ((sflags & ~SVf_UTF8) == plain_string && SvTYPE(dst) >= SVt_PV && SvTYPE(dst) <= SVt_PVMG &&
        !(dflags & dst_busy)) {
      STRLEN cur = SvCUR(src);
      // Longer texts go the full way, where sharing or stealing may be chosen.
      if (cur < kCowThreshold && SvLEN(dst) > cur) {
        memmove(SvPVX(dst), SvPVX(src), cur);
        SvPVX(dst)[cur] = '\0';
        SvCUR(dst) = cur;
        SvFLAGS(dst) = (dflags & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_POK | SVp_POK | (sflags & SVf_UTF8);
        return;
      }
    }
  }
  // A freed head's type byte is all ones.
  if (SvIS_FREED(dst)) Zest_croak("panic: attempt to copy value %p to a freed scalar %p", (void*)src, (void*)dst);
  if (SvIS_FREED(src)) Zest_croak("panic: attempt to copy freed scalar %p to %p", (void*)src, (void*)dst);
  // The destination's text will be replaced, so a shared buffer is dropped without a copy.
  if (SvTHINKFIRST(dst)) Zest_sv_force_normal_flags(dst, SVFL_COW_DROP_PV);
  // Globs on either side are handed to the glob code.
  if (isGV_with_GP(dst)) {
    Zest_gv_assign(static_cast<GV*>(dst), src);
    return;
  }
  if (isGV_with_GP(src)) {
    Zest_gv_copy_to_scalar(dst, static_cast<GV*>(src));
    return;
  }

  svtype stype = SvTYPE(src);
  svtype dtype = SvTYPE(dst);
  // Types after PVLV (aggregates, code, I/O) and inversion lists cannot be copied as scalars.
  if (stype > SVt_PVLV || stype == SVt_INVLIST) {
    const char* desc = Zest_current_op_desc();
    if (desc) Zest_croak("Bizarre copy of %s in %s", Zest_sv_reftype(src, false), desc);
    Zest_croak("Bizarre copy of %s", Zest_sv_reftype(src, false));
  }
  if (dtype == SVt_PVAV || dtype == SVt_PVHV || dtype == SVt_PVFM) {
    const char* desc = Zest_current_op_desc();
    if (desc) Zest_croak("Cannot copy to %s in %s", Zest_sv_reftype(dst, false), desc);
    Zest_croak("Cannot copy to %s", Zest_sv_reftype(dst, false));
  }

  U32 sflags = SvFLAGS(src);
  const U32 value_bits = SVf_OK | SVf_IVisUV | SVf_UTF8;
  // Upgrades the destination just enough to hold the integer while keeping its slots. A PV
  // destination holding "abc" becomes PVIV, and its string flags are cleared.
  if (stype == SVt_IV && (sflags & SVf_IOK) && !(sflags & SVf_ROK)) {
    if (dtype == SVt_NULL)
      Zest_sv_upgrade(dst, SVt_IV);
    else if (dtype == SVt_NV)
      Zest_sv_upgrade(dst, SVt_PVNV);
    else if (dtype == SVt_PV)
      Zest_sv_upgrade(dst, SVt_PVIV);
    SvIVX(dst) = SvIVX(src);
    SvFLAGS(dst) = (SvFLAGS(dst) & ~value_bits) | SVf_IOK | SVp_IOK | (sflags & SVf_IVisUV);
    return;
  }
  if (stype == SVt_NV && (sflags & SVf_NOK)) {
    if (dtype == SVt_NULL || dtype == SVt_IV)
      Zest_sv_upgrade(dst, SVt_NV);
    else if (dtype == SVt_PV || dtype == SVt_PVIV)
      Zest_sv_upgrade(dst, SVt_PVNV);
    SvNVX(dst) = SvNVX(src);
    SvFLAGS(dst) = (SvFLAGS(dst) & ~value_bits) | SVf_NOK | SVp_NOK;
    return;
  }
  // Magic may change the source, so its flags are read again.
  if (flags & SVFL_GMAGIC) {
    SvGETMAGIC(src);
    sflags = SvFLAGS(src);
  }
  // An undefined source makes the destination undefined, keeping its buffer after backing off.
  if (!(sflags & SVf_OK)) {
    if (dtype >= SVt_PV && dtype <= SVt_PVLV && SvOOK(dst)) Zest_sv_backoff(dst);
    SvFLAGS(dst) &= ~value_bits;
    return;
  }
  // The destination's buffer is dropped because the target pointer goes in the union word, and the
  // target gains a reference.
  if (sflags & SVf_ROK) {
    drop_buffer(dst);
    if (SvTYPE(dst) < SVt_IV) Zest_sv_upgrade(dst, SVt_IV);
    SvFLAGS(dst) &= ~value_bits;
    SvRV(dst) = SvREFCNT_inc(SvRV(src));
    SvFLAGS(dst) |= SVf_ROK;
    return;
  }

  // A PVLV source needs only the scalar slots of PVNV; other sources need their own type, so a
  // PVMG source upgrades a PV destination to PVMG.
  svtype want = stype == SVt_PVLV ? SVt_PVNV : stype;
  if (SvTYPE(dst) < want) Zest_sv_upgrade(dst, want);
  if (sflags & SVp_POK) {
    copy_string(dst, src, sflags, flags);
  } else if (SvTYPE(dst) >= SVt_PV && SvOOK(dst)) {
    Zest_sv_backoff(dst);
  }
  // The private flags decide which slots hold values worth copying.
  if (sflags & SVp_IOK) SvIVX(dst) = SvIVX(src);
  if (sflags & SVp_NOK) SvNVX(dst) = SvNVX(src);
  const U32 copied = SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_POK | SVp_POK | SVf_IVisUV | SVf_UTF8;
  // Only value flags are copied; read-only, magic and similar flags of the destination stay.
  SvFLAGS(dst) = (SvFLAGS(dst) & ~value_bits) | (sflags & copied);
}

// Plain assignment reads get-magic and allows buffer sharing.
void Zest_sv_setsv(SV* dst, SV* src) { Zest_sv_setsv_flags(dst, src, SVFL_GMAGIC | SVFL_COW_SHARED_HASH_KEYS); }

void Zest_sv_setsv_mg(SV* dst, SV* src) {
  Zest_sv_setsv(dst, src);
  SvSETMAGIC(dst);
}

// Makes dst share src's buffer as a string, creating a PV when dst is null. src must hold a string
// buffer.
SV* Zest_sv_setsv_cow(SV* dst, SV* src) {
  if (!dst)
    dst = Zest_newSV_type(SVt_PV);
  else
    drop_buffer(dst);
  if (SvTYPE(dst) < SVt_PV) Zest_sv_upgrade(dst, SVt_PV);
  share_buffer(dst, src);
  SvFLAGS(dst) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  SvFLAGS(dst) |= SVf_POK | SVp_POK | SVf_IsCOW | (SvFLAGS(src) & SVf_UTF8);
  return dst;
}

char* Zest_sv_pvn_force_flags(SV* sv, STRLEN* lenp, U32 flags) {
  if (flags & SVFL_GMAGIC) SvGETMAGIC(sv);
  // A writable reference that is neither copy-on-write nor fake is not made normal here, so its
  // text can be read before the reference is removed.
  if (SvTHINKFIRST(sv) && !(SvROK(sv) && !SvREADONLY(sv) && !(SvFLAGS(sv) & (SVf_IsCOW | SVf_FAKE))))
    Zest_sv_force_normal_flags(sv, 0);
  // The value is already a string: the other views are cleared so later writes are not shadowed by
  // stale numbers.
  if (SvPOK(sv) && !SvROK(sv)) {
    if (lenp) *lenp = SvCUR(sv);
    SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV) | SVf_POK | SVp_POK;
    return SvPVX(sv);
  }
  svtype type = SvTYPE(sv);
  // Aggregates, code, I/O and globs cannot become strings.
  if (type > SVt_PVLV || type == SVt_PVGV) {
    const char* desc = Zest_current_op_desc();
    Zest_croak("Can't coerce %s to string in %s", Zest_sv_reftype(sv, false), desc ? desc : "sv_pvn_force");
  }
  STRLEN len;
  char* s = Zest_sv_2pv_flags(sv, &len, 0);
  // The text may live in a temporary; copy it before the value changes.
  char* copy = (s && (SvROK(sv) || s != SvPVX(sv))) ? Zest_savepvn(s, len) : nullptr;
  // The reference is removed only after its text has been copied.
  if (SvROK(sv)) Zest_sv_unref_flags(sv, 0);
  if (SvTYPE(sv) < SVt_PV) Zest_sv_upgrade(sv, SVt_PV);
  if (copy) {
    if (SvOOK(sv)) Zest_sv_backoff(sv);
    SvCUR(sv) = 0;
    char* out = Zest_sv_grow(sv, len + 1);
    memcpy(out, copy, len);
    out[len] = '\0';
    SvCUR(sv) = len;
    Zest_safesysfree(copy);
  } else if (!SvPVX(sv)) {
    Zest_sv_grow(sv, 1);
    SvPVX(sv)[0] = '\0';
    SvCUR(sv) = 0;
  }
  keep_string_flags_only(sv);
  if (lenp) *lenp = SvCUR(sv);
  return SvPVX(sv);
}

// ---------------------------------------------------------------------------
// Shared-key strings

SV* Zest_newSVpvn_share(const char* s, I32 len, U32 hash) {
  // A negative length marks UTF-8 text and its size is the byte count: -5 is five UTF-8 bytes.
  bool utf8 = len < 0;
  STRLEN bytes = utf8 ? static_cast<STRLEN>(-static_cast<ptrdiff_t>(len)) : static_cast<STRLEN>(len);
  char* converted = nullptr;
  if (utf8) {
    size_t n = bytes;
    bool still_utf8 = true;
    const U8* bytes_form = Zest_bytes_from_utf8(reinterpret_cast<const U8*>(s), &n, &still_utf8);
    // The text can be stored as bytes, so it is converted; the given hash no longer applies and is
    // recomputed.
    if (!still_utf8) {
      converted = reinterpret_cast<char*>(const_cast<U8*>(bytes_form));
      s = converted;
      bytes = n;
      utf8 = false;
      hash = 0;
    }
  }
  // A hash of zero means compute it.
  if (!hash) hash = Zest_hash(s, bytes);
  HEK* hek = Zest_share_hek(s, utf8 ? -static_cast<I32>(bytes) : static_cast<I32>(bytes), hash);
  Zest_safesysfree(converted);
  SV* sv = Zest_newSV_type(SVt_PV);
  // The value points into the key. A length of zero with copy-on-write marks a shared key, so
  // release goes through Zest_unshare_hek.
  SvPVX(sv) = HEK_KEY(hek);
  SvCUR(sv) = bytes;
  SvLEN(sv) = 0;
  SvFLAGS(sv) |= SVf_POK | SVp_POK | SVf_IsCOW | (utf8 ? SVf_UTF8 : 0);
  return sv;
}

void Zest_sv_sethek(SV* sv, const HEK* hek) {
  // A null key leaves the value unchanged.
  if (!hek) return;
  if (HEK_FLAGS(hek) & HVhek_WASUTF8) {
    // Stored as bytes but given as UTF-8: hand back a UTF-8 string.
    Zest_sv_setpvn(sv, HEK_KEY(hek), HEK_LEN(hek));
    Zest_sv_utf8_upgrade(sv);
    return;
  }
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
  if (SvTYPE(sv) < SVt_PV) Zest_sv_upgrade(sv, SVt_PV);
  // The old buffer is released before the value points at the key.
  drop_buffer(sv);
  // One use is taken on the key, and the value points at the record this call returns.
  HEK* shared = Zest_share_hek_hek(const_cast<HEK*>(hek));
  SvPVX(sv) = HEK_KEY(shared);
  SvCUR(sv) = HEK_LEN(shared);
  SvLEN(sv) = 0;
  SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  SvFLAGS(sv) |= SVf_POK | SVp_POK | SVf_IsCOW | (HEK_UTF8(shared) ? SVf_UTF8 : 0);
}

SV* Zest_newSVhek(const HEK* hek) {
  // A null key gives a new empty value.
  if (!hek) return Zest_newSV(0);
  SV* sv = Zest_newSV_type(SVt_PV);
  Zest_sv_sethek(sv, hek);
  return sv;
}
