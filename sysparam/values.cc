/*
 * Answers ConfigVariable entries by calling sysconf, confstr or pathconf as the entry's kind says,
 * and prints the results to stdout. print_value handles one variable and enforces the rule that
 * only path variables take a path. print_all_values walks kVariables up to the entry with an empty
 * name. query_string serves both callers for string values. A failed query ends the program
 * through error() with kQueryFailureStatus.
 */
#include "values.h"

#include <error.h>
#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sysparam {
namespace {

// These two limits do not fit a long: -1 is their value, not a failure.
bool is_unsigned_limit(int call_name) {
  return call_name == _SC_UINT_MAX || call_name == _SC_ULONG_MAX;
}

// Prints a sysconf value; false when it is undefined (nothing printed).
bool print_system_value(int call_name) {
  long value = sysconf(call_name);
  // For the two unsigned limits, a result of -1 printed with %lu becomes the full unsigned value,
  // for example 18446744073709551615 with a 64-bit long.
  if (value != -1)
    std::printf("%ld", value);
  else if (is_unsigned_limit(call_name))
    std::printf("%lu", static_cast<unsigned long>(value));
  else
    return false;
  return true;
}

}  // namespace

std::string query_string(int call_name) {
  errno = 0;
  size_t length = confstr(call_name, nullptr, 0);
  // Length 0 means the C library has no such value: a failed query, not a
  // lack of memory.
  if (length == 0) error(kQueryFailureStatus, errno, "confstr");
  char *buffer = static_cast<char *>(std::malloc(length));
  if (buffer == nullptr)
    error(kQueryFailureStatus, 0, "%s", gettext("memory exhausted"));
  if (confstr(call_name, buffer, length) != length)
    error(kQueryFailureStatus, errno, "confstr");
  std::string value(buffer, length - 1);
  std::free(buffer);
  return value;
}

bool print_value(const ConfigVariable &v, const char *path) {
  // A path must be given exactly when the kind is KIND_PATH; a system variable given a path
  // returns false.
  if ((v.kind == KIND_PATH) != (path != nullptr)) return false;
  switch (v.kind) {
    case KIND_SYSTEM:
      if (!print_system_value(v.call_name)) std::printf("undefined");
      std::printf("\n");
      break;
    case KIND_STRING:
      std::printf("%s\n", query_string(v.call_name).c_str());
      break;
    case KIND_PATH: {
      // pathconf returns -1 both for "no limit" and for an error, so errno is cleared first to
      // tell the two apart.
      errno = 0;
      long value = pathconf(path, v.call_name);
      if (value != -1)
        std::printf("%ld\n", value);
      else if (errno != 0)
        error(kQueryFailureStatus, errno, gettext("pathconf: %s"), path);
      else
        std::printf("undefined\n");
      break;
    }
  }
  return true;
}

void print_all_values(const char *path) {
  for (const ConfigVariable *v = kVariables; v->name[0] != '\0'; ++v) {
    // Names are padded to 35 columns. Values that are undefined or fail to read leave the rest of
    // the line empty.
    std::printf("%-35s", v->name);
    switch (v->kind) {
      case KIND_STRING:
        std::printf("%s", query_string(v->call_name).c_str());
        break;
      case KIND_SYSTEM:
        print_system_value(v->call_name);
        break;
      case KIND_PATH: {
        long value = pathconf(path, v->call_name);
        if (value != -1) std::printf("%ld", value);
        break;
      }
    }
    std::printf("\n");
  }
}

}  // namespace sysparam
