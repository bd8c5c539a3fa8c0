// sysparam: prints system configuration values by name, or all of them,
// for this process's compilation environment, or re-executes the helper
// program of a foreign environment.
#include <error.h>
#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "values.h"
#include "variables.h"

namespace sysparam {
namespace {

// Every message goes through the message catalogue.
__attribute__((format_arg(1))) const char *tr(const char *text) {
  return gettext(text);
}

// The invocation's base name, for the usage and version texts.
const char *program_name = "sysparam";

[[noreturn]] void usage() {
  std::fprintf(stderr,
               tr("Usage: %s [-v specification] variable_name [pathname]\n"),
               program_name);
  std::fprintf(stderr, tr("       %s -a [pathname]\n"), program_name);
  std::exit(kUsageStatus);
}

void print_version() {
  std::printf("%s (GNU libc) 2.20\n", program_name);
  std::printf(tr("Copyright (C) %s %s.\n"
                 "This is free software; see the source for copying "
                 "conditions.  There is NO\n"
                 "warranty; not even for MERCHANTABILITY or FITNESS FOR A "
                 "PARTICULAR PURPOSE.\n"),
              "2014", "The zest system authors");
  std::printf(tr("Written by %s.\n"), "the zest system authors");
}

void print_help() {
  std::fputs(tr("Usage: sysparam [-v SPEC] VAR\n"
                "  or:  sysparam [-v SPEC] PATH_VAR PATH\n"
                "\n"
                "Get the configuration value for variable VAR, or for "
                "variable PATH_VAR\n"
                "for path PATH.  If SPEC is given, give values for "
                "compilation\n"
                "environment SPEC.\n\n"),
             stdout);
  std::printf(tr("For bug reporting instructions, please see:\n%s.\n"),
              SYSPARAM_BUG_URL);
}

// Output that could not be written is a failure, never a silent success.
int finish_output(int status) {
  int flushed = std::fflush(stdout);
  if (flushed != 0 || std::ferror(stdout))
    error(kQueryFailureStatus, flushed != 0 ? errno : 0, tr("write error"));
  return status;
}

std::string helper_directory() {
  const char *from_env = std::getenv("SYSPARAM_DIR");
  return from_env != nullptr ? from_env : SYSPARAM_HELPER_DIR;
}

// The compilation environment that the `default` link in the helper
// directory names, if any.  A text too long for any known environment is
// returned whole, so that it is reported rather than cut down to a valid name.
std::optional<std::string> default_specification(
    const std::string &helper_dir) {
  std::string link = helper_dir + "/default";
  std::vector<char> text(PATH_MAX);
  ssize_t length = readlink(link.c_str(), text.data(), text.size());
  if (length <= 0) return std::nullopt;
  return std::string(text.data(), static_cast<size_t>(length));
}

// Replaces this process with the helper for SPEC, passing the program
// name, "-v", SPEC and the remaining arguments.
[[noreturn]] void run_helper(const std::string &helper_dir, const char *spec,
                             char *argv0, char **rest, int rest_count) {
  std::string helper = helper_dir + "/" + spec;
  std::vector<char *> args;
  args.push_back(argv0);
  args.push_back(const_cast<char *>("-v"));
  args.push_back(const_cast<char *>(spec));
  for (int i = 0; i < rest_count; ++i) args.push_back(rest[i]);
  args.push_back(nullptr);
  execv(helper.c_str(), args.data());
  error(kExecFailureStatus, errno, tr("Couldn't execute %s"), helper.c_str());
  std::abort();  // error() with a non-zero status does not return
}

int run(int argc, char **argv) {
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  textdomain("libc");
  if (argc > 0 && argv[0] != nullptr) {
    const char *slash = std::strrchr(argv[0], '/');
    program_name = slash != nullptr ? slash + 1 : argv[0];
  }

  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    print_version();
    return finish_output(0);
  }
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    print_help();
    return finish_output(0);
  }

  std::string helper_dir = helper_directory();
  char *argv0 = argc > 0 ? argv[0] : const_cast<char *>("sysparam");
  // ARGS[0 .. COUNT) are the arguments not yet consumed.
  char **args = argv + (argc > 0 ? 1 : 0);
  int count = argc > 0 ? argc - 1 : 0;

  std::optional<std::string> spec;
  if (count > 0 && std::strncmp(args[0], "-v", 2) == 0) {
    if (args[0][2] == '\0') {
      if (count < 2) usage();
      spec = args[1];
      args += 2;
      count -= 2;
    } else {
      spec = args[0] + 2;
      args += 1;
      count -= 1;
    }
  } else {
    spec = default_specification(helper_dir);
  }

  if (spec) {
    const Specification *entry = find_specification(spec->c_str());
    if (entry == nullptr)
      error(kUsageStatus, 0, tr("unknown specification \"%s\""), spec->c_str());
    else if (entry->foreign)
      run_helper(helper_dir, entry->name, argv0, args, count);
  }

  if (count > 0 && std::strcmp(args[0], "-a") == 0) {
    if (count > 2) usage();
    print_all_values(count == 2 ? args[1] : "/");
    return finish_output(0);
  }
  if (count > 0 && std::strcmp(args[0], "--") == 0) {
    ++args;
    --count;
  }
  if (count < 1 || count > 2) usage();

  const ConfigVariable *variable = find_variable(args[0]);
  if (variable == nullptr)
    error(kUsageStatus, 0, tr("Unrecognized variable `%s'"), args[0]);
  if (!print_value(*variable, count == 2 ? args[1] : nullptr)) usage();
  return finish_output(0);
}

}  // namespace
}  // namespace sysparam

int main(int argc, char **argv) { return sysparam::run(argc, argv); }
