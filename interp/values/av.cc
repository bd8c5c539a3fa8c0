// Arrays: growth by a fifth plus the requested index, O(1) shift by moving
// the start, amortised unshift through spare front room.
#include "values/av.h"

#include <cstring>

#include "driver/jmpenv.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/mg.h"

namespace {

// The tie record of a tied array, or null.
inline MAGIC* tie_of(AV* av) { return SvRMAGICAL(av) ? Zest_mg_find(av, ZEST_MAGIC_tied) : nullptr; }

// Negative keys of a tied array count from the size its tie reports.
bool adjust_tied_negative(AV* av, ptrdiff_t* key) {
  // The tie reports the last index, so its size is that index plus one. For example, with five
  // tied elements the last index is 4: key -1 becomes 4, and key -7 becomes -2 and is refused.
  if (*key < 0) {
    *key += static_cast<ptrdiff_t>(Zest_av_len(av)) + 1;
    if (*key < 0) return false;
  }
  return true;
}

// The tie addresses its element by a 32-bit key, so the wider key is narrowed here.
SV* tied_element(AV* av, ptrdiff_t key) { return Zest_tied_element(av, nullptr, static_cast<I32>(key)); }

// Elements stored into a linked array (@ISA and the like) get the element
// kind of each of its upper-case magics, with the array as object and the
// key as length, so that they know their container; then the array's set
// magic runs, except that @ISA during a list assignment only records the
// change, which the assignment reports once.
void link_element(AV* av, ptrdiff_t key, SV* val) {
  // The array's own set magic runs unless some @ISA magic defers it during a list assignment.
  bool set = true;
  // This records whether any element magic was attached, so that the value's set magic runs once
  // after the loop and not once per magic.
  bool linked = false;
  for (MAGIC* mg = SvMAGIC(av); mg; mg = mg->mg_moremagic) {
    // Only upper-case types are container magics. Each one maps to the lower-case kind at the same
    // distance from 'a', so 'A' gives 'a' and 'B' gives 'b'.
    if (mg->mg_type < 'A' || mg->mg_type > 'Z') continue;
    const int elem_type = mg->mg_type + ('a' - 'A');
    // An element kind without a table would only tie the element to the
    // array (a reference loop) with nothing to run.
    if (val && Zest_magic_vtable(elem_type)) {
      Zest_sv_magic(val, av, elem_type, nullptr, static_cast<I32>(key));
      linked = true;
    }
    if (ZS_delaymagic && mg->mg_type == ZEST_MAGIC_isa) {
      ZS_delaymagic |= DLY_ARRAY_ISA;
      set = false;
    }
  }
  // All element magics are in place before the value's set magic runs, so each of them sees the
  // store.
  if (linked) SvSETMAGIC(val);
  if (set) Zest_mg_set(av);
}

}  // namespace

AV* Zest_newAV() { return static_cast<AV*>(Zest_newSV_type(SVt_PVAV)); }

AV* Zest_av_make(ptrdiff_t size, SV** strp) {
  AV* av = Zest_newAV();
  if (size <= 0) return av;
  // The array is extended once to its final size, so the loop never reallocates.
  Zest_av_extend(av, size - 1);
  for (ptrdiff_t i = 0; i < size; ++i) {
    SV* copy = Zest_newSV(0);
    Zest_sv_setsv_flags(copy, strp[i], SVFL_GMAGIC | SVFL_NOSTEAL | SVFL_COW_SHARED_HASH_KEYS);
    AvARRAY(av)[i] = copy;
    // The fill moves up with each stored copy, so the array covers only the slots filled so far.
    AvFILLp(av) = i;
  }
  return av;
}

void Zest_av_extend_guts(AV* av, ptrdiff_t key, ptrdiff_t* maxp, SV*** allocp, SV*** arrayp) {
  if (key < -1) Zest_croak("panic: av_extend_guts() negative count (%ld)", (long)key);
  // A key of -1 asks for no room and returns here like any key within the current maximum. Only
  // keys below -1 are fatal.
  if (key <= *maxp) return;
  const bool owning = av && AvREAL(av);
  const bool is_stack = av && av == ZS_curstack;
  // The block may move, so the stack pointer is kept as an offset and rebuilt at the end.
  ptrdiff_t sp_index = is_stack ? ZS_stack_sp - ZS_stack_base : 0;
  ptrdiff_t newmax;
  // The start was moved up by shifts. The elements are slid back to the block's base, which turns
  // that front room into room at the top.
  if (*allocp && *arrayp != *allocp) {
    // Reclaim the room left by shifts before growing.
    ptrdiff_t gap = *arrayp - *allocp;
    // Without an array, every slot up to the maximum is treated as filled.
    ptrdiff_t fill = av ? AvFILLp(av) : *maxp;
    memmove(*allocp, *arrayp, (fill + 1) * sizeof(SV*));
    *maxp += gap;
    *arrayp = *allocp;
    // An owning array zeroes the slots vacated by the slide, so stale pointers are not read as
    // elements it holds.
    if (owning && gap) memset(*arrayp + fill + 1, 0, gap * sizeof(SV*));
    // A realloc is skipped when at least ten spare slots remain above the key. For example, a
    // maximum of 20 with a gap of 5 becomes 25, and key 15 fits. Key 16 grows the block to a
    // maximum of 16+25=41.
    if (key <= *maxp - 10) goto done;
    newmax = key + *maxp;
  } else if (*allocp) {
    // Growth by a fifth: a maximum of 99 asked for key 100 gives an extra of 19 and a new maximum
    // of 119. Near the top of the range, the key alone is used so the sum cannot overflow.
    ptrdiff_t extra = *maxp / 5;
    newmax = key > PTRDIFF_MAX / 2 - extra ? key : key + extra;
  } else {
    // A first block has at least four slots (maximum 3).
    newmax = key < 3 ? 3 : key;
  }
  {
    // The byte size of the new block must stay under half the address space, or the call croaks.
    if (static_cast<size_t>(newmax) + 1 > static_cast<size_t>(-1) / sizeof(SV*) / 2)
      Zest_croak("%s", "Out of memory during array extend");
    ptrdiff_t oldmax = *allocp ? *maxp : -1;
    SV** block = Zest_renew_array(*allocp, newmax + 1);
    // Without an old block, slot 0 is cleared here and zeroing starts at 1. With one, only the
    // slots above the old maximum are zeroed: an old maximum of 3 and a new one of 7 clear slots 4
    // to 7.
    if (oldmax < 0) block[0] = nullptr;
    // Slots above the old maximum start empty.
    ptrdiff_t first_new = oldmax < 0 ? 1 : oldmax + 1;
    if (first_new <= newmax) memset(block + first_new, 0, (newmax - first_new + 1) * sizeof(SV*));
    *allocp = block;
    *arrayp = block;
    *maxp = newmax;
  }
done:
  // The argument stack's base, pointer and limit are pointed into the new block, with the pointer
  // at its saved offset.
  if (is_stack) {
    ZS_stack_base = *arrayp;
    ZS_stack_sp = ZS_stack_base + sp_index;
    ZS_stack_max = ZS_stack_base + *maxp;
  }
}

void Zest_av_extend(AV* av, ptrdiff_t key) {
  if (MAGIC* tie = tie_of(av)) {
    // EXTEND receives a count, the key plus one.
    Zest_magic_methcall(av, tie, "EXTEND", MCF_DISCARD, 1, Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(key + 1))));
    return;
  }
  if (key <= AvMAX(av)) return;
  ptrdiff_t max = AvMAX(av);
  SV** alloc = AvALLOC(av);
  SV** array = AvARRAY(av);
  // The guts work on local copies of the three fields, which are written back afterwards.
  Zest_av_extend_guts(av, key, &max, &alloc, &array);
  AvMAX(av) = max;
  AvALLOC(av) = alloc;
  AvARRAY(av) = array;
}

// For example, with a fill of 4, key -2 becomes 3, and key -6 becomes -1 and is refused.
static inline bool adjust_negative(AV* av, ptrdiff_t* key) {
  if (*key < 0) {
    *key += AvFILLp(av) + 1;
    if (*key < 0) return false;
  }
  return true;
}

SV** Zest_av_fetch(AV* av, ptrdiff_t key, bool lval) {
  if (tie_of(av)) {
    if (!adjust_tied_negative(av, &key)) return nullptr;
    // The result is the address inside a mortal tied element, whose reads go through the tie.
    return &LvTARG(tied_element(av, key));
  }
  if (!adjust_negative(av, &key)) return nullptr;
  if (key <= AvFILLp(av)) {
    SV** slot = &AvARRAY(av)[key];
    if (*slot) {
      // A non-owning array that can still be reified may point at values that have been freed.
      // Such a slot is cleared and treated as empty.
      if (!AvREAL(av) && AvREIFY(av) && SvIS_FREED(*slot)) {
        *slot = nullptr;
      } else {
        return slot;
      }
    }
  }
  // An lvalue fetch stores a fresh undefined value and returns its slot. Otherwise a missing
  // element gives null.
  return lval ? Zest_av_store(av, key, Zest_newSV(0)) : nullptr;
}

void Zest_av_reify(AV* av) {
  if (AvREAL(av)) return;
  // Slots above the fill may hold stale pointers, and they are cleared before the array starts
  // owning its slots.
  for (ptrdiff_t i = AvMAX(av); i > AvFILLp(av); --i) AvARRAY(av)[i] = nullptr;
  for (ptrdiff_t i = AvFILLp(av); i >= 0; --i) {
    SV* sv = AvARRAY(av)[i];
    // Each live element gains a count, except the shared undef.
    if (sv && sv != &ZS_sv_undef) SvREFCNT_inc(sv);
  }
  // The front room before the start is cleared as well.
  for (SV** p = AvALLOC(av); p < AvARRAY(av); ++p) *p = nullptr;
  SvFLAGS(av) = (SvFLAGS(av) & ~SVpav_REIFY) | SVpav_REAL;
}

SV** Zest_av_store(AV* av, ptrdiff_t key, SV* val) {
  if (tie_of(av)) {
    // The tie takes a copy; the value itself is not kept.
    if (adjust_tied_negative(av, &key)) {
      SV* elem = tied_element(av, key);
      Zest_sv_setsv(elem, val);
      Zest_mg_set(elem);
    }
    // The tie keeps only a copy, so `val` is released even when the key was refused.
    SvREFCNT_dec(val);
    return nullptr;
  }
  // A negative key past the start returns null, and `val` stays with the caller.
  if (!adjust_negative(av, &key)) return nullptr;
  // A read-only array may replace existing elements but cannot grow.
  if (SvREADONLY(av) && key > AvFILLp(av)) Zest_croak_no_modify();
  // Reifying first means the old element is released below only once the array counts its
  // elements.
  if (!AvREAL(av) && AvREIFY(av)) Zest_av_reify(av);
  if (key > AvMAX(av)) Zest_av_extend(av, key);
  SV** array = AvARRAY(av);
  if (key > AvFILLp(av)) {
    // When the non-owning argument stack is stored past its pointer, the pointer moves up to cover
    // the new slot.
    if (!AvREAL(av) && av == ZS_curstack && key > ZS_stack_sp - ZS_stack_base) {
      ZS_stack_sp = ZS_stack_base + key;
    }
    // The slots skipped between the old fill and the key become empty. With a fill of 2 and key 5,
    // slots 3 and 4 are cleared and the fill becomes 5.
    for (ptrdiff_t i = AvFILLp(av) + 1; i < key; ++i) array[i] = nullptr;
    AvFILLp(av) = key;
  } else if (AvREAL(av)) {
    // An owning array releases the element it replaces, and the array takes over `val`'s
    // reference.
    SvREFCNT_dec(array[key]);
  }
  array[key] = val;
  if (SvSMAGICAL(av)) link_element(av, key, val);
  return &array[key];
}

// An empty slot within the fill does not exist.
bool Zest_av_exists(AV* av, ptrdiff_t key) {
  if (tie_of(av)) {
    if (!adjust_tied_negative(av, &key)) return false;
    SV* elem = tied_element(av, key);
    return Zest_magic_existspack(elem, Zest_mg_find(elem, ZEST_MAGIC_tiedelem));
  }
  if (!adjust_negative(av, &key)) return false;
  return key <= AvFILLp(av) && AvARRAY(av)[key];
}

SV* Zest_av_delete(AV* av, ptrdiff_t key, I32 flags) {
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (tie_of(av)) {
    if (!adjust_tied_negative(av, &key)) return nullptr;
    SV* elem = tied_element(av, key);
    Zest_mg_clear(elem);  // DELETE; its answer lands in elem
    Zest_sv_unmagic(elem, ZEST_MAGIC_tiedelem);
    return (flags & G_DISCARD) ? nullptr : elem;
  }
  // A key beyond the fill deletes nothing and returns null.
  if (!adjust_negative(av, &key) || key > AvFILLp(av)) return nullptr;
  if (!AvREAL(av) && AvREIFY(av)) Zest_av_reify(av);
  SV** array = AvARRAY(av);
  SV* sv = array[key];
  array[key] = nullptr;
  // Deleting the last element also drops any empty slots below it. With [a, null, null, d],
  // deleting index 3 leaves a fill of 0.
  if (key == AvFILLp(av)) {
    ptrdiff_t fill = key - 1;
    while (fill >= 0 && !array[fill]) --fill;
    AvFILLp(av) = fill;
  }
  if (SvSMAGICAL(av)) Zest_mg_set(av);
  if (flags & G_DISCARD) {
    if (AvREAL(av)) SvREFCNT_dec(sv);
    return nullptr;
  }
  // An owning array hands back its reference as a mortal. A non-owning one returns the element as
  // it is.
  return AvREAL(av) ? Zest_sv_2mortal(sv) : sv;
}

void Zest_av_push_slow(AV* av, SV* val) {
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (MAGIC* tie = tie_of(av)) {
    Zest_magic_methcall(av, tie, "PUSH", MCF_DISCARD, 1, val);
    // PUSH received the value, so the array's reference to it is dropped.
    SvREFCNT_dec(val);
    return;
  }
  Zest_av_store(av, AvFILLp(av) + 1, val);
}

// The result of a tie's POP or SHIFT, as a new value of the caller's.
static SV* tied_take(AV* av, MAGIC* tie, const char* method) {
  SV* ret = Zest_magic_methcall(av, tie, method, 0, 0);
  // When POP or SHIFT returns nothing, the result is the shared undef.
  return ret ? Zest_newSVsv(ret) : &ZS_sv_undef;
}

SV* Zest_av_pop(AV* av) {
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (MAGIC* tie = tie_of(av)) return tied_take(av, tie, "POP");
  if (AvFILLp(av) < 0) return &ZS_sv_undef;
  SV* sv = AvARRAY(av)[AvFILLp(av)];
  // The popped element's reference passes to the caller, and its slot is cleared.
  AvARRAY(av)[AvFILLp(av)--] = nullptr;
  if (SvSMAGICAL(av)) Zest_mg_set(av);
  return sv ? sv : &ZS_sv_undef;
}

SV* Zest_av_shift_slow(AV* av) {
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (MAGIC* tie = tie_of(av)) return tied_take(av, tie, "SHIFT");
  if (AvFILLp(av) < 0) return &ZS_sv_undef;
  SV* sv = AvARRAY(av)[0];
  // A non-owning array leaves the old slot as it is. Its content is never released by the array.
  if (AvREAL(av)) AvARRAY(av)[0] = nullptr;
  // Moving the start forward turns the first slot into front room, so the maximum drops with the
  // fill.
  AvARRAY(av) += 1;
  AvMAX(av) -= 1;
  AvFILLp(av) -= 1;
  if (SvSMAGICAL(av)) Zest_mg_set(av);
  return sv ? sv : &ZS_sv_undef;
}

void Zest_av_unshift(AV* av, ptrdiff_t num) {
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (num <= 0) return;
  if (MAGIC* tie = tie_of(av)) {
    // A tie gets at most eight arguments.
    if (num > 8) Zest_croak("panic: too many tie method arguments (%ld)", (long)num);
    Zest_magic_methcall(av, tie, "UNSHIFT", MCF_DISCARD | MCF_UNDEF_FILL, static_cast<U32>(num));
    return;
  }
  if (!AvREAL(av) && AvREIFY(av)) Zest_av_reify(av);
  ptrdiff_t front = AvARRAY(av) - AvALLOC(av);
  if (front) {
    // The front room is used first. For example, with 3 spare slots in front and 5 requested, 3
    // come from the front and 2 remain.
    ptrdiff_t used = front < num ? front : num;
    num -= used;
    AvARRAY(av) -= used;
    AvMAX(av) += used;
    AvFILLp(av) += used;
    memset(AvARRAY(av), 0, used * sizeof(SV*));
  }
  if (num) {
    ptrdiff_t fill = AvFILLp(av);
    // The remaining room is padded by the current fill, which is left spare in front. For example,
    // with a fill of 4 and 2 to add, num becomes 6, the block is extended to index 10, the five
    // elements move to 6 to 10 and the start moves to 4. The new slots are then at 0 and 1, the
    // old elements at 2 to 6, and four slots stay free in front.
    ptrdiff_t slide = fill > 0 ? fill : 0;
    num += slide;
    Zest_av_extend(av, fill + num);
    SV** array = AvARRAY(av);
    memmove(array + num, array, (fill + 1) * sizeof(SV*));
    memset(array, 0, num * sizeof(SV*));
    // Leave the slide as spare front room for later unshifts.
    AvARRAY(av) = array + slide;
    AvMAX(av) -= slide;
    AvFILLp(av) = fill + num - slide;
  }
}

SV** Zest_av_create_and_push(AV** avp, SV* val) {
  if (!*avp) *avp = Zest_newAV();
  Zest_av_push(*avp, val);
  // The returned slot is the one the push filled, the last slot within the fill.
  return &AvARRAY(*avp)[AvFILLp(*avp)];
}

SV** Zest_av_create_and_unshift_one(AV** avp, SV* val) {
  if (!*avp) *avp = Zest_newAV();
  Zest_av_unshift(*avp, 1);
  // Unshift opened an empty slot 0, which the store fills.
  return Zest_av_store(*avp, 0, val);
}

// Releases the elements from the last to the first while a scope holds an
// extra reference, so that a destructor dropping the array cannot free it
// mid-loop.
static void release_elements(AV* av) {
  ENTER;
  // The extra reference is dropped at LEAVE, once every element has been released.
  Zest_save_freesv(SvREFCNT_inc(av));
  while (AvFILLp(av) >= 0) {
    ptrdiff_t last = AvFILLp(av);
    SV* sv = AvARRAY(av)[last];
    // Each slot is cleared and the fill lowered before the release, so a destructor that reads the
    // array sees it already shortened.
    AvARRAY(av)[last] = nullptr;
    AvFILLp(av) = last - 1;
    SvREFCNT_dec(sv);
  }
  LEAVE;
}

void Zest_av_clear(AV* av) {
  if (SvREADONLY(av)) Zest_croak_no_modify();
  if (SvRMAGICAL(av)) {
    // Only the first magic in the chain is checked. When it is the @ISA magic during a list
    // assignment, the clear is only recorded.
    if (ZS_delaymagic && SvMAGIC(av)->mg_type == ZEST_MAGIC_isa) {
      ZS_delaymagic |= DLY_ARRAY_ISA;
    } else {
      Zest_mg_clear(av);
    }
  }
  if (AvREAL(av) && AvFILLp(av) >= 0) release_elements(av);
  // Front room left by shifts is given back to the maximum.
  if (AvALLOC(av) && AvARRAY(av) != AvALLOC(av)) {
    AvMAX(av) += AvARRAY(av) - AvALLOC(av);
    AvARRAY(av) = AvALLOC(av);
  }
  AvFILLp(av) = -1;
}

void Zest_av_undef(AV* av) {
  const bool tied = tie_of(av);
  // A tied array is emptied through STORESIZE with a size of 0.
  if (tied) Zest_av_fill(av, -1);
  if (AvREAL(av) && AvFILLp(av) >= 0) release_elements(av);
  // The whole block is freed, front room included.
  Zest_safesysfree(AvALLOC(av));
  AvALLOC(av) = AvARRAY(av) = nullptr;
  AvMAX(av) = AvFILLp(av) = -1;
  Zest_sv_unmagic(av, ZEST_MAGIC_arylen_p);
  // A tied array skips the clear magic, since it has been emptied through its tie.
  if (SvRMAGICAL(av) && !tied) Zest_mg_clear(av);
}

void Zest_av_fill(AV* av, ptrdiff_t fill) {
  if (fill < -1) fill = -1;
  if (MAGIC* tie = tie_of(av)) {
    Zest_magic_methcall(av, tie, "STORESIZE", MCF_DISCARD, 1, Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(fill + 1))));
    return;
  }
  // Growing beyond the maximum goes through a store of null at the new fill, which extends the
  // array and clears the skipped slots.
  if (fill > AvMAX(av)) {
    Zest_av_store(av, fill, nullptr);
    return;
  }
  SV** array = AvARRAY(av);
  if (AvREAL(av)) {
    // An owning array releases the elements above the new fill, from the top down.
    for (ptrdiff_t i = AvFILLp(av); i > fill; --i) {
      SV* sv = array[i];
      array[i] = nullptr;
      SvREFCNT_dec(sv);
    }
  } else {
    // A non-owning array that grows within its maximum clears the new slots.
    for (ptrdiff_t i = AvFILLp(av) + 1; i <= fill; ++i) array[i] = nullptr;
  }
  AvFILLp(av) = fill;
  if (SvSMAGICAL(av)) Zest_mg_set(av);
}

// An array with magic reports its size through that magic. Otherwise the result is the last index,
// -1 when empty.
ptrdiff_t Zest_av_len(AV* av) { return SvRMAGICAL(av) ? Zest_mg_size(av) : AvFILLp(av); }
