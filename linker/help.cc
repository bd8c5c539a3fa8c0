// The usage and version texts.
#include <string>

#include "emulation.h"
#include "msg.h"
#include "objlib.h"
#include "option_table.h"
#include "options.h"

namespace knit {

namespace {

// Column where the help text of each usage line starts. Shorter option lists are padded with
// spaces up to it. A list of 30 characters or more gets a line break and 30 spaces of indentation
// instead, so the help text still starts in this column.
constexpr size_t kHelpColumn = 30;

// Only DashKind::One gives a single dash; every other kind gives the double dash.
std::string dashes(DashKind dash) { return dash == DashKind::One ? "-" : "--"; }

// One usage line: the entry at `index` and the aliases that follow it.
std::string usage_line(std::span<const OptionEntry> table, size_t index) {
  std::vector<std::string> parts;
  // The group is the head entry plus the entries after it, up to the next entry that carries its
  // own help text. Aliases without help share the head's line. Entries marked NoHelp inside that
  // run are left out but do not end the group.
  std::vector<const OptionEntry*> group{&table[index]};
  for (size_t i = index + 1; i < table.size() && !table[i].help; ++i)
    if (table[i].dash != DashKind::NoHelp) group.push_back(&table[i]);
  for (const OptionEntry* entry : group) {
    // Short forms are gathered in this first pass, so they print before all long forms. Entries
    // with no short letter wait for the second pass.
    if (!entry->short_letter) continue;
    std::string part = std::string("-") + entry->short_letter;
    // An alias with no argument name of its own borrows the head entry's name.
    const char* arg_name = entry->arg_name ? entry->arg_name : table[index].arg_name;
    // An optional argument is glued to the letter and a required one is separated by a space. For
    // letter 'o' and argument name FILE, that gives "-oFILE" or "-o FILE".
    if (entry->arg != ArgKind::None && arg_name)
      part += (entry->arg == ArgKind::Optional ? "" : " ") + std::string(arg_name);
    parts.push_back(part);
  }
  for (const OptionEntry* entry : group) {
    if (!entry->long_name) continue;
    std::string part = dashes(entry->dash) + entry->long_name;
    const char* arg_name = entry->arg_name ? entry->arg_name : table[index].arg_name;
    // Long forms always separate the argument name with a space, whether or not the argument is
    // optional.
    if (entry->arg != ArgKind::None && arg_name) part += " " + std::string(arg_name);
    parts.push_back(part);
  }
  std::string line = " ";
  // The line starts with one space and the first part is preceded by another, giving the two-space
  // indent used in kElfOptions. Later parts are joined by ", ".
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : " ") + parts[i];
  // Worked example: "  -o FILE, --output FILE" is 24 characters, so 6 spaces pad it to 30. A line
  // of exactly 30 characters already counts as too long and moves its help text to the next line.
  if (line.size() >= kHelpColumn) line += "\n" + std::string(kHelpColumn, ' ');
  else line.append(kHelpColumn - line.size(), ' ');
  // The help text always comes from the head entry. print_help only calls this for entries whose
  // help is non-null.
  return line + table[index].help + "\n";
}

constexpr const char kElfOptions[] =
    "  --audit=AUDITLIB            Specify a library to use for auditing\n"
    "  -Bgroup                     Selects group name lookup rules for DSO\n"
    "  --disable-new-dtags         Disable new dynamic tags\n"
    "  --enable-new-dtags          Enable new dynamic tags\n"
    "  --eh-frame-hdr              Create .eh_frame_hdr section\n"
    "  --no-eh-frame-hdr           Do not create .eh_frame_hdr section\n"
    "  --exclude-libs=LIBS         Make all symbols in LIBS hidden\n"
    "  --hash-style=STYLE          Set hash style to sysv/gnu/both.  Default: both\n"
    "  -P AUDITLIB, --depaudit=AUDITLIB\n"
    "                              Specify a library to use for auditing dependencies\n"
    "  --build-id[=STYLE]          Generate build ID note\n"
    "  --compress-debug-sections=[none|zlib|zlib-gnu|zlib-gabi]\n"
    "                              Compress DWARF debug sections\n"
    "  --knit-generated-unwind-info\n"
    "                              Generate exception handling info for PLT\n"
    "  --no-knit-generated-unwind-info\n"
    "                              Don't generate exception handling info for PLT\n"
    "  -z combreloc                Merge dynamic relocs into one section and sort\n"
    "  -z nocombreloc              Don't merge dynamic relocs into one section\n"
    "  -z global                   Make symbols in DSO available for subsequently\n"
    "                               loaded objects\n"
    "  -z initfirst                Mark DSO to be initialized first at runtime\n"
    "  -z interpose                Mark object to interpose all DSOs but executable\n"
    "  -z unique                   Mark DSO to be loaded at most once by default\n"
    "  -z nounique                 Don't mark DSO as a loadable at most once\n"
    "  -z lazy                     Mark object lazy runtime binding (default)\n"
    "  -z loadfltr                 Mark object requiring immediate process\n"
    "  -z nocopyreloc              Don't create copy relocs\n"
    "  -z nodefaultlib             Mark object not to use default search paths\n"
    "  -z nodelete                 Mark DSO non-deletable at runtime\n"
    "  -z nodlopen                 Mark DSO not available to dlopen\n"
    "  -z nodump                   Mark DSO not available to dldump\n"
    "  -z now                      Mark object non-lazy runtime binding\n"
    "  -z origin                   Mark object requiring immediate $ORIGIN\n"
    "                                processing at runtime\n"
    "  -z relro                    Create RELRO program header\n"
    "  -z norelro                  Don't create RELRO program header (default)\n"
    "  -z separate-code            Create separate code program header\n"
    "  -z noseparate-code          Don't create separate code program header (default)\n"
    "  -z common                   Generate common symbols with STT_COMMON type\n"
    "  -z nocommon                 Generate common symbols with STT_OBJECT type\n"
    "  -z text                     Treat DT_TEXTREL in output as error\n"
    "  -z notext                   Don't treat DT_TEXTREL in output as error (default)\n"
    "  -z textoff                  Don't treat DT_TEXTREL in output as error\n"
    "  -z execstack                Mark executable as requiring executable stack\n"
    "  -z noexecstack              Mark executable as not requiring executable stack\n"
    "  -z unique-symbol            Avoid duplicated local symbol names\n"
    "  -z nounique-symbol          Keep duplicated local symbol names (default)\n"
    "  -z globalaudit              Mark executable requiring global auditing\n"
    "  -z start-stop-gc            Enable garbage collection on __start/__stop\n"
    "  -z nostart-stop-gc          Don't garbage collect __start/__stop (default)\n"
    "  -z start-stop-visibility=V  Set visibility of __start/__stop symbols to V\n"
    "  -z noextern-protected-data  Do not treat protected data symbol as external\n"
    "  -z dynamic-undefined-weak   Make undefined weak symbols dynamic\n"
    "  -z nodynamic-undefined-weak Do not make undefined weak symbols dynamic\n"
    "  -z defs                     Report unresolved symbols in object files\n"
    "  -z undefs                   Ignore unresolved symbols in object files\n"
    "  -z muldefs                  Allow multiple definitions\n"
    "  -z stack-size=SIZE          Set size of stack segment\n"
    "  -z max-page-size=SIZE       Set maximum page size to SIZE\n"
    "  -z common-page-size=SIZE    Set common page size to SIZE\n"
    "  -z call-nop=PADDING         Use PADDING as 1-byte NOP for branch\n"
    "  -z KEYWORD                  Ignored for Solaris compatibility\n";

}  // namespace

void print_version_line(FILE* stream) { std::fputs("knit (zest toolchain) 2.37\n", stream); }

void print_version(FILE* stream) {
  std::fputs("Copyright (C) 2026 the zest toolchain developers.\n"
             "This program is free software; you may redistribute it under the terms of\n"
             "the GNU General Public License version 3 or (at your option) a later version.\n"
             "This program has absolutely no warranty.\n",
             stream);
}

void print_emulations(FILE* stream) {
  std::fputs("  Supported emulations:\n", stream);
  // Lists one indented line per registered emulation, using the name from its params.
  for (const Emulation& emulation : emulations()) std::fprintf(stream, "   %s\n", emulation.params->name);
}

void print_help(FILE* stream) {
  const std::string& program = message_state().program_name;
  std::fprintf(stream, "Usage: %s [options] file...\n", program.c_str());
  std::fputs("Options:\n", stream);
  std::span<const OptionEntry> table = option_table();
  for (size_t i = 0; i < table.size(); ++i) {
    // Only entries with help text begin a usage line; usage_line folds the aliases that follow
    // them into that line. An entry marked NoHelp never starts a line, even when it has help text.
    if (!table[i].help || table[i].dash == DashKind::NoHelp) continue;
    std::fputs(usage_line(table, i).c_str(), stream);
  }
  std::string at_file = "  @FILE";
  // "  @FILE" is 7 characters, so 23 spaces of padding bring its help text to the same column 30
  // as the table lines.
  at_file.append(kHelpColumn - at_file.size(), ' ');
  std::fprintf(stream, "%sRead options from FILE\n", at_file.c_str());
  std::fprintf(stream, "%s: supported targets:", program.c_str());
  // All target names go on a single line, each preceded by a space.
  for (const std::string& target : objlib_target_names()) std::fprintf(stream, " %s", target.c_str());
  std::fputs("\n", stream);
  std::fprintf(stream, "%s: supported emulations: ", program.c_str());
  for (const Emulation& emulation : emulations()) std::fprintf(stream, "%s ", emulation.params->name);
  std::fputs("\n", stream);
  std::fprintf(stream, "%s: emulation specific options:\n", program.c_str());
  std::fputs("ELF emulations:\n", stream);
  // The fixed ELF option text is printed for every run, before any emulation's own options.
  std::fputs(kElfOptions, stream);
  bool any = false;
  for (const Emulation& emulation : emulations()) {
    if (!emulation.list_options) continue;
    std::string listed;
    {
      char* buffer = nullptr;
      size_t size = 0;
      // The emulation's options are written into a memory buffer instead of straight to `stream`.
      // This lets an emulation that writes nothing be skipped without printing its heading.
      FILE* memory = open_memstream(&buffer, &size);
      emulation.list_options(emulation, memory);
      // The stream must be closed before `buffer` and `size` are read, because closing flushes the
      // output and finalizes them. The buffer is then owned by this code, hence the free below.
      std::fclose(memory);
      listed.assign(buffer, size);
      std::free(buffer);
    }
    if (listed.empty()) continue;
    any = true;
    // The heading is the emulation name followed by ": " and a newline, then the captured text
    // unchanged.
    std::fprintf(stream, "%s: \n%s", emulation.params->name, listed.c_str());
  }
  // Printed only when no emulation supplied any option text, including when no emulation has a
  // list_options hook.
  if (!any) std::fputs("  no emulation specific options.\n", stream);
  std::fputs("\nReport bugs to the zest toolchain developers.\n", stream);
}

}  // namespace knit
