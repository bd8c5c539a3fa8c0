/*
 * Builds the module search array @INC. Zest_inc_push adds one directory together with whichever of
 * its flag-selected sub-directories exist. Zest_inc_push_path splits a colon-separated list into
 * single directories and hands each one to it. Zest_init_inc appends a fixed sequence: the
 * environment lists, the shipped library, the installed directories and ".". Zest_builtin_libdir
 * locates the shipped library once and caches the answer in static storage.
 */
#include "driver/inc_path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/switches.h"
#include "driver/util.h"
#include "values/av.h"
#include "values/gv.h"

namespace {

// stat follows symbolic links, so a link to a directory counts; any stat failure, including a
// missing path, gives false.
bool is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

AV* inc_array() { return GvAV(Zest_gv_add_by_type(ZS_incgv, SVt_PVAV)); }

}  // namespace

// At most six entries are collected: two versioned, two old-version, one arch sub-directory and
// the base. Sub-directories are added only if they exist, but the base is added unchecked unless
// INC_NOT_BASEDIR is set. For example, INC_VERSIONED_SUBDIRS | INC_ARCH_SUBDIR on "/a" yields
// /a/5.24.4/x86_64-linux, /a/5.24.4, /a/x86_64-linux and /a, keeping only those that exist.
void Zest_inc_push(const char* dir, STRLEN len, U32 flags) {
  SV* base = Zest_newSVpvn(dir, len);
  // Candidates in order, then the directory itself.
  SV* found[6];
  int count = 0;
  auto candidate = [&](const char* suffix) {
    SV* sv = Zest_newSVpvn(dir, len);
    Zest_sv_catpv(sv, suffix);
    if (is_directory(SvPVX(sv)))
      found[count++] = sv;
    else
      SvREFCNT_dec(sv);
  };
  if (flags & INC_VERSIONED_SUBDIRS) {
    candidate("/5.24.4/x86_64-linux");
    candidate("/5.24.4");
  }
  if (flags & INC_OLD_VERSIONS) {
    candidate("/5.14.1");
    candidate("/5.12.3");
  }
  if (flags & INC_ARCH_SUBDIR) candidate("/x86_64-linux");
  if (flags & INC_NOT_BASEDIR)
    SvREFCNT_dec(base);
  else
    found[count++] = base;
  AV* inc = inc_array();
  // Unshifting opens count empty slots at the front and fills them in order, so the group keeps
  // its own order ahead of earlier entries.
  if (flags & INC_UNSHIFT) {
    Zest_av_unshift(inc, count);
    for (int i = 0; i < count; ++i) Zest_av_store(inc, i, found[i]);
  } else {
    for (int i = 0; i < count; ++i) Zest_av_push(inc, found[i]);
  }
}

void Zest_inc_push_path(const char* list, STRLEN len, U32 flags) {
  // A zero len means the text runs to its NUL.
  const char* end = list + (len ? len : strlen(list));
  while (list < end) {
    const char* colon = static_cast<const char*>(memchr(list, ':', size_t(end - list)));
    const char* stop = colon ? colon : end;
    // Empty elements are skipped: "a::b:" adds only a and b.
    if (stop > list) Zest_inc_push(list, STRLEN(stop - list), flags);
    list = colon ? colon + 1 : end;
  }
}

const char* Zest_builtin_libdir() {
  static char dir[PATH_MAX];
  static bool done = false;
  // Later calls reuse the first answer; an empty dir records a search that failed.
  if (done) return dir[0] ? dir : nullptr;
  done = true;
#ifdef ZEST_LIBDIR
  if (is_directory(ZEST_LIBDIR)) return strcpy(dir, ZEST_LIBDIR);
#endif
  // The program is BUILD/bin/zest with BUILD inside the source tree.
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  exe[n] = '\0';
  // Drops the last two path components. /src/build/bin/zest becomes /src/build, giving
  // /src/build/../interp/lib, which realpath turns into /src/interp/lib.
  for (int up = 0; up < 2; ++up) {
    if (char* slash = strrchr(exe, '/')) *slash = '\0';
  }
  char candidate[PATH_MAX];
  // A path that would be truncated counts as not found.
  if (Zest_my_snprintf(candidate, sizeof candidate, "%s/../interp/lib", exe) >= int(sizeof candidate)) return nullptr;
  if (!is_directory(candidate) || !realpath(candidate, dir)) {
    dir[0] = '\0';
    return nullptr;
  }
  return dir;
}

// ZEST5LIB, when set, takes the place of ZESTLIB, and both are ignored while tainting. Each
// ZEST5LIB element appears twice: first with its versioned and arch sub-directories and itself,
// later only with its old-version sub-directories.
void Zest_init_inc() {
  const char* zest5lib = ZS_tainting ? nullptr : getenv("ZEST5LIB");
  if (zest5lib) {
    Zest_inc_push_path(zest5lib, 0, INC_VERSIONED_SUBDIRS | INC_ARCH_SUBDIR);
  } else if (!ZS_tainting) {
    if (const char* zestlib = getenv("ZESTLIB")) Zest_inc_push_path(zestlib, 0, 0);
  }
  if (const char* lib = Zest_builtin_libdir()) Zest_inc_push(lib, strlen(lib), 0);
  static const char* const installed[] = {"/usr/lib/zest5/site_zest/5.24.4/i486-linux",
                                          "/usr/lib/zest5/site_zest/5.24.4", "/usr/lib/zest5/5.24.4/i486-linux",
                                          "/usr/lib/zest5/5.24.4"};
  for (const char* dir : installed) Zest_inc_push(dir, strlen(dir), INC_RELOCATABLE);
  if (zest5lib) Zest_inc_push_path(zest5lib, 0, INC_OLD_VERSIONS | INC_NOT_BASEDIR);
  Zest_inc_push("/usr/lib/zest5/site_zest", 24, INC_OLD_VERSIONS | INC_RELOCATABLE);
  if (!ZS_tainting) Zest_inc_push(".", 1, 0);
}
