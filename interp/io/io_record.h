// The I/O record behind a glob's IO slot: its input and output streams,
// the open type, the line counter `$.` and the flags such as autoflush.
// The record hangs off the IO value's union word and is created on first
// use; `Zest_io_clear` releases it when the IO value is freed.
#pragma once

#include "io/zestio.h"
#include "values/sv.h"

// Record flags.
enum : U8 {
  IOf_ARGV = 0x01,
  IOf_START = 0x02,
  IOf_FLUSH = 0x04,
  IOf_DIDTOP = 0x08,
  IOf_UNTAINT = 0x10,
  IOf_NOLINE = 0x20,
  IOf_FAKE_DIRP = 0x40,
};

// Open types: '<' read, '>' write, 'a' append, '+' read-write, '|' pipe,
// '-' standard input or output (never really closed), 's' socket, ' '
// closed, 0 never opened.
constexpr char IoTYPE_CLOSED = ' ';
constexpr char IoTYPE_STD = '-';
constexpr char IoTYPE_RDONLY = '<';
constexpr char IoTYPE_WRONLY = '>';
constexpr char IoTYPE_APPEND = 'a';
constexpr char IoTYPE_RDWR = '+';
constexpr char IoTYPE_PIPE = '|';
constexpr char IoTYPE_SOCKET = 's';

struct ZestIORecord {
  ZestIORecord* prev;  // every record, for the clean-up
  ZestIORecord* next;
  IO* owner;    // the IO value whose union word holds this record
  ZestIO* ifp;  // input (or only) stream
  ZestIO* ofp;  // output stream: the same except for sockets and terminals
  IV lines;     // $.
  IV page;
  IV page_len;
  IV lines_left;
  char type;
  U8 flags;
};

// A new IO value.
IO* Zest_newIO();
// The record of an IO value, created when it has none.
ZestIORecord* Zest_io_record(IO* io);
// Releases the record of an IO value that is being freed: streams opened
// by the program are closed (with a flush), the standard streams are only
// flushed.
void Zest_io_clear(IO* io);
// Frees every record left (at clean-up), detaching it from its value.
void Zest_io_free_records();

inline ZestIO*& IoIFP(IO* io) { return Zest_io_record(io)->ifp; }
inline ZestIO*& IoOFP(IO* io) { return Zest_io_record(io)->ofp; }
inline char& IoTYPE(IO* io) { return Zest_io_record(io)->type; }
inline U8& IoFLAGS(IO* io) { return Zest_io_record(io)->flags; }
inline IV& IoLINES(IO* io) { return Zest_io_record(io)->lines; }
