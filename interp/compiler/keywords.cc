/*
 * Turns an identifier into a keyword code by a binary search of a constant table sorted by name,
 * and turns a code back into its name by a linear scan. A lookup first finds the exact row. Unless
 * the caller asks for all keywords, it then drops a keyword whose feature is off under the hints
 * of the code being compiled. Finally it negates the code of a keyword marked overridable, so the
 * sign of the result carries that flag. The search relies on the table's order and its size, which
 * is checked against KEY_max at compile time; the feature test reads the bundle bits of ZS_hints
 * and, for a custom bundle, the %^H hash.
 */
#include "compiler/keywords.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string_view>

#include "compiler/op_build.h"
#include "values/gv.h"
#include "values/hv.h"

namespace {

// One row of the keyword table; name views a string literal, so its data is null-terminated and
// can be handed out as a plain C string.
struct KeywordEntry {
  // Compared byte by byte, both for the sort order the search needs and for the final exact match.
  std::string_view name;
  Keyword key;
  // Reported by Zest_keyword as the negated code: "push" gives -KEY_push, while "print" gives
  // +KEY_print and "if" gives +KEY_if.
  bool overridable;
};

// Sorted by name for a binary search: no allocation and no hashing.
constexpr KeywordEntry kKeywords[] = {
    {"AUTOLOAD", KEY_AUTOLOAD, false},
    {"BEGIN", KEY_BEGIN, false},
    {"CHECK", KEY_CHECK, false},
    {"DESTROY", KEY_DESTROY, false},
    {"END", KEY_END, false},
    {"INIT", KEY_INIT, false},
    {"UNITCHECK", KEY_UNITCHECK, false},
    {"__DATA__", KEY___DATA__, false},
    {"__END__", KEY___END__, false},
    {"__FILE__", KEY___FILE__, true},
    {"__LINE__", KEY___LINE__, true},
    {"__PACKAGE__", KEY___PACKAGE__, true},
    {"__SUB__", KEY___SUB__, true},
    {"abs", KEY_abs, true},
    {"accept", KEY_accept, true},
    {"alarm", KEY_alarm, true},
    {"and", KEY_and, true},
    {"atan2", KEY_atan2, true},
    {"bind", KEY_bind, true},
    {"binmode", KEY_binmode, true},
    {"bless", KEY_bless, true},
    {"break", KEY_break, true},
    {"caller", KEY_caller, true},
    {"chdir", KEY_chdir, true},
    {"chmod", KEY_chmod, true},
    {"chomp", KEY_chomp, true},
    {"chop", KEY_chop, true},
    {"chown", KEY_chown, true},
    {"chr", KEY_chr, true},
    {"chroot", KEY_chroot, true},
    {"close", KEY_close, true},
    {"closedir", KEY_closedir, true},
    {"cmp", KEY_cmp, true},
    {"connect", KEY_connect, true},
    {"continue", KEY_continue, true},
    {"cos", KEY_cos, true},
    {"crypt", KEY_crypt, true},
    {"dbmclose", KEY_dbmclose, true},
    {"dbmopen", KEY_dbmopen, true},
    {"default", KEY_default, false},
    {"defined", KEY_defined, false},
    {"delete", KEY_delete, false},
    {"die", KEY_die, true},
    {"do", KEY_do, false},
    {"dump", KEY_dump, true},
    {"each", KEY_each, true},
    {"else", KEY_else, false},
    {"elsif", KEY_elsif, false},
    {"endgrent", KEY_endgrent, true},
    {"endhostent", KEY_endhostent, true},
    {"endnetent", KEY_endnetent, true},
    {"endprotoent", KEY_endprotoent, true},
    {"endpwent", KEY_endpwent, true},
    {"endservent", KEY_endservent, true},
    {"eof", KEY_eof, true},
    {"eq", KEY_eq, true},
    {"eval", KEY_eval, false},
    {"evalbytes", KEY_evalbytes, true},
    {"exec", KEY_exec, true},
    {"exists", KEY_exists, false},
    {"exit", KEY_exit, true},
    {"exp", KEY_exp, true},
    {"fc", KEY_fc, true},
    {"fcntl", KEY_fcntl, true},
    {"fileno", KEY_fileno, true},
    {"flock", KEY_flock, true},
    {"for", KEY_for, false},
    {"foreach", KEY_foreach, false},
    {"fork", KEY_fork, true},
    {"format", KEY_format, false},
    {"formline", KEY_formline, true},
    {"ge", KEY_ge, true},
    {"getc", KEY_getc, true},
    {"getgrent", KEY_getgrent, true},
    {"getgrgid", KEY_getgrgid, true},
    {"getgrnam", KEY_getgrnam, true},
    {"gethostbyaddr", KEY_gethostbyaddr, true},
    {"gethostbyname", KEY_gethostbyname, true},
    {"gethostent", KEY_gethostent, true},
    {"getlogin", KEY_getlogin, true},
    {"getnetbyaddr", KEY_getnetbyaddr, true},
    {"getnetbyname", KEY_getnetbyname, true},
    {"getnetent", KEY_getnetent, true},
    {"getpeername", KEY_getpeername, true},
    {"getpgrp", KEY_getpgrp, true},
    {"getppid", KEY_getppid, true},
    {"getpriority", KEY_getpriority, true},
    {"getprotobyname", KEY_getprotobyname, true},
    {"getprotobynumber", KEY_getprotobynumber, true},
    {"getprotoent", KEY_getprotoent, true},
    {"getpwent", KEY_getpwent, true},
    {"getpwnam", KEY_getpwnam, true},
    {"getpwuid", KEY_getpwuid, true},
    {"getservbyname", KEY_getservbyname, true},
    {"getservbyport", KEY_getservbyport, true},
    {"getservent", KEY_getservent, true},
    {"getsockname", KEY_getsockname, true},
    {"getsockopt", KEY_getsockopt, true},
    {"given", KEY_given, false},
    {"glob", KEY_glob, false},
    {"gmtime", KEY_gmtime, true},
    {"goto", KEY_goto, false},
    {"grep", KEY_grep, false},
    {"gt", KEY_gt, true},
    {"hex", KEY_hex, true},
    {"if", KEY_if, false},
    {"index", KEY_index, true},
    {"int", KEY_int, true},
    {"ioctl", KEY_ioctl, true},
    {"join", KEY_join, true},
    {"keys", KEY_keys, true},
    {"kill", KEY_kill, true},
    {"last", KEY_last, false},
    {"lc", KEY_lc, true},
    {"lcfirst", KEY_lcfirst, true},
    {"le", KEY_le, true},
    {"length", KEY_length, true},
    {"link", KEY_link, true},
    {"listen", KEY_listen, true},
    {"local", KEY_local, false},
    {"localtime", KEY_localtime, true},
    {"lock", KEY_lock, true},
    {"log", KEY_log, true},
    {"lstat", KEY_lstat, true},
    {"lt", KEY_lt, true},
    {"m", KEY_m, false},
    {"map", KEY_map, false},
    {"mkdir", KEY_mkdir, true},
    {"msgctl", KEY_msgctl, true},
    {"msgget", KEY_msgget, true},
    {"msgrcv", KEY_msgrcv, true},
    {"msgsnd", KEY_msgsnd, true},
    {"my", KEY_my, false},
    {"ne", KEY_ne, true},
    {"next", KEY_next, false},
    {"no", KEY_no, false},
    {"not", KEY_not, true},
    {"oct", KEY_oct, true},
    {"open", KEY_open, true},
    {"opendir", KEY_opendir, true},
    {"or", KEY_or, true},
    {"ord", KEY_ord, true},
    {"our", KEY_our, false},
    {"pack", KEY_pack, true},
    {"package", KEY_package, false},
    {"pipe", KEY_pipe, true},
    {"pop", KEY_pop, true},
    {"pos", KEY_pos, false},
    {"print", KEY_print, false},
    {"printf", KEY_printf, false},
    {"prototype", KEY_prototype, false},
    {"push", KEY_push, true},
    {"q", KEY_q, false},
    {"qq", KEY_qq, false},
    {"qr", KEY_qr, false},
    {"quotemeta", KEY_quotemeta, true},
    {"qw", KEY_qw, false},
    {"qx", KEY_qx, false},
    {"rand", KEY_rand, true},
    {"read", KEY_read, true},
    {"readdir", KEY_readdir, true},
    {"readline", KEY_readline, true},
    {"readlink", KEY_readlink, true},
    {"readpipe", KEY_readpipe, true},
    {"recv", KEY_recv, true},
    {"redo", KEY_redo, false},
    {"ref", KEY_ref, true},
    {"rename", KEY_rename, true},
    {"require", KEY_require, false},
    {"reset", KEY_reset, true},
    {"return", KEY_return, false},
    {"reverse", KEY_reverse, true},
    {"rewinddir", KEY_rewinddir, true},
    {"rindex", KEY_rindex, true},
    {"rmdir", KEY_rmdir, true},
    {"s", KEY_s, false},
    {"say", KEY_say, false},
    {"scalar", KEY_scalar, false},
    {"seek", KEY_seek, true},
    {"seekdir", KEY_seekdir, true},
    {"select", KEY_select, true},
    {"semctl", KEY_semctl, true},
    {"semget", KEY_semget, true},
    {"semop", KEY_semop, true},
    {"send", KEY_send, true},
    {"setgrent", KEY_setgrent, true},
    {"sethostent", KEY_sethostent, true},
    {"setnetent", KEY_setnetent, true},
    {"setpgrp", KEY_setpgrp, true},
    {"setpriority", KEY_setpriority, true},
    {"setprotoent", KEY_setprotoent, true},
    {"setpwent", KEY_setpwent, true},
    {"setservent", KEY_setservent, true},
    {"setsockopt", KEY_setsockopt, true},
    {"shift", KEY_shift, true},
    {"shmctl", KEY_shmctl, true},
    {"shmget", KEY_shmget, true},
    {"shmread", KEY_shmread, true},
    {"shmwrite", KEY_shmwrite, true},
    {"shutdown", KEY_shutdown, true},
    {"sin", KEY_sin, true},
    {"sleep", KEY_sleep, true},
    {"socket", KEY_socket, true},
    {"socketpair", KEY_socketpair, true},
    {"sort", KEY_sort, false},
    {"splice", KEY_splice, true},
    {"split", KEY_split, false},
    {"sprintf", KEY_sprintf, true},
    {"sqrt", KEY_sqrt, true},
    {"srand", KEY_srand, true},
    {"stat", KEY_stat, true},
    {"state", KEY_state, false},
    {"study", KEY_study, false},
    {"sub", KEY_sub, false},
    {"substr", KEY_substr, true},
    {"symlink", KEY_symlink, true},
    {"syscall", KEY_syscall, true},
    {"sysopen", KEY_sysopen, true},
    {"sysread", KEY_sysread, true},
    {"sysseek", KEY_sysseek, true},
    {"system", KEY_system, true},
    {"syswrite", KEY_syswrite, true},
    {"tell", KEY_tell, true},
    {"telldir", KEY_telldir, true},
    {"tie", KEY_tie, true},
    {"tied", KEY_tied, true},
    {"time", KEY_time, true},
    {"times", KEY_times, true},
    {"tr", KEY_tr, false},
    {"truncate", KEY_truncate, true},
    {"uc", KEY_uc, true},
    {"ucfirst", KEY_ucfirst, true},
    {"umask", KEY_umask, true},
    {"undef", KEY_undef, false},
    {"unless", KEY_unless, false},
    {"unlink", KEY_unlink, true},
    {"unpack", KEY_unpack, true},
    {"unshift", KEY_unshift, true},
    {"untie", KEY_untie, true},
    {"until", KEY_until, false},
    {"use", KEY_use, false},
    {"utime", KEY_utime, true},
    {"values", KEY_values, true},
    {"vec", KEY_vec, true},
    {"wait", KEY_wait, true},
    {"waitpid", KEY_waitpid, true},
    {"wantarray", KEY_wantarray, true},
    {"warn", KEY_warn, true},
    {"when", KEY_when, false},
    {"while", KEY_while, false},
    {"write", KEY_write, true},
    {"x", KEY_x, true},
    {"xor", KEY_xor, true},
    {"y", KEY_y, false},};
// Adding or removing a row without a matching change to KEY_max fails to compile. The order is not
// checked here: names compare by bytes, so upper case and '_' sort before lower case, e.g.
// "UNITCHECK" < "__DATA__" < "abs", and a row out of place can make the search miss it or its
// neighbours.
static_assert(std::size(kKeywords) == KEY_max);

// The feature a keyword needs (its %^H key), and the first bundle that
// has it; null for the keywords that are always there.
struct KeywordFeature {
  // The %^H key that is consulted only when the bundle is custom.
  const char* hint_key;
  // The lowest bundle number that turns the keyword on when the bundle is not custom.
  U32 first_bundle;
};
// Keywords not listed here get a null hint key and so are never filtered by the hints.
KeywordFeature feature_of(Keyword key) {
  switch (key) {
    case KEY_say:
      return {"feature_say", 1};
    case KEY_state:
      return {"feature_state", 1};
    case KEY_given:
    case KEY_when:
    case KEY_default:
    case KEY_break:
      return {"feature_switch", 1};
    case KEY_fc:
      return {"feature_fc", 3};
    case KEY_evalbytes:
      return {"feature_evalbytes", 3};
    case KEY___SUB__:
      return {"feature___SUB__", 3};
    default:
      return {nullptr, 0};
  }
}

// Whether the feature-controlled keyword `key` is enabled by the hints of
// the code being compiled.
bool feature_enabled(Keyword key) {
  KeywordFeature f = feature_of(key);
  if (!f.hint_key) return true;
  // The bundle number sits in the HINT_FEATURE_MASK bits of the hints. With bundle 2, say, state
  // and the switch keywords (first bundle 1) are on, while fc, evalbytes and __SUB__ (first bundle
  // 3) are off.
  U32 bundle = (ZS_hints & HINT_FEATURE_MASK) >> HINT_FEATURE_SHIFT;
  if (bundle != FEATURE_BUNDLE_CUSTOM) return bundle >= f.first_bundle;
  // A custom bundle defers to %^H: the keyword is on only when its key exists there with a true
  // value, and no hints glob, no hash or a missing key leaves it off.
  HV* hints = ZS_hintgv ? GvHV(ZS_hintgv) : nullptr;
  SV** value = hints ? Zest_hv_fetch(hints, f.hint_key, I32(strlen(f.hint_key)), false) : nullptr;
  return value && SvTRUE(*value);
}

}  // namespace

// name need not be null-terminated, since len alone bounds the word. all_keywords skips the
// feature test, so "say" is found even where its feature is off. The result is 0 for a word that
// is not a keyword or whose feature is off.
I32 Zest_keyword(const char* name, STRLEN len, bool all_keywords) {
  std::string_view word(name, len);
  const KeywordEntry* end = std::end(kKeywords);
  // lower_bound yields the first row whose name is not less than the word, or the end when every
  // name is less.
  const KeywordEntry* found = std::lower_bound(std::begin(kKeywords), end, word,
                                               [](const KeywordEntry& e, std::string_view w) { return e.name < w; });
  // An absent word lands on its successor, e.g. "ab" lands on "abs", so the exact comparison is
  // needed as well as the bounds check.
  if (found == end || found->name != word) return 0;
  // The feature test runs only after a match, so a disabled keyword comes back as 0 just like a
  // plain identifier, e.g. "fc" under bundle 1.
  if (!all_keywords && !feature_enabled(found->key)) return 0;
  return found->overridable ? -found->key : found->key;
}

// Accepts a code of either sign from Zest_keyword; the result is null for a code that no row
// carries.
const char* Zest_keyword_name(I32 key) {
  // Negative codes come from overridable keywords, and folding the sign lets either form find its
  // row.
  if (key < 0) key = -key;
  // The scan visits rows in name order, not code order, so its cost grows with the table rather
  // than with the code's value.
  for (const KeywordEntry& e : kKeywords)
    if (e.key == key) return e.name.data();
  return nullptr;
}
