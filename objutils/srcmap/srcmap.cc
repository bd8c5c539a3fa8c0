// srcmap: turns code addresses into source file names and line numbers,
// optionally with function names and the chain of inlined calls.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demangling.h"
#include "toolsupport_xof.h"

namespace {


struct Options {
  const char* target = nullptr;
  const char* section_name = nullptr;
  bool with_addresses = false;
  bool with_functions = false;
  bool unwind_inlines = false;
  bool pretty_print = false;
  bool base_names = false;
  bool demangle = false;
  int demangle_flags = kDemangleDefaults;
};

// What the current address resolved to.
struct Lookup {
  xof_vma pc = 0;
  const char* filename = nullptr;
  const char* functionname = nullptr;
  unsigned int line = 0;
  unsigned int discriminator = 0;
  bool found = false;
};

Options options;
xof_symbol** syms = nullptr;

[[noreturn]] void usage(FILE* stream, int status) {
  fprintf(stream, _("Usage: %s [option(s)] [addr(s)]\n"), program_name);
  fprintf(stream, _(" Convert addresses into line number/file name pairs.\n"));
  fprintf(stream, _(" If no addresses are specified on the command line, they will be read from stdin\n"));
  fprintf(stream, _(" The options are:\n\
  @<file>                Take more options from <file>\n\
  -a --addresses         Print each address before its answer\n\
  -b --target=<target>   Read the file as this object format\n\
  -e --exe=<file>        The file to look in (a.out unless told)\n\
  -i --inlines           Also show the calls that inlined the function\n\
  -j --section=<name>    Take the addresses as offsets into this section\n\
  -p --pretty-print      One line per address, easier for people to read\n\
  -s --basenames         Drop the directories of file names\n\
  -f --functions         Show function names too\n\
  -C --demangle[=style]  Demangle function names\n\
  -R --recurse-limit     Limit recursion while demangling (the default)\n\
  -r --no-recurse-limit  Do not limit recursion while demangling\n\
  -h --help              Show this text\n\
  -v --version           Show the program's version\n\
\n"));
  list_supported_targets(program_name, stream);
  if (status == 0) fprintf(stream, _("Report bugs to %s\n"), kBugReportAddress);
  xexit(status);
}

void slurp_symtab(xof* abfd) {
  if (!(xof_get_file_flags(abfd) & XOF_HAS_SYMS)) return;
  bool dynamic = false;
  long storage = xof_get_symtab_upper_bound(abfd);
  if (storage == 0) {
    storage = xof_get_dynamic_symtab_upper_bound(abfd);
    dynamic = true;
  }
  if (storage < 0) {
    if (dynamic && xof_get_error() == XOF_ERR_NO_SYMBOLS) return;
    xof_fatal(xof_get_filename(abfd));
  }
  syms = static_cast<xof_symbol**>(xmalloc(storage));
  long count = dynamic ? xof_canonicalize_dynamic_symtab(abfd, syms) : xof_canonicalize_symtab(abfd, syms);
  if (count < 0) xof_fatal(xof_get_filename(abfd));
  // An object whose normal table is empty may still have dynamic symbols.
  if (count == 0 && !dynamic && (storage = xof_get_dynamic_symtab_upper_bound(abfd)) > 0) {
    free(syms);
    syms = static_cast<xof_symbol**>(xmalloc(storage));
    count = xof_canonicalize_dynamic_symtab(abfd, syms);
  }
  if (count <= 0) {
    free(syms);
    syms = nullptr;
  }
}

void find_address_in_section(xof* abfd, xof_section* section, void* data) {
  Lookup& lookup = *static_cast<Lookup*>(data);
  if (lookup.found || !(section->flags & XOF_SEC_ALLOC)) return;
  if (lookup.pc < section->vma || lookup.pc - section->vma >= section->size) return;
  lookup.found = xof_find_nearest_line_discriminator(abfd, section, syms, lookup.pc - section->vma,
                                                      &lookup.filename, &lookup.functionname, &lookup.line,
                                                      &lookup.discriminator);
}

void find_offset_in_section(xof* abfd, xof_section* section, Lookup& lookup) {
  if (!(section->flags & XOF_SEC_ALLOC) || lookup.pc >= section->size) return;
  lookup.found = xof_find_nearest_line_discriminator(abfd, section, syms, lookup.pc, &lookup.filename,
                                                      &lookup.functionname, &lookup.line, &lookup.discriminator);
}

// The address as the object sees it: cut to its width, and sign-extended
// from there when the format does that.
xof_vma adjust_address(xof* abfd, xof_vma pc) {
  if (xof_get_flavour(abfd) != XOF_FLAVOUR_ELF) return pc;
  int arch_size = xof_get_arch_size(abfd);
  if (arch_size <= 0 || arch_size >= 64) return pc;
  xof_vma sign = xof_vma(1) << (arch_size - 1);
  pc &= (sign << 1) - 1;
  if (xof_get_sign_extend_vma(abfd)) pc = (pc ^ sign) - sign;
  return pc;
}

void print_location(xof* abfd, Lookup& lookup) {
  while (true) {
    if (options.with_functions) {
      const char* name = lookup.functionname;
      char* demangled = nullptr;
      if (!name || !*name) name = "??";
      else if (options.demangle && (demangled = demangle_name(abfd, name, options.demangle_flags)))
        name = demangled;
      printf("%s", name);
      printf(options.pretty_print ? _(" at ") : "\n");
      free(demangled);
    }
    const char* filename = lookup.filename;
    if (options.base_names && filename) {
      if (const char* slash = strrchr(filename, '/')) filename = slash + 1;
    }
    printf("%s:", filename ? filename : "??");
    if (lookup.line == 0) printf("?\n");
    else if (lookup.discriminator != 0) printf("%u (discriminator %u)\n", lookup.line, lookup.discriminator);
    else printf("%u\n", lookup.line);

    if (!options.unwind_inlines) return;
    // The library reports no discriminator for a call site.
    lookup.discriminator = 0;
    if (!xof_find_inliner_info(abfd, &lookup.filename, &lookup.functionname, &lookup.line)) return;
    if (options.pretty_print) printf(_(" (inlined by) "));
  }
}

void translate_addresses(xof* abfd, xof_section* section, int count, char** addresses) {
  bool read_stdin = count == 0;
  char buffer[100];
  while (true) {
    const char* text;
    if (read_stdin) {
      if (!fgets(buffer, sizeof buffer, stdin)) break;
      text = buffer;
    } else {
      if (count-- <= 0) break;
      text = *addresses++;
    }
    Lookup lookup;
    lookup.pc = adjust_address(abfd, xof_scan_vma(text, nullptr, 16));
    if (options.with_addresses) {
      printf("0x");
      printf(xof_get_arch_size(abfd) == 64 ? "%016llx" : "%08llx", static_cast<unsigned long long>(lookup.pc));
      printf(options.pretty_print ? ": " : "\n");
    }
    if (section) find_offset_in_section(abfd, section, lookup);
    else xof_map_over_sections(abfd, find_address_in_section, &lookup);

    if (lookup.found) {
      print_location(abfd, lookup);
    } else {
      if (options.with_functions) printf(options.pretty_print ? "?? " : "??\n");
      printf("??:0\n");
    }
    // Answer each address before reading the next, for callers on a pipe.
    fflush(stdout);
  }
}

int process_file(const char* file_name, int count, char** addresses) {
  int64_t size = get_file_size(file_name);
  // The size check is silent about empty files; a failure must not be.
  if (size == 0) non_fatal(_("'%s': file is empty"), file_name);
  if (size < 1) return 1;
  xof* abfd = xof_openr(file_name, options.target);
  if (!abfd) xof_fatal(file_name);
  xof_set_file_flags(abfd, xof_get_file_flags(abfd) | XOF_KEEP_LINE_INFO);
  if (xof_check_format(abfd, XOF_FORMAT_ARCHIVE)) fatal(_("%s: cannot get addresses from archive"), file_name);
  char** matching = nullptr;
  if (!xof_check_format_matches(abfd, XOF_FORMAT_OBJECT, &matching)) {
    xof_nonfatal(archive_aware_name(abfd));
    if (xof_get_error() == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) list_matching_formats(matching);
    xexit(1);
  }
  xof_section* section = nullptr;
  if (options.section_name) {
    section = xof_get_section_by_name(abfd, options.section_name);
    if (!section) fatal(_("%s: cannot find section %s"), file_name, options.section_name);
  }
  slurp_symtab(abfd);
  translate_addresses(abfd, section, count, addresses);
  free(syms);
  syms = nullptr;
  xof_close(abfd);
  return 0;
}

const struct option kLongOptions[] = {
    {"addresses", no_argument, nullptr, 'a'},
    {"basenames", no_argument, nullptr, 's'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"exe", required_argument, nullptr, 'e'},
    {"functions", no_argument, nullptr, 'f'},
    {"inlines", no_argument, nullptr, 'i'},
    {"pretty-print", no_argument, nullptr, 'p'},
    {"recurse-limit", no_argument, nullptr, 'R'},
    {"recursion-limit", no_argument, nullptr, 'R'},
    {"no-recurse-limit", no_argument, nullptr, 'r'},
    {"no-recursion-limit", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"target", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  tool_start_xof(&argc, &argv);
  const char* file_name = nullptr;
  int c;
  while ((c = getopt_long(argc, argv, "ab:Ce:rRsfHhij:pVv", kLongOptions, nullptr)) != EOF) {
    switch (c) {
      case 0: break;
      case 'a': options.with_addresses = true; break;
      case 'b': options.target = optarg; break;
      case 'C':
        options.demangle = true;
        if (optarg) select_demangling_style(optarg);
        break;
      case 'r': options.demangle_flags |= kDemangleNoRecurseLimit; break;
      case 'R': options.demangle_flags &= ~kDemangleNoRecurseLimit; break;
      case 'e': file_name = optarg; break;
      case 's': options.base_names = true; break;
      case 'f': options.with_functions = true; break;
      case 'p': options.pretty_print = true; break;
      case 'v':
      case 'V': print_version("srcmap");
      case 'h':
      case 'H': usage(stdout, 0);
      case 'i': options.unwind_inlines = true; break;
      case 'j': options.section_name = optarg; break;
      default: usage(stderr, 1);
    }
  }
  if (!file_name) file_name = "a.out";
  return process_file(file_name, argc - optind, argv + optind);
}
