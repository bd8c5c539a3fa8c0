// The linker's message formatter and its exit path.
//
// Every diagnostic of knit goes through knit_message (standard error),
// knit_map_message (the map file) or knit_stream_message.  Format codes:
//   %%  %P program name  %F fatal (exit 1 after the message)  %X error
//   %E  last library error  %s %d %u %ld %lu %c  as in printf
//   %V  address, 16 hex digits   %v  address, no leading zeros
//   %W  size as "0x..." right-aligned so the digits take 8 columns
//   %pA section  %pB object  %pI input statement  %pR relocation
//   %pS script position (null: the scanner's)  %pU its file only
//   %pT symbol name (demangled when demangling is on)
//   %C %D %G %H  source location from (object, section, offset)
// Arguments may be taken by position with "%N$" (N from 1 to 9).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace knit {

struct Section;
struct InputStatement;

// A script position: the file a token or expression came from and its line.
struct ScriptPos {
  const char* file = nullptr;
  unsigned line = 0;
};

// An object file as messages name it: a file, or a member of an archive.
struct ObjectRef {
  std::string filename;
  std::string archive;  // empty unless a member
  bool thin_archive = false;
};

// A relocation as %pR prints it.
struct RelocRef {
  std::string symbol;
  uint64_t addend = 0;
  std::string type_name;
};

// What the formatter learns from the object-file library.  Every hook may
// stay null: the formatter then prints what it can without it.
struct SourceLocation {
  std::string file;
  std::string function;
  unsigned line = 0;
};
struct MessageHooks {
  std::string (*demangle)(const std::string& name) = nullptr;
  bool (*find_line)(const ObjectRef* object, const Section* section, uint64_t offset,
                    SourceLocation* out) = nullptr;
  std::string (*library_error)() = nullptr;
  // Records the current errno as the library's error, so %E prints it.
  void (*note_system_error)() = nullptr;
};

struct MessageState {
  std::string program_name = "knit";
  bool error_recorded = false;  // %X seen: the output will not be kept
  bool fatal_warnings = false;
  bool demangle = true;
  FILE* map_file = nullptr;
  MessageHooks hooks;
  // The "in function" header is printed only when this changes.
  std::string last_object, last_file, last_function;
  std::string system_error;  // %E when no library hook is set
  // For tests and the fuzz target: diagnostics go to this string instead
  // of standard error, and an exit calls this function (which must not
  // return, e.g. it throws) instead of ending the process.
  std::string* capture = nullptr;
  void (*exit_override)(int status) = nullptr;
};

MessageState& message_state();

// Set by the script scanner: its current position, printed by a null %pS.
extern ScriptPos (*lex_position_hook)();

// Remembers strerror(errno) as the text %E prints when the library has none.
void note_system_error(int error_number);

void knit_message(const char* format, ...);
void knit_map_message(const char* format, ...);
void knit_stream_message(FILE* stream, const char* format, ...);
// Formats into a string (used by the writers and by tests); %F and %X
// still take effect.
std::string knit_format(const char* format, ...);

// The exit path: every exit of knit runs the exit handler (removal of a
// failed output).  The output name is set once the output exists and
// cleared when the link has finished well.
void set_output_to_remove(const std::string& path);
void forget_output_to_remove();
[[noreturn]] void knit_exit(int status);

// Internal consistency failure: the two-line report, then exit 1.
[[noreturn]] void knit_internal_error(const char* file, int line, const char* function);
#define KNIT_INTERNAL_ERROR() ::knit::knit_internal_error(__FILE__, __LINE__, __func__)

}  // namespace knit
