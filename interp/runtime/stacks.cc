/*
 * Holds the interpreter's stacks as process-wide variables: the argument stack (the array of the
 * current run level), marks, temporaries, scopes, the save stack, and a context stack per run
 * level. Zest_init_stacks must run before anything is pushed, and Zest_free_stacks releases it
 * all. A save-stack entry is its argument words with a type word on top. Zest_push_scope records
 * the save index, and Zest_pop_scope or Zest_leave_scope pops entries from the top down to such an
 * index, restoring or freeing what each one names. Zest_savetmps saves the old temporaries floor
 * as one of these entries, so unwinding also restores the floor that Zest_free_tmps stops at.
 */
#include "runtime/stacks.h"

#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"

SV** ZS_stack_base = nullptr;
SV** ZS_stack_sp = nullptr;
SV** ZS_stack_max = nullptr;
AV* ZS_curstack = nullptr;
AV* ZS_mainstack = nullptr;
StackInfo* ZS_curstackinfo = nullptr;
I32* ZS_markstack = nullptr;
I32* ZS_markstack_ptr = nullptr;
I32* ZS_markstack_max = nullptr;
I32* ZS_scopestack = nullptr;
I32 ZS_scopestack_ix = 0;
I32 ZS_scopestack_max = 0;
ANY* ZS_savestack = nullptr;
I32 ZS_savestack_ix = 0;
I32 ZS_savestack_max = 0;
SV** ZS_tmps_stack = nullptr;
// Index of the topmost used temporaries slot, so -1 means the temporaries stack is empty.
ptrdiff_t ZS_tmps_ix = -1;
ptrdiff_t ZS_tmps_floor = -1;
ptrdiff_t ZS_tmps_max = 0;
bool ZS_tainted = false;

namespace {

// Allocated save-stack words beyond ZS_savestack_max. A writer starts at an index no greater than
// the max and writes at most four words, so it stays inside the block before save_done decides
// whether to grow.
constexpr I32 kSaveHeadroom = 4;

// The kind number alone gives the count of argument words.
int save_args(U32 kind) {
  // Relies on the order of SaveKind: kinds 0–3 take no argument words, 4–22 take one, 23–47 take
  // two and 48–53 take three. SE_ALLOC and SE_REGCONTEXT carry their extra size in the type word
  // instead.
  if (kind <= SE_REGCONTEXT) return 0;
  if (kind <= SE_FREEPADNAME) return 1;
  if (kind <= SE_APTR) return 2;
  return 3;
}

}  // namespace

// Builds a run level. Its argument array has SVpav_REAL cleared and stack_items slots. Slot 0
// holds undef with fill 0, so the stack base is a valid slot and sp == base means empty. si_cxmax
// is the highest usable context index and si_cxix of -1 means no contexts.
StackInfo* Zest_new_stackinfo(I32 stack_items, I32 cxitems) {
  StackInfo* si = Zest_new_zeroed<StackInfo>(1);
  si->si_stack = reinterpret_cast<AV*>(Zest_newSV_type(SVt_PVAV));
  SvFLAGS(si->si_stack) &= ~SVpav_REAL;
  Zest_av_extend(si->si_stack, stack_items - 1);
  AvARRAY(si->si_stack)[0] = &ZS_sv_undef;
  AvFILLp(si->si_stack) = 0;
  si->si_cxmax = cxitems - 1;
  si->si_cxix = -1;
  si->si_type = STACK_UNDEF;
  si->si_cxstack = Zest_new_array<Context>(cxitems);
  // Contexts that have not been pushed hold this filler pattern instead of zeros.
  memset(si->si_cxstack, 0xAB, sizeof(Context) * cxitems);
  return si;
}

void Zest_init_stacks() {
  ZS_curstackinfo = Zest_new_stackinfo(128, 145);
  ZS_curstackinfo->si_type = STACK_MAIN;
  ZS_curstack = ZS_curstackinfo->si_stack;
  ZS_mainstack = ZS_curstack;
  ZS_stack_base = AvARRAY(ZS_curstack);
  ZS_stack_sp = ZS_stack_base;
  // AvMAX is the highest index, so ZS_stack_max points at the last usable slot, not one past it.
  ZS_stack_max = ZS_stack_base + AvMAX(ZS_curstack);

  ZS_tmps_stack = Zest_new_array<SV*>(128);
  ZS_tmps_max = 128;
  ZS_tmps_ix = ZS_tmps_floor = -1;

  ZS_markstack = Zest_new_array<I32>(32);
  ZS_markstack_ptr = ZS_markstack;
  ZS_markstack_max = ZS_markstack + 32;

  ZS_scopestack = Zest_new_array<I32>(32);
  ZS_scopestack_ix = 0;
  ZS_scopestack_max = 32;

  ZS_savestack = Zest_new_array<ANY>(128);
  ZS_savestack_ix = 0;
  // With 128 words allocated, the soft limit is 124, which leaves kSaveHeadroom words for the
  // entry that crosses it.
  ZS_savestack_max = 128 - kSaveHeadroom;
}

void Zest_free_stacks() {
  while (ZS_curstackinfo && ZS_curstackinfo->si_next) ZS_curstackinfo = ZS_curstackinfo->si_next;
  while (StackInfo* si = ZS_curstackinfo) {
    ZS_curstackinfo = si->si_prev;
    Zest_safesysfree(si->si_cxstack);
    SvREFCNT_dec(si->si_stack);
    Zest_safesysfree(si);
  }
  ZS_curstack = ZS_mainstack = nullptr;
  ZS_stack_base = ZS_stack_sp = ZS_stack_max = nullptr;
  Zest_safesysfree(ZS_tmps_stack);
  ZS_tmps_stack = nullptr;
  ZS_tmps_ix = ZS_tmps_floor = -1;
  ZS_tmps_max = 0;
  Zest_safesysfree(ZS_markstack);
  ZS_markstack = ZS_markstack_ptr = ZS_markstack_max = nullptr;
  Zest_safesysfree(ZS_scopestack);
  ZS_scopestack = nullptr;
  ZS_scopestack_ix = ZS_scopestack_max = 0;
  Zest_safesysfree(ZS_savestack);
  ZS_savestack = nullptr;
  ZS_savestack_ix = ZS_savestack_max = 0;
}

// Publishes sp, then extends the current argument array so that index current + n + 128 exists.
// For example, p at index 100 and n = 10 extend it to index 238. The overflow test croaks before
// that sum can pass INT32_MAX.
SV** Zest_stack_grow(SV** sp, SV** p, ptrdiff_t n) {
  ZS_stack_sp = sp;
  if (n < 0) Zest_croak("panic: stack_grow() negative count (%ld)", (long)n);
  ptrdiff_t current = p - ZS_stack_base;
  if (n > INT32_MAX - 128 - current) Zest_croak("%s", "Out of memory during stack extend");
  Zest_av_extend(ZS_curstack, current + n + 128);
  return ZS_stack_sp;
}

// Grows by half (32 slots become 48). The pointers are rebuilt from offsets because the renewed
// block may have moved. When called from Zest_push_mark_at the pointer already sits one past the
// end, so it returns the first new slot.
I32* Zest_markstack_grow() {
  ptrdiff_t oldmax = ZS_markstack_max - ZS_markstack;
  ptrdiff_t newmax = oldmax * 3 / 2;
  ptrdiff_t used = ZS_markstack_ptr - ZS_markstack;
  ZS_markstack = Zest_renew_array(ZS_markstack, newmax);
  ZS_markstack_ptr = ZS_markstack + used;
  ZS_markstack_max = ZS_markstack + newmax;
  return ZS_markstack_ptr;
}

ptrdiff_t Zest_tmps_grow_p(ptrdiff_t ix) {
  ptrdiff_t target = ix;
  // If the requested index is less than 128 past the current size, slack is added: 128 while the
  // stack is under 512 slots, else 512. A larger jump gets exactly ix + 1 slots. For example, size
  // 128 and ix 128 give 257 slots.
  if (ix - ZS_tmps_max < 128) target = ix + (ZS_tmps_max < 512 ? 128 : 512);
  ZS_tmps_stack = Zest_renew_array(ZS_tmps_stack, target + 1);
  ZS_tmps_max = target + 1;
  return ix;
}

// Pops temporaries from the top down to the floor read at entry and skips null slots. SVs_TEMP is
// cleared before the decrement so that an SV kept alive by other references no longer counts as a
// temporary.
void Zest_free_tmps() {
  const ptrdiff_t floor = ZS_tmps_floor;
  while (ZS_tmps_ix > floor) {
    SV* sv = ZS_tmps_stack[ZS_tmps_ix--];
    if (sv) {
      SvFLAGS(sv) &= ~SVs_TEMP;
      SvREFCNT_dec(sv);
    }
  }
}

void Zest_push_scope() {
  // Grows by half when full. Each slot holds the save-stack index at the time of the push.
  if (ZS_scopestack_ix == ZS_scopestack_max) {
    ZS_scopestack_max = ZS_scopestack_max * 3 / 2;
    ZS_scopestack = Zest_renew_array(ZS_scopestack, ZS_scopestack_max);
  }
  ZS_scopestack[ZS_scopestack_ix++] = ZS_savestack_ix;
}

void Zest_pop_scope() {
  I32 oldsave = ZS_scopestack[--ZS_scopestack_ix];
  // Unwinds only if entries were pushed since the matching Zest_push_scope.
  if (ZS_savestack_ix > oldsave) Zest_leave_scope(oldsave);
}

void Zest_savestack_grow() {
  // The soft limit grows by half and the block keeps the headroom, so 124 becomes 186 with 190
  // words allocated.
  ZS_savestack_max = ZS_savestack_max * 3 / 2;
  ZS_savestack = Zest_renew_array(ZS_savestack, ZS_savestack_max + kSaveHeadroom);
}

void Zest_savestack_grow_cnt(I32 need) {
  // Sets the limit to exactly the current index plus need, plus the usual headroom in the
  // allocation.
  ZS_savestack_max = ZS_savestack_ix + need;
  ZS_savestack = Zest_renew_array(ZS_savestack, ZS_savestack_max + kSaveHeadroom);
}

// Every writer stores first (the headroom guarantees room for one entry)
// and tests the capacity afterwards.
static inline void save_done(I32 words) {
  // ix may now be up to three words past the max, which the headroom covers. Growth keeps the next
  // write in bounds.
  ZS_savestack_ix += words;
  if (ZS_savestack_ix > ZS_savestack_max) Zest_savestack_grow();
}

// The type word always sits on top of its arguments. Zest_leave_scope reads it at index ix - 1 and
// the arguments below it.
static inline void save_type(ANY* at, U32 kind) { at->any_uv = kind; }

void Zest_save_pushptr(void* ptr, int kind) {
  ANY* ss = ZS_savestack + ZS_savestack_ix;
  ss[0].any_ptr = ptr;
  save_type(&ss[1], kind);
  save_done(2);
}

// ptr2 ends up directly below the type word, so Zest_leave_scope sees it as a0 and ptr1 as a1.
void Zest_save_pushptrptr(void* ptr1, void* ptr2, int kind) {
  ANY* ss = ZS_savestack + ZS_savestack_ix;
  ss[0].any_ptr = ptr1;
  ss[1].any_ptr = ptr2;
  save_type(&ss[2], kind);
  save_done(3);
}

// The pointer lands directly below the type word (a0 when unwound) and the integer below it (a1).
void Zest_save_pushi32ptr(I32 i, void* ptr, int kind) {
  ANY* ss = ZS_savestack + ZS_savestack_ix;
  ss[0].any_i32 = i;
  ss[1].any_ptr = ptr;
  save_type(&ss[2], kind);
  save_done(3);
}

// Saves the old floor, then raises the floor to the current top, so FREETMPS frees only
// temporaries made after this call until Zest_leave_scope puts the old floor back.
void Zest_savetmps() {
  ANY* ss = ZS_savestack + ZS_savestack_ix;
  ss[0].any_ssize = ZS_tmps_floor;
  save_type(&ss[1], SE_TMPSFLOOR);
  save_done(2);
  ZS_tmps_floor = ZS_tmps_ix;
}

void Zest_save_freesv(SV* sv) { Zest_save_pushptr(sv, SE_FREESV); }
void Zest_save_mortalizesv(SV* sv) { Zest_save_pushptr(sv, SE_MORTALIZESV); }
void Zest_save_freepv(char* pv) { Zest_save_pushptr(pv, SE_FREEPV); }
void Zest_save_destructor_x(void (*f)(void*), void* p) {
  Zest_save_pushptrptr(reinterpret_cast<void*>(f), p, SE_DESTRUCTOR_X);
}

void Zest_save_int(int* intp) {
  int value = *intp;
  // A value from 0 to 2^26 - 1 fits above the 6 kind bits of the type word, giving a 2-word entry.
  // For example, 5 is stored as 15 | 5 << 6 = 335. Negative or larger values take the 3-word
  // SE_INT form.
  if (value >= 0 && value < (1 << 26)) {
    ANY* ss = ZS_savestack + ZS_savestack_ix;
    ss[0].any_ptr = intp;
    save_type(&ss[1], SE_INT_SMALL | (U32)value << SAVE_TIGHT_SHIFT);
    save_done(2);
  } else {
    Zest_save_pushi32ptr(value, intp, SE_INT);
  }
}

void Zest_save_I32(I32* intp) {
  I32 value = *intp;
  if (value >= 0 && value < (1 << 26)) {
    ANY* ss = ZS_savestack + ZS_savestack_ix;
    ss[0].any_ptr = intp;
    save_type(&ss[1], SE_I32_SMALL | (U32)value << SAVE_TIGHT_SHIFT);
    save_done(2);
  } else {
    Zest_save_pushi32ptr(value, intp, SE_I32);
  }
}

// The saved value is kept in bit 8 of the type word.
void Zest_save_bool(bool* boolp) {
  ANY* ss = ZS_savestack + ZS_savestack_ix;
  ss[0].any_ptr = boolp;
  save_type(&ss[1], SE_BOOL | (U32)*boolp << 8);
  save_done(2);
}

// Saves the current pointer and the slot, and unwinding writes the pointer back into the slot.
void Zest_save_pptr(char** pptr) { Zest_save_pushptrptr(*pptr, pptr, SE_PPTR); }
void Zest_save_vptr(void* ptr) { Zest_save_pushptrptr(*static_cast<void**>(ptr), ptr, SE_VPTR); }
// The extra reference keeps the saved SV alive. On restore the SV goes back into the slot, and
// both the displaced SV and this extra reference are released.
void Zest_save_generic_svref(SV** sptr) { Zest_save_pushptrptr(sptr, SvREFCNT_inc(*sptr), SE_GENERIC_SVREF); }
// On restore, if the slot now holds a different string, that string is freed and the saved pointer
// put back.
void Zest_save_generic_pvref(char** str) { Zest_save_pushptrptr(*str, str, SE_GENERIC_PVREF); }

void Zest_leave_scope(I32 base) {
  // A base of -1 is accepted. Anything below that is taken to be a corrupt index.
  if (base < -1) Zest_croak("panic: corrupt saved stack index %ld", (long)base);
  // Each restore runs with taint cleared, and the taint state from before the unwind comes back at
  // the end, unless an SE_BOOL entry restored ZS_tainted itself.
  bool was_tainted = ZS_tainted;
  while (ZS_savestack_ix > base) {
    ZS_tainted = false;
    ANY* top = ZS_savestack + ZS_savestack_ix - 1;
    U32 type = (U32)top->any_uv;
    U32 kind = type & SAVE_MASK;
    if (kind > SE_DELETE) Zest_croak("panic: leave_scope inconsistency %u", kind);
    int nargs = save_args(kind);
    ANY a0 = {}, a1 = {}, a2 = {};
    if (nargs > 0) a0 = top[-1];
    if (nargs > 1) a1 = top[-2];
    if (nargs > 2) a2 = top[-3];
    (void)a2;
    // The entry is popped before it is acted on. Any entries that a destructor or restore pushes
    // land above the new top and are unwound by this same loop.
    ZS_savestack_ix -= nargs + 1;
    switch (kind) {
      case SE_ALLOC:
      case SE_REGCONTEXT:
        // These kinds own a block of raw words below them, whose count sits in the high bits of
        // the type word. The block is skipped.
        ZS_savestack_ix -= type >> SAVE_TIGHT_SHIFT;
        break;
      case SE_TMPSFLOOR:
        ZS_tmps_floor = a0.any_ssize;
        break;
      case SE_BOOL:
        *static_cast<bool*>(a0.any_ptr) = (type >> 8) & 1;
        if (a0.any_ptr == &ZS_tainted) was_tainted = ZS_tainted;
        break;
      case SE_FREEPV:
        Zest_safesysfree(a0.any_ptr);
        break;
      case SE_FREESV:
        SvREFCNT_dec(a0.any_sv);
        break;
      case SE_I16:
        *static_cast<I16*>(a0.any_ptr) = (I16)(type >> 8);
        break;
      case SE_I8:
        *static_cast<I8*>(a0.any_ptr) = (I8)(type >> 8);
        break;
      case SE_I32_SMALL:
        *static_cast<I32*>(a0.any_ptr) = (I32)(type >> SAVE_TIGHT_SHIFT);
        break;
      case SE_INT_SMALL:
        *static_cast<int*>(a0.any_ptr) = (int)(type >> SAVE_TIGHT_SHIFT);
        break;
      case SE_MORTALIZESV:
        Zest_sv_2mortal(a0.any_sv);
        break;
      case SE_STACK_POS:
        ZS_stack_sp = ZS_stack_base + a0.any_i32;
        break;
      case SE_READONLY_OFF:
        SvFLAGS(a0.any_sv) &= ~(SVf_READONLY | SVf_PROTECT);
        break;
      case SE_DESTRUCTOR:
      case SE_DESTRUCTOR_X:
        // a1 is the function and a0 its argument, from the order in which Zest_save_pushptrptr
        // writes them.
        reinterpret_cast<void (*)(void*)>(a1.any_ptr)(a0.any_ptr);
        break;
      case SE_GENERIC_PVREF: {
        char** slot = static_cast<char**>(a0.any_ptr);
        if (*slot != a1.any_ptr) {
          Zest_safesysfree(*slot);
          *slot = static_cast<char*>(a1.any_ptr);
        }
        break;
      }
      case SE_GENERIC_SVREF: {
        SV** slot = static_cast<SV**>(a1.any_ptr);
        SV* old = *slot;
        *slot = a0.any_sv;
        SvREFCNT_dec(old);
        SvREFCNT_dec(a0.any_sv);
        break;
      }
      case SE_I32:
        *static_cast<I32*>(a0.any_ptr) = a1.any_i32;
        break;
      case SE_INT:
        *static_cast<int*>(a0.any_ptr) = a1.any_i32;
        break;
      case SE_IV:
        *static_cast<IV*>(a0.any_ptr) = a1.any_iv;
        break;
      case SE_LONG:
        *static_cast<long*>(a0.any_ptr) = a1.any_long;
        break;
      case SE_STRLEN:
        *static_cast<STRLEN*>(a0.any_ptr) = (STRLEN)a1.any_uv;
        break;
      case SE_HPTR:
      case SE_PPTR:
      case SE_SPTR:
      case SE_VPTR:
      case SE_APTR:
        *static_cast<void**>(a0.any_ptr) = a1.any_ptr;
        break;
      case SE_SET_SVFLAGS:
        // Clears the a1 mask bits on the SV in a2, then sets the bits in a0.
        SvFLAGS(a2.any_sv) = (SvFLAGS(a2.any_sv) & ~(U32)a1.any_uv) | (U32)a0.any_uv;
        break;
      default:
        // Entries of the pad, glob, hint and op layers are restored by those
        // layers; none of their writers exist yet, so none can be here.
        Zest_croak("panic: leave_scope inconsistency %u", kind);
    }
  }
  ZS_tainted = was_tainted;
}

// Grows the current level's context array by half (highest index 144 becomes 216, 217 entries),
// fills the new entries with the filler pattern, and returns the index the next context should
// use.
I32 Zest_cxinc() {
  StackInfo* si = ZS_curstackinfo;
  I32 oldmax = si->si_cxmax;
  si->si_cxmax = oldmax * 3 / 2;
  si->si_cxstack = Zest_renew_array(si->si_cxstack, si->si_cxmax + 1);
  memset(si->si_cxstack + oldmax + 1, 0xAB, sizeof(Context) * (si->si_cxmax - oldmax));
  return si->si_cxix + 1;
}
