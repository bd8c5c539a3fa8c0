// The command line of knit: the pre-scans (-m, --sysroot), the option
// parser with its generic handling, the end-of-parse rules, and the
// usage and version texts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace knit {

// Scans for "-m" (the last wins; "-mips..." and "-m486" are not emulation
// names) and chooses the emulation; an unknown name is fatal.
void choose_emulation(const std::vector<std::string>& args);
// The last "--sysroot=" word, made absolute without a trailing "/".
void choose_sysroot(const std::vector<std::string>& args);

// Parses every option and input, in order.  `args` excludes the program
// name.  Ends the run for --help, --target-help and --print-sysroot.
void parse_arguments(const std::vector<std::string>& args);

void print_version_line(FILE* stream);
void print_version(FILE* stream);
void print_emulations(FILE* stream);
void print_help(FILE* stream);

// Whether the command line named any input file.
bool have_input_files();
// True when the only argument was -v or -V.
bool only_version_requested();

}  // namespace knit
