// The special variables of the main package whose reads and writes act on
// the interpreter: each gets a scalar magic record naming the variable,
// and one pair of callbacks dispatches on that name.
#include "values/special_vars.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

#include "compiler/lexer.h"
#include "compiler/op_build.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "io/doio.h"
#include "runtime/errors.h"
#include "values/gv.h"
#include "values/mg.h"

namespace {

// ${^WARNING_BITS} stores bit blocks that statements keep pointing at:
// they live as long as the interpreter.
struct WarningBlock {
  // Link to the block kept before this one; the chain is walked and freed only by
  // free_warning_blocks.
  WarningBlock* next;
  WarningBits bits;
};
// Head of the chain of every bit block handed out by keep_warning_block, newest first.
WarningBlock* warning_blocks = nullptr;

// Runs at interpreter exit: frees each block's bits and then the block itself, walking the chain
// until it is empty.
void free_warning_blocks(void*) {
  while (warning_blocks) {
    WarningBlock* next = warning_blocks->next;
    Zest_safesysfree(warning_blocks->bits);
    Zest_mfree(warning_blocks);
    warning_blocks = next;
  }
}

WarningBits keep_warning_block(const char* bytes, STRLEN len) {
  // The exit hook is registered only when the chain is empty, so one registration covers every
  // later block until the chain is freed.
  if (!warning_blocks) Zest_call_atexit(free_warning_blocks, nullptr);
  WarningBlock* block = static_cast<WarningBlock*>(Zest_malloc(sizeof(WarningBlock)));
  block->bits = Zest_new_warnings_bitfield(nullptr, bytes, len);
  block->next = warning_blocks;
  warning_blocks = block;
  return block->bits;
}

// Byte length of the all-off and all-on warning patterns that get_warning_bits returns and
// set_warning_bits recognises.
constexpr STRLEN kWarningBytes = 17;

// A string with both a number and a text ($!).
void set_dual(SV* sv, IV number, const char* text) {
  // The text goes in first, and then the value is upgraded to hold an integer too, so that both
  // the string and the integer read as valid.
  Zest_sv_setpv(sv, text);
  if (SvTYPE(sv) < SVt_PVIV) Zest_sv_upgrade(sv, SVt_PVIV);
  SvIVX(sv) = number;
  SvFLAGS(sv) |= SVf_IOK | SVp_IOK;
}

// Matches the name kept in the magic record. The length is compared first, so a short name never
// matches a longer one that begins with it.
bool is(const MAGIC* mg, const char* name) {
  return mg->mg_ptr && size_t(mg->mg_len) == strlen(name) && !memcmp(mg->mg_ptr, name, size_t(mg->mg_len));
}

void get_warning_bits(SV* sv) {
  WarningBits w = ZS_compiling.cop_warnings;
  if (w == ZS_WARNINGS_STD) {
    Zest_sv_set_undef(sv);
  } else if (w == ZS_WARNINGS_NONE) {
    Zest_sv_setpvn(sv, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", kWarningBytes);
  } else if (w == ZS_WARNINGS_ALL) {
    Zest_sv_setpvn(sv, "UUUUUUUUUUUUUUUUU", kWarningBytes);
  } else {
    // A custom block keeps its length in the first element and the bytes right after it.
    Zest_sv_setpvn(sv, reinterpret_cast<const char*>(w + 1), w[0]);
  }
}

void set_warning_bits(SV* sv) {
  // Assigning undef returns to the standard warnings.
  if (!SvOK(sv)) {
    ZS_compiling.cop_warnings = ZS_WARNINGS_STD;
    return;
  }
  STRLEN len;
  const char* bytes = SvPV(sv, &len);
  // Scans the bytes once for both patterns. An empty string leaves all_off true and so selects no
  // warnings; an all-0x55 string shorter than kWarningBytes is kept as a custom block and not
  // mapped to all warnings.
  bool all_on = len > 0, all_off = true;
  for (STRLEN i = 0; i < len; ++i) {
    if (static_cast<U8>(bytes[i]) != 0x55) all_on = false;
    if (bytes[i]) all_off = false;
  }
  if (all_off)
    ZS_compiling.cop_warnings = ZS_WARNINGS_NONE;
  else if (all_on && len >= kWarningBytes)
    ZS_compiling.cop_warnings = ZS_WARNINGS_ALL;
  else
    ZS_compiling.cop_warnings = keep_warning_block(bytes, len);
}

// `$/`: a reference must be to a positive record length.  Readers take
// the variable's current value (so that `local $/` needs nothing more).
void check_record_separator(SV* sv) {
  // Plain values, including undef and strings, are accepted as they are; only references are
  // checked.
  if (!SvROK(sv)) return;
  SV* target = SvRV(sv);
  bool number = SvTYPE(target) <= SVt_PVMG && (SvIOK(target) || SvNOK(target) || SvPOK(target));
  if (!number) {
    const char* kind = SvTYPE(target) == SVt_PVAV ? "n ARRAY" : SvTYPE(target) == SVt_PVHV ? " HASH" : " CODE";
    Zest_croak("Setting $/ to a%s reference is forbidden", kind);
  }
  // Example: a reference to 0 or to -3 warns and then leaves $/ undefined.
  if (SvIV(target) <= 0) {
    Zest_ck_warner_d(packWARN(WARN_DEPRECATED),
                     "Setting $/ to a reference to %s as a form of slurp is deprecated, treating as undef",
                     SvIV(target) == 0 ? "zero" : "a negative integer");
    Zest_sv_set_undef(sv);
  }
}

int magic_get(SV* sv, MAGIC* mg) {
  if (is(mg, "|")) {
    Zest_sv_setiv(sv, Zest_io_autoflush() ? 1 : 0);
  } else if (is(mg, "!")) {
    // errno is saved and put back so that reading $! does not change it.
    int err = errno;
    set_dual(sv, err, err ? strerror(err) : "");
    errno = err;
  } else if (is(mg, "$")) {
    // The value is taken from getpid() on every read and is never cached.
    Zest_sv_setiv(sv, static_cast<IV>(getpid()));
  } else if (is(mg, "\027")) {
    Zest_sv_setiv(sv, (ZS_dowarn & G_WARN_ON) ? 1 : 0);
  } else if (is(mg, "\010")) {
    Zest_sv_setiv(sv, static_cast<IV>(ZS_hints));
  } else if (is(mg, "\027ARNING_BITS")) {
    get_warning_bits(sv);
  } else if (is(mg, "\023")) {
    // $^S: undef while compiling, true inside an eval.
    if (ZS_parser)
      Zest_sv_set_undef(sv);
    else
      Zest_sv_setiv(sv, (ZS_in_eval & IN_EVAL) ? 1 : 0);
  }
  // Every branch returns 0, as does a name with no case here.
  return 0;
}

int magic_set(SV* sv, MAGIC* mg) {
  if (is(mg, "|")) {
    Zest_io_set_autoflush(SvTRUE(sv));
  } else if (is(mg, "/")) {
    check_record_separator(sv);
  } else if (is(mg, "!")) {
    errno = SvOK(sv) ? static_cast<int>(SvIV(sv)) : 0;
  } else if (is(mg, "$")) {
    // A write is immediately overwritten with the process id, so $$ keeps its value.
    Zest_sv_setiv(sv, static_cast<IV>(getpid()));
  } else if (is(mg, "0")) {
    if (prctl(PR_SET_NAME, SvPV_nolen(sv), 0, 0, 0) != 0)
      Zest_croak("Can't set $0 with prctl(): %s", strerror(errno));
  } else if (is(mg, "\027")) {
    // The flag is changed only when warnings are not forced all on or all off.
    if (!(ZS_dowarn & (G_WARN_ALL_ON | G_WARN_ALL_OFF)))
      ZS_dowarn = U8((ZS_dowarn & ~G_WARN_ON) | (SvTRUE(sv) ? G_WARN_ON : 0));
  } else if (is(mg, "\010")) {
    ZS_hints = static_cast<U32>(SvIV(sv));
  } else if (is(mg, "\027ARNING_BITS")) {
    set_warning_bits(sv);
  }
  return 0;
}

const MGVTBL special_vtbl = {magic_get, magic_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Exact comparison of a counted name against a C string; the same rule that is() applies to magic
// records.
bool name_is(const char* name, STRLEN len, const char* want) { return len == strlen(want) && !memcmp(name, want, len); }

}  // namespace

// The name is compared against each entry of kMagical, and on a match the glob's scalar gets a
// magic record holding that name, which magic_get and magic_set later dispatch on. Any other name
// returns false and leaves the glob as it was.
bool Zest_magicalize_special(GV* gv, const char* name, STRLEN len, svtype) {
  static const char* const kMagical[] = {"|", "/", "!", "$", "0", "\027", "\010", "\027ARNING_BITS", "\023"};
  if (name_is(name, len, ",")) {
    // print reads the glob's scalar directly.
    Zest_gv_add_by_type(gv, SVt_PV);
    // $, gets no magic; the glob is remembered so that print can read its scalar.
    ZS_ofsgv = gv;
    return true;
  }
  for (const char* magical : kMagical) {
    if (!name_is(name, len, magical)) continue;
    Zest_gv_add_by_type(gv, SVt_PV);
    SV* sv = GvSV(gv);
    // $/ starts as a newline before its magic is attached, so the first read already sees the
    // default.
    if (name_is(name, len, "/")) Zest_sv_setpvn(sv, "\n", 1);
    Zest_sv_magicext(sv, nullptr, ZEST_MAGIC_sv, &special_vtbl, name, I32(len));
    return true;
  }
  return false;
}
