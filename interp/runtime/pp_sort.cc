#include "runtime/pp_sort.h"

#include <algorithm>
#include <cstring>

#include "compiler/op_build.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/runloop.h"
#include "runtime/sort.h"
#include "runtime/pp_sub.h"
#include "values/gv.h"
#include "values/hv.h"

OP* ZS_sortcop;
GV* ZS_firstgv;
GV* ZS_secondgv;

namespace {

// The comparison sub of `sort NAME LIST` / `sort $subref LIST`.
CV* ZS_sort_cv;
// Whether the comparison sub takes its operands in @_ (prototype "$$").
bool ZS_sort_args;

I32 compare_strings(SV* a, SV* b) { return Zest_sv_cmp_flags(a, b, 0); }

I32 compare_numbers(SV* a, SV* b) {
  NV x = SvNV(a), y = SvNV(b);
  if (x != x || y != y) {
    Zest_report_uninit(x != x ? a : b);
    return 0;
  }
  return x < y ? -1 : x > y;
}

// The result of a comparison that ran: the integer on top of the stack
// (an empty result compares equal).
I32 comparison_result(SV** base) {
  SV* result = ZS_stack_sp > base ? *ZS_stack_sp : &ZS_sv_undef;
  I32 r = SvIV(result);
  ZS_stack_sp = base;
  return r;
}

// Runs the comparison block with $a and $b bound to the operands.
I32 compare_by_block(SV* a, SV* b) {
  const I32 saveix = ZS_savestack_ix;
  COP* cop = ZS_curcop;
  GvSV(ZS_firstgv) = a;
  GvSV(ZS_secondgv) = b;
  SV** base = ZS_stack_base;
  ZS_stack_sp = base;
  ZS_op = ZS_sortcop;
  ZS_runops();
  ZS_curcop = cop;
  I32 r = comparison_result(base);
  if (ZS_savestack_ix > saveix) Zest_leave_scope(saveix);
  return r;
}

// Calls the comparison sub: $a and $b, or @_ for a "$$" prototype.
I32 compare_by_sub(SV* a, SV* b) {
  SV** base = ZS_stack_base;
  SV** sp = Zest_stack_extend(ZS_stack_sp, 2);
  Zest_push_mark_at(static_cast<I32>(sp - ZS_stack_base));
  if (ZS_sort_args) {
    *++sp = a;
    *++sp = b;
  } else {
    GvSV(ZS_firstgv) = a;
    GvSV(ZS_secondgv) = b;
  }
  ZS_stack_sp = sp;
  Zest_call_sv(reinterpret_cast<SV*>(ZS_sort_cv), WANT_SCALAR | (ZS_sort_args ? 0 : CALL_NOARGS));
  return comparison_result(base);
}

// The glob of `name` in the package the sort runs in.
GV* sort_variable(const char* name) {
  HV* stash = ZS_curcop && ZS_curcop->cop_stash ? ZS_curcop->cop_stash : ZS_defstash;
  const char* package = Zest_hv_name(stash);
  SV* full = Zest_sv_2mortal(Zest_newSVpvf("%s::%s", package ? package : "main", name));
  return Zest_gv_fetchsv(full, GVF_ADD, SVt_PV);
}

// The code value a `sort NAME` / `sort $ref` item names.
CV* comparison_sub(SV* item) {
  if (SvROK(item) && SvTYPE(SvRV(item)) == SVt_PVCV) return reinterpret_cast<CV*>(SvRV(item));
  GV* gv = SvTYPE(item) == SVt_PVGV ? reinterpret_cast<GV*>(item) : Zest_gv_fetchsv(item, GVF_ADD, SVt_PVCV);
  CV* cv = GvCV(gv);
  if (!cv || (!CvROOT(cv) && !CvISXSUB(cv))) {
    SV* name = Zest_sv_2mortal(Zest_newSVpvn("", 0));
    Zest_gv_efullname4(name, gv, nullptr, true);
    Zest_croak("Undefined sort subroutine \"%-p\" called", name);
  }
  return cv;
}

// What the built-in orders can sort by, found while converting each
// element once: signed integers (the integer order then serves a numeric
// sort), numbers without NaN, strings all of one encoding, or none of
// these (the general sort compares the values themselves).
enum class BuiltinKeys { kIntegers, kNumbers, kStrings, kNone };

BuiltinKeys prepare_builtin(SV** first, size_t count, U8 priv) {
  if (priv & OPpSORT_NUMERIC) {
    if (priv & OPpSORT_INTEGER) return BuiltinKeys::kIntegers;
    bool all_integers = true, has_nan = false;
    for (size_t i = 0; i < count; i++) {
      SV* sv = first[i];
      if (SvIOK(sv) && !SvNOK(sv) && !SvIsUV(sv)) continue;
      all_integers = false;
      NV nv = SvNV(sv);
      has_nan |= nv != nv;
    }
    return all_integers ? BuiltinKeys::kIntegers : has_nan ? BuiltinKeys::kNone : BuiltinKeys::kNumbers;
  }
  const bool utf8 = SvUTF8(first[0]);
  bool plain = true;
  for (size_t i = 0; i < count; i++) {
    SV* sv = first[i];
    if (!SvPOK(sv)) {
      STRLEN len;
      (void)SvPV(sv, &len);
    }
    plain = plain && SvPOK(sv) && !SvGMAGICAL(sv) && bool(SvUTF8(sv)) == utf8;
  }
  return plain ? BuiltinKeys::kStrings : BuiltinKeys::kNone;
}

// The built-in orders sort (key, value) records rather than the values:
// the keys lie side by side in one array, so a comparison reads no value
// heads or bodies.  Ties keep their input order (the sort is stable, also
// in descending order).
struct IntegerKey {
  IV key;
  SV* sv;
};
struct NumberKey {
  NV key;
  SV* sv;
};
struct StringKey {
  const char* pv;
  STRLEN len;
  SV* sv;
};

inline int compare_string_keys(const StringKey& a, const StringKey& b) {
  int c = memcmp(a.pv, b.pv, a.len < b.len ? a.len : b.len);
  if (c) return c;
  return a.len == b.len ? 0 : (a.len < b.len ? -1 : 1);
}

template <typename Key, typename Fill, typename Less>
void sort_by_keys(SV** first, size_t count, bool descending, Fill fill, Less less) {
  Key* keys = Zest_new_array<Key>(count);
  Zest_save_freepv(reinterpret_cast<char*>(keys));
  for (size_t i = 0; i < count; i++) fill(keys[i], first[i]);
  if (descending)
    std::stable_sort(keys, keys + count, [&](const Key& a, const Key& b) { return less(b, a); });
  else
    std::stable_sort(keys, keys + count, less);
  for (size_t i = 0; i < count; i++) first[i] = keys[i].sv;
}

// Sorts by the cached keys `kind` names (bytes compare as bytes, UTF-8
// in code-point order).
void sort_by_cached_keys(SV** first, size_t count, BuiltinKeys kind, bool descending) {
  switch (kind) {
    case BuiltinKeys::kIntegers:
      sort_by_keys<IntegerKey>(
          first, count, descending, [](IntegerKey& k, SV* sv) { k = {SvIV(sv), sv}; },
          [](const IntegerKey& a, const IntegerKey& b) { return a.key < b.key; });
      break;
    case BuiltinKeys::kNumbers:
      sort_by_keys<NumberKey>(
          first, count, descending, [](NumberKey& k, SV* sv) { k = {SvNV(sv), sv}; },
          [](const NumberKey& a, const NumberKey& b) { return a.key < b.key; });
      break;
    case BuiltinKeys::kStrings:
      sort_by_keys<StringKey>(
          first, count, descending, [](StringKey& k, SV* sv) { k = {SvPVX(sv), SvCUR(sv), sv}; },
          [](const StringKey& a, const StringKey& b) { return compare_string_keys(a, b) < 0; });
      break;
    case BuiltinKeys::kNone:
      break;
  }
}

void reverse_elements(SV** first, size_t count) {
  for (size_t i = 0, j = count - 1; i < j; i++, j--) {
    SV* t = first[i];
    first[i] = first[j];
    first[j] = t;
  }
}

}  // namespace

OP* Zest_pp_sort() {
  OP* const op = ZS_op;
  SV** const origin = ZS_stack_base + Zest_pop_mark();
  SV** mark = origin;
  if (Zest_op_gimme(op) != WANT_LIST) {
    ZS_stack_sp = origin;
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = &ZS_sv_undef;
    ZS_stack_sp = sp;
    return op->op_next;
  }
  const U8 priv = op->op_private;
  U32 flags = (priv & OPpSORT_DESCEND ? SORTF_DESC : 0) | (priv & OPpSORT_STABLE ? SORTF_STABLE : 0) |
              (priv & OPpSORT_QSORT ? SORTF_QSORT : 0);
  ENTER;
  Zest_save_vptr(&ZS_sortcop);
  SVCOMPARE_t compare = nullptr;
  CV* cv = nullptr;
  if (op->op_flags & OPf_STACKED) {
    if (op->op_flags & OPf_SPECIAL) {
      // The block hangs off the null op after the pushmark; its first op
      // is that null op's successor.
      ZS_sortcop = Zest_op_sibling(Zest_op_first(op))->op_next;
      compare = compare_by_block;
    } else {
      cv = comparison_sub(*++mark);
      compare = compare_by_sub;
    }
  } else {
    ZS_sortcop = nullptr;
  }
  // Compact the elements over the comparison sub's entry: no nulls, and
  // private copies of pad temporaries when the user's code sees them.
  SV** first = origin + 1;
  size_t count = 0;
  for (SV** p = mark + 1; p <= ZS_stack_sp; p++) {
    SV* sv = *p;
    if (!sv) continue;
    if (compare && (SvFLAGS(sv) & SVs_PADTMP)) sv = Zest_sv_mortalcopy_flags(sv, SVFL_GMAGIC);
    first[count++] = sv;
  }
  ZS_stack_sp = first + count - 1;
  if (count > 1) {
    if (compare) {
      // The comparison runs on its own stack level, with $a and $b (or the
      // sub) set up once for the whole sort.
      Zest_save_vptr(&ZS_firstgv);
      Zest_save_vptr(&ZS_secondgv);
      Zest_save_vptr(&ZS_sort_cv);
      Zest_save_bool(&ZS_sort_args);
      ZS_sort_cv = cv;
      ZS_sort_args = cv && CvPROTO(cv) && strcmp(CvPROTO(cv), "$$") == 0;
      if (!ZS_sort_args) {
        ZS_firstgv = sort_variable("a");
        ZS_secondgv = sort_variable("b");
        Zest_save_vptr(&GvSV(ZS_firstgv));
        Zest_save_vptr(&GvSV(ZS_secondgv));
      }
      SAVETMPS;
      OP* const saved_op = ZS_op;
      Zest_push_stackinfo(STACK_SORT);
      Zest_cx_pushblock(CXt_NULL, WANT_SCALAR, ZS_stack_sp, ZS_savestack_ix);
      Zest_sortsv_flags(first, count, compare, flags);
      Zest_cx_popblock(Zest_cx_current());
      Zest_pop_stackinfo();
      ZS_op = saved_op;
    } else {
      const BuiltinKeys kind = prepare_builtin(first, count, priv);
      if (kind != BuiltinKeys::kNone)
        sort_by_cached_keys(first, count, kind, priv & OPpSORT_DESCEND);
      else
        Zest_sortsv_flags(first, count, (priv & OPpSORT_NUMERIC) ? compare_numbers : compare_strings, flags);
    }
    if (priv & OPpSORT_REVERSE) reverse_elements(first, count);
  }
  LEAVE;
  ZS_stack_sp = first + count - 1;
  return op->op_next;
}
