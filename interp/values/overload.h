// Operator overloading: the per-package table of overload methods, built
// lazily from the "(NAME" globs that `use overload` leaves in a package,
// and the dispatch every operator consults.
#pragma once

#include "values/mro.h"

// Overload method numbers, in table order.
enum OverloadMethod : int {
  fallback_amg, to_sv_amg, to_av_amg, to_hv_amg, to_gv_amg, to_cv_amg, inc_amg, dec_amg,
  bool__amg, numer_amg, string_amg, not_amg, copy_amg, abs_amg, neg_amg, iter_amg,
  int_amg, lt_amg, le_amg, gt_amg, ge_amg, eq_amg, ne_amg, slt_amg,
  sle_amg, sgt_amg, sge_amg, seq_amg, sne_amg, nomethod_amg, add_amg, add_ass_amg,
  subtr_amg, subtr_ass_amg, mult_amg, mult_ass_amg, div_amg, div_ass_amg, modulo_amg, modulo_ass_amg,
  pow_amg, pow_ass_amg, lshift_amg, lshift_ass_amg, rshift_amg, rshift_ass_amg, band_amg, band_ass_amg,
  sband_amg, sband_ass_amg, bor_amg, bor_ass_amg, sbor_amg, sbor_ass_amg, bxor_amg, bxor_ass_amg,
  sbxor_amg, sbxor_ass_amg, ncmp_amg, scmp_amg, compl_amg, scompl_amg, atan2_amg, cos_amg,
  sin_amg, exp_amg, log_amg, sqrt_amg, repeat_amg, repeat_ass_amg, concat_amg, concat_ass_amg,
  smart_amg, ftest_amg, regexp_amg, max_amg_code,
};
// Names of the methods ("+", "\"\"", …), indexed by OverloadMethod.
extern const char* const ZS_overload_names[max_amg_code];

// Fallback values of a table.
enum : U8 { AMGfallNEVER = 1, AMGfallNO = 2, AMGfallYES = 3 };

// Flags of Zest_amagic_call.
constexpr int AMGF_NORIGHT = 1;
constexpr int AMGF_NOLEFT = 2;
constexpr int AMGF_ASSIGN = 4;
constexpr int AMGF_UNARY = 8;

struct OverloadTable {
  bool overloaded;         // the package overloads something
  bool deref;              // it may overload dereference
  U8 fallback;
  U32 sub_gen, cache_gen, pkg_gen;  // generations the table was built for
  CV* methods[max_amg_code];        // counted
};

// (Re)builds the table of `stash` when needed; true when the package
// overloads something.  During destruction an unresolvable method
// abandons the table instead of failing.
bool Zest_Gv_AMupdate(HV* stash, bool destructing);
// The method `id` of `stash`'s table, or null.
CV* Zest_gv_handler(HV* stash, int id);
// True when `sv` is a reference to an object whose package overloads.
bool Zest_sv_amagic(SV* sv);
// The result of the overloaded operation, or null when the built-in
// operation applies.
SV* Zest_amagic_call(SV* left, SV* right, int method, int flags);
// The value an object converts to through its "\"\"", "0+" or "bool"
// method (`method`), or null for the built-in conversion.  Honours
// SVFL_SKIP_OVERLOADING in `flags`.
SV* Zest_amagic_convert(SV* ref, int method, U32 flags);
// Operator entry points on the argument stack: true when the operand(s)
// were replaced by the overloaded result.
bool Zest_try_amagic_un(int method, int flags);
bool Zest_try_amagic_bin(int method, int flags);
// Applies a dereference method until the result is no longer an
// overloaded object.
SV* Zest_amagic_deref_call(SV* ref, int method);
// Frees a package's table (with its record).
void Zest_overload_table_free(MroMeta* meta);
