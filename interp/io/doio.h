// File operations on handles: opening a glob's I/O record from an `open`
// argument list, closing it, end-of-file tests, printing a value, reading
// one record, and the warnings about misused handles.
#pragma once

#include "io/io_record.h"
#include "values/sv.h"

// Highest system descriptor ($^F): descriptors up to it are reused in
// place when a standard handle is reopened, and never close-on-exec.
extern int ZS_maxsysfd;
// Result of the last open: 1, or a child's pid for a pipe.
extern int ZS_forkprocess;
// The glob last read from (for `$.` and `eof` without argument).
extern GV* ZS_last_in_gv;
// The record separators: `$/`, `$\` and the glob of `$,`.  While they are
// null the variables' own values are read (`$/` is "\n" until named).
extern SV* ZS_rs;
extern SV* ZS_ors_sv;
extern GV* ZS_ofsgv;

// The scalar of a punctuation variable ("/", "|", ...), or null when the
// program never named it.
SV* Zest_io_special_sv(const char* name);
// The IO value of a handle glob (null for none); STDIN, STDOUT and
// STDERR get theirs, on the standard streams, when first used.
IO* Zest_gv_io(GV* gv);
// The IO value of a glob, created when it has none.
IO* Zest_gv_ion(GV* gv);

bool Zest_do_open6(GV* gv, const char* oname, STRLEN len, ZestIO* supplied_fp, SV** svp, I32 num_svs);
bool Zest_do_open_raw(GV* gv, const char* oname, STRLEN len, int rawmode, int rawperm);
bool Zest_do_openn(GV* gv, const char* oname, STRLEN len, bool as_raw, int rawmode, int rawperm,
                   ZestIO* supplied_fp, SV** svp, I32 num_svs);
bool Zest_io_close(IO* io, GV* gv, bool not_implicit, bool warn_on_fail);
// A null glob means ARGV.
bool Zest_do_close(GV* gv, bool not_implicit);
bool Zest_do_eof(GV* gv);
bool Zest_do_print(SV* sv, ZestIO* fp);
// Reads one record (by `$/`) into `sv` from byte offset `append`; null
// when nothing was read.
char* Zest_sv_gets(SV* sv, ZestIO* fp, STRLEN append);

void Zest_report_evil_fh(const GV* gv);
void Zest_report_wrongway_fh(const GV* gv, char have);
// Makes `gv` the default output handle, holding a count on it.
void Zest_setdefout(GV* gv);

// `$|`: the autoflush flag of the default output handle; setting it true
// flushes that handle at once.
bool Zest_io_autoflush();
void Zest_io_set_autoflush(bool on);
