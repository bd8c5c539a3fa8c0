// List operators: join, reverse, splice, and keys/values/each on hashes
// and arrays.
#include <algorithm>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/pp_data.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"

// ---------------------------------------------------------------------------
// join

void Zest_do_join(SV* sv, SV* delim, SV** mark, SV** sp) {
  STRLEN delimlen;
  const char* delims = SvPV(delim, &delimlen);
  const bool delim_utf8 = SvUTF8(delim);
  // The delimiter is not counted among the items: `mark` points just below the first item, so `sp
  // - mark` is the item count.
  const ptrdiff_t items = sp - mark;
  // Pre-size for the plain items so that appending never reallocates.
  if (items > 0) {
    // The delimiter goes between items only, plus one byte, presumably for the terminator; three
    // items with ", " start at 2*2+1 = 5. Lengths of magical, reference or non-string items are
    // not known yet and are left out.
    STRLEN total = (items - 1) * delimlen + 1;
    for (SV** p = mark + 1; p <= sp; ++p)
      if (SvPOK(*p) && !SvGMAGICAL(*p) && !SvROK(*p)) total += SvCUR(*p);
    // The buffer is grown only when it is not yet a string body or is too small.
    if (SvTYPE(sv) < SVt_PV || SvLEN(sv) < total) Zest_sv_grow(sv, total);
  }
  // The target is emptied only after the sizing pass and starts as a byte string, so each append
  // decides the final encoding.
  Zest_sv_setpvn(sv, "", 0);
  SvFLAGS(sv) &= ~SVf_UTF8;
  for (SV** p = mark + 1; p <= sp; ++p) {
    // No delimiter before the first item, and an empty delimiter is never appended.
    if (p > mark + 1 && delimlen)
      Zest_sv_catpvn_flags(sv, delims, delimlen, delim_utf8 ? SVFL_CATUTF8 : SVFL_CATBYTES);
    Zest_sv_catsv_flags(sv, *p, SVFL_GMAGIC);
  }
  // Set-magic runs once, on the finished string.
  SvSETMAGIC(sv);
}

OP* Zest_pp_join() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV* targ = Zest_op_targ(op);
  // The delimiter sits at mark[1] and the items above it, so passing mark + 1 makes the items
  // start at mark[2].
  Zest_do_join(targ, mark[1], mark + 1, ZS_stack_sp);
  // The joined string replaces the delimiter as the only result.
  mark[1] = targ;
  ZS_stack_sp = mark + 1;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// reverse

namespace {

// Reverses the bytes of every multi-byte UTF-8 character in place, so that
// reversing all bytes afterwards reverses the characters.
void reverse_utf8_characters(char* s, STRLEN len) {
  char* end = s + len;
  while (s < end) {
    const U8 lead = static_cast<U8>(*s);
    // The byte count comes from the lead byte: below 0x80 one, below 0xe0 two, below 0xf0 three,
    // otherwise four.
    STRLEN n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // A stray continuation byte (0x80 to 0xbf) counts as a character of one byte.
    if (lead >= 0x80 && lead < 0xc0) n = 1;
    if (s + n > end) return;  // malformed: the rest stays as it is
    std::reverse(s, s + n);
    s += n;
  }
}

void reverse_array_in_place(AV* av) {
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (SvRMAGICAL(av)) {
    // Element by element, so that tied and magical arrays see every store.
    for (ptrdiff_t i = 0, j = Zest_av_len(av); i < j; ++i, --j) {
      // Both values are copied before either store, so the second store does not read what the
      // first one wrote.
      SV* low = Zest_sv_mortalcopy_flags(*Zest_av_fetch(av, i, true), SVFL_GMAGIC);
      SV* high = Zest_sv_mortalcopy_flags(*Zest_av_fetch(av, j, true), SVFL_GMAGIC);
      Zest_sv_setsv_mg(*Zest_av_fetch(av, i, true), high);
      Zest_sv_setsv_mg(*Zest_av_fetch(av, j, true), low);
    }
    return;
  }
  // Fewer than two elements leave nothing to swap.
  if (AvFILLp(av) < 1) return;
  if (!AvREAL(av) && AvREIFY(av)) Zest_av_reify(av);
  SV** array = AvARRAY(av);
  std::reverse(array, array + AvFILLp(av) + 1);
  // Set-magic runs once, after all slots are swapped.
  if (SvSMAGICAL(av)) Zest_mg_set(av);
}

}  // namespace

OP* Zest_pp_reverse() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  if (Zest_op_gimme(op) == WANT_LIST) {
    if (op->op_private & OPpREVERSE_INPLACE) {
      // `@a = reverse @a`: the array is the only operand; the assignment
      // that follows has nothing left to do.
      Zest_pop_mark();
      if (sp > mark && SvTYPE(*sp) == SVt_PVAV) reverse_array_in_place(static_cast<AV*>(*sp));
      ZS_stack_sp = mark;
      return op->op_next;
    }
    // In list want, only the stack entries are swapped; the values themselves are untouched.
    std::reverse(mark + 1, sp + 1);
    return op->op_next;
  }
  SV* targ = Zest_op_targ(op);
  SvFLAGS(targ) &= ~SVf_UTF8;
  // In scalar want, the operands are concatenated with an empty delimiter and the string is then
  // reversed. Here `mark` itself is passed, so the items start at mark[1].
  if (sp - mark >= 2) {
    SV* delim = Zest_sv_2mortal(Zest_newSVpvn("", 0));
    Zest_do_join(targ, delim, mark, sp);
  } else if (sp > mark) {
    Zest_sv_setsv(targ, *sp);
  } else {
    // With no operand, `$_` is reversed, or undef when it has no scalar.
    if (!ZS_defgv) Zest_init_main_stash();
    Zest_sv_setsv(targ, GvSV(ZS_defgv) ? GvSV(ZS_defgv) : &ZS_sv_undef);
  }
  STRLEN len;
  char* s = SvPV_force(targ, &len);
  if (len > 1) {
    // Reversing each UTF-8 character first keeps it intact after the full byte reversal: C3 A9
    // becomes A9 C3 and then C3 A9 again at its mirrored place.
    if (SvUTF8(targ)) reverse_utf8_characters(s, len);
    std::reverse(s, s + len);
  }
  // All OK flags and IVisUV are cleared except the string and UTF-8 ones, so no numeric value from
  // before the reversal survives.
  SvFLAGS(targ) &= ~(SVf_OK | SVf_IVisUV) | SVf_POK | SVp_POK | SVf_UTF8;
  SvSETMAGIC(targ);
  ZS_stack_sp = mark + 1;
  *ZS_stack_sp = targ;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// splice

OP* Zest_pp_splice() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  SV* avsv = mark[1];
  // Either an array or a reference to one is accepted.
  AV* av = static_cast<AV*>(SvROK(avsv) ? SvRV(avsv) : avsv);
  if (SvTYPE(av) != SVt_PVAV) Zest_die("Not an ARRAY reference");
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (Zest_mg_find(av, ZEST_MAGIC_tied)) Zest_die("splice() on a tied array is not supported");
  if (!AvREAL(av) && AvREIFY(av)) Zest_av_reify(av);
  const U8 want = Zest_op_gimme(op);
  const ptrdiff_t size = AvFILLp(av) + 1;
  SV** arg = mark + 2;
  ptrdiff_t offset = 0;
  ptrdiff_t length = size;
  bool length_given = false;
  if (arg <= sp) {
    IV given = SvIV(*arg++);
    offset = given;
    // A negative offset counts from the end: size 5 with offset -2 gives 3.
    if (offset < 0) offset += size;
    if (offset < 0) Zest_die("Modification of non-creatable array value attempted, subscript %d", (int)given);
    if (arg <= sp) {
      length_given = true;
      length = SvIV(*arg++);
      // A negative length leaves that many elements at the end: size 5, offset 1, length -1 gives
      // -1+5-1 = 3.
      if (length < 0) length = std::max<ptrdiff_t>(length + size - offset, 0);
    } else {
      length = size;
    }
  }
  // An offset past the end is clamped to the end. The warning is given only when a length was also
  // passed.
  if (offset > size) {
    if (length_given) Zest_ck_warner(packWARN(WARN_MISC), "splice() offset past end of array");
    offset = size;
  }
  if (length > size - offset) length = size - offset;
  // `after` is the count of elements past the removed span: size 5, offset 1, length 3 gives 1.
  const ptrdiff_t after = size - offset - length;
  // Copies of the new items first, so that items taken from the array
  // itself stay valid while it changes.
  const ptrdiff_t newlen = sp - arg + 1;
  for (SV** p = arg; p <= sp; ++p) *p = Zest_newSVsv(*p);
  // The removed elements go to a scratch area above the stack top.
  const ptrdiff_t mark_ix = mark - ZS_stack_base;
  // Growing the stack can move it, so `mark` is rebuilt from its index and `arg` from the new
  // `sp`.
  sp = Zest_stack_extend(sp, length);
  mark = ZS_stack_base + mark_ix;
  arg = sp - newlen + 1;
  SV** removed = sp + 1;
  SV** array = AvARRAY(av);
  for (ptrdiff_t i = 0; i < length; ++i) {
    SV* sv = array[offset + i];
    // The array's reference to each removed element passes to a mortal; a hole becomes undef.
    removed[i] = sv ? Zest_sv_2mortal(sv) : &ZS_sv_undef;
  }
  const ptrdiff_t diff = newlen - length;
  if (diff > 0) Zest_av_extend(av, AvFILLp(av) + diff);
  array = AvARRAY(av);
  // The tail moves to its new place. Size 5, offset 1, length 3, newlen 1 gives diff -2: index 4
  // moves to 2, and slots 3 and 4 are zeroed next.
  memmove(array + offset + newlen, array + offset + length, after * sizeof(SV*));
  if (diff < 0) memset(array + size + diff, 0, -diff * sizeof(SV*));
  // The array takes over the references from the copies made above.
  memcpy(array + offset, arg, newlen * sizeof(SV*));
  AvFILLp(av) += diff;
  if (SvSMAGICAL(av)) Zest_mg_set(av);
  // Results replace the operands.
  sp = mark;
  if (want == WANT_LIST) {
    // List want gets every removed element, scalar want the last one or undef, and void want
    // nothing.
    memmove(sp + 1, removed, length * sizeof(SV*));
    sp += length;
  } else if (want == WANT_SCALAR) {
    *++sp = length ? removed[length - 1] : &ZS_sv_undef;
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// keys, values, each

namespace {

inline HV* hash_operand(SV* sv) {
  SV* target = SvROK(sv) ? SvRV(sv) : sv;
  if (SvTYPE(target) != SVt_PVHV) Zest_die("Not a HASH reference");
  return static_cast<HV*>(target);
}

inline AV* array_operand(SV* sv) {
  SV* target = SvROK(sv) ? SvRV(sv) : sv;
  if (SvTYPE(target) != SVt_PVAV) Zest_die("Not an ARRAY reference");
  return static_cast<AV*>(target);
}

}  // namespace

OP* Zest_do_kv() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  HV* hv = hash_operand(*sp--);
  // The iterator is reset in every want, void included.
  Zest_hv_iterinit(hv);
  const U8 want = Zest_op_gimme(op);
  if (want == WANT_VOID) {
    ZS_stack_sp = sp;
    return op->op_next;
  }
  if (want == WANT_SCALAR) {
    SV* targ = Zest_op_targ(op);
    // Placeholder entries are not counted as keys.
    Zest_sv_setiv(targ, static_cast<IV>(HvTOTALKEYS(hv) - Zest_hv_placeholders_get(hv)));
    *++sp = targ;
    ZS_stack_sp = sp;
    return op->op_next;
  }
  const bool want_keys = op->op_type == OP_KEYS;
  // Room is reserved for every entry at once, so the loop pushes without checks.
  sp = Zest_stack_extend(sp, static_cast<ptrdiff_t>(HvTOTALKEYS(hv)));
  while (HE* he = Zest_hv_iternext(hv)) *++sp = want_keys ? Zest_hv_iterkeysv(he) : Zest_hv_iterval(hv, he);
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_each() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  HV* hv = hash_operand(*sp--);
  const U8 want = Zest_op_gimme(op);
  HE* he = Zest_hv_iternext(hv);
  // Room is made for a key and a value even when fewer are pushed. When the iteration is
  // exhausted, list want gets an empty list.
  sp = Zest_stack_extend(sp, 2);
  if (he) {
    *++sp = Zest_hv_iterkeysv(he);
    if (want == WANT_LIST) *++sp = Zest_hv_iterval(hv, he);
  } else if (want == WANT_SCALAR) {
    *++sp = &ZS_sv_undef;
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

// `keys` and `values` on an array.
OP* Zest_pp_akeys() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  AV* av = array_operand(*sp--);
  // The `each` position is reset to 0 only when the array carries arylen_p magic.
  if (Zest_mg_find(av, ZEST_MAGIC_arylen_p)) *Zest_av_iter_p(av) = 0;
  const U8 want = Zest_op_gimme(op);
  // The count is the last index plus one, so an empty array gives 0.
  const ptrdiff_t count = Zest_av_len(av) + 1;
  if (want == WANT_SCALAR) {
    SV* targ = Zest_op_targ(op);
    Zest_sv_setiv(targ, static_cast<IV>(count));
    *++sp = targ;
  } else if (want == WANT_LIST) {
    sp = Zest_stack_extend(sp, count);
    const bool want_keys = op->op_type == OP_AKEYS;
    for (ptrdiff_t i = 0; i < count; ++i) {
      if (want_keys) {
        *++sp = Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(i)));
      } else {
        // A hole or a missing element yields undef.
        SV** svp = Zest_av_fetch(av, i, false);
        *++sp = svp && *svp ? *svp : &ZS_sv_undef;
      }
    }
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_aeach() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  AV* av = array_operand(*sp--);
  const U8 want = Zest_op_gimme(op);
  sp = Zest_stack_extend(sp, 2);
  IV* position = Zest_av_iter_p(av);
  // The post-increment returns the current index and moves on. For a two-element array, calls give
  // 0, then 1, then end at 2.
  const IV index = (*position)++;
  // On passing the end, the position goes back to 0 so that the next call starts over. Scalar want
  // gets undef and list want an empty list.
  if (index > Zest_av_len(av)) {
    *position = 0;
    if (want == WANT_SCALAR) *++sp = &ZS_sv_undef;
  } else {
    *++sp = Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(index)));
    if (want == WANT_LIST) {
      SV** svp = Zest_av_fetch(av, index, false);
      *++sp = svp && *svp ? *svp : &ZS_sv_undef;
    }
  }
  ZS_stack_sp = sp;
  return op->op_next;
}
