// knit: the entry sequence, from the command line to the written output.
#include <sys/time.h>
#include <xof.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "default_script.h"
#include "emulation.h"
#include "expr.h"
#include "link.h"
#include "link_options.h"
#include "msg.h"
#include "options.h"
#include "parser.h"
#include "objlib.h"
#include "script_files.h"
#include "stmt.h"

using namespace knit;

namespace {

void print_rule() { std::printf("==================================================\n"); }

// Reads the default script (-dT, or the emulation's), printing it with
// --verbose.
void read_default_script(const Emulation& emulation) {
  LinkOptions& options = link_options();
  bool verbose = options.verbose > 0;
  const std::string& given = options_default_script();
  DefaultScript script;
  // The emulation's script is fetched only when -dT named none.
  if (given.empty()) script = emulation.get_script(emulation);
  // A -dT file, or an emulation script that is not builtin, is read from a searched file; only a
  // builtin script is parsed from its text.
  if (!given.empty() || !script.builtin) {
    std::string name = given.empty() ? script.file_name : given;
    std::string path = parse_script_file_searched(ScriptKind::Script, name, ScriptHow::Default);
    if (verbose) {
      std::printf("using external linker script:\n\n");
      print_rule();
      // The searched path is read again only to echo it; a file that fails to open leaves the
      // listing empty between the rules.
      if (FILE* file = std::fopen(path.c_str(), "r")) {
        char block[8192];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0) std::fwrite(block, 1, n, stdout);
        std::fclose(file);
      }
      std::printf("\n");
      print_rule();
    }
    return;
  }
  parse_script_text(ScriptKind::Script, "built in linker script", script.text);
  if (verbose) {
    std::printf("using internal linker script:\n\n");
    print_rule();
    std::fputs(script.text.c_str(), stdout);
    std::printf("\n");
    print_rule();
  }
}

}  // namespace

// The steps depend on their order. The sysroot and default target are set before the emulation is
// chosen. The emulation's target and page sizes are set before the arguments are parsed, and -z
// values can replace the page sizes afterwards. The arguments are parsed before the default
// script, because whether that script is read depends on the -T given.
int main(int argc, char** argv) {
  struct timeval start;
  // Start time for the --stats total.
  gettimeofday(&start, nullptr);
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  MessageState& messages = message_state();
  messages.program_name = argc > 0 && argv[0] ? argv[0] : "knit";

  // Expansion rewrites argc and argv in place, so args gets the expanded list without the program
  // name.
  expandargv(&argc, &argv);
  std::vector<std::string> args(argv + 1, argv + argc);

  objlib_start(messages.program_name.c_str());
  choose_sysroot(args);
  objlib_set_default_target();
  LinkOptions& options = link_options();
  // Any value of COLLECT_NO_DEMANGLE, even an empty one, turns demangling off.
  messages.demangle = std::getenv("COLLECT_NO_DEMANGLE") == nullptr;

  choose_emulation(args);
  const Emulation& emulation = *current_emulation();
  options.output_target = emulation.choose_target(emulation);
  evaluator().environment.max_page_size = emulation.params->max_page_size;
  evaluator().environment.common_page_size = emulation.params->common_page_size;
  expr_init_definedness();
  if (emulation.before_parse) emulation.before_parse(emulation);

  parse_arguments(args);
  if (emulation.set_symbols) emulation.set_symbols(emulation);
  ElfOptions& z = options.elf;
  // Zero means the -z option was not given, so the emulation's page size stays.
  if (z.max_page_size) evaluator().environment.max_page_size = z.max_page_size;
  if (z.common_page_size) evaluator().environment.common_page_size = z.common_page_size;
  evaluator().environment.demand_paged = options.demand_paged;
  evaluator().environment.relro = z.relro;

  // A script with INSERT adds to the default script instead of replacing it.
  if (!explicit_script_read() || script_tree().has_insert) read_default_script(emulation);
  if (options.print_output_format) std::printf("%s\n", options.output_target.c_str());
  if (only_version_requested()) knit_exit(0);

  if (options.inhibit_common_definition && options.kind != LinkKind::Shared)
    knit_message("%F%P: --no-define-common may not be used without -shared\n");
  if (!have_input_files()) {
    // With no inputs, -v/-V or --print-output-format still exits with status 0; otherwise "no
    // input files" is reported.
    if (options.version_requested || options.print_output_format) knit_exit(0);
    knit_message("%F%P: no input files\n");
  }
  if (options.verbose > 0) knit_message("%P: mode %s\n", emulation.params->name);
  if (emulation.after_parse) emulation.after_parse(emulation);
  if (options.map_requested) {
    // "-" sends the map to standard output; any other name is opened for writing, and on failure
    // errno is noted so that %E can print it.
    if (options.map_file == "-") {
      messages.map_file = stdout;
    } else {
      messages.map_file = std::fopen(options.map_file.c_str(), "w");
      if (!messages.map_file) {
        note_system_error(errno);
        knit_message("%F%P: cannot open map file %s: %E\n", options.map_file.c_str());
      }
    }
  }

  run_link();

  if (options.stats) {
    struct timeval end;
    gettimeofday(&end, nullptr);
    long seconds = end.tv_sec - start.tv_sec;
    long micro = end.tv_usec - start.tv_usec;
    // Borrows a second when the microsecond difference is negative: start 2.300000, end 4.100000
    // gives 2 and -200000, which becomes 1 and 800000, printed 1.800000.
    if (micro < 0) {
      --seconds;
      micro += 1000000;
    }
    std::fprintf(stderr, "%s: total time in link: %ld.%06ld\n", messages.program_name.c_str(), seconds, micro);
  }
  forget_output_to_remove();
  knit_exit(0);
}
