// Overload tables and operator dispatch: the direct method, then the
// substitutes each operator allows, the right operand's table, the
// comparison fallbacks, "nomethod", and finally the fallback rules.
#include "values/overload.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "values/cv.h"
#include "values/stash.h"

// Indexed by the amg ids, as OverloadTable::methods is, and used to build the "(NAME" glob names.
// Each assignment form directly follows its operator ("+" then "+="), which Zest_amagic_call
// relies on when it takes method + 1. Entry 0, "()", holds the fallback setting, not a method.
const char* const ZS_overload_names[max_amg_code] = {
    "()",  "${}", "@{}", "%{}", "*{}", "&{}", "++",  "--",  "bool",  "0+",  "\"\"", "!",    "=",   "abs",  "neg",
    "<>",  "int", "<",   "<=",  ">",   ">=",  "==",  "!=",  "lt",    "le",  "gt",   "ge",   "eq",  "ne",   "nomethod",
    "+",   "+=",  "-",   "-=",  "*",   "*=",  "/",   "/=",  "%",     "%=",  "**",   "**=",  "<<",  "<<=",  ">>",
    ">>=", "&",   "&=",  "&.",  "&.=", "|",   "|=",  "|.",  "|.=",   "^",   "^=",   "^.",   "^.=", "<=>",  "cmp",
    "~",   "~.",  "atan2", "cos", "sin", "exp", "log", "sqrt", "x",  "x=",  ".",    ".=",   "~~",  "-X",   "qr",
};

namespace {

void clear_table(OverloadTable* table) {
  // Each slot is emptied before its reference is dropped, so a free triggered by the decrement
  // never finds the dying CV still in the table.
  for (CV*& cv : table->methods) {
    CV* old = cv;
    cv = nullptr;
    SvREFCNT_dec(old);
  }
  table->overloaded = table->deref = false;
  table->fallback = AMGfallNO;
}

bool table_current(const OverloadTable* table, const MroMeta* meta) {
  // The table is stale if any sub changed anywhere, the package's inheritance changed, or one of
  // its methods changed.
  return table->sub_gen == ZS_sub_generation && table->cache_gen == meta->cache_gen &&
         table->pkg_gen == meta->pkg_gen;
}

// `use overload '+' => "name"` stores the method name beside the
// placeholder sub overload::nil.
bool is_indirection(GV* gv) {
  // The length 13 is that of "overload::nil". An entry is indirect when its CV is overload::nil's
  // and its scalar slot holds a defined method name.
  GV* nil = Zest_gv_fetchpvn_flags("overload::nil", 13, 0, SVt_PVCV);
  return nil && GvCV(nil) && GvCV(gv) == GvCV(nil) && GvSV(gv) && SvOK(GvSV(gv));
}

// The method a "(NAME" glob stands for; null with `abandoned` set when a
// named method cannot be resolved during destruction.
CV* resolve_entry(HV* stash, GV* gv, int id, bool destructing, bool* abandoned) {
  if (!is_indirection(gv)) return GvCV(gv);
  // The name is looked up as a method on stash, so inheritance applies. &ZS_sv_yes (a missing
  // import or unimport) counts as not found.
  GV* target = Zest_gv_fetchmethod_sv_flags(stash, GvSV(gv), 0);
  if (target && reinterpret_cast<SV*>(target) != &ZS_sv_yes && GvCV(target)) return GvCV(target);
  // During destruction an unresolvable name abandons the whole table instead of croaking.
  if (destructing) {
    *abandoned = true;
    return nullptr;
  }
  // The message depends on the lookup result: "Stub found" when a glob was found without a body,
  // "Can't resolve" when nothing was found.
  const bool stub = target && reinterpret_cast<SV*>(target) != &ZS_sv_yes && !GvCV(target);
  Zest_croak("%s method \"%.256s\" overloading \"%s\" in package \"%s\"", stub ? "Stub found while resolving" : "Can't resolve",
             SvPV_nolen(GvSV(gv)), ZS_overload_names[id], Zest_hv_name(stash));
}

OverloadTable* table_of(SV* sv) {
  // Unblessed and non-overloaded values have no table; Zest_Gv_AMupdate rebuilds a stale table
  // here first.
  if (!sv || !SvROK(sv) || !SvOBJECT(SvRV(sv))) return nullptr;
  HV* stash = SvSTASH(SvRV(sv));
  if (!stash || !Zest_Gv_AMupdate(stash, false)) return nullptr;
  return Zest_mro_meta(stash)->overload;
}

const char* package_of(SV* sv) {
  const char* name = SvROK(sv) && SvOBJECT(SvRV(sv)) ? Zest_hv_name(SvSTASH(SvRV(sv))) : nullptr;
  return name ? name : "__ANON__";
}

// Calls an overload method with (left, right, swapped[, operator name]) in
// scalar context; the result is a new mortal copy.
SV* call_method(CV* cv, SV* left, SV* right, SV* swapped, const char* op_name) {
  SV** sp = ZS_stack_sp;
  Zest_push_mark_at(static_cast<I32>(sp - ZS_stack_base));
  // Room is made for the largest call: three operands plus nomethod's operator name.
  sp = Zest_stack_extend(sp, 4);
  *++sp = left;
  *++sp = right ? right : &ZS_sv_undef;
  *++sp = swapped;
  if (op_name) *++sp = Zest_sv_2mortal(Zest_newSVpvn(op_name, strlen(op_name)));
  ZS_stack_sp = sp;
  I32 count = Zest_call_sv(cv, WANT_SCALAR);
  // Only the top returned value is kept; with no results it is undef, and the stack is popped back
  // either way.
  SV* result = count > 0 ? *ZS_stack_sp : &ZS_sv_undef;
  ZS_stack_sp -= count;
  return Zest_sv_mortalcopy_flags(result, SVFL_GMAGIC);
}

SV* truth(bool value) { return value ? &ZS_sv_yes : &ZS_sv_no; }

// The first method of `ids` the table has.
CV* first_of(const OverloadTable* table, std::initializer_list<int> ids, int* found) {
  // The ids are tried in the order given, so the first listed is preferred.
  for (int id : ids)
    if (CV* cv = table->methods[id]) {
      *found = id;
      return cv;
    }
  return nullptr;
}

// Relies on the numeric comparisons "<" … "!=" and then the string ones "lt" … "ne" being
// contiguous ids, as in ZS_overload_names.
bool is_comparison(int method) { return method >= lt_amg && method <= sne_amg; }

// A comparison from the result of "<=>" or "cmp".
SV* compare_from(int method, SV* result) {
  // The result is taken numerically. For example, "<" with a <=> result of −1 gives yes; the
  // default case covers "!=" and "ne".
  NV order = SvNV(result);
  switch (method) {
    case lt_amg: case slt_amg: return truth(order < 0);
    case le_amg: case sle_amg: return truth(order <= 0);
    case gt_amg: case sgt_amg: return truth(order > 0);
    case ge_amg: case sge_amg: return truth(order >= 0);
    case eq_amg: case seq_amg: return truth(order == 0);
    default: return truth(order != 0);
  }
}

[[noreturn]] void no_method(SV* left, SV* right, int method, int flags) {
  const bool unary = flags & AMGF_UNARY;
  OverloadTable* left_table = table_of(left);
  // A binary failure reads, for example: Operation "+": no method found,\n\tleft argument in
  // overloaded package P,\n\tright argument has no overloaded magic.
  SV* msg = Zest_sv_2mortal(Zest_newSVpvf("Operation \"%s\": no method found,%sargument %s%s",
                                          ZS_overload_names[method], unary ? " " : "\n\tleft ",
                                          left_table ? "in overloaded package " : "has no overloaded magic",
                                          left_table ? package_of(left) : ""));
  if (!unary) {
    if (table_of(right))
      Zest_sv_catpvf(msg, ",\n\tright argument in overloaded package %s", package_of(right));
    else
      Zest_sv_catpv(msg, ",\n\tright argument has no overloaded magic");
  }
  Zest_croak("%s", SvPV_nolen(msg));
}

// A copy of a plain-scalar object, blessed into the same package.
SV* default_copy(SV* ref) {
  SV* target = SvRV(ref);
  // Only scalar-typed targets that are not references are copied; arrays, hashes, code and
  // references give null.
  if (SvTYPE(target) > SVt_PVMG || SvROK(target)) return nullptr;
  SV* copy = Zest_newSVsv(target);
  SV* copy_ref = Zest_sv_2mortal(Zest_newRV_noinc(copy));
  return Zest_sv_bless(copy_ref, SvSTASH(target));
}

}  // namespace

// Returns whether stash has any overload method and makes meta->overload current. The cached
// answer is reused only while all three generations match and the package's SVphv_OVERLOAD flag is
// clear; otherwise the table is refilled from "(NAME" method lookups.
bool Zest_Gv_AMupdate(HV* stash, bool destructing) {
  if (!Zest_hv_name(stash)) return false;
  MroMeta* meta = Zest_mro_meta_init(stash);
  OverloadTable* table = meta->overload;
  if (table && table_current(table, meta) && !(SvFLAGS(stash) & SVphv_OVERLOAD)) return table->overloaded;
  if (!table) table = meta->overload = Zest_new_zeroed<OverloadTable>(1);
  clear_table(table);
  SvFLAGS(stash) &= ~SVphv_OVERLOAD;
  table->sub_gen = ZS_sub_generation;
  table->cache_gen = meta->cache_gen;
  table->pkg_gen = meta->pkg_gen;

  GV* fallback = Zest_gv_fetchmeth_pvn(stash, "()", 2, -1, 0);
  // With neither "()" nor "((" found, the package has no overloading and the table is left empty.
  if (!fallback && !Zest_gv_fetchmeth_pvn(stash, "((", 2, -1, 0)) return false;
  // The fallback value left undefined keeps AMGfallNO; true gives AMGfallYES, and defined false
  // gives AMGfallNEVER.
  if (fallback && GvSV(fallback) && SvOK(GvSV(fallback)))
    table->fallback = SvTRUE(GvSV(fallback)) ? AMGfallYES : AMGfallNEVER;
  bool filled = false;
  // The buffer holds '(' plus the longest operator name; it is passed with its length and is never
  // NUL-terminated.
  char name[16];
  for (int id = 1; id < max_amg_code; ++id) {
    STRLEN len = strlen(ZS_overload_names[id]);
    name[0] = '(';
    memcpy(name + 1, ZS_overload_names[id], len);
    GV* gv = Zest_gv_fetchmeth_pvn(stash, name, len + 1, -1, 0);
    if (!gv) continue;
    bool abandoned = false;
    CV* cv = resolve_entry(stash, gv, id, destructing, &abandoned);
    if (abandoned) {
      clear_table(table);
      return false;
    }
    if (!cv) continue;
    table->methods[id] = static_cast<CV*>(SvREFCNT_inc(cv));
    // deref is set when a dereference conversion (ids up to to_cv_amg) or nomethod is present.
    if (id <= to_cv_amg || id == nomethod_amg) table->deref = true;
    filled = true;
  }
  table->overloaded = filled;
  return filled;
}

CV* Zest_gv_handler(HV* stash, int id) {
  // Once Zest_Gv_AMupdate returns true, the record and its table exist, so the read below needs no
  // further checks.
  if (!stash || id < 0 || id >= max_amg_code || !Zest_Gv_AMupdate(stash, false)) return nullptr;
  return Zest_mro_meta(stash)->overload->methods[id];
}

bool Zest_sv_amagic(SV* sv) { return table_of(sv) != nullptr; }

void Zest_overload_table_free(MroMeta* meta) {
  OverloadTable* table = meta->overload;
  if (!table) return;
  // The table is detached before being emptied and freed.
  meta->overload = nullptr;
  clear_table(table);
  Zest_safesysfree(table);
}

// Returns the overload result, or null to use the built-in operator. The order is: the left
// operand's assignment form (under AMGF_ASSIGN) or direct method, then that operator's
// substitutes, then the right operand's direct method (swapped), then <=> or cmp for comparisons,
// then nomethod, and finally the fallback rules. It croaks when none of these applies.
SV* Zest_amagic_call(SV* left, SV* right, int method, int flags) {
  const bool unary = flags & AMGF_UNARY;
  OverloadTable* left_table = (flags & AMGF_NOLEFT) ? nullptr : table_of(left);
  OverloadTable* right_table = (unary || (flags & AMGF_NORIGHT)) ? nullptr : table_of(right);
  if (!left_table && !right_table) return nullptr;

  CV* cv = nullptr;
  int used = method;
  bool swapped = false;
  bool assign_variant = false;
  enum { kPlain, kNegate, kCompare, kAssignBack } post = kPlain;
  SV* use_right = right;

  if (left_table) {
    if ((flags & AMGF_ASSIGN) && method + 1 < max_amg_code && (cv = left_table->methods[method + 1])) {
      used = method + 1;
      assign_variant = true;
    } else {
      cv = left_table->methods[method];
    }
    if (!cv) {
      switch (method) {
        case inc_amg:
        case dec_amg: {
          // ++ and -- use "+=" or "-=" first, then "+" or "-", with right operand 1; the result is
          // stored back into the operand.
          const int base = method == inc_amg ? add_amg : subtr_amg;
          cv = first_of(left_table, {base + 1, base}, &used);
          if (cv) {
            use_right = Zest_sv_2mortal(Zest_newSViv(1));
            post = kAssignBack;
          }
          break;
        }
        case bool__amg:
          cv = first_of(left_table, {numer_amg, string_amg}, &used);
          break;
        case numer_amg:
          cv = first_of(left_table, {string_amg, bool__amg}, &used);
          break;
        case string_amg:
          cv = first_of(left_table, {numer_amg, bool__amg}, &used);
          break;
        case not_amg:
          cv = first_of(left_table, {bool__amg, numer_amg, string_amg}, &used);
          if (cv) post = kNegate;
          break;
        case copy_amg:
          return default_copy(left);
        // abs compares with 0 through "<" or <=>. A negative operand is negated through "neg", or
        // through "-" called as 0 − x (swapped yes); otherwise the operand itself is returned.
        case abs_amg: {
          int less_id, neg_id;
          CV* less = first_of(left_table, {lt_amg, ncmp_amg}, &less_id);
          CV* negate = first_of(left_table, {neg_amg, subtr_amg}, &neg_id);
          if (!less || !negate) break;
          SV* zero = Zest_sv_2mortal(Zest_newSViv(0));
          SV* order = call_method(less, left, zero, &ZS_sv_no, nullptr);
          bool negative = less_id == lt_amg ? SvTRUE(order) : SvNV(order) < 0;
          if (!negative) return left;
          return neg_id == neg_amg ? call_method(negate, left, &ZS_sv_undef, &ZS_sv_no, nullptr)
                                   : call_method(negate, left, zero, &ZS_sv_yes, nullptr);
        }
        case neg_amg:
          if ((cv = left_table->methods[subtr_amg])) {
            used = subtr_amg;
            use_right = Zest_sv_2mortal(Zest_newSViv(0));
            // Negation becomes 0 − operand: "-" is called with 0 as the other operand and swapped
            // set.
            swapped = true;  // 0 - operand
          }
          break;
        default:
          break;
      }
    }
  }
  // Conversions and the operators without substitutes fall back to the
  // built-in behaviour when nothing stands for them.
  if (!cv) {
    // These conversions and unary operators never try the right table, nomethod or fallback; with
    // no method they take the built-in path.
    switch (method) {
      case to_sv_amg: case to_av_amg: case to_hv_amg: case to_gv_amg: case to_cv_amg:
      case iter_amg: case int_amg: case ftest_amg: case regexp_amg:
      case bool__amg: case numer_amg: case string_amg: case not_amg: case copy_amg:
        return nullptr;
      default:
        break;
    }
  }
  if (!cv && right_table && (cv = right_table->methods[method])) {
    swapped = true;
    // The right operand becomes the invocant, and the swapped flag tells the method so.
    std::swap(left, use_right);
  }
  if (!cv && is_comparison(method)) {
    const int via = method <= ne_amg ? ncmp_amg : scmp_amg;
    // Under fallback NEVER, a comparison is not derived from <=> or cmp; <=> serves the numeric
    // ids up to ne_amg, and cmp the string ones.
    if (left_table && left_table->fallback != AMGfallNEVER && (cv = left_table->methods[via])) {
      used = via;
    } else if (right_table && right_table->fallback != AMGfallNEVER && (cv = right_table->methods[via])) {
      used = via;
      swapped = true;
      std::swap(left, use_right);
    }
    if (cv) post = kCompare;
  }
  if (!cv) {
    CV* nomethod = nullptr;
    if (left_table && (nomethod = left_table->methods[nomethod_amg])) {
      // nomethod receives the operator's name as a fourth argument, with the owning operand first
      // and swapped set accordingly.
      return call_method(nomethod, left, use_right, &ZS_sv_no, ZS_overload_names[method]);
    }
    if (right_table && (nomethod = right_table->methods[nomethod_amg])) {
      return call_method(nomethod, use_right, left, &ZS_sv_yes, ZS_overload_names[method]);
    }
    // Built-in behaviour is used only when every overloaded operand has fallback YES; undefined or
    // NEVER fallback leads to the croak.
    if ((!left_table || left_table->fallback == AMGfallYES) && (!right_table || right_table->fallback == AMGfallYES))
      return nullptr;
    no_method(left, right, method, flags);
  }

  // A mutator works on its own copy when others share the object.
  if ((assign_variant || post == kAssignBack) && !swapped && SvROK(left) && SvREFCNT(SvRV(left)) > 1) {
    SV* copy = nullptr;
    if (CV* copier = left_table->methods[copy_amg]) {
      copy = call_method(copier, left, &ZS_sv_undef, &ZS_sv_no, nullptr);
      if (!SvROK(copy)) Zest_croak("%s", "Copy method did not return a reference");
    } else {
      copy = default_copy(left);
    }
    if (copy) Zest_sv_setsv(left, copy);
  }

  // Assignment forms receive undef as the third argument, other calls yes or no for swapped.
  SV* result = call_method(cv, left, use_right, assign_variant ? &ZS_sv_undef : truth(swapped), nullptr);
  (void)used;
  switch (post) {
    case kNegate:
      return truth(!SvTRUE(result));
    case kCompare:
      return compare_from(method, result);
    case kAssignBack:
      // For ++ and --, the new value replaces the operand, and the operand itself is the result.
      Zest_sv_setsv(left, result);
      return left;
    default:
      return result;
  }
}

// Runs a unary conversion method on a blessed reference. Null means use the built-in conversion,
// as when the method is absent.
SV* Zest_amagic_convert(SV* ref, int method, U32 flags) {
  if ((flags & SVFL_SKIP_OVERLOADING) || !SvROK(ref) || !SvOBJECT(SvRV(ref))) return nullptr;
  SV* result = Zest_amagic_call(ref, &ZS_sv_undef, method, AMGF_NORIGHT | AMGF_UNARY);
  // A method returning its own object asks for the built-in conversion.
  if (!result || (SvROK(result) && SvRV(result) == SvRV(ref))) return nullptr;
  return result;
}

bool Zest_try_amagic_un(int method, int flags) {
  SV* arg = *ZS_stack_sp;
  SvGETMAGIC(arg);
  if (!Zest_sv_amagic(arg)) return false;
  // On success the result replaces the operand on top of the stack.
  SV* result = Zest_amagic_call(arg, &ZS_sv_undef, method, flags | AMGF_NORIGHT | AMGF_UNARY);
  if (!result) return false;
  *ZS_stack_sp = result;
  return true;
}

bool Zest_try_amagic_bin(int method, int flags) {
  SV* left = ZS_stack_sp[-1];
  SV* right = ZS_stack_sp[0];
  SvGETMAGIC(left);
  // Get-magic runs once when the same scalar is both operands.
  if (left != right) SvGETMAGIC(right);
  if (!Zest_sv_amagic(left) && !Zest_sv_amagic(right)) return false;
  SV* result = Zest_amagic_call(left, right, method, flags);
  if (!result) return false;
  *--ZS_stack_sp = result;
  return true;
}

SV* Zest_amagic_deref_call(SV* ref, int method) {
  // Dereference methods are applied repeatedly while each result is still overloaded, so an
  // object's ${} may return another object with its own ${}; the last reference reached is
  // returned.
  while (Zest_sv_amagic(ref)) {
    SV* result = Zest_amagic_call(ref, &ZS_sv_undef, method, AMGF_NORIGHT | AMGF_UNARY);
    if (!result) break;
    // A method returning its own object asks for the object itself.
    if (result == ref || (SvROK(result) && SvRV(result) == SvRV(ref))) return result;
    ref = result;
  }
  return ref;
}
