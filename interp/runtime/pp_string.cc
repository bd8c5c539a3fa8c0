// String operators: concatenation, repetition, string comparison and the
// string forms of the bitwise operators.
#include <cmath>
#include <cstring>

#include "driver/util.h"
#include "io/doio.h"
#include "runtime/errors.h"
#include "runtime/pp_operators.h"
#include "unicode/uniprops.h"
#include "unicode/utf8.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"

namespace {

// The hint bit of the current statement that under_bytes tests; with it set, every string here is
// handled as bytes.
constexpr U32 kHintBytes = 0x8;

inline bool under_bytes() { return ZS_curcop && (ZS_curcop->cop_hints & kHintBytes); }
// Under bytes this is false even for a string flagged UTF-8, so its encoded bytes count as
// separate characters.
inline bool is_utf8(const SV* sv, bool bytes) { return !bytes && SvUTF8(sv); }


}  // namespace

// ---------------------------------------------------------------------------
// Concatenation

OP* Zest_pp_concat() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, concat_amg, true)) return ZS_op->op_next;
  SV* left = b.left;
  SV* right = b.right;
  SV* targ = b.targ;
  bool bytes = under_bytes();
  // The target is about to be overwritten with the left string, which would destroy the right
  // operand, so the right string is first copied into a mortal.
  if (targ == right && targ != left) {
    // $r = $l . $r: the right string must survive the target being set.
    STRLEN rlen;
    const char* rpv = Zest_sv_2pv_flags(right, &rlen, 0);
    right = Zest_newSVpvn_flags(rpv, rlen, SVs_TEMP | (SvUTF8(right) ? SVf_UTF8 : 0));
  }
  // A target distinct from the left operand takes a copy of the left string; under bytes it stays
  // a byte string even when the left one was UTF-8.
  if (targ != left) {
    STRLEN llen;
    const char* lpv = Zest_sv_2pv_flags(left, &llen, 0);
    bool lutf8 = SvUTF8(left);
    Zest_sv_setpvn(targ, lpv, llen);
    if (lutf8 && !bytes) SvFLAGS(targ) |= SVf_UTF8;
  } else if (!SvOK(targ)) {
    // The target is the left operand and undefined: it starts empty, and the uninitialized warning
    // is raised only when it is also the right operand.
    if (targ == right) Zest_report_uninit(right);
    Zest_sv_setpvn(targ, "", 0);
  } else {
    STRLEN len;
    // Appending in place: the target is forced to a plain string first, and under bytes its UTF-8
    // flag is dropped so its bytes are joined as bytes.
    SvPV_force(targ, &len);
    if (bytes) SvFLAGS(targ) &= ~SVf_UTF8;
  }
  STRLEN rlen;
  const char* rpv = Zest_sv_2pv_flags(right, &rlen, 0);
  bool rutf8 = is_utf8(right, bytes);
  // Matching encodings, or bytes mode, allow a raw byte append; otherwise the flag tells the
  // append which encoding the right bytes are in, so the two strings are joined as characters.
  if (rutf8 == (SvUTF8(targ) != 0) || bytes)
    Zest_sv_catpvn(targ, rpv, rlen);
  else
    Zest_sv_catpvn_flags(targ, rpv, rlen, rutf8 ? SVFL_CATUTF8 : SVFL_CATBYTES);
  SvSETMAGIC(targ);
  return Zest_binary_result(b, targ);
}

// "$x": the string form of the operand.
OP* Zest_pp_stringify() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  STRLEN len;
  // When the target is the operand itself, the value is stringified in place rather than copied
  // onto itself.
  if (targ == sv) {
    SvPV_force(targ, &len);
  } else {
    const char* pv = SvPV(sv, &len);
    bool utf8 = SvUTF8(sv);
    Zest_sv_setpvn(targ, pv, len);
    if (utf8) SvFLAGS(targ) |= SVf_UTF8;
  }
  SvSETMAGIC(targ);
  *sp = targ;
  return ZS_op->op_next;
}

// ---------------------------------------------------------------------------
// Repetition

namespace {

constexpr U8 kRepeatList = 0x40;
constexpr STRLEN kMaxRepeatBytes = 4294967294u;

// The count operand: warnings for negative and non-finite counts, which
// then count as 0.
IV repeat_count(SV* sv) {
  IV count;
  if (SvIOKp(sv)) {
    // An unsigned value above IV_MAX is clamped to IV_MAX instead of wrapping to a negative count.
    count = SvIsUV(sv) && SvUVX(sv) > static_cast<UV>(IV_MAX) ? IV_MAX : SvIVX(sv);
  } else if (SvNOKp(sv)) {
    NV nv = SvNVX(sv);
    if (std::isinf(nv) || std::isnan(nv)) {
      Zest_ck_warner(packWARN(WARN_NUMERIC), "Non-finite repeat count does nothing");
      return 0;
    }
    // Any negative number becomes -1 so the warning below fires; large values are clamped to
    // IV_MAX before the cast, so the conversion cannot overflow.
    count = nv < 0.0 ? -1 : nv >= 2147483647.0 ? IV_MAX : static_cast<IV>(nv);
  } else {
    count = Zest_sv_iv_nomg(sv);
  }
  if (count < 0) {
    Zest_ck_warner(packWARN(WARN_NUMERIC), "Negative repeat count does nothing");
    return 0;
  }
  return count;
}

OP* repeat_list(SV** sp, IV count) {
  I32 mark = Zest_pop_mark();
  SV** base = ZS_stack_base + mark;
  ptrdiff_t items = sp - base;
  // Either a zero count or an empty list leaves nothing: the stack is cut back to the mark.
  if (count == 0 || items == 0) {
    ZS_stack_sp = base;
    return ZS_op->op_next;
  }
  if (count > 1) {
    // Guards the length of the repeated list; for example 3 items repeated 4 times need 12 stack
    // slots.
    if (static_cast<int64_t>(items) * count > IV_MAX) Zest_croak("Out of memory during list extend");
    bool modifying = ZS_op->op_flags & OPf_MOD;
    for (SV** p = base + 1; p <= sp; ++p) {
      // Under modification, pad temporaries are replaced by mortal copies before they are
      // repeated, and every item loses its temporary flag, since the same value will now occupy
      // several stack slots.
      if (modifying && (SvFLAGS(*p) & SVs_PADTMP)) *p = Zest_sv_mortalcopy_flags(*p, SVFL_GMAGIC);
      SvFLAGS(*p) &= ~SVs_TEMP;
    }
    sp = Zest_stack_extend(sp, items * (count - 1));
    // Extending the stack may move it, so base is recomputed from the mark index instead of
    // reusing the old pointer.
    base = ZS_stack_base + mark;
    // Each pass copies the original block after the previous copies. With 2 items and count 3,
    // base+1..2 is copied to base+3..4 and then to base+5..6, and sp ends at base+6.
    for (IV copy = 1; copy < count; ++copy) memcpy(base + 1 + copy * items, base + 1, items * sizeof(SV*));
    sp = base + items * count;
  }
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

}  // namespace

OP* Zest_pp_repeat() {
  SV** sp = ZS_stack_sp;
  bool list_repeat = ZS_op->op_private & kRepeatList;
  if (list_repeat && Zest_op_gimme(ZS_op) == WANT_LIST) {
    SV* count_sv = *sp--;
    SvGETMAGIC(count_sv);
    return repeat_list(sp, repeat_count(count_sv));
  }
  if (list_repeat) {
    // A parenthesised list in scalar want repeats its last item.
    I32 markix = Zest_pop_mark();
    SV** mark = ZS_stack_base + markix;
    // At least one list item sits below the count on top: the last item and the count are moved
    // into mark[1] and mark[2], so the scalar code sees them as its two operands.
    if (mark + 1 < sp) {
      mark[1] = sp[-1];
      mark[2] = sp[0];
    } else {
      // An empty list: after growing the stack the count moves up into mark[2], and undef becomes
      // the string that is repeated.
      sp = Zest_stack_extend(sp, 1);
      mark = ZS_stack_base + markix;
      mark[2] = mark[1];
      mark[1] = &ZS_sv_undef;
    }
    sp = mark + 2;
  }
  ZS_stack_sp = sp;
  ZestBinary b = Zest_binary_operands();
  // Overloading is consulted only for the scalar form; the list form just triggers get-magic on
  // its two operands.
  if (!list_repeat && Zest_binary_overloaded(b, repeat_amg, true)) return ZS_op->op_next;
  if (list_repeat) Zest_binary_getmagic(b);
  SV* count_sv = b.right;
  SV* targ = b.targ;
  IV count = repeat_count(count_sv);
  // The result is built in the target, so the left value is copied in unless the target already is
  // that value.
  if (targ != b.left) Zest_sv_setsv_flags(targ, b.left, 0);
  STRLEN len;
  Zest_sv_pvn_force_flags(targ, &len, 0);
  bool utf8 = SvUTF8(targ) && !under_bytes();
  if (count != 1) {
    if (count < 1) {
      // A count of zero or less (including the warned cases turned into 0) yields an empty string.
      SvCUR(targ) = 0;
    } else {
      // The byte length is computed in 64 bits and checked against kMaxRepeatBytes before growing,
      // so len * count cannot overflow the allocation size.
      if (static_cast<uint64_t>(len) * static_cast<uint64_t>(count) > kMaxRepeatBytes)
        Zest_croak("Out of memory during string extend");
      char* pv = Zest_sv_grow(targ, len * count + 1);
      // Doubling block copies: each pass copies everything written so far.
      STRLEN done = len, total = len * count;
      while (done < total) {
        // Each pass doubles the filled part until the last pass, which copies only what is left.
        // For len 3 and count 4 (total 12), the passes copy 3 bytes and then 6 bytes.
        STRLEN chunk = done <= total - done ? done : total - done;
        memcpy(pv + done, pv, chunk);
        done += chunk;
      }
      SvCUR(targ) = total;
    }
    *SvEND(targ) = '\0';
  }
  // Any old numeric or UTF-8 state is cleared: the target is left as a plain string, flagged UTF-8
  // only outside bytes mode.
  SvFLAGS(targ) = (SvFLAGS(targ) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_POK | SVp_POK | (utf8 ? SVf_UTF8 : 0);
  SvSETMAGIC(targ);
  return Zest_binary_result(b, targ);
}

// ---------------------------------------------------------------------------
// String comparison

namespace {

// Compares by code point (a UTF-8 string against a byte string by
// decoding), a prefix first; under use bytes, byte by byte.
I32 compare_strings(const ZestBinary& b) {
  SV* left = b.left;
  SV* right = b.right;
  // Outside bytes mode, or when neither operand is flagged UTF-8, the general comparison decides;
  // under bytes with a UTF-8 operand, the encoded bytes are compared raw.
  if (!under_bytes() || !((SvFLAGS(left) | SvFLAGS(right)) & SVf_UTF8)) return Zest_sv_cmp_flags(left, right, 0);
  STRLEN llen, rlen;
  const char* lpv = Zest_sv_2pv_flags(left, &llen, 0);
  const char* rpv = Zest_sv_2pv_flags(right, &rlen, 0);
  // The common prefix decides first, and on a tie the shorter string sorts first: "ab" against
  // "abc" gives -1.
  int c = memcmp(lpv, rpv, llen < rlen ? llen : rlen);
  if (c) return c < 0 ? -1 : 1;
  return llen == rlen ? 0 : llen < rlen ? -1 : 1;
}

}  // namespace

OP* Zest_pp_seq() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, seq_amg, false)) return ZS_op->op_next;
  return Zest_binary_bool(b, compare_strings(b) == 0);
}

OP* Zest_pp_sne() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, sne_amg, false)) return ZS_op->op_next;
  return Zest_binary_bool(b, compare_strings(b) != 0);
}

// Serves lt, gt, le and ge by the op type.
OP* Zest_pp_sle() {
  ZestBinary b = Zest_binary_operands();
  unsigned type = ZS_op->op_type;
  // A single function serves four ops, so the overload method is chosen from the op type, with sle
  // as the fallback.
  int method = type == OP_SLT ? slt_amg : type == OP_SGT ? sgt_amg : type == OP_SGE ? sge_amg : sle_amg;
  if (Zest_binary_overloaded(b, method, false)) return ZS_op->op_next;
  I32 c = compare_strings(b);
  switch (type) {
    case OP_SLT:
      return Zest_binary_bool(b, c < 0);
    case OP_SGT:
      return Zest_binary_bool(b, c > 0);
    case OP_SGE:
      return Zest_binary_bool(b, c >= 0);
    default:
      return Zest_binary_bool(b, c <= 0);
  }
}

OP* Zest_pp_scmp() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, scmp_amg, false)) return ZS_op->op_next;
  I32 c = compare_strings(b);
  SV* targ = Zest_op_targ(ZS_op);
  Zest_targ_setiv(targ, c);
  return Zest_binary_result(b, targ);
}

// ---------------------------------------------------------------------------
// String bitwise operators

namespace {

// A code-point view of an operand for the UTF-8 forms.
struct CodePoints {
  // The cursor and end of the remaining bytes, plus whether they decode as UTF-8 or yield one code
  // point per byte.
  const U8* s;
  const U8* end;
  bool utf8;
  bool next(UV* cp) {
    if (s >= end) return false;
    if (!utf8) {
      *cp = *s++;
      return true;
    }
    size_t len = 0;
    *cp = Zest_utf8_to_uvchr_buf(s, end, &len);
    // The cursor moves at least one byte, so a sequence that decodes with zero length cannot stall
    // the loop.
    s += len ? len : 1;
    return true;
  }
};

void warn_wide_operand(unsigned optype) {
  Zest_ck_warner_d(packWARN(WARN_DEPRECATED),
                   "Use of strings with code points over 0xFF as arguments to %s operator is deprecated",
                   ZS_op_desc[optype]);
}

// Builds the result in a fresh value; the target may be one of the operands.
void utf8_vop(unsigned optype, ZestBitOp op, SV* result, const char* lpv, STRLEN llen, bool lutf8, const char* rpv,
              STRLEN rlen, bool rutf8) {
  CodePoints l{reinterpret_cast<const U8*>(lpv), reinterpret_cast<const U8*>(lpv + llen), lutf8};
  CodePoints r{reinterpret_cast<const U8*>(rpv), reinterpret_cast<const U8*>(rpv + rlen), rutf8};
  // Only one deprecation warning is raised per operation, however many wide code points appear.
  bool warned = false;
  U8 buf[16];
  for (;;) {
    UV a, b;
    bool has_a = l.next(&a);
    bool has_b = r.next(&b);
    if (!has_a && !has_b) break;
    // And stops at the end of the shorter operand, while Or and Xor carry on and copy the longer
    // operand's remaining code points unchanged.
    if (op == ZestBitOp::And && (!has_a || !has_b)) break;
    UV cp = has_a && has_b ? Zest_bitop_apply(op, a, b) : has_a ? a : b;
    if (!warned && ((has_a && a > 0xff) || (has_b && b > 0xff))) {
      warn_wide_operand(optype);
      warned = true;
    }
    U8* end = Zest_uvchr_to_utf8(buf, cp);
    Zest_sv_catpvn(result, reinterpret_cast<char*>(buf), end - buf);
  }
  SvFLAGS(result) |= SVf_UTF8;
}

}  // namespace

void Zest_do_vop(I32 optype, SV* targ, SV* left, SV* right) {
  ZestBitOp op = Zest_bitop_of(static_cast<unsigned>(optype));
  bool bytes = under_bytes();
  // An undefined target that is also the left operand becomes an empty string before it is read,
  // except for And.
  if (targ == left && !SvOK(left) && op != ZestBitOp::And) Zest_sv_setpvn(left, "", 0);
  STRLEN llen, rlen;
  const char* lpv = Zest_sv_2pv_flags(left, &llen, 0);
  const char* rpv = Zest_sv_2pv_flags(right, &rlen, 0);
  bool lutf8 = is_utf8(left, bytes), rutf8 = is_utf8(right, bytes);
  // The result is built in a separate mortal because the target may be one of the operands, and
  // writing into it early would change the bytes still being read.
  SV* result = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  if (lutf8 || rutf8) {
    utf8_vop(static_cast<unsigned>(optype), op, result, lpv, llen, lutf8, rpv, rlen, rutf8);
  } else {
    STRLEN common = llen < rlen ? llen : rlen;
    // Byte form: And keeps only the common length, while the others keep the longer length. For
    // "ab" | "xyz", two bytes are combined and "z" is copied from the longer tail.
    STRLEN total = op == ZestBitOp::And ? common : (llen > rlen ? llen : rlen);
    char* out = Zest_sv_grow(result, total + 1);
    for (STRLEN i = 0; i < common; ++i)
      out[i] = static_cast<char>(Zest_bitop_apply(op, static_cast<U8>(lpv[i]), static_cast<U8>(rpv[i])));
    if (total > common) memcpy(out + common, (llen > rlen ? lpv : rpv) + common, total - common);
    out[total] = '\0';
    SvCUR(result) = total;
  }
  Zest_sv_setsv_flags(targ, result, 0);
  SvSETMAGIC(targ);
}

void Zest_do_scomplement(SV* targ, SV* sv) {
  STRLEN len;
  const char* pv = Zest_sv_2pv_flags(sv, &len, 0);
  SV* result = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  if (is_utf8(sv, under_bytes())) {
    CodePoints in{reinterpret_cast<const U8*>(pv), reinterpret_cast<const U8*>(pv + len), true};
    bool wide = false;
    UV cp;
    while (in.next(&cp)) wide |= cp > 0xff;
    if (wide) {
      warn_wide_operand(OP_COMPLEMENT);
      in.s = reinterpret_cast<const U8*>(pv);
      U8 buf[16];
      while (in.next(&cp)) {
        // The wide path complements the whole code point value and encodes it back as UTF-8.
        U8* end = Zest_uvchr_to_utf8(buf, ~cp);
        Zest_sv_catpvn(result, reinterpret_cast<char*>(buf), end - buf);
      }
      SvFLAGS(result) |= SVf_UTF8;
    } else {
      // All code points fit a byte: the complement is a byte string.
      in.s = reinterpret_cast<const U8*>(pv);
      while (in.next(&cp)) {
        // Every code point fits in a byte, so only its low eight bits are complemented; the result
        // is a byte string without the UTF-8 flag.
        char byte = static_cast<char>(~cp & 0xff);
        Zest_sv_catpvn(result, &byte, 1);
      }
    }
  } else {
    char* out = Zest_sv_grow(result, len + 1);
    // A byte string is complemented byte by byte, with the same length.
    for (STRLEN i = 0; i < len; ++i) out[i] = static_cast<char>(~static_cast<U8>(pv[i]));
    out[len] = '\0';
    SvCUR(result) = len;
  }
  Zest_sv_setsv_flags(targ, result, 0);
  SvSETMAGIC(targ);
}

OP* Zest_pp_sbit_and() {
  ZestBinary b = Zest_binary_operands();
  // The op type selects both the overload method and, in Zest_do_vop, the bit operation, so this
  // body serves every string bitwise binary op.
  if (Zest_binary_overloaded(b, Zest_bitop_method(ZS_op->op_type), true)) return ZS_op->op_next;
  Zest_do_vop(ZS_op->op_type, b.targ, b.left, b.right);
  return Zest_binary_result(b, b.targ);
}

// Or and the other binary forms share the And body; the op type alone picks the operation.
OP* Zest_pp_sbit_or() { return Zest_pp_sbit_and(); }

OP* Zest_pp_scomplement() {
  SV** sp = ZS_stack_sp;
  if (Zest_unary_overloaded(scompl_amg)) return ZS_op->op_next;
  SV* targ = Zest_op_targ(ZS_op);
  Zest_do_scomplement(targ, *sp);
  *sp = targ;
  return ZS_op->op_next;
}

// ---------------------------------------------------------------------------
// length, ord, chr

namespace {

constexpr U32 kWarnSubstr = 27;
constexpr U32 kWarnUtf8 = 44;
constexpr UV kReplacementCharacter = 0xFFFD;


inline STRLEN char_length(const char* pv, STRLEN len, bool utf8) {
  if (!utf8) return len;
  // For UTF-8, this counts characters by decoding; for example the two bytes C3 A9 count as one
  // character.
  return Zest_utf8_length(reinterpret_cast<const U8*>(pv), reinterpret_cast<const U8*>(pv + len));
}

// The byte offset of character `chars` of a string.
inline STRLEN byte_offset(const char* pv, STRLEN chars, bool utf8) {
  if (!utf8) return chars;
  // Walks forward `chars` characters from the start of the string and returns the byte distance
  // reached.
  return reinterpret_cast<const char*>(Zest_utf8_hop(reinterpret_cast<const U8*>(pv), static_cast<ptrdiff_t>(chars))) -
         pv;
}

// The result replaces the first operand; `sp` points at it.
inline OP* unary_result(SV** sp, SV* result) {
  *sp = result;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

}  // namespace

OP* Zest_pp_length() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SvGETMAGIC(sv);
  // An undefined operand gives undef rather than 0.
  if (!SvOK(sv)) return unary_result(sp, &ZS_sv_undef);
  STRLEN len;
  const char* pv = Zest_sv_2pv_flags(sv, &len, 0);
  SV* targ = Zest_op_targ(ZS_op);
  Zest_targ_setiv(targ, static_cast<IV>(char_length(pv, len, is_utf8(sv, under_bytes()))));
  return unary_result(sp, targ);
}

OP* Zest_pp_ord() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SvGETMAGIC(sv);
  STRLEN len;
  const char* pv = Zest_sv_2pv_flags(sv, &len, 0);
  UV cp = 0;
  // An empty string gives 0; otherwise the first character gives its code point, decoded from
  // UTF-8 or taken as one byte.
  if (len && is_utf8(sv, under_bytes())) {
    size_t used = 0;
    cp = Zest_utf8_to_uvchr_buf(reinterpret_cast<const U8*>(pv), reinterpret_cast<const U8*>(pv + len), &used);
  } else if (len) {
    cp = static_cast<U8>(pv[0]);
  }
  SV* targ = Zest_op_targ(ZS_op);
  Zest_targ_setuv(targ, cp);
  return unary_result(sp, targ);
}

OP* Zest_pp_chr() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SvGETMAGIC(sv);
  bool bytes = under_bytes();
  NV nv = Zest_sv_nv_nomg(sv);
  if (std::isinf(nv) || std::isnan(nv)) Zest_croak("Cannot chr %g", nv);
  UV cp;
  // Outside bytes mode, a negative number gives U+FFFD, with a warning showing the operand's
  // string form.
  if (!bytes && nv < 0.0) {
    if (Zest_ckwarn(packWARN(kWarnUtf8))) {
      STRLEN len;
      const char* shown = Zest_sv_2pv_flags(sv, &len, 0);
      Zest_warner(packWARN(kWarnUtf8), "Invalid negative number (%s) in chr", shown);
    }
    cp = kReplacementCharacter;
  } else {
    cp = Zest_sv_uv_nomg(sv);
  }
  SV* targ = Zest_op_targ(ZS_op);
  // Code points above 255 are encoded as a one-character UTF-8 string; under bytes only the low
  // byte is kept, so 0x141 gives byte 0x41.
  if (cp > 255 && !bytes) {
    U8 buf[16];
    U8* end = Zest_uvchr_to_utf8(buf, cp);
    Zest_sv_setpvn(targ, reinterpret_cast<char*>(buf), end - buf);
    SvFLAGS(targ) |= SVf_UTF8;
  } else {
    char byte = static_cast<char>(cp & 0xff);
    Zest_sv_setpvn(targ, &byte, 1);
  }
  SvSETMAGIC(targ);
  return unary_result(sp, targ);
}

// ---------------------------------------------------------------------------
// index, rindex, substr

OP* Zest_pp_index() {
  SV** sp = ZS_stack_sp;
  bool has_position = Zest_op_operand_count(ZS_op) >= 3;
  IV position = has_position ? SvIV(*sp--) : 0;
  SV* little = *sp--;
  SV* big = *sp;
  bool bytes = under_bytes();
  STRLEN blen, llen;
  const char* bpv = SvPV(big, &blen);
  const char* lpv = SvPV(little, &llen);
  bool butf8 = is_utf8(big, bytes), lutf8 = is_utf8(little, bytes);
  // When only one side is UTF-8, the byte-string side is upgraded in a mortal copy, so the search
  // compares like encodings and the original value is left unchanged.
  if (butf8 != lutf8) {
    // Search in one encoding: a byte string is upgraded in a copy.
    SV* copy = Zest_sv_2mortal(Zest_newSVpvn(butf8 ? lpv : bpv, butf8 ? llen : blen));
    Zest_sv_utf8_upgrade(copy);
    (butf8 ? lpv : bpv) = SvPVX(copy);
    (butf8 ? llen : blen) = SvCUR(copy);
    butf8 = true;
  }
  STRLEN chars = char_length(bpv, blen, butf8);
  bool forward = ZS_op->op_type == OP_INDEX;
  // Without a position, index starts at 0 and rindex at the end; the position is then clamped to
  // 0..chars.
  if (!has_position) position = forward ? 0 : static_cast<IV>(chars);
  STRLEN start = position < 0 ? 0 : static_cast<STRLEN>(position) > chars ? chars : static_cast<STRLEN>(position);
  const char* bend = bpv + blen;
  const char* from = bpv + byte_offset(bpv, start, butf8);
  const char* found;
  if (forward) {
    found = Zest_ninstr(from, bend, lpv, lpv + llen);
  } else {
    // rindex accepts any match that starts at or before `from`, so the search ends llen bytes past
    // it. For "abcabc", "bc" and position 3, the search covers "abcab" and finds 1.
    const char* last_end = static_cast<STRLEN>(bend - from) > llen ? from + llen : bend;
    found = Zest_rninstr(bpv, last_end, lpv, lpv + llen);
  }
  SV* targ = Zest_op_targ(ZS_op);
  // The byte offset of the match is converted back to a character position; -1 means no match.
  Zest_targ_setiv(targ, found ? static_cast<IV>(char_length(bpv, found - bpv, butf8)) : -1);
  return unary_result(sp, targ);
}

bool Zest_translate_substr_offsets(STRLEN curlen, IV pos, bool pos_is_uv, IV len, bool len_is_uv, STRLEN* out_pos,
                                   STRLEN* out_len) {
  const int64_t length = static_cast<int64_t>(curlen);
  int64_t start = pos_is_uv ? static_cast<int64_t>(static_cast<UV>(pos)) : pos;
  // A negative start counts from the end only for a non-empty string: length 5 and pos -2 give
  // start 3.
  if (start < 0 && curlen) start += length;
  // A start beyond the end fails, while a start exactly at the end yields an empty part.
  if (start > length) return false;
  int64_t end = length;
  // With no length given, the part runs to the end. A negative length leaves that many characters
  // off the end: length 5, pos 1 and len -1 give pos 1 and len 3.
  if (len || len_is_uv) {
    int64_t count = len_is_uv ? static_cast<int64_t>(static_cast<UV>(len)) : len;
    if (count < 0)
      end = length + count;
    else if (start < 0)
      end = start + count;
    else
      end = count > length - start ? length : start + count;
  }
  // A start still negative is clamped to 0 unless the end is also before the string. For length 5,
  // pos -7 and len 3, the end is 1, giving pos 0 and len 1; with len 1 the end is -1 and the call
  // fails.
  if (end < 0) {
    if (start < 0) return false;
    end = 0;
  } else if (start < 0) {
    start = 0;
  }
  if (end < start) end = start;
  if (end > length) end = length;
  *out_pos = static_cast<STRLEN>(start);
  *out_len = static_cast<STRLEN>(end - start);
  return true;
}

// The rvalue and four-argument forms.
namespace {

// Replaces `chars` characters from character `start` of `sv` by the bytes
// of `rpv` (UTF-8 when `rutf8`); the string is upgraded when only one side
// is UTF-8.
void replace_chars(SV* sv, STRLEN start, STRLEN chars, const char* rpv, STRLEN rlen, bool rutf8, bool bytes) {
  STRLEN blen;
  const char* pv = SvPV(sv, &blen);
  bool utf8 = is_utf8(sv, bytes);
  // A reference target only warns; it is still stringified and edited.
  if (SvROK(sv)) Zest_ck_warner(packWARN(kWarnSubstr), "Attempt to use reference as lvalue in substr");
  // Only one side is UTF-8: a byte-string target is upgraded in place, while a byte-string
  // replacement is upgraded in a mortal copy.
  if (rutf8 && !utf8) {
    Zest_sv_utf8_upgrade(sv);
    pv = SvPV(sv, &blen);
    utf8 = true;
  } else if (utf8 && !rutf8) {
    SV* copy = Zest_sv_2mortal(Zest_newSVpvn(rpv, rlen));
    Zest_sv_utf8_upgrade(copy);
    rpv = SvPVX(copy);
    rlen = SvCUR(copy);
  }
  STRLEN bstart = byte_offset(pv, start, utf8);
  // The replaced span is converted from characters to bytes from the start offset, so multibyte
  // characters are removed whole.
  STRLEN bcount = byte_offset(pv + bstart, chars, utf8);
  STRLEN ignored;
  Zest_sv_pvn_force_flags(sv, &ignored, 0);
  Zest_sv_insert_flags(sv, bstart, bcount, rpv, rlen, 0);
  SvSETMAGIC(sv);
}

XPVLV* lvalue_body(SV* lv) { return reinterpret_cast<XPVLV*>(SvANY(lv)); }

// The lvalue of `substr(...)` used as a variable: reading it gives the
// part of the current string, assigning to it replaces that part.
int substr_lvalue_get(SV* lv, MAGIC*) {
  XPVLV* body = lvalue_body(lv);
  SV* sv = body->xlv_targ;
  STRLEN blen;
  const char* pv = SvPV(sv, &blen);
  bool utf8 = is_utf8(sv, under_bytes());
  STRLEN length = char_length(pv, blen, utf8);
  // An offset past the current end, possible once the target has shrunk since creation, reads as
  // undef with a warning.
  if (body->xlv_targoff > length) {
    Zest_ck_warner(packWARN(kWarnSubstr), "substr outside of string");
    Zest_sv_setsv_flags(lv, &ZS_sv_undef, 0);
    return 0;
  }
  STRLEN chars = body->xlv_targlen;
  // The stored length is clamped to what remains of the current string.
  if (chars > length - body->xlv_targoff) chars = length - body->xlv_targoff;
  STRLEN bstart = byte_offset(pv, body->xlv_targoff, utf8);
  Zest_sv_setpvn(lv, pv + bstart, byte_offset(pv + bstart, chars, utf8));
  if (utf8) SvFLAGS(lv) |= SVf_UTF8;
  return 0;
}

int substr_lvalue_set(SV* lv, MAGIC*) {
  XPVLV* body = lvalue_body(lv);
  bool bytes = under_bytes();
  STRLEN rlen;
  const char* rpv = Zest_sv_2pv_flags(lv, &rlen, 0);
  bool rutf8 = is_utf8(lv, bytes);
  replace_chars(body->xlv_targ, body->xlv_targoff, body->xlv_targlen, rpv, rlen, rutf8, bytes);
  // Later assignments replace what this one put in.
  body->xlv_targlen = char_length(rpv, rlen, rutf8);
  return 0;
}

const MGVTBL substr_lvalue_vtbl = {substr_lvalue_get, substr_lvalue_set, nullptr, nullptr,
                                   nullptr,           nullptr,           nullptr, nullptr};

SV* substr_lvalue(SV* sv, STRLEN start, STRLEN chars) {
  SV* lv = Zest_sv_newmortal();
  Zest_sv_upgrade(lv, SVt_PVLV);
  XPVLV* body = lvalue_body(lv);
  body->xlv_type = ZEST_MAGIC_substr;
  // The lvalue holds its own reference to the target string.
  body->xlv_targ = SvREFCNT_inc(sv);
  body->xlv_targoff = start;
  body->xlv_targlen = chars;
  Zest_sv_magicext(lv, nullptr, ZEST_MAGIC_substr, &substr_lvalue_vtbl, nullptr, 0);
  // The lvalue starts out holding the selected part, read once at creation.
  substr_lvalue_get(lv, nullptr);
  return lv;
}

}  // namespace

OP* Zest_pp_substr() {
  SV** sp = ZS_stack_sp;
  int count = Zest_op_operand_count(ZS_op);
  SV* replacement = count > 3 ? *sp-- : nullptr;
  SV* len_sv = count > 2 ? *sp-- : nullptr;
  SV* pos_sv = *sp--;
  SV* sv = *sp;
  bool lvalue = ZS_op->op_flags & OPf_MOD;
  IV pos = SvIV(pos_sv);
  bool pos_is_uv = SvIOK(pos_sv) && SvIsUV(pos_sv);
  IV len = 0;
  bool len_is_uv = false;
  if (len_sv) {
    len = SvIV(len_sv);
    // An explicit length of 0 is marked as given, so the translation gives an empty part instead
    // of running to the end.
    len_is_uv = len ? (SvIOK(len_sv) && SvIsUV(len_sv)) : true;
  }
  bool bytes = under_bytes();
  STRLEN blen;
  const char* pv = SvPV(sv, &blen);
  bool utf8 = is_utf8(sv, bytes);
  STRLEN start, chars;
  if (!Zest_translate_substr_offsets(char_length(pv, blen, utf8), pos, pos_is_uv, len, len_is_uv, &start, &chars)) {
    // An out-of-range lvalue or four-argument substr is fatal; the rvalue form only warns and
    // gives undef.
    if (replacement || lvalue) Zest_croak("substr outside of string");
    Zest_ck_warner(packWARN(kWarnSubstr), "substr outside of string");
    return unary_result(sp, &ZS_sv_undef);
  }
  // Plain lvalue use returns the magical lvalue, which edits the target when assigned.
  if (lvalue && !replacement) return unary_result(sp, substr_lvalue(sv, start, chars));
  STRLEN bstart = byte_offset(pv, start, utf8);
  STRLEN bcount = byte_offset(pv + bstart, chars, utf8);
  SV* targ = Zest_op_targ(ZS_op);
  // The part is copied into the target before any replacement, so the four-argument form returns
  // the old text.
  Zest_sv_setpvn(targ, pv + bstart, bcount);
  if (utf8) SvFLAGS(targ) |= SVf_UTF8;
  if (replacement) {
    STRLEN rlen;
    const char* rpv = SvPV(replacement, &rlen);
    replace_chars(sv, start, chars, rpv, rlen, is_utf8(replacement, bytes), bytes);
  }
  SvSETMAGIC(targ);
  return unary_result(sp, targ);
}

// ---------------------------------------------------------------------------
// chop and chomp

namespace {

// Cuts `sv` to its first `len` bytes.
void truncate_to(SV* sv, STRLEN len) {
  STRLEN ignored;
  // The value is forced to a plain string first, so shortening SvCUR acts on its own buffer.
  Zest_sv_pvn_force_flags(sv, &ignored, 0);
  SvCUR(sv) = len;
  SvPVX(sv)[len] = '\0';
  SvSETMAGIC(sv);
}

// Removes the record separator ($/) from the end of `sv` (all trailing
// line feeds when it is empty; nothing when it is undefined or a record
// length).  Gives the number of characters removed.
IV chomp_one(SV* sv) {
  SV* separator = ZS_rs ? ZS_rs : Zest_io_special_sv("/");
  if (!separator || !SvOK(separator) || SvROK(separator) || !SvOK(sv)) return 0;
  STRLEN len, rs_len;
  const char* pv = SvPV(sv, &len);
  const char* rs = SvPV(separator, &rs_len);
  STRLEN cut = 0;
  // With an empty separator, all trailing line feeds go: "a\n\n" loses 2. Otherwise a single exact
  // match at the end goes: with "\r\n", "ab\r\n" loses 2.
  if (rs_len == 0) {
    while (cut < len && pv[len - 1 - cut] == '\n') ++cut;
  } else if (len >= rs_len && memcmp(pv + len - rs_len, rs, rs_len) == 0) {
    cut = rs_len;
  }
  if (cut) truncate_to(sv, len - cut);
  return IV(cut);
}

// Removes the last character of `sv`, which goes into `removed`.
void chop_one(SV* sv, SV* removed) {
  STRLEN len = 0;
  // An undefined or empty value removes nothing, and the removed character becomes "".
  const char* pv = SvOK(sv) ? SvPV(sv, &len) : "";
  if (!len) {
    Zest_sv_setpvn(removed, "", 0);
    return;
  }
  bool utf8 = is_utf8(sv, under_bytes());
  STRLEN start = len - 1;
  if (utf8)
    while (start > 0 && (U8(pv[start]) & 0xC0) == 0x80) --start;
  Zest_sv_setpvn(removed, pv + start, len - start);
  if (utf8) SvFLAGS(removed) |= SVf_UTF8;
  truncate_to(sv, start);
}

// Applies chop or chomp to `sv`, or to each element of an array or value
// of a hash.
void chop_each(SV* sv, bool chomping, IV* removed, SV* last) {
  if (SvTYPE(sv) == SVt_PVAV) {
    AV* av = static_cast<AV*>(sv);
    for (ptrdiff_t i = 0; i <= AvFILLp(av); ++i)
      if (SV* item = AvARRAY(av)[i]) chop_each(item, chomping, removed, last);
  } else if (SvTYPE(sv) == SVt_PVHV) {
    HV* hv = static_cast<HV*>(sv);
    // The hash iterator is reset so every value is visited.
    Zest_hv_iterinit(hv);
    while (HE* entry = Zest_hv_iternext(hv)) chop_each(Zest_hv_iterval(hv, entry), chomping, removed, last);
  } else if (chomping) {
    *removed += chomp_one(sv);
  } else {
    chop_one(sv, last);
  }
}

}  // namespace

// schop and schomp: one scalar ($_ without an operand).
OP* Zest_pp_schop() {
  SV** sp = ZS_stack_sp;
  SV* sv;
  if (ZS_op->op_flags & OPf_KIDS) {
    sv = *sp;
  } else {
    sv = GvSV(ZS_defgv);
    // Without an operand the op acts on $_, and a new slot is pushed to receive the result.
    sp = Zest_stack_extend(sp, 1) + 1;
  }
  SV* targ = Zest_op_targ(ZS_op);
  // schomp returns the count of characters removed, while schop returns the removed character
  // itself.
  if (ZS_op->op_type == OP_SCHOMP)
    Zest_sv_setiv(targ, chomp_one(sv));
  else
    chop_one(sv, targ);
  return unary_result(sp, targ);
}

// chop and chomp over a list: chomp gives the characters removed in all,
// chop the last character removed.
OP* Zest_pp_chop() {
  SV** sp = ZS_stack_sp;
  SV** base;
  if (ZS_op->op_flags & OPf_KIDS) {
    base = ZS_stack_base + Zest_pop_mark();
  } else {
    base = sp;
    // Without operands $_ is pushed above the current top, and base marks the slot below it, as a
    // mark would.
    sp = Zest_stack_extend(sp, 1);
    base = sp;
    *++sp = GvSV(ZS_defgv);
  }
  SV* targ = Zest_op_targ(ZS_op);
  bool chomping = ZS_op->op_type == OP_CHOMP;
  IV removed = 0;
  // chop's result starts empty, so an empty list or values with nothing to cut give "".
  if (!chomping) Zest_sv_setpvn(targ, "", 0);
  for (SV** p = base + 1; p <= sp; ++p) chop_each(*p, chomping, &removed, targ);
  if (chomping) Zest_sv_setiv(targ, removed);
  // The whole list is replaced by the single result.
  sp = base;
  *++sp = targ;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

// ---------------------------------------------------------------------------
// quotemeta

namespace {

inline bool is_word_byte(U8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const UniProp* property(const char* name) {
  bool inverted = false;
  return Zest_uniprop_lookup(name, strlen(name), &inverted);
}

// Characters beyond ASCII in a UTF-8 string that are quoted: controls and
// the pattern-syntax, white-space and default-ignorable characters.
bool quotes_wide(UV cp) {
  // The property tables are looked up once, on the first call; a lookup that fails is skipped in
  // every test.
  static const UniProp* syntax = property("Pattern_Syntax");
  static const UniProp* space = property("White_Space");
  static const UniProp* ignorable = property("Default_Ignorable_Code_Point");
  // Only code points from 0x80 up reach here, so everything below 0xA0 (the C1 controls) is
  // quoted.
  if (cp < 0xA0) return true;
  return (syntax && Zest_uniprop_contains(syntax, cp)) || (space && Zest_uniprop_contains(space, cp)) ||
         (ignorable && Zest_uniprop_contains(ignorable, cp));
}

}  // namespace

OP* Zest_pp_quotemeta() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SvGETMAGIC(sv);
  STRLEN len;
  const char* pv = Zest_sv_2pv_flags(sv, &len, 0);
  bool utf8 = is_utf8(sv, under_bytes());
  SV* targ = Zest_op_targ(ZS_op);
  // When the target is the operand, the result is built in a mortal, so reading the source is
  // unaffected by writing.
  SV* result = targ == sv ? Zest_sv_2mortal(Zest_newSVpvn("", 0)) : targ;
  // In the worst case every byte gains a backslash, hence twice the length plus the terminator.
  char* out = Zest_sv_grow(result, 2 * len + 1);
  STRLEN used = 0;
  for (STRLEN i = 0; i < len;) {
    U8 c = static_cast<U8>(pv[i]);
    STRLEN step = 1;
    bool quote;
    // ASCII bytes, and every byte of a non-UTF-8 string, are quoted unless they are word
    // characters, so high bytes of a byte string are always quoted.
    if (c < 0x80 || !utf8) {
      quote = !is_word_byte(c);
    } else {
      size_t clen = 0;
      UV cp = Zest_utf8_to_uvchr_buf(reinterpret_cast<const U8*>(pv + i), reinterpret_cast<const U8*>(pv + len), &clen);
      // A UTF-8 character is copied whole behind at most one backslash; the step is at least one
      // byte.
      step = clen ? clen : 1;
      quote = quotes_wide(cp);
    }
    if (quote) out[used++] = '\\';
    memcpy(out + used, pv + i, step);
    used += step;
    i += step;
  }
  out[used] = '\0';
  SvCUR(result) = used;
  SvFLAGS(result) = (SvFLAGS(result) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_POK | SVp_POK | (utf8 ? SVf_UTF8 : 0);
  if (result != targ) Zest_sv_setsv_flags(targ, result, 0);
  SvSETMAGIC(targ);
  return unary_result(sp, targ);
}
