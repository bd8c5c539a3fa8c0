// The numeric, string, assignment and logical operators: their op
// implementations and the helpers they share (operand reading, storing a
// result into an op's target, numeric and string comparison).
#pragma once

#include <cstdint>

#include "runtime/pp.h"
#include "values/overload.h"
#include "values/sv.h"

// ---------------------------------------------------------------------------
// Results into targets

// A plain target (no magic, not read-only, not a reference or glob) with
// the right slot takes the value in place; anything else goes through the
// general setter and its set-magic.
inline bool Zest_targ_plain(const SV* targ) { return !(SvFLAGS(targ) & (SVf_THINKFIRST | SVs_MAGICAL)); }

inline void Zest_targ_setiv(SV* targ, IV iv) {
  svtype type = SvTYPE(targ);
  if (Zest_targ_plain(targ) && (type == SVt_IV || type == SVt_PVIV || type == SVt_PVNV)) {
    SvIVX(targ) = iv;
    SvFLAGS(targ) = (SvFLAGS(targ) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_IOK | SVp_IOK;
    return;
  }
  Zest_sv_setiv(targ, iv);
  SvSETMAGIC(targ);
}

inline void Zest_targ_setuv(SV* targ, UV uv) {
  if (uv <= static_cast<UV>(IV_MAX)) return Zest_targ_setiv(targ, static_cast<IV>(uv));
  svtype type = SvTYPE(targ);
  if (Zest_targ_plain(targ) && (type == SVt_IV || type == SVt_PVIV || type == SVt_PVNV)) {
    SvUVX(targ) = uv;
    SvFLAGS(targ) = (SvFLAGS(targ) & ~(SVf_OK | SVf_UTF8)) | SVf_IOK | SVp_IOK | SVf_IVisUV;
    return;
  }
  Zest_sv_setuv(targ, uv);
  SvSETMAGIC(targ);
}

inline void Zest_targ_setnv(SV* targ, NV nv) {
  svtype type = SvTYPE(targ);
  if (Zest_targ_plain(targ) && (type == SVt_NV || type == SVt_PVNV)) {
    SvNVX(targ) = nv;
    SvFLAGS(targ) = (SvFLAGS(targ) & ~(SVf_OK | SVf_IVisUV | SVf_UTF8)) | SVf_NOK | SVp_NOK;
    return;
  }
  Zest_sv_setnv(targ, nv);
  SvSETMAGIC(targ);
}

// ---------------------------------------------------------------------------
// Binary operators

// The two operands of a binary operator and where its result goes: the
// op's own target, or the left operand itself for an assignment form.
struct ZestBinary {
  SV** sp;
  SV* left;
  SV* right;
  SV* targ;
};

inline ZestBinary Zest_binary_operands() {
  SV** sp = ZS_stack_sp;
  ZestBinary b{sp, sp[-1], sp[0], nullptr};
  b.targ = (ZS_op->op_flags & OPf_STACKED) ? b.left : Zest_op_targ(ZS_op);
  return b;
}

// Runs get-magic once on each operand; everything after reads without it.
inline void Zest_binary_getmagic(const ZestBinary& b) {
  if (SvGMAGICAL(b.left)) Zest_mg_get(b.left);
  if (b.right != b.left && SvGMAGICAL(b.right)) Zest_mg_get(b.right);
}

// The result replaces the left operand; the stack shrinks by one.
inline OP* Zest_binary_result(const ZestBinary& b, SV* result) {
  b.sp[-1] = result;
  ZS_stack_sp = b.sp - 1;
  return ZS_op->op_next;
}
inline OP* Zest_binary_bool(const ZestBinary& b, bool value) {
  return Zest_binary_result(b, value ? &ZS_sv_yes : &ZS_sv_no);
}

// Overloading comes first when an operand is a reference or magical:
// true when the overloaded method ran and its result is on the stack (for
// an assignment form that allows it, stored into the left operand).
// Either way get-magic has run on both operands afterwards.
inline bool Zest_binary_overloaded(const ZestBinary& b, int method, bool assign_allowed) {
  if (!((SvFLAGS(b.left) | SvFLAGS(b.right)) & (SVf_ROK | SVs_GMG))) return false;
  bool assign = assign_allowed && (ZS_op->op_flags & OPf_STACKED);
  if (!Zest_try_amagic_bin(method, assign ? AMGF_ASSIGN : 0)) return false;
  if (assign) {
    SV* result = *ZS_stack_sp;
    if (result != b.left) {
      Zest_sv_setsv_flags(b.left, result, 0);
      SvSETMAGIC(b.left);
    }
    *ZS_stack_sp = b.left;
  }
  return true;
}

// The same for a unary operator on the stack top.
inline bool Zest_unary_overloaded(int method) {
  SV* sv = *ZS_stack_sp;
  if (!(SvFLAGS(sv) & (SVf_ROK | SVs_GMG))) return false;
  return Zest_try_amagic_un(method, 0);
}

// ---------------------------------------------------------------------------
// Operands (get-magic has already run)

inline IV Zest_sv_iv_nomg(SV* sv) { return SvIOK(sv) ? SvIVX(sv) : Zest_sv_2iv_flags(sv, 0); }
inline UV Zest_sv_uv_nomg(SV* sv) { return SvIOK(sv) ? SvUVX(sv) : Zest_sv_2uv_flags(sv, 0); }
inline NV Zest_sv_nv_nomg(SV* sv) { return SvNOK(sv) ? SvNVX(sv) : Zest_sv_2nv_flags(sv, 0); }
inline bool Zest_sv_true_nomg(SV* sv) { return Zest_sv_2bool_flags(sv, 0); }

// Get-if-exact: converts a float or string operand to an integer once; the
// operand counts as an integer exactly when the conversion was exact.
inline bool Zest_sv_iv_please(SV* sv) {
  if (!(SvFLAGS(sv) & (SVf_IOK | SVp_IOK)) && (SvFLAGS(sv) & (SVf_NOK | SVf_POK))) (void)Zest_sv_2iv_flags(sv, 0);
  return SvIOK(sv);
}

// ---------------------------------------------------------------------------
// Shared routines

// -1, 0 or 1 for ordered values; 2 when a NaN makes them unordered.
int Zest_do_ncmp(SV* left, SV* right);
// &, | and ^ by op type (numeric, string and mixed forms).
enum class ZestBitOp { And, Or, Xor };
inline ZestBitOp Zest_bitop_of(unsigned type) {
  switch (type) {
    case OP_BIT_AND:
    case OP_NBIT_AND:
    case OP_SBIT_AND:
      return ZestBitOp::And;
    case OP_BIT_XOR:
    case OP_NBIT_XOR:
    case OP_SBIT_XOR:
      return ZestBitOp::Xor;
    default:
      return ZestBitOp::Or;
  }
}
// The overload method of a bitwise op.
inline int Zest_bitop_method(unsigned type) {
  bool string_form = type == OP_SBIT_AND || type == OP_SBIT_OR || type == OP_SBIT_XOR;
  switch (Zest_bitop_of(type)) {
    case ZestBitOp::And:
      return string_form ? sband_amg : band_amg;
    case ZestBitOp::Xor:
      return string_form ? sbxor_amg : bxor_amg;
    default:
      return string_form ? sbor_amg : bor_amg;
  }
}
template <typename T>
T Zest_bitop_apply(ZestBitOp op, T l, T r) {
  return op == ZestBitOp::And ? (l & r) : op == ZestBitOp::Xor ? (l ^ r) : (l | r);
}

// The string forms of &, | and ^ (by op type), result into `targ`.
void Zest_do_vop(I32 optype, SV* targ, SV* left, SV* right);
// The string form of ~, result into `targ`.
void Zest_do_scomplement(SV* targ, SV* sv);

// The 48-bit linear congruential generator behind rand.
struct Zest_drand48_t {
  uint64_t seed;
};
void Zest_drand48_init_r(Zest_drand48_t* state, U32 seed);
double Zest_drand48_r(Zest_drand48_t* state);
extern Zest_drand48_t ZS_random_state;
extern bool ZS_srand_called;

// ---------------------------------------------------------------------------
// Op implementations

OP* Zest_pp_add();
OP* Zest_pp_subtract();
OP* Zest_pp_multiply();
OP* Zest_pp_divide();
OP* Zest_pp_modulo();
OP* Zest_pp_pow();
OP* Zest_pp_negate();
OP* Zest_pp_int();
OP* Zest_pp_abs();
OP* Zest_pp_i_add();
OP* Zest_pp_i_subtract();
OP* Zest_pp_i_multiply();
OP* Zest_pp_i_divide();
OP* Zest_pp_i_modulo();
OP* Zest_pp_i_negate();
OP* Zest_pp_eq();
OP* Zest_pp_ne();
OP* Zest_pp_lt();
OP* Zest_pp_gt();
OP* Zest_pp_le();
OP* Zest_pp_ge();
OP* Zest_pp_ncmp();
OP* Zest_pp_i_eq();
OP* Zest_pp_i_ne();
OP* Zest_pp_i_lt();
OP* Zest_pp_i_gt();
OP* Zest_pp_i_le();
OP* Zest_pp_i_ge();
OP* Zest_pp_i_ncmp();
OP* Zest_pp_preinc();
OP* Zest_pp_predec();
OP* Zest_pp_postinc();
OP* Zest_pp_postdec();
OP* Zest_pp_left_shift();
OP* Zest_pp_right_shift();
OP* Zest_pp_bit_and();
OP* Zest_pp_bit_or();
OP* Zest_pp_nbit_and();
OP* Zest_pp_nbit_or();
OP* Zest_pp_complement();
OP* Zest_pp_ncomplement();
OP* Zest_pp_sin();
OP* Zest_pp_atan2();
OP* Zest_pp_rand();
OP* Zest_pp_srand();

OP* Zest_pp_concat();
OP* Zest_pp_stringify();
OP* Zest_pp_repeat();
OP* Zest_pp_seq();
OP* Zest_pp_sne();
OP* Zest_pp_sle();
OP* Zest_pp_scmp();
OP* Zest_pp_sbit_and();
OP* Zest_pp_sbit_or();
OP* Zest_pp_scomplement();
OP* Zest_pp_length();
OP* Zest_pp_ord();
OP* Zest_pp_chr();
OP* Zest_pp_index();
OP* Zest_pp_substr();
OP* Zest_pp_quotemeta();
// Turns a substr position and length (in characters) into a start and a
// count within a string of `curlen` characters; false when outside it.
bool Zest_translate_substr_offsets(STRLEN curlen, IV pos, bool pos_is_uv, IV len, bool len_is_uv, STRLEN* out_pos,
                                   STRLEN* out_len);

OP* Zest_pp_sassign();
OP* Zest_pp_aassign();
OP* Zest_pp_undef();

OP* Zest_pp_and();
OP* Zest_pp_or();
OP* Zest_pp_xor();
OP* Zest_pp_not();
OP* Zest_pp_cond_expr();
OP* Zest_pp_defined();
