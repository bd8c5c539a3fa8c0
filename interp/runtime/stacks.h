// The interpreter stacks: argument, mark, temporaries, scope, save and
// context stacks, with the run levels (StackInfo) that hold the argument
// and context stacks.
#pragma once

#include "values/av.h"
#include "values/sv.h"

// Save-stack entry kinds; the kind alone gives the number of argument words.
enum SaveKind : U32 {
  // The order matters: kinds 0–3 take no argument words, 4–22 one, 23–47 two and 48–53 three, as
  // save_args reads them, and each kind must fit in the 6 bits of SAVE_MASK.
  SE_ALLOC = 0,
  SE_CLEARPADRANGE = 1,
  SE_CLEARSV = 2,
  SE_REGCONTEXT = 3,
  SE_TMPSFLOOR = 4,
  SE_BOOL = 5,
  SE_COMPILE_WARNINGS = 6,
  SE_COMPPAD = 7,
  SE_FREECOPHH = 8,
  SE_FREEOP = 9,
  SE_FREEPV = 10,
  SE_FREESV = 11,
  SE_I16 = 12,
  SE_I32_SMALL = 13,
  SE_I8 = 14,
  SE_INT_SMALL = 15,
  SE_MORTALIZESV = 16,
  SE_NSTAB = 17,
  SE_OP = 18,
  SE_PARSER = 19,
  SE_STACK_POS = 20,
  SE_READONLY_OFF = 21,
  SE_FREEPADNAME = 22,
  SE_AV = 23,
  SE_DESTRUCTOR = 24,
  SE_DESTRUCTOR_X = 25,
  SE_GENERIC_PVREF = 26,
  SE_GENERIC_SVREF = 27,
  SE_GP = 28,
  SE_GVSV = 29,
  SE_HINTS = 30,
  SE_HPTR = 31,
  SE_HV = 32,
  SE_I32 = 33,
  SE_INT = 34,
  SE_ITEM = 35,
  SE_IV = 36,
  SE_LONG = 37,
  SE_PPTR = 38,
  SE_SAVESWITCHSTACK = 39,
  SE_SHARED_PVREF = 40,
  SE_SPTR = 41,
  SE_STRLEN = 42,
  SE_SV = 43,
  SE_SVREF = 44,
  SE_VPTR = 45,
  SE_ADELETE = 46,
  SE_APTR = 47,
  SE_HELEM = 48,
  SE_PADSV_AND_MORTALIZE = 49,
  SE_SET_SVFLAGS = 50,
  SE_GVSLOT = 51,
  SE_AELEM = 52,
  SE_DELETE = 53,
};
// A type word holds the kind in its low 6 bits, and small payloads (sizes, SE_INT_SMALL and
// SE_I32_SMALL values) sit above SAVE_TIGHT_SHIFT.
constexpr U32 SAVE_TIGHT_SHIFT = 6;
constexpr U32 SAVE_MASK = 0x3f;

// One save-stack word. The type word uses any_uv, and each argument uses the member its kind's
// restore code reads back.
union ANY {
  void* any_ptr;
  SV* any_sv;
  const char* any_pv;
  IV any_iv;
  I32 any_i32;
  long any_long;
  ptrdiff_t any_ssize;
  uintptr_t any_uv;
  void (*any_dptr)(void*);
};

enum : U8 { WANT_VOID = 1, WANT_SCALAR = 2, WANT_LIST = 3 };

enum : U8 {
  CXt_NULL = 0,
  CXt_WHEN = 1,
  CXt_BLOCK = 2,
  CXt_GIVEN = 3,
  CXt_LOOP_ARY = 4,
  CXt_LOOP_LAZYSV = 5,
  CXt_LOOP_LAZYIV = 6,
  CXt_LOOP_LIST = 7,
  CXt_LOOP_PLAIN = 8,
  CXt_SUB = 9,
  CXt_FORMAT = 10,
  CXt_EVAL = 11,
  CXt_SUBST = 12,
};

struct Context {
  U8 cx_type;
  U8 blk_gimme;
  U16 blk_u16;
  I32 blk_oldsaveix;
  I32 blk_oldsp;
  I32 blk_oldmarksp;
  COP* blk_oldcop;
  OP* blk_oldpm;
  ptrdiff_t blk_old_tmpsfloor;
  I32 blk_oldscopesp;
  void* cx_u[6];  // type-specific part
};

enum StackKind : int {
  STACK_UNKNOWN = -1,
  STACK_UNDEF = 0,
  STACK_MAIN = 1,
  STACK_MAGIC = 2,
  STACK_SORT = 3,
  STACK_SIGNAL = 4,
  STACK_OVERLOAD = 5,
  STACK_DESTROY = 6,
  STACK_WARNHOOK = 7,
  STACK_DIEHOOK = 8,
  STACK_REQUIRE = 9,
  STACK_MULTICALL = 10,
};

// si_cxix is the top context index (-1 when empty) and si_cxmax the highest allocated one. si_prev
// and si_next link the run levels that Zest_free_stacks walks.
struct StackInfo {
  AV* si_stack;
  Context* si_cxstack;
  StackInfo* si_prev;
  StackInfo* si_next;
  I32 si_cxix;
  I32 si_cxmax;
  int si_type;
};

extern SV** ZS_stack_base;
extern SV** ZS_stack_sp;
// Points at the last usable slot of the argument array, not one past it.
extern SV** ZS_stack_max;
extern AV* ZS_curstack;
extern AV* ZS_mainstack;
extern StackInfo* ZS_curstackinfo;
extern I32* ZS_markstack;
extern I32* ZS_markstack_ptr;
// One past the end of the mark array, unlike ZS_stack_max.
extern I32* ZS_markstack_max;
extern I32* ZS_scopestack;
extern I32 ZS_scopestack_ix;
extern I32 ZS_scopestack_max;
extern ANY* ZS_savestack;
extern I32 ZS_savestack_ix;
// A soft limit kSaveHeadroom words below the real allocation.
extern I32 ZS_savestack_max;
extern SV** ZS_tmps_stack;
// -1 when no temporaries are held.
extern ptrdiff_t ZS_tmps_ix;
extern ptrdiff_t ZS_tmps_floor;
extern ptrdiff_t ZS_tmps_max;
extern bool ZS_tainted;

void Zest_init_stacks();
void Zest_free_stacks();
StackInfo* Zest_new_stackinfo(I32 stack_items, I32 cxitems);

SV** Zest_stack_grow(SV** sp, SV** p, ptrdiff_t n);
I32* Zest_markstack_grow();
// Pushes a mark: the stack index `ix` the next call's arguments start above.
inline void Zest_push_mark_at(I32 ix) {
  // Pre-increment, so slot 0 is never written by a push. Reaching one past the end grows the array
  // first.
  I32* mark = ++ZS_markstack_ptr;
  if (mark == ZS_markstack_max) mark = Zest_markstack_grow();
  *mark = ix;
}
// A mark at the current stack top.
inline void Zest_push_mark() { Zest_push_mark_at(static_cast<I32>(ZS_stack_sp - ZS_stack_base)); }
ptrdiff_t Zest_tmps_grow_p(ptrdiff_t ix);
void Zest_free_tmps();
void Zest_savetmps();

void Zest_push_scope();
void Zest_pop_scope();
void Zest_leave_scope(I32 base);
void Zest_savestack_grow();
void Zest_savestack_grow_cnt(I32 need);
void Zest_save_pushptr(void* ptr, int kind);
void Zest_save_pushptrptr(void* ptr1, void* ptr2, int kind);
void Zest_save_pushi32ptr(I32 i, void* ptr, int kind);
void Zest_save_freesv(SV* sv);
void Zest_save_mortalizesv(SV* sv);
void Zest_save_freepv(char* pv);
void Zest_save_destructor_x(void (*f)(void*), void* p);
void Zest_save_int(int* intp);
void Zest_save_I32(I32* intp);
void Zest_save_bool(bool* boolp);
void Zest_save_pptr(char** pptr);
void Zest_save_vptr(void* ptr);
void Zest_save_generic_svref(SV** sptr);
void Zest_save_generic_pvref(char** str);

I32 Zest_cxinc();
// Context stack depth of the current run level (-1 when empty).
inline I32 Zest_cxstack_ix() { return ZS_curstackinfo ? ZS_curstackinfo->si_cxix : -1; }

// Each ENTER must be matched by one LEAVE, which unwinds the save entries made since.
#define ENTER Zest_push_scope()
#define LEAVE Zest_pop_scope()
#define SAVETMPS Zest_savetmps()
// Tests inline whether anything lies above the floor, so the call is made only when there is
// something to free.
#define FREETMPS                                  \
  do {                                            \
    if (ZS_tmps_ix > ZS_tmps_floor) Zest_free_tmps(); \
  } while (0)
