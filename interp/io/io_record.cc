// I/O records: created on first use of an IO value, kept on one list so
// that the clean-up can free those whose value went away unnoticed.
#include "io/io_record.h"

#include <cstring>

#include "driver/util.h"
#include "values/gv.h"

namespace {

ZestIORecord* all_records = nullptr;

// The standard handles take the standard streams the first time they are
// used, whoever opens them.
void attach_standard_stream(IO* io, ZestIORecord* r) {
  static const struct {
    const char* name;
    char type;
    ZestIO* (*stream)();
  } standard[] = {
      {"STDIN", IoTYPE_RDONLY, Zest_ZestIO_stdin},
      {"STDOUT", IoTYPE_WRONLY, Zest_ZestIO_stdout},
      {"STDERR", IoTYPE_WRONLY, Zest_ZestIO_stderr},
  };
  for (const auto& s : standard) {
    GV* gv = Zest_gv_fetchpvn_flags(s.name, strlen(s.name), GVF_NOADD_NOINIT, SVt_PVIO);
    if (!gv || !isGV_with_GP(gv) || GvIOp(gv) != io) continue;
    r->type = s.type;
    r->ifp = s.stream();
    if (s.type == IoTYPE_WRONLY) r->ofp = r->ifp;
    return;
  }
}

}  // namespace

IO* Zest_newIO() { return static_cast<IO*>(Zest_newSV_type(SVt_PVIO)); }

ZestIORecord* Zest_io_record(IO* io) {
  if (io->sv_u.any) return static_cast<ZestIORecord*>(io->sv_u.any);
  ZestIORecord* r = Zest_new_zeroed<ZestIORecord>(1);
  r->page_len = 60;
  r->owner = io;
  r->next = all_records;
  if (all_records) all_records->prev = r;
  all_records = r;
  io->sv_u.any = r;
  attach_standard_stream(io, r);
  return r;
}

void Zest_io_clear(IO* io) {
  ZestIORecord* r = static_cast<ZestIORecord*>(io->sv_u.any);
  if (!r) return;
  if (r->ifp && r->type != IoTYPE_STD) {
    if (r->ofp && r->ofp != r->ifp) Zest_ZestIO_close(r->ofp);
    // The standard streams stay open for whoever uses them next.
    if (r->ifp != Zest_ZestIO_stdin() && r->ifp != Zest_ZestIO_stdout() && r->ifp != Zest_ZestIO_stderr())
      Zest_ZestIO_close(r->ifp);
    else
      Zest_ZestIO_flush(r->ifp);
  }
  if (r->prev) r->prev->next = r->next;
  else all_records = r->next;
  if (r->next) r->next->prev = r->prev;
  Zest_safesysfree(r);
  io->sv_u.any = nullptr;
}

void Zest_io_free_records() {
  while (ZestIORecord* r = all_records) {
    all_records = r->next;
    r->owner->sv_u.any = nullptr;
    Zest_safesysfree(r);
  }
}
