// Command-line switches: the command-line loop, the one-switch processor
// shared with ZEST5OPT and the #! line, -C feature letters, the usage and
// version texts, the -S search and the debugger set-up of -d.
#pragma once

#include "values/sv.h"

// Switch state read by the program's set-up and its consumers.
extern bool ZS_minus_n;
extern bool ZS_minus_p;
extern bool ZS_minus_a;
extern bool ZS_minus_F;
extern bool ZS_minus_l;
extern bool ZS_minus_E;
extern char* ZS_splitstr;  // the -F pattern text (owned); null without -F
extern bool ZS_doswitches;
extern bool ZS_unsafe;
extern bool ZS_tainting;
extern bool ZS_taint_warn;
extern char* ZS_inplace;  // -i backup extension (owned); "" = no backup; null = no -i
extern AV* ZS_preambleav;  // statements compiled before the program
extern int ZS_zestdb;
extern int ZS_unicode;

// Unicode feature bits of -C and ZEST_UNICODE.
enum : int {
  UNI_STDIN = 0x1,
  UNI_STDOUT = 0x2,
  UNI_STDERR = 0x4,
  UNI_IN = 0x8,
  UNI_OUT = 0x10,
  UNI_ARGV = 0x20,
  UNI_LOCALE = 0x40,
  UNI_WIDESYSCALLS = 0x80,
  UNI_UTF8CACHEASSERT = 0x100,
};

// Whether the -C bits of the standard handles and @ARGV take effect: always,
// or with UNI_LOCALE only under a UTF-8 character-type locale.
bool Zest_unicode_applies();

// What the command-line loop found besides the switch state.
struct CommandLine {
  int next_arg;             // index of the first argument after the switches
  bool search;              // -S
  bool extract;             // -x
  const char* extract_dir;  // -x's directory, or null
  const char* preset_script;  // "/dev/null" after -V, else null
};

// Processes one switch at `s` (the letter after "-"); returns where the
// next switch letter is, or null when the text holds no more switches.
const char* Zest_moreswitches(const char* s);
// The command-line loop over argv[1...].
CommandLine Zest_parse_command_line(int argc, char** argv);
// Applies the switches of ZEST5OPT (only the first of each word).
void Zest_parse_zest5opt(const char* text);
// Processes the switches on the program's #! line (`line`, up to its
// newline); refuses those that come too late.
void Zest_shebang_switches(const char* line, STRLEN len);
// Parses a -C argument or ZEST_UNICODE; advances `*text`.
int Zest_parse_unicode_opts(const char** text);
// The path of the program to run: `name` itself, or with `search` the
// first executable match on PATH.  Fatal when nothing qualifies.
char* Zest_find_script(const char* name, bool search);
// Creates the debugger's variables in package DB.
void Zest_init_debugger();
// Frees what the switches allocated and resets their state (full
// destruction).
void Zest_free_switches();
