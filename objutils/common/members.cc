// Names and description lines of archive members.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "toolsupport_xof.h"

// Gives the member's own name when it has no archive or the archive is thin; otherwise
// "archive(member)", built in a static buffer that the next call overwrites, so callers must copy
// the result to keep it.
const char *archive_aware_name(const xof *abfd) {
  static char *buffer = nullptr;
  static size_t capacity = 0;
  const xof *archive = xof_get_archive(abfd);
  const char *name = xof_get_filename(abfd);
  if (!archive || xof_is_thin_archive(archive)) return name;

  const char *archive_name = xof_get_filename(archive);
  // Three extra bytes hold the two parentheses and the terminating zero; "lib.a" and "x.o" need 5
  // + 3 + 3 = 11.
  size_t needed = strlen(archive_name) + strlen(name) + 3;
  if (needed > capacity) {
    // The buffer grows to one and a half times the need, so slightly longer names later reuse it.
    capacity = needed + needed / 2;
    buffer = static_cast<char *>(xrealloc(buffer, capacity));
  }
  snprintf(buffer, capacity, "%s(%s)", archive_name, name);
  return buffer;
}

void print_arelt_descr(FILE *stream, xof *member, bool verbose, bool offsets) {
  struct stat st;
  if (verbose && xof_stat_arch_elt(member, &st) == 0) {
    char modes[11];
    mode_string(st.st_mode, modes);
    modes[10] = '\0';
    time_t when = st.st_mtime;
    const char *ctext = ctime(&when);
    char timebuf[40];
    // ctime text looks like "Www Mmm dd hh:mm:ss yyyy\n": twelve characters from offset 4 give
    // month, day and time, four from offset 20 the year. Null or short text is reported as
    // corrupt.
    if (ctext && strlen(ctext) >= 24)
      snprintf(timebuf, sizeof timebuf, "%.12s %.4s", ctext + 4, ctext + 20);
    else
      snprintf(timebuf, sizeof timebuf, "%s", _("<time data corrupt>"));
    // modes + 1 skips the leading file-type letter of the mode string.
    fprintf(stream, "%s %ld/%ld %6lld %s ", modes + 1, static_cast<long>(st.st_uid),
            static_cast<long>(st.st_gid), static_cast<long long>(st.st_size), timebuf);
  }
  fputs(xof_get_filename(member), stream);
  if (offsets) {
    uint64_t position = xof_get_member_position(member);
    // A position of zero is not printed.
    if (position != 0) fprintf(stream, " 0x%lx", static_cast<unsigned long>(position));
  }
  fputc('\n', stream);
}
