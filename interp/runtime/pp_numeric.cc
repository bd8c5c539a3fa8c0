// Numeric operators.  Integer results stay integers as long as both
// operands are exact integers and the exact result fits 32 bits (signed or
// unsigned); only otherwise is the work done in doubles.
#include <cmath>

#include "runtime/errors.h"
#include "runtime/pp_operators.h"
#include "values/hv.h"
#include "values/numeric.h"

// Implements the interpreter's numeric operators as op handlers. Each takes its operands from the
// stack, first lets overloading run through Zest_binary_overloaded or Zest_unary_overloaded, then
// tries integer paths before doubles, writes into the op's target and returns the next op. Add,
// subtract and multiply go through three tiers: flag-only fast paths, exact arithmetic on
// (magnitude, sign) pairs built by magnitude_of and stored by set_signed, and finally doubles. The
// use-integer forms wrap on overflow instead. Comparisons share templates driven by a compare
// function returning -1, 0, 1 or 2 for unordered, and rand and srand share ZS_random_state and
// ZS_srand_called so that rand seeds itself once unless srand ran first.
Zest_drand48_t ZS_random_state;
// Set once rand has seeded itself or srand has run; while it is false, the next rand seeds from
// Zest_seed() first.
bool ZS_srand_called = false;

namespace {

// An undefined left operand of an assignment form counts as 0 silently.
inline bool use_left(SV* left) { return SvOK(left) || !(ZS_op->op_flags & OPf_STACKED); }

// An integer operand as (magnitude, sign); -2147483648 has magnitude 2^31.
struct Magnitude {
  UV value;
  // True only for strictly negative IVs; zero and every UV operand count as non-negative.
  bool negative;
};
// Reads the integer slot directly, so every caller here calls it only after Zest_sv_iv_please
// succeeded on that value.
inline Magnitude magnitude_of(SV* sv) {
  if (SvIsUV(sv)) return {SvUVX(sv), false};
  IV iv = SvIVX(sv);
  // Negating through unsigned wrap-around cannot overflow: for iv = -2147483648, 0u - 0x80000000
  // gives 2147483648.
  return iv >= 0 ? Magnitude{static_cast<UV>(iv), false} : Magnitude{0u - static_cast<UV>(iv), true};
}

// 2^31, the magnitude of IV_MIN and the largest negative magnitude an IV can hold in the 32-bit
// range these constants assume.
constexpr UV kMinIVMagnitude = 2147483648u;

// Stores a signed magnitude: as UV, as IV, or as a double when it is too
// negative for an IV.
inline void set_signed(SV* targ, UV value, bool negative) {
  // A zero magnitude with negative set takes the IV branch and stores 0. Example: (2147483648,
  // true) stores IV_MIN, while (2147483649, true) becomes the double -2147483649.0.
  if (!negative)
    Zest_targ_setuv(targ, value);
  else if (value <= kMinIVMagnitude)
    Zest_targ_setiv(targ, value == kMinIVMagnitude ? IV_MIN : -static_cast<IV>(value));
  else
    Zest_targ_setnv(targ, -static_cast<NV>(value));
}

// Accepts a double only if it lies in [-2^31, 2^31) and survives the round trip to IV unchanged,
// so 3.0 yields 3 while 3.5, NaN and 2^31 are rejected; the range test runs first because an
// out-of-range cast is undefined.
inline bool nv_is_iv(NV nv, IV* out) {
  if (!(nv >= -2147483648.0 && nv < 2147483648.0)) return false;
  IV iv = static_cast<IV>(nv);
  if (static_cast<NV>(iv) != nv) return false;
  *out = iv;
  return true;
}

// Both operands plain integers (or plain exact floats) without the
// unsigned flag or magic: their IVs.  False when the fast paths do not apply.
inline bool plain_integers(const ZestBinary& b, IV* il, IV* ir, bool* floats) {
  // Only public flags are tested, so values with just private numeric bits fall to the slower
  // tiers.
  U32 lf = SvFLAGS(b.left), rf = SvFLAGS(b.right);
  *floats = false;
  // An unsigned operand disqualifies the fast path because its slot must not be read as an IV.
  if ((lf | rf) & SVf_IVisUV) return false;
  // Both operands must be public integers; a mix of one integer and one float takes the slower
  // tiers.
  if (lf & rf & SVf_IOK) {
    *il = SvIVX(b.left);
    *ir = SvIVX(b.right);
    return true;
  }
  // Two floats that are both exact integers are treated as IVs; otherwise floats tells the caller
  // to work in doubles directly.
  if (lf & rf & SVf_NOK) {
    if (nv_is_iv(SvNVX(b.left), il) && nv_is_iv(SvNVX(b.right), ir)) return true;
    *floats = true;
  }
  // Mixed, string or undefined operands: neither fast path applies.
  return false;
}

// Adding 2^30 maps [-2^30, 2^30) onto [0, 2^31), so one unsigned compare tests both bounds; any
// sum or difference of two such values stays within [-2^31, 2^31) and cannot overflow.
inline bool in_30_bits(IV iv) { return static_cast<UV>(iv) + 0x40000000u < 0x80000000u; }
// Same trick for [-2^15, 2^15); the largest product, (-2^15) * (-2^15) = 2^30, still fits an IV.
inline bool in_16_bits(IV iv) { return static_cast<UV>(iv) + 0x8000u < 0x10000u; }

OP* add_or_subtract(bool subtract) {
  ZestBinary b = Zest_binary_operands();
  // Only get-magic or reference operands can carry overloading, so only they consult the overload
  // table; if none applies they skip the fast paths and go to the general tiers.
  if ((SvFLAGS(b.left) | SvFLAGS(b.right)) & (SVs_GMG | SVf_ROK)) {
    if (Zest_binary_overloaded(b, subtract ? subtr_amg : add_amg, true)) return ZS_op->op_next;
  } else {
    IV il, ir;
    bool floats;
    // Integers outside 30 bits fall through to the exact magnitude tier rather than straight to
    // doubles.
    if (plain_integers(b, &il, &ir, &floats)) {
      if (in_30_bits(il) && in_30_bits(ir)) {
        Zest_targ_setiv(b.targ, subtract ? il - ir : il + ir);
        return Zest_binary_result(b, b.targ);
      }
    } else if (floats) {
      NV nl = SvNVX(b.left), nr = SvNVX(b.right);
      Zest_targ_setnv(b.targ, subtract ? nl - nr : nl + nr);
      return Zest_binary_result(b, b.targ);
    }
  }
  // Computed once so the magnitude tier and the double tier treat the left operand the same way.
  bool useleft = use_left(b.left);
  // The right operand is converted first; the left is converted only when it will be used.
  if (Zest_sv_iv_please(b.right) && (!useleft || Zest_sv_iv_please(b.left))) {
    Magnitude a = useleft ? magnitude_of(b.left) : Magnitude{0, false};
    Magnitude r = magnitude_of(b.right);
    // Subtraction becomes addition of the right magnitude with its sign flipped.
    if (subtract) r.negative = !r.negative;
    // Same signs add magnitudes; a sum that wraps below a.value signals overflow and drops to
    // doubles. Example: -3 - 4 becomes (3, neg) + (4, neg) = (7, neg), stored as -7.
    if (a.negative == r.negative) {
      UV sum = a.value + r.value;
      if (sum >= a.value) {
        set_signed(b.targ, sum, a.negative);
        return Zest_binary_result(b, b.targ);
      }
    } else if (a.value >= r.value) {
      set_signed(b.targ, a.value - r.value, a.negative);
      return Zest_binary_result(b, b.targ);
    } else {
      set_signed(b.targ, r.value - a.value, r.negative);
      return Zest_binary_result(b, b.targ);
    }
  }
  // Double fallback, reached on unsigned overflow or when either operand is not an integer.
  NV nr = Zest_sv_nv_nomg(b.right);
  NV nl = useleft ? Zest_sv_nv_nomg(b.left) : 0.0;
  Zest_targ_setnv(b.targ, subtract ? nl - nr : nl + nr);
  return Zest_binary_result(b, b.targ);
}

// a % b on magnitudes with the sign rules of the language: the result
// takes the sign of the right operand.
void store_modulus(SV* targ, UV left, bool left_neg, UV right, bool right_neg) {
  // A zero divisor dies here, before the % would be undefined.
  if (!right) Zest_croak("Illegal modulus zero");
  UV ans = left % right;
  // With mixed signs a nonzero remainder is reflected: -7 % 3 computes 7 % 3 = 1 and then 3 - 1 =
  // 2; 7 % -3 also gives 2, which the right sign turns into -2.
  if (left_neg != right_neg && ans) ans = right - ans;
  if (right_neg)
    set_signed(targ, ans, true);
  else
    Zest_targ_setuv(targ, ans);
}

// The string negations: -foo is "-foo", -"-foo" is "+foo", -"+foo" is "-foo".
bool negate_string(SV* targ, SV* sv) {
  // Only pure strings qualify: a private string flag is required, and any public numeric flag, or
  // a private numeric flag without a public string flag, sends the value to numeric negation.
  U32 flags = SvFLAGS(sv);
  if (!(flags & SVp_POK) || (flags & (SVf_IOK | SVf_NOK)) || (!(flags & SVf_POK) && (flags & (SVp_IOK | SVp_NOK))))
    return false;
  STRLEN len;
  const char* s = Zest_sv_2pv_flags(sv, &len, 0);
  // An empty string gives first = 0, which matches no branch, so the function returns false.
  unsigned char first = len ? static_cast<unsigned char>(*s) : 0;
  bool identifier_start = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_';
  if (identifier_start) {
    // When the target is the operand itself the sign is inserted in place; otherwise the target is
    // rebuilt as "-" followed by the operand.
    if (targ == sv) {
      Zest_sv_insert_flags(targ, 0, 0, "-", 1, 0);
    } else {
      Zest_sv_setpvn(targ, "-", 1);
      Zest_sv_catsv_flags(targ, sv, 0);
    }
  } else if (first == '+' || (first == '-' && !Zest_looks_like_number(sv))) {
    // Copies first so the sign character is overwritten in the target and not in the operand.
    if (targ != sv) Zest_sv_setsv_flags(targ, sv, 0);
    STRLEN tlen;
    // Forces a writable buffer whose first byte is the sign character already examined.
    char* pv = Zest_sv_pvn_force_flags(targ, &tlen, 0);
    *pv = first == '-' ? '+' : '-';
  } else {
    return false;
  }
  SvSETMAGIC(targ);
  return true;
}

// Negates an integer whose IV or UV slot is valid, choosing IV, UV or double by the result's
// range.
void negate_integer(SV* targ, SV* sv) {
  if (!SvIsUV(sv)) {
    IV iv = SvIVX(sv);
    // Negating IV_MIN does not fit an IV, so its magnitude 2^31 is stored as a UV.
    if (iv == IV_MIN)
      Zest_targ_setuv(targ, kMinIVMagnitude);
    else
      Zest_targ_setiv(targ, -iv);
    return;
  }
  UV uv = SvUVX(sv);
  // A UV of 2^31 negates exactly to IV_MIN; UVs up to IV_MAX negate as IVs, and larger ones such
  // as 3000000000 become doubles like -3000000000.0.
  if (uv == kMinIVMagnitude)
    Zest_targ_setiv(targ, IV_MIN);
  else if (uv <= static_cast<UV>(IV_MAX))
    Zest_targ_setiv(targ, -static_cast<IV>(uv));
  else
    Zest_targ_setnv(targ, -static_cast<NV>(uv));
}

// Replaces the operand on the stack top with the result, leaving the stack depth unchanged.
inline OP* unary_done(SV** sp, SV* result) {
  *sp = result;
  return ZS_op->op_next;
}

}  // namespace

OP* Zest_pp_add() { return add_or_subtract(false); }
OP* Zest_pp_subtract() { return add_or_subtract(true); }

// Multiplication uses the same three tiers as addition, with a 16-bit fast path and an overflow
// check on 16-bit halves in the exact tier.
OP* Zest_pp_multiply() {
  ZestBinary b = Zest_binary_operands();
  if ((SvFLAGS(b.left) | SvFLAGS(b.right)) & (SVs_GMG | SVf_ROK)) {
    if (Zest_binary_overloaded(b, mult_amg, true)) return ZS_op->op_next;
  } else {
    IV il, ir;
    bool floats;
    if (plain_integers(b, &il, &ir, &floats)) {
      if (in_16_bits(il) && in_16_bits(ir)) {
        Zest_targ_setiv(b.targ, il * ir);
        return Zest_binary_result(b, b.targ);
      }
    } else if (floats) {
      Zest_targ_setnv(b.targ, SvNVX(b.left) * SvNVX(b.right));
      return Zest_binary_result(b, b.targ);
    }
  }
  if (Zest_sv_iv_please(b.right) && Zest_sv_iv_please(b.left)) {
    Magnitude a = magnitude_of(b.left), r = magnitude_of(b.right);
    bool negative = a.negative != r.negative;
    // Splitting each magnitude into 16-bit halves gives a*b = ahigh*bhigh*2^32 + (ahigh*blow +
    // alow*bhigh)*2^16 + alow*blow.
    UV alow = a.value & 0xffff, ahigh = a.value >> 16;
    UV blow = r.value & 0xffff, bhigh = r.value >> 16;
    // With both high halves zero, the product of two values below 2^16 fits 32 bits.
    if (!ahigh && !bhigh) {
      set_signed(b.targ, alow * blow, negative);
      return Zest_binary_result(b, b.targ);
    }
    // Two nonzero high halves make the product at least 2^32, so it goes to doubles; with one
    // nonzero half only one cross term exists.
    if (!ahigh || !bhigh) {
      UV middle = ahigh ? ahigh * blow : bhigh * alow;
      // The cross term must fit 16 bits before the shift, and a final sum below middle means it
      // wrapped. Example: 70000 * 3 has ahigh 1 and alow 4464, so middle 3 shifts to 196608, plus
      // 13392 gives 210000.
      if (!(middle & 0xffff0000u)) {
        middle <<= 16;
        UV product = middle + alow * blow;
        if (product >= middle) {
          set_signed(b.targ, product, negative);
          return Zest_binary_result(b, b.targ);
        }
      }
    }
  }
  // Double fallback for overflow in the exact tier or for non-integer operands.
  Zest_targ_setnv(b.targ, Zest_sv_nv_nomg(b.left) * Zest_sv_nv_nomg(b.right));
  return Zest_binary_result(b, b.targ);
}

// Division always stores a double, even for an exact quotient such as 6 / 3.
OP* Zest_pp_divide() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, div_amg, true)) return ZS_op->op_next;
  NV right = Zest_sv_nv_nomg(b.right);
  NV left = use_left(b.left) ? Zest_sv_nv_nomg(b.left) : 0.0;
  if (right == 0.0) Zest_croak("Illegal division by zero");
  Zest_targ_setnv(b.targ, left / right);
  return Zest_binary_result(b, b.targ);
}

OP* Zest_pp_modulo() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, modulo_amg, true)) return ZS_op->op_next;
  bool use_double = false;
  // Marks that dright holds a magnitude below 2^32, so the double path can round it instead of
  // reusing the truncated UV.
  bool dright_valid = false;
  NV dright = 0.0, dleft = 0.0;
  UV right = 0, left = 0;
  bool right_neg, left_neg;
  if (Zest_sv_iv_please(b.right)) {
    Magnitude m = magnitude_of(b.right);
    right = m.value;
    right_neg = m.negative;
  } else {
    dright = Zest_sv_nv_nomg(b.right);
    right_neg = dright < 0;
    if (right_neg) dright = -dright;
    // Non-integral right magnitudes below 2^32 are cast to UV, so 3.7 is used as 3.
    if (dright < 4294967296.0) {
      right = static_cast<UV>(dright);
      dright_valid = true;
    } else {
      // A right magnitude of 2^32 or more forces the double path, which also skips the integer
      // attempt on the left.
      use_double = true;
    }
  }
  if (!use_double && Zest_sv_iv_please(b.left)) {
    Magnitude m = magnitude_of(b.left);
    left = m.value;
    left_neg = m.negative;
  } else {
    dleft = use_left(b.left) ? Zest_sv_nv_nomg(b.left) : 0.0;
    left_neg = dleft < 0;
    if (left_neg) dleft = -dleft;
    if (!use_double) {
      // A left magnitude of 2^32 or more switches to doubles late; both sides are then rounded to
      // the nearest integer, or the right reuses its exact integer magnitude.
      if (dleft < 4294967296.0) {
        left = static_cast<UV>(dleft);
      } else {
        use_double = true;
        dleft = std::floor(dleft + 0.5);
        dright = dright_valid ? std::floor(dright + 0.5) : static_cast<NV>(right);
      }
    }
  }
  if (!use_double) {
    store_modulus(b.targ, left, left_neg, right, right_neg);
    return Zest_binary_result(b, b.targ);
  }
  // The double path needs its own zero check because store_modulus is bypassed.
  if (dright == 0.0) Zest_croak("Illegal modulus zero");
  NV ans = std::fmod(dleft, dright);
  // Same sign reflection as store_modulus, applied to fmod's remainder of the two magnitudes.
  if (left_neg != right_neg && ans != 0.0) ans = dright - ans;
  Zest_targ_setnv(b.targ, right_neg ? -ans : ans);
  return Zest_binary_result(b, b.targ);
}

// Integer bases with non-negative integer exponents are computed exactly where possible: 0, 1 and
// powers of two by squaring in doubles, small results by squaring in UVs; all other cases use
// std::pow.
OP* Zest_pp_pow() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, pow_amg, true)) return ZS_op->op_next;
  bool integers = Zest_sv_iv_please(b.right) && Zest_sv_iv_please(b.left);
  // Negative or non-integer exponents always go to std::pow.
  if (integers && (SvIsUV(b.right) || SvIVX(b.right) >= 0)) {
    UV power = SvUVX(b.right);
    Magnitude base = magnitude_of(b.left);
    // base.value & (base.value - 1) is zero exactly for powers of two; 0 and 1 pass the first
    // test.
    if (base.value <= 1 || !(base.value & (base.value - 1))) {
      // Powers of two are exact in doubles at any size.
      NV result = 1.0;
      NV factor = base.negative ? -static_cast<NV>(base.value) : static_cast<NV>(base.value);
      // Binary exponentiation: for power 5 (binary 101) result picks up factor and then factor^4,
      // giving factor^5; squaring stops once no higher bit remains.
      for (UV bit = power; bit; bit >>= 1) {
        if (bit & 1) result *= factor;
        if (bit > 1) factor *= factor;
      }
      Zest_targ_setnv(b.targ, result);
      // Lets an integral result such as 2**10 = 1024 gain an integer view as well.
      Zest_sv_iv_please(b.targ);
      return Zest_binary_result(b, b.targ);
    }
    // Binary search for the base's bit length. Example: base 10 goes 16, 8, 4, then 2 becomes 4
    // because 10 >> 2 is nonzero, then 3 becomes 4 again, so bits is 4.
    unsigned bits = 32;
    for (unsigned diff = 16; diff; diff >>= 1) {
      bits -= diff;
      if (base.value >> bits) bits += diff;
    }
    // base < 2^bits, so base^power < 2^(power*bits); a product of at most 32 keeps the UV result
    // exact. Example: 10**8 needs 32 bits and stays integral, while 10**9 needs 36 and goes to
    // std::pow.
    if (static_cast<uint64_t>(power) * bits <= 32) {
      UV result = 1, factor = base.value;
      for (UV bit = power; bit; bit >>= 1) {
        if (bit & 1) result *= factor;
        if (bit > 1) factor *= factor;
      }
      // The result is negative only for a negative base raised to an odd power.
      if (!base.negative || !(power & 1))
        Zest_targ_setuv(b.targ, result);
      else
        set_signed(b.targ, result, true);
      return Zest_binary_result(b, b.targ);
    }
  }
  // Fallback for negative exponents, non-integers and results too wide for the UV tier.
  NV left = use_left(b.left) ? Zest_sv_nv_nomg(b.left) : 0.0;
  Zest_targ_setnv(b.targ, std::pow(left, Zest_sv_nv_nomg(b.right)));
  // Integer operands give an integral double result the chance of an integer view, as for powers
  // of two.
  if (integers) Zest_sv_iv_please(b.targ);
  return Zest_binary_result(b, b.targ);
}

// Negation tries, in order: overloading, string negation, a public integer, a numeric value that
// is not a pure string, a string that parses as an integer, and finally a double.
OP* Zest_pp_negate() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  if (Zest_unary_overloaded(neg_amg)) return ZS_op->op_next;
  if (negate_string(targ, sv)) return unary_done(sp, targ);
  // A public integer takes the exact negation, which also covers IV_MIN and large UVs.
  if (SvIOK(sv)) {
    negate_integer(targ, sv);
  } else if ((SvFLAGS(sv) & (SVp_IOK | SVp_NOK)) && ((SvFLAGS(sv) & (SVf_IOK | SVf_NOK)) || !SvPOK(sv))) {
    // Values with a private numeric slot that are publicly numeric or not strings are negated as
    // doubles.
    Zest_targ_setnv(targ, -Zest_sv_nv_nomg(sv));
  } else if (SvPOKp(sv) && Zest_sv_iv_please(sv)) {
    negate_integer(targ, sv);
  } else {
    // Strings that do not parse as integers, such as "1.5", are negated as doubles.
    Zest_targ_setnv(targ, -Zest_sv_nv_nomg(sv));
  }
  return unary_done(sp, targ);
}

// Integers pass through unchanged; doubles are truncated toward zero.
OP* Zest_pp_int() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  if (Zest_unary_overloaded(int_amg)) return ZS_op->op_next;
  if (Zest_sv_iv_please(sv)) {
    if (SvIsUV(sv))
      Zest_targ_setuv(targ, SvUVX(sv));
    else
      Zest_targ_setiv(targ, SvIVX(sv));
  } else if (!SvOK(sv)) {
    // Undefined input warns and yields 0.
    Zest_report_uninit(sv);
    Zest_targ_setiv(targ, 0);
  } else {
    // Infinities and NaN pass through; values within the integer range go through Zest_cast_uv or
    // Zest_cast_iv, and wider ones are floored or ceiled as doubles, so 5000000000.7 gives
    // 5000000000.0.
    NV value = Zest_sv_nv_nomg(sv);
    if (std::isinf(value) || std::isnan(value))
      Zest_targ_setnv(targ, value);
    else if (value >= 0.0)
      value < 4294967295.5 ? Zest_targ_setuv(targ, Zest_cast_uv(value)) : Zest_targ_setnv(targ, std::floor(value));
    else
      value > -2147483648.5 ? Zest_targ_setiv(targ, Zest_cast_iv(value)) : Zest_targ_setnv(targ, std::ceil(value));
  }
  return unary_done(sp, targ);
}

// Integer inputs return their magnitude as a UV, so abs(-2147483648) gives 2147483648 without
// overflow.
OP* Zest_pp_abs() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  if (Zest_unary_overloaded(abs_amg)) return ZS_op->op_next;
  if (Zest_sv_iv_please(sv)) {
    Magnitude m = magnitude_of(sv);
    Zest_targ_setuv(targ, m.value);
  } else {
    Zest_targ_setnv(targ, std::fabs(Zest_sv_nv_nomg(sv)));
  }
  return unary_done(sp, targ);
}

// ---------------------------------------------------------------------------
// Integer forms (use integer): signed 32-bit operands, wrapping arithmetic.

namespace {

// False when the overloaded form of `method` ran instead.
inline bool integer_operands(const ZestBinary& b, int method, IV* left, IV* right) {
  // Overloading is tried first; otherwise both sides convert to IVs, right before left.
  if (Zest_binary_overloaded(b, method, true)) return false;
  *right = Zest_sv_iv_nomg(b.right);
  *left = use_left(b.left) ? Zest_sv_iv_nomg(b.left) : 0;
  return true;
}

// Arithmetic is done on UVs and reinterpreted here so overflow wraps, e.g. IV_MAX + 1 becomes
// IV_MIN.
inline IV wrap(UV value) { return static_cast<IV>(value); }

}  // namespace

OP* Zest_pp_i_add() {
  ZestBinary b = Zest_binary_operands();
  IV l, r;
  if (!integer_operands(b, add_amg, &l, &r)) return ZS_op->op_next;
  Zest_targ_setiv(b.targ, wrap(static_cast<UV>(l) + static_cast<UV>(r)));
  return Zest_binary_result(b, b.targ);
}

OP* Zest_pp_i_subtract() {
  ZestBinary b = Zest_binary_operands();
  IV l, r;
  if (!integer_operands(b, subtr_amg, &l, &r)) return ZS_op->op_next;
  Zest_targ_setiv(b.targ, wrap(static_cast<UV>(l) - static_cast<UV>(r)));
  return Zest_binary_result(b, b.targ);
}

OP* Zest_pp_i_multiply() {
  ZestBinary b = Zest_binary_operands();
  IV l, r;
  if (!integer_operands(b, mult_amg, &l, &r)) return ZS_op->op_next;
  Zest_targ_setiv(b.targ, wrap(static_cast<UV>(l) * static_cast<UV>(r)));
  return Zest_binary_result(b, b.targ);
}

OP* Zest_pp_i_divide() {
  ZestBinary b = Zest_binary_operands();
  IV l, r;
  if (!integer_operands(b, div_amg, &l, &r)) return ZS_op->op_next;
  if (r == 0) Zest_croak("Illegal division by zero");
  // A divisor of -1 is handled as a negation in UVs because IV_MIN / -1 overflows; IV_MIN negates
  // to itself.
  Zest_targ_setiv(b.targ, r == -1 ? wrap(0u - static_cast<UV>(l)) : l / r);
  return Zest_binary_result(b, b.targ);
}

OP* Zest_pp_i_modulo() {
  ZestBinary b = Zest_binary_operands();
  IV l, r;
  if (!integer_operands(b, modulo_amg, &l, &r)) return ZS_op->op_next;
  if (r == 0) Zest_croak("Illegal modulus zero");
  // Anything modulo -1 is 0, which avoids IV_MIN % -1; otherwise C++ % truncates, so the result
  // takes the left operand's sign, e.g. -7 % 3 is -1.
  Zest_targ_setiv(b.targ, r == -1 ? 0 : l % r);
  return Zest_binary_result(b, b.targ);
}

OP* Zest_pp_i_negate() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  if (Zest_unary_overloaded(neg_amg)) return ZS_op->op_next;
  // Non-string operands are negated with wrap-around, so IV_MIN stays IV_MIN.
  if (!negate_string(targ, sv)) Zest_targ_setiv(targ, wrap(0u - static_cast<UV>(Zest_sv_iv_nomg(sv))));
  return unary_done(sp, targ);
}

// ---------------------------------------------------------------------------
// Numeric comparison

int Zest_do_ncmp(SV* left, SV* right) {
  // Returns -1, 0 or 1, or 2 when the doubles are unordered. Integers compare exactly across IV
  // and UV: a negative IV is below every UV.
  if (Zest_sv_iv_please(right) && Zest_sv_iv_please(left)) {
    if (!SvIsUV(left)) {
      IV l = SvIVX(left);
      if (!SvIsUV(right)) {
        IV r = SvIVX(right);
        // (l > r) - (l < r) yields the sign without a subtraction that could overflow.
        return (l > r) - (l < r);
      }
      if (l < 0) return -1;
      UV r = SvUVX(right);
      return (static_cast<UV>(l) > r) - (static_cast<UV>(l) < r);
    }
    UV l = SvUVX(left);
    if (!SvIsUV(right) && SvIVX(right) < 0) return 1;
    UV r = SvUVX(right);
    return (l > r) - (l < r);
  }
  // A NaN operand fails all three tests below and yields 2.
  NV l = Zest_sv_nv_nomg(left), r = Zest_sv_nv_nomg(right);
  if (l < r) return -1;
  if (l > r) return 1;
  if (l == r) return 0;
  return 2;
}

namespace {

int compare_operands(const ZestBinary& b) {
  U32 lf = SvFLAGS(b.left), rf = SvFLAGS(b.right);
  // Two public IVs without the unsigned flag, get-magic or references are compared directly; all
  // other pairs go through Zest_do_ncmp.
  if ((lf & rf & SVf_IOK) && !((lf | rf) & (SVf_IVisUV | SVs_GMG | SVf_ROK))) {
    IV l = SvIVX(b.left), r = SvIVX(b.right);
    return (l > r) - (l < r);
  }
  return Zest_do_ncmp(b.left, b.right);
}

// The use-integer comparisons convert both sides to IVs, so they never return 2.
int integer_compare(const ZestBinary& b) {
  IV l = Zest_sv_iv_nomg(b.left), r = Zest_sv_iv_nomg(b.right);
  return (l > r) - (l < r);
}

}  // namespace

namespace {

// The outcomes of a comparison each operator counts as true (2, unordered,
// is never among them).
constexpr bool is_equal(int c) { return c == 0; }
constexpr bool is_unequal(int c) { return c != 0; }
constexpr bool is_less(int c) { return c == -1; }
constexpr bool is_greater(int c) { return c == 1; }
constexpr bool is_less_or_equal(int c) { return c == -1 || c == 0; }
constexpr bool is_greater_or_equal(int c) { return c == 0 || c == 1; }

// The overload method of a numeric comparison op.
int comparison_method(unsigned type) {
  // The plain and use-integer opcodes of each comparison share one overload method; any other
  // opcode gets the three-way method.
  switch (type) {
    case OP_EQ:
    case OP_I_EQ:
      return eq_amg;
    case OP_NE:
    case OP_I_NE:
      return ne_amg;
    case OP_LT:
    case OP_I_LT:
      return lt_amg;
    case OP_GT:
    case OP_I_GT:
      return gt_amg;
    case OP_LE:
    case OP_I_LE:
      return le_amg;
    case OP_GE:
    case OP_I_GE:
      return ge_amg;
    default:
      return ncmp_amg;
  }
}

// Instantiated once per comparison op: Compare produces the outcome and Accept turns it into the
// boolean result.
template <int (*Compare)(const ZestBinary&), bool (*Accept)(int)>
OP* comparison() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, comparison_method(ZS_op->op_type), false)) return ZS_op->op_next;
  return Zest_binary_bool(b, Accept(Compare(b)));
}

template <int (*Compare)(const ZestBinary&)>
OP* three_way() {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, ncmp_amg, false)) return ZS_op->op_next;
  int c = Compare(b);
  // An unordered outcome pushes undef instead of a number.
  if (c == 2) return Zest_binary_result(b, &ZS_sv_undef);
  Zest_targ_setiv(b.targ, c);
  return Zest_binary_result(b, b.targ);
}

}  // namespace

OP* Zest_pp_eq() { return comparison<compare_operands, is_equal>(); }
OP* Zest_pp_ne() { return comparison<compare_operands, is_unequal>(); }
OP* Zest_pp_lt() { return comparison<compare_operands, is_less>(); }
OP* Zest_pp_gt() { return comparison<compare_operands, is_greater>(); }
OP* Zest_pp_le() { return comparison<compare_operands, is_less_or_equal>(); }
OP* Zest_pp_ge() { return comparison<compare_operands, is_greater_or_equal>(); }
OP* Zest_pp_ncmp() { return three_way<compare_operands>(); }
OP* Zest_pp_i_eq() { return comparison<integer_compare, is_equal>(); }
OP* Zest_pp_i_ne() { return comparison<integer_compare, is_unequal>(); }
OP* Zest_pp_i_lt() { return comparison<integer_compare, is_less>(); }
OP* Zest_pp_i_gt() { return comparison<integer_compare, is_greater>(); }
OP* Zest_pp_i_le() { return comparison<integer_compare, is_less_or_equal>(); }
OP* Zest_pp_i_ge() { return comparison<integer_compare, is_greater_or_equal>(); }
OP* Zest_pp_i_ncmp() { return three_way<integer_compare>(); }

// ---------------------------------------------------------------------------
// Increment and decrement

namespace {

// A plain signed integer variable that can be stepped in place.
inline bool plain_iv(const SV* sv) {
  // Requiring exactly public and private IOK among these flags rules out magic, thinkfirst,
  // unsigned, float and string-valued variables; the type check limits it to scalar types up to
  // SVt_PVMG.
  constexpr U32 kMask =
      SVf_THINKFIRST | SVs_MAGICAL | SVf_IVisUV | SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK | SVf_POK | SVp_POK;
  return (SvFLAGS(sv) & kMask) == (SVf_IOK | SVp_IOK) && SvTYPE(sv) <= SVt_PVMG;
}

OP* pre_step(bool increment) {
  SV* sv = *ZS_stack_sp;
  // The in-place step is skipped at IV_MAX (IV_MIN for decrement) so Zest_sv_inc or Zest_sv_dec
  // can handle the overflow.
  if (plain_iv(sv) && SvIVX(sv) != (increment ? IV_MAX : IV_MIN)) {
    SvIVX(sv) += increment ? 1 : -1;
  } else {
    // General path; set-magic runs after the value has changed.
    increment ? Zest_sv_inc(sv) : Zest_sv_dec(sv);
    SvSETMAGIC(sv);
  }
  return ZS_op->op_next;
}

OP* post_step(bool increment) {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  if (plain_iv(sv) && SvIVX(sv) != (increment ? IV_MAX : IV_MIN)) {
    IV old = SvIVX(sv);
    SvIVX(sv) = old + (increment ? 1 : -1);
    // The target receives the old value while the variable holds the new one.
    Zest_targ_setiv(targ, old);
    return unary_done(sp, targ);
  }
  // Read-only values die before anything changes, except copy-on-write ones.
  if (SvREADONLY(sv) && !SvIsCOW(sv)) Zest_croak_no_modify();
  // A reference operand's old value goes into a new mortal instead of the op's target.
  SV* copy = SvROK(sv) ? Zest_sv_newmortal() : targ;
  // The copy is taken with get-magic, so the *_nomg steps below work on the value just fetched.
  Zest_sv_setsv_flags(copy, sv, SVFL_GMAGIC | SVFL_NOSTEAL);
  increment ? Zest_sv_inc_nomg(sv) : Zest_sv_dec_nomg(sv);
  SvSETMAGIC(sv);
  // Post-increment of an undefined variable returns 0 rather than undef; post-decrement does not.
  if (increment && !SvOK(copy)) Zest_sv_setiv(copy, 0);
  return unary_done(sp, copy);
}

}  // namespace

OP* Zest_pp_preinc() { return pre_step(true); }
OP* Zest_pp_predec() { return pre_step(false); }
OP* Zest_pp_postinc() { return post_step(true); }
OP* Zest_pp_postdec() { return post_step(false); }

// ---------------------------------------------------------------------------
// Shifts and bitwise operators

namespace {

// Bit in op_private that selects signed IV arithmetic over UV arithmetic for shifts, bitwise ops
// and complement.
constexpr U8 kUseInteger = 0x01;

// A negative count shifts the other way; counts of 32 or more give 0, or -1 for a right shift of a
// negative value. Example: shift_iv(1, -1, true) shifts right and gives 0.
IV shift_iv(IV iv, IV count, bool left) {
  UV n = static_cast<UV>(count);
  if (count < 0) {
    n = 0u - static_cast<UV>(count);
    left = !left;
  }
  if (n >= 32) return (iv < 0 && !left) ? -1 : 0;
  // Left shifts go through UV so that shifting into the sign bit is well defined.
  return left ? static_cast<IV>(static_cast<UV>(iv) << n) : iv >> n;
}

UV shift_uv(UV uv, IV count, bool left) {
  UV n = static_cast<UV>(count);
  if (count < 0) {
    n = 0u - static_cast<UV>(count);
    left = !left;
  }
  // Unsigned shifts by 32 or more give 0 in either direction.
  if (n >= 32) return 0;
  return left ? uv << n : uv >> n;
}

OP* shift(bool left) {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, left ? lshift_amg : rshift_amg, true)) return ZS_op->op_next;
  IV count = Zest_sv_iv_nomg(b.right);
  if (ZS_op->op_private & kUseInteger)
    Zest_targ_setiv(b.targ, shift_iv(Zest_sv_iv_nomg(b.left), count, left));
  else
    Zest_targ_setuv(b.targ, shift_uv(Zest_sv_uv_nomg(b.left), count, left));
  return Zest_binary_result(b, b.targ);
}

inline bool has_number(const SV* sv) { return SvFLAGS(sv) & (SVp_IOK | SVp_NOK); }

void integer_bitop(const ZestBinary& b) {
  // A read-only string constant must not keep a numeric view afterwards.
  bool left_ro_nonnum = !has_number(b.left) && SvREADONLY(b.left);
  // Both flags are sampled before the conversions below add numeric slots.
  bool right_ro_nonnum = !has_number(b.right) && SvREADONLY(b.right);
  ZestBitOp op = Zest_bitop_of(ZS_op->op_type);
  if (ZS_op->op_private & kUseInteger)
    Zest_targ_setiv(b.targ, Zest_bitop_apply(op, Zest_sv_iv_nomg(b.left), Zest_sv_iv_nomg(b.right)));
  else
    Zest_targ_setuv(b.targ, Zest_bitop_apply(op, Zest_sv_uv_nomg(b.left), Zest_sv_uv_nomg(b.right)));
  // The left operand's flags stay when it is also the target, which now holds the numeric result.
  if (left_ro_nonnum && b.left != b.targ) SvFLAGS(b.left) &= ~(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV);
  if (right_ro_nonnum) SvFLAGS(b.right) &= ~(SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK | SVf_IVisUV);
}

// numeric_only is true for the nbit ops; for the others, string bitwise runs only when neither
// operand has any numeric slot.
OP* bitwise(bool numeric_only) {
  ZestBinary b = Zest_binary_operands();
  if (Zest_binary_overloaded(b, Zest_bitop_method(ZS_op->op_type), true)) return ZS_op->op_next;
  if (numeric_only || has_number(b.left) || has_number(b.right))
    integer_bitop(b);
  else
    Zest_do_vop(ZS_op->op_type, b.targ, b.left, b.right);
  return Zest_binary_result(b, b.targ);
}

// With use integer the complement is signed (~5 is -6); otherwise it is unsigned, so ~0 is UV_MAX.
void integer_complement(SV* targ, SV* sv) {
  if (ZS_op->op_private & kUseInteger)
    Zest_targ_setiv(targ, ~Zest_sv_iv_nomg(sv));
  else
    Zest_targ_setuv(targ, ~Zest_sv_uv_nomg(sv));
}

}  // namespace

OP* Zest_pp_left_shift() { return shift(true); }
OP* Zest_pp_right_shift() { return shift(false); }
OP* Zest_pp_bit_and() { return bitwise(false); }
OP* Zest_pp_bit_or() { return bitwise(false); }
OP* Zest_pp_nbit_and() { return bitwise(true); }
OP* Zest_pp_nbit_or() { return bitwise(true); }

OP* Zest_pp_complement() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  if (Zest_unary_overloaded(compl_amg)) return ZS_op->op_next;
  // Only a public numeric flag selects the numeric complement; anything else, even a
  // numeric-looking string, is complemented as a string.
  if (SvFLAGS(sv) & (SVf_IOK | SVf_NOK))
    integer_complement(targ, sv);
  else
    Zest_do_scomplement(targ, sv);
  return unary_done(sp, targ);
}

OP* Zest_pp_ncomplement() {
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SV* targ = Zest_op_targ(ZS_op);
  if (Zest_unary_overloaded(compl_amg)) return ZS_op->op_next;
  integer_complement(targ, sv);
  return unary_done(sp, targ);
}

// ---------------------------------------------------------------------------
// Floating-point functions and random numbers

OP* Zest_pp_sin() {
  // Serves sin, cos, exp, log and sqrt by op type; only the table entry matching the current op is
  // tried for overloading.
  static constexpr struct {
    unsigned type;
    int method;
  } kMethods[] = {{OP_SIN, sin_amg}, {OP_COS, cos_amg}, {OP_EXP, exp_amg}, {OP_LOG, log_amg}, {OP_SQRT, sqrt_amg}};
  for (const auto& m : kMethods)
    if (m.type == ZS_op->op_type && Zest_unary_overloaded(m.method)) return ZS_op->op_next;
  SV** sp = ZS_stack_sp;
  SV* targ = Zest_op_targ(ZS_op);
  NV value = SvNV(*sp);
  NV result;
  switch (ZS_op->op_type) {
    case OP_COS:
      result = std::cos(value);
      break;
    case OP_EXP:
      result = std::exp(value);
      break;
    case OP_LOG:
      // log requires a positive argument and sqrt a non-negative one; each dies naming the
      // function and the value.
      if (value <= 0.0) Zest_croak("Can't take %s of %g", "log", value);
      result = std::log(value);
      break;
    case OP_SQRT:
      if (value < 0.0) Zest_croak("Can't take %s of %g", "sqrt", value);
      result = std::sqrt(value);
      break;
    // OP_SIN, and any other type, computes the sine.
    default:
      result = std::sin(value);
      break;
  }
  Zest_targ_setnv(targ, result);
  return unary_done(sp, targ);
}

OP* Zest_pp_atan2() {
  ZestBinary b = Zest_binary_operands();
  // The target comes from the op rather than from the one Zest_binary_operands supplied.
  b.targ = Zest_op_targ(ZS_op);
  if (Zest_binary_overloaded(b, atan2_amg, false)) return ZS_op->op_next;
  Zest_targ_setnv(b.targ, std::atan2(Zest_sv_nv_nomg(b.left), Zest_sv_nv_nomg(b.right)));
  return Zest_binary_result(b, b.targ);
}

void Zest_drand48_init_r(Zest_drand48_t* state, U32 seed) {
  // The 32-bit seed fills the upper bits of the 48-bit state, above a fixed low part.
  state->seed = (static_cast<uint64_t>(seed) << 16) + 0x330E;
}

double Zest_drand48_r(Zest_drand48_t* state) {
  constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;
  // One step of a 48-bit linear congruential generator; dividing the state by 2^48 gives a result
  // in [0, 1).
  state->seed = (0x5DEECE66Dull * state->seed + 0xB) & kMask;
  return std::ldexp(static_cast<double>(state->seed), -48);
}

// rand and srand take their operand only when the call gave one.
OP* Zest_pp_rand() {
  SV** sp = ZS_stack_sp;
  NV limit = 1.0;
  // The limit operand is popped only when present and the result is pushed, so the net stack
  // change is 0 with an operand and +1 without.
  if (ZS_op->op_flags & OPf_KIDS) limit = SvNV(*sp--);
  // A first rand without an earlier srand seeds from Zest_seed() and marks the generator seeded.
  if (!ZS_srand_called) {
    Zest_drand48_init_r(&ZS_random_state, Zest_seed());
    ZS_srand_called = true;
  }
  // A zero limit behaves like 1, so rand(0) returns a value in [0, 1).
  if (limit == 0.0) limit = 1.0;
  SV* targ = Zest_op_targ(ZS_op);
  Zest_targ_setnv(targ, limit * Zest_drand48_r(&ZS_random_state));
  sp = Zest_stack_extend(sp, 1);
  *++sp = targ;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

OP* Zest_pp_srand() {
  SV** sp = ZS_stack_sp;
  UV seed;
  if (ZS_op->op_flags & OPf_KIDS) {
    STRLEN len;
    // The seed is parsed from the string form so that integers up to UV_MAX keep full precision;
    // when Zest_grok_number does not report IS_NUMBER_IN_UV, srand warns and seeds with UV_MAX.
    const char* pv = SvPV(*sp--, &len);
    UV value = 0;
    int numtype = Zest_grok_number(pv, len, &value);
    if (numtype & IS_NUMBER_IN_UV) {
      seed = value;
    } else {
      Zest_ck_warner_d(packWARN(WARN_OVERFLOW), "Integer overflow in srand");
      seed = UV_MAX;
    }
  } else {
    seed = Zest_seed();
  }
  // An explicit srand also marks the generator seeded, so later rand calls continue this sequence.
  Zest_drand48_init_r(&ZS_random_state, seed);
  ZS_srand_called = true;
  SV* targ = Zest_op_targ(ZS_op);
  // A zero seed is returned as "0 but true" so the result still tests true.
  if (seed)
    Zest_targ_setuv(targ, seed);
  else
    Zest_sv_setpvn(targ, "0 but true", 10);
  sp = Zest_stack_extend(sp, 1);
  *++sp = targ;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}
