/*
 * Formats the linker's messages with its own % codes, writes them to standard error, the map file,
 * a given stream or a string, and owns the exit path. Formatting takes two passes: collect_args
 * walks the format to learn each argument slot's type and reads every argument from the va_list in
 * slot order, then format_message walks it again, taking stored arguments by position or in
 * sequence. emit routes the text, honours the capture string and the fatal flag. knit_exit runs an
 * optional override, then removes a registered output file before exiting. Shared state lives in
 * message_state: program name, library hooks and the last printed function location.
 */
#include "msg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "sections.h"

namespace knit {

namespace {

// Path of the output to delete on exit; empty means nothing to delete.
std::string& output_to_remove() {
  static std::string name;
  return name;
}

// One argument of a message, fetched once the format has told its type.
enum class ArgType : uint8_t { None, Int, Long, U64, Pointer };
// integer holds Int, Long and U64 values alike; a U64 is stored as long long and cast back to
// uint64_t when printed.
struct Arg {
  ArgType type = ArgType::None;
  long long integer = 0;
  const void* pointer = nullptr;
};
// Positional indexes are single digits 1 to 9, so there are at most nine slots.
constexpr int kMaxArgs = 9;

// The argument types of one conversion; the location codes take three.
int conversion_types(const char* p, ArgType types[3]) {
  switch (*p) {
    case 's':
      types[0] = ArgType::Pointer;
      return 1;
    case 'd':
    case 'u':
    case 'c':
      types[0] = ArgType::Int;
      return 1;
    case 'l':
      if (p[1] == 'd' || p[1] == 'u') {
        types[0] = ArgType::Long;
        return 1;
      }
      return 0;
    case 'V':
    case 'v':
    case 'W':
      types[0] = ArgType::U64;
      return 1;
    case 'p':
      if (std::strchr("ABIRSTU", p[1]) && p[1] != '\0') {
        types[0] = ArgType::Pointer;
        return 1;
      }
      return 0;
    case 'C':
    case 'D':
    case 'G':
    case 'H':
      types[0] = ArgType::Pointer;
      types[1] = ArgType::Pointer;
      types[2] = ArgType::U64;
      return 3;
    default:
      return 0;
  }
}

// Reads "%N$" when present; returns the index (0-based) or -1.
int positional(const char*& p) {
  // Only one digit is read, so "%10$" is not taken as positional.
  if (p[0] >= '1' && p[0] <= '9' && p[1] == '$') {
    int index = p[0] - '1';
    p += 2;
    return index;
  }
  return -1;
}

// va_arg must read arguments in order and with their true types, so every slot's type is settled
// before any read. Example: "%2$s %1$d" sets slot 0 to Int and slot 1 to Pointer, then reads an
// int and a pointer. "%s %C" fills slot 0 with Pointer and slots 1 to 3 with Pointer, Pointer,
// U64.
void collect_args(const char* format, va_list ap, Arg args[kMaxArgs]) {
  int next = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%' || p[1] == '\0') continue;
    ++p;
    if (*p == '%') continue;
    int index = positional(p);
    ArgType types[3];
    int count = conversion_types(p, types);
    if (index < 0) {
      index = next;
      next += count;
    }
    // Slots past the ninth are dropped.
    for (int i = 0; i < count && index + i < kMaxArgs; ++i) args[index + i].type = types[i];
  }
  for (int i = 0; i < kMaxArgs; ++i) {
    switch (args[i].type) {
      case ArgType::None:
        i = kMaxArgs;  // arguments are consecutive: the first gap ends them
        break;
      case ArgType::Int:
        args[i].integer = va_arg(ap, int);
        break;
      case ArgType::Long:
        args[i].integer = va_arg(ap, long);
        break;
      case ArgType::U64:
        args[i].integer = static_cast<long long>(va_arg(ap, uint64_t));
        break;
      case ArgType::Pointer:
        args[i].pointer = va_arg(ap, const void*);
        break;
    }
  }
}

std::string hex(uint64_t value, const char* style) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, style, static_cast<unsigned long long>(value));
  return buffer;
}

// A null object stands for the linker itself, e.g. "knit generated" with the default program name.
// A regular archive member prints as "archive(member)"; a thin-archive member prints its filename
// only.
std::string object_name(const ObjectRef* object) {
  const MessageState& state = message_state();
  if (!object) return state.program_name + " generated";
  if (!object->archive.empty() && !object->thin_archive)
    return object->archive + "(" + object->filename + ")";
  return object->filename;
}

std::string section_name(const Section* section) {
  if (!section) return "*unknown*";
  std::string text = section->name;
  if (!section->group_name.empty()) text += "[" + section->group_name + "]";
  return text;
}

std::string symbol_name(const char* name) {
  const MessageState& state = message_state();
  if (!name || !*name) return "no symbol";
  // Demangling needs both the flag and the hook.
  if (state.demangle && state.hooks.demangle) return state.hooks.demangle(name);
  return name;
}

ScriptPos current_position_or(const ScriptPos* pos) {
  if (pos) return *pos;
  return lex_position_hook ? lex_position_hook() : ScriptPos{};
}

// Uses the find_line hook and falls back to "(section+0xoffset)" when it finds nothing. For C and
// H with a function, the "in function" header is printed only when object, file or function
// differs from the last one printed, so consecutive messages share one header; other codes print
// "object:" and clear that memory so the next C or H repeats the header.
void append_location(std::string& out, char code, const ObjectRef* object,
                     const Section* section, uint64_t offset) {
  MessageState& state = message_state();
  SourceLocation where;
  bool found = state.hooks.find_line && state.hooks.find_line(object, section, offset, &where);
  bool done = false;
  if (found) {
    std::string name = object_name(object);
    if ((code == 'C' || code == 'H') && !where.function.empty()) {
      if (name != state.last_object || where.file != state.last_file ||
          where.function != state.last_function) {
        out += name + ": in function `" + symbol_name(where.function.c_str()) + "':\n";
        state.last_object = name;
        state.last_file = where.file;
        state.last_function = where.function;
      }
    } else {
      out += name + ":";
      state.last_object.clear();
      state.last_file.clear();
      state.last_function.clear();
    }
    if (!where.file.empty()) out += where.file + ":";
    if (code == 'G' && !where.function.empty()) {
      out += symbol_name(where.function.c_str());
      done = true;
    } else if (where.line != 0) {
      out += std::to_string(where.line);
      if (code == 'H') out += ":";
      done = code != 'H';
    }
  }
  if (!done) out += "(" + section_name(section) + "+0x" + hex(offset, "%llx") + ")";
}

struct Formatted {
  std::string text;
  bool fatal = false;
};

// All arguments are read up front into args from a copy, so the rendering loop never touches the
// va_list.
Formatted format_message(const char* format, va_list ap) {
  Arg args[kMaxArgs];
  va_list copy;
  va_copy(copy, ap);
  collect_args(format, copy, args);
  va_end(copy);

  MessageState& state = message_state();
  Formatted result;
  std::string& out = result.text;
  int next = 0;
  // Keeps the same sequential counter as collect_args, so unnumbered codes reach the same slots;
  // location codes advance it by three. An index past the ninth slot yields a default Arg: null
  // pointer, zero integer.
  auto take = [&](int index, int count) -> const Arg* {
    if (index < 0) {
      index = next;
      next += count;
    }
    static const Arg none;
    return index < kMaxArgs ? &args[index] : &none;
  };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // A lone trailing % is printed as is.
    if (p[1] == '\0') {
      out += '%';
      break;
    }
    ++p;
    if (*p == '%') {
      out += '%';
      continue;
    }
    int index = positional(p);
    switch (*p) {
      case 'P':
        out += state.program_name;
        break;
      case 'F':
        // %F and %X print nothing. %F acts only after emit has written the message; %X records the
        // error at once.
        result.fatal = true;
        break;
      case 'X':
        state.error_recorded = true;
        break;
      case 'E':
        // The library's text comes first, then the text kept by note_system_error, then a fixed
        // phrase.
        out += state.hooks.library_error ? state.hooks.library_error()
                                         : (state.system_error.empty() ? "cause of error unknown"
                                                                       : state.system_error);
        break;
      case 's': {
        const char* s = static_cast<const char*>(take(index, 1)->pointer);
        out += s ? s : "(null)";
        break;
      }
      case 'c':
        out += static_cast<char>(take(index, 1)->integer);
        break;
      case 'd':
        out += std::to_string(static_cast<int>(take(index, 1)->integer));
        break;
      case 'u':
        out += std::to_string(static_cast<unsigned>(take(index, 1)->integer));
        break;
      case 'l':
        if (p[1] == 'd') {
          out += std::to_string(static_cast<long>(take(index, 1)->integer));
          ++p;
        } else if (p[1] == 'u') {
          out += std::to_string(static_cast<unsigned long>(take(index, 1)->integer));
          ++p;
        } else {
          // No argument is taken here, matching conversion_types; the character after "l" is then
          // handled as ordinary text.
          out += "%l";
        }
        break;
      case 'V':
        out += hex(static_cast<uint64_t>(take(index, 1)->integer), "%016llx");
        break;
      case 'v':
        out += hex(static_cast<uint64_t>(take(index, 1)->integer), "%llx");
        break;
      case 'W': {
        std::string digits = hex(static_cast<uint64_t>(take(index, 1)->integer), "%llx");
        // Example: 0x1f gives digits "1f", so six spaces come before "0x1f"; eight or more digits
        // get no padding.
        if (digits.size() < 8) out.append(8 - digits.size(), ' ');
        out += "0x" + digits;
        break;
      }
      case 'p': {
        char kind = p[1];
        // Without a known kind letter, "%p" is printed literally and no argument is taken.
        if (!kind || !std::strchr("ABIRSTU", kind)) {
          out += "%p";
          break;
        }
        ++p;
        const void* pointer = take(index, 1)->pointer;
        switch (kind) {
          case 'A':
            out += section_name(static_cast<const Section*>(pointer));
            break;
          case 'B':
            out += object_name(static_cast<const ObjectRef*>(pointer));
            break;
          case 'I': {
            auto object = static_cast<const ObjectRef*>(pointer);
            // Prints "(archive)member", unlike %pB's "archive(member)"; a null object prints
            // nothing.
            if (object && !object->archive.empty() && !object->thin_archive)
              out += "(" + object->archive + ")" + object->filename;
            else if (object)
              out += object->filename;
            break;
          }
          case 'R': {
            auto reloc = static_cast<const RelocRef*>(pointer);
            if (reloc)
              out += reloc->symbol + "+0x" + hex(reloc->addend, "%llx") + " (type " + reloc->type_name + ")";
            break;
          }
          case 'S':
          case 'U': {
            // %pS prints "file:line" and %pU only the file; a null file prints as empty.
            ScriptPos pos = current_position_or(static_cast<const ScriptPos*>(pointer));
            out += pos.file ? pos.file : "";
            if (kind == 'S') out += ":" + std::to_string(pos.line);
            break;
          }
          case 'T':
            out += symbol_name(static_cast<const char*>(pointer));
            break;
        }
        break;
      }
      case 'C':
      case 'D':
      case 'G':
      case 'H': {
        // The three slots are read as consecutive entries: object, section and offset.
        const Arg* first = take(index, 3);
        append_location(out, *p, static_cast<const ObjectRef*>(first[0].pointer),
                        static_cast<const Section*>(first[1].pointer),
                        static_cast<uint64_t>(first[2].integer));
        break;
      }
      default:
        // Unknown codes are echoed with their %.
        out += '%';
        out += *p;
        break;
    }
  }
  return result;
}

// Flushing stdout first keeps ordinary output ahead of the diagnostic. With fatal_warnings, any
// diagnostic records an error. Capture applies only to diagnostics, and %F exits after the text is
// written.
void emit(FILE* stream, const Formatted& message, bool is_diagnostic) {
  if (is_diagnostic) {
    std::fflush(stdout);
    if (message_state().fatal_warnings) message_state().error_recorded = true;
  }
  if (is_diagnostic && message_state().capture) {
    message_state().capture->append(message.text);
  } else if (stream) {
    std::fwrite(message.text.data(), 1, message.text.size(), stream);
    std::fflush(stream);
  }
  if (message.fatal) knit_exit(1);
}

// Clearing the name makes a second run, e.g. from atexit after knit_exit, do nothing.
void exit_handler() {
  std::string& name = output_to_remove();
  if (name.empty()) return;
  struct stat st;
  // Only an ordinary file is removed: never a device or a directory.
  if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(name.c_str());
  name.clear();
}

}  // namespace

ScriptPos (*lex_position_hook)() = nullptr;

MessageState& message_state() {
  static MessageState state;
  return state;
}

void note_system_error(int error_number) {
  MessageState& state = message_state();
  state.system_error = std::strerror(error_number);
  if (state.hooks.note_system_error) {
    // errno is set because the hook records the current errno.
    errno = error_number;
    state.hooks.note_system_error();
  }
}

void knit_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted message = format_message(format, ap);
  va_end(ap);
  emit(stderr, message, true);
}

void knit_map_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted message = format_message(format, ap);
  va_end(ap);
  // Map messages go to the map file when one is open, else to standard error; they are not
  // diagnostics, so capture and the stdout flush do not apply.
  emit(message_state().map_file ? message_state().map_file : stderr, message, false);
}

void knit_stream_message(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted message = format_message(format, ap);
  va_end(ap);
  emit(stream, message, false);
}

std::string knit_format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Formatted message = format_message(format, ap);
  va_end(ap);
  // Returns the text without writing it anywhere.
  return message.text;
}

// Registering with atexit once means a normal return from main also removes the file while the
// name is still set.
void set_output_to_remove(const std::string& path) {
  static bool registered = false;
  if (!registered) {
    std::atexit(exit_handler);
    registered = true;
  }
  output_to_remove() = path;
}

void forget_output_to_remove() { output_to_remove().clear(); }

void knit_exit(int status) {
  // The override is called first; the header requires that it not return.
  if (message_state().exit_override) message_state().exit_override(status);
  std::fflush(stdout);
  exit_handler();
  std::exit(status);
}

void knit_internal_error(const char* file, int line, const char* function) {
  if (function)
    knit_message("%P: internal error: aborting at %s:%d in %s\n", file, line, function);
  else
    knit_message("%P: internal error: aborting at %s:%d\n", file, line);
  knit_message("%F%P: please report this bug\n");
  knit_exit(1);  // not reached: %F exits
}

}  // namespace knit
