// size: the section sizes of object files, archive members and core files,
// in the berkeley, gor or sysv layout.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolsupport_xof.h"

namespace {

enum class Layout { berkeley, sysv, gor };
enum class Radix { octal = 8, decimal = 10, hex = 16 };


struct Options {
  Layout layout = Layout::berkeley;
  Radix radix = Radix::decimal;
  bool totals = false;
  bool common = false;
  const char* target = nullptr;
};

Options options;
int return_code = 0;
int files_seen = 0;
uint64_t total_text = 0, total_data = 0, total_bss = 0;

[[noreturn]] void usage(FILE* stream, int status) {
  fprintf(stream, _("Usage: %s [option(s)] [file(s)]\n"), program_name);
  fprintf(stream, _(" Displays the sizes of sections inside binary files\n"));
  fprintf(stream, _(" If no input file(s) are specified, a.out is assumed\n"));
  fprintf(stream, _(" The options are:\n\
  -A|-B|-G  --format={sysv|berkeley|gor}  Choose the layout (%s unless told)\n\
  -o|-d|-x  --radix={8|10|16}             Print numbers in octal, decimal or hexadecimal\n\
  -t        --totals                      Add a line of totals (berkeley and gor)\n\
            --common                      Count the sizes of common symbols as *COM*\n\
            --target=<target>             Read the files as this object format\n\
            @<file>                       Take more options from <file>\n\
  -h        --help                        Show this text\n\
  -v        --version                     Show the program's version\n\
\n"),
          "berkeley");
  list_supported_targets(program_name, stream);
  if (status == 0) fprintf(stream, _("Report bugs to %s\n"), kBugReportAddress);
  xexit(status);
}

// VALUE in the chosen radix; returns its length.
int format_number(uint64_t value, char (&buffer)[40]) {
  auto v = static_cast<unsigned long long>(value);
  switch (options.radix) {
    case Radix::octal: return snprintf(buffer, sizeof buffer, "0%llo", v);
    case Radix::hex: return snprintf(buffer, sizeof buffer, "0x%llx", v);
    case Radix::decimal: break;
  }
  return snprintf(buffer, sizeof buffer, "%llu", v);
}

// A number in the chosen radix, right-aligned in WIDTH columns.
void rprint_number(int width, uint64_t value) {
  char buffer[40];
  format_number(value, buffer);
  printf("%*s", width, buffer);
}

int number_width(uint64_t value) {
  char buffer[40];
  return format_number(value, buffer);
}

// The total size of the common symbols of a relocatable object.
uint64_t common_size(xof* abfd) {
  uint32_t flags = xof_get_file_flags(abfd);
  if (!(flags & XOF_HAS_SYMS) || (flags & (XOF_EXEC_P | XOF_DYNAMIC))) return 0;
  long storage = xof_get_symtab_upper_bound(abfd);
  if (storage < 0) xof_fatal(xof_get_filename(abfd));
  auto** syms = static_cast<xof_symbol**>(xmalloc(storage));
  long count = xof_canonicalize_symtab(abfd, syms);
  if (count < 0) xof_fatal(xof_get_filename(abfd));
  uint64_t total = 0;
  for (long i = 0; i < count; ++i)
    if (xof_is_com_section(syms[i]->section) && !(syms[i]->flags & XOF_SYM_SECTION_SYM)) total += syms[i]->value;
  free(syms);
  return total;
}

void print_name(xof* abfd) {
  fputs(xof_get_filename(abfd), stdout);
  if (xof* archive = xof_get_archive(abfd)) printf(" (ex %s)", xof_get_filename(archive));
}

struct Sums {
  uint64_t text = 0, data = 0, bss = 0;
};

void add_section(xof*, xof_section* section, void* data) {
  Sums& sums = *static_cast<Sums*>(data);
  uint32_t flags = section->flags;
  if (!(flags & XOF_SEC_ALLOC)) return;
  if ((flags & XOF_SEC_CODE) || (options.layout == Layout::berkeley && (flags & XOF_SEC_READONLY)))
    sums.text += section->size;
  else if (flags & XOF_SEC_HAS_CONTENTS)
    sums.data += section->size;
  else
    sums.bss += section->size;
}

void print_berkeley_or_gor_line(uint64_t text, uint64_t data, uint64_t bss) {
  bool gor = options.layout == Layout::gor;
  int width = gor ? 10 : 7;
  char separator = gor ? ' ' : '\t';
  rprint_number(width, text);
  putchar(separator);
  rprint_number(width, data);
  putchar(separator);
  rprint_number(width, bss);
  putchar(separator);
  uint64_t total = text + data + bss;
  if (gor) {
    rprint_number(width, total);
    putchar(separator);
  } else {
    auto value = static_cast<unsigned long>(total);
    printf(options.radix == Radix::octal ? "%7lo\t%7lx\t" : "%7lu\t%7lx\t", value, value);
  }
}

void print_berkeley_or_gor(xof* abfd, uint64_t common) {
  Sums sums;
  xof_map_over_sections(abfd, add_section, &sums);
  sums.bss += common;
  if (files_seen++ == 0) {
    if (options.layout == Layout::gor)
      puts("      text       data        bss      total filename");
    else
      puts(options.radix == Radix::octal ? "   text\t   data\t    bss\t    oct\t    hex\tfilename"
                                         : "   text\t   data\t    bss\t    dec\t    hex\tfilename");
  }
  if (options.totals) {
    total_text += sums.text;
    total_data += sums.data;
    total_bss += sums.bss;
  }
  print_berkeley_or_gor_line(sums.text, sums.data, sums.bss);
  print_name(abfd);
}

bool is_real_section(const xof_section* section) {
  return !xof_is_abs_section(section) && !xof_is_com_section(section) && !xof_is_und_section(section);
}

struct SysvColumns {
  int name_width = 0, size_width = 0, address_width = 0;
  uint64_t total = 0, max_address = 0;
};

void measure_section(xof*, xof_section* section, void* data) {
  SysvColumns& columns = *static_cast<SysvColumns*>(data);
  if (!is_real_section(section)) return;
  columns.name_width = std::max(columns.name_width, int(strlen(section->name)));
  columns.total += section->size;
  columns.max_address = std::max(columns.max_address, section->vma);
}

void print_section_row(xof*, xof_section* section, void* data) {
  const SysvColumns& columns = *static_cast<const SysvColumns*>(data);
  if (!is_real_section(section)) return;
  printf("%-*s   ", columns.name_width, section->name);
  rprint_number(columns.size_width, section->size);
  printf("   ");
  rprint_number(columns.address_width, section->vma);
  printf("\n");
}

void print_sysv(xof* abfd, uint64_t common) {
  SysvColumns columns;
  xof_map_over_sections(abfd, measure_section, &columns);
  if (options.common) {
    columns.total += common;
    columns.name_width = std::max(columns.name_width, 5);
  }
  columns.address_width = std::max(number_width(columns.max_address), 4);
  columns.size_width = std::max(number_width(columns.total), 4);
  printf("%s  ", xof_get_filename(abfd));
  if (xof* archive = xof_get_archive(abfd)) printf(" (ex %s)", xof_get_filename(archive));
  printf(":\n%-*s   %*s   %*s\n", columns.name_width, "section", columns.size_width, "size", columns.address_width,
         "addr");
  xof_map_over_sections(abfd, print_section_row, &columns);
  if (options.common) {
    printf("%-*s   ", columns.name_width, "*COM*");
    rprint_number(columns.size_width, common);
    printf("   ");
    rprint_number(columns.address_width, 0);
    printf("\n");
  }
  printf("%-*s   ", columns.name_width, "Total");
  rprint_number(columns.size_width, columns.total);
  printf("\n\n");
}

void print_sizes(xof* abfd) {
  uint64_t common = options.common ? common_size(abfd) : 0;
  if (options.layout == Layout::sysv) print_sysv(abfd, common);
  else print_berkeley_or_gor(abfd, common);
}

void display_object(xof* abfd) {
  // A member that is itself an archive is not measured.
  if (xof_check_format(abfd, XOF_FORMAT_ARCHIVE)) return;
  char** matching = nullptr;
  if (xof_check_format_matches(abfd, XOF_FORMAT_OBJECT, &matching)) {
    print_sizes(abfd);
    printf("\n");
    return;
  }
  if (xof_get_error() == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) {
    xof_nonfatal(xof_get_filename(abfd));
    list_matching_formats(matching);
    return_code = 3;
    return;
  }
  char** core_matching = nullptr;
  if (xof_check_format_matches(abfd, XOF_FORMAT_CORE, &core_matching)) {
    print_sizes(abfd);
    fputs(" (core file", stdout);
    if (const char* command = xof_core_file_failing_command(abfd)) printf(" invoked as %s", command);
    puts(")\n");
    return;
  }
  xof_nonfatal(xof_get_filename(abfd));
  if (xof_get_error() == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) list_matching_formats(core_matching);
  return_code = 3;
}

void display_archive(xof* archive) {
  xof* previous = nullptr;
  while (true) {
    xof_set_error(XOF_ERR_NONE);
    xof* member = xof_openr_next_archived_file(archive, previous);
    if (!member) {
      if (xof_get_error() != XOF_ERR_NO_MORE_ARCHIVED_FILES) {
        xof_nonfatal(xof_get_filename(archive));
        return_code = 2;
      }
      return;
    }
    display_object(member);
    previous = member;
  }
}

void display_file(const char* filename) {
  int64_t size = get_file_size(filename);
  // The size check is silent about empty files; a failure must not be.
  if (size == 0) non_fatal(_("'%s': file is empty"), filename);
  if (size < 1) {
    return_code = 1;
    return;
  }
  xof* abfd = xof_openr(filename, options.target);
  if (!abfd) {
    xof_nonfatal(filename);
    return_code = 1;
    return;
  }
  if (xof_check_format(abfd, XOF_FORMAT_ARCHIVE)) display_archive(abfd);
  else display_object(abfd);
  if (!xof_close(abfd)) {
    xof_nonfatal(filename);
    return_code = 1;
  }
}

enum LongOnly { kCommon = 256, kFormat, kRadix, kTarget, kHelp };

const struct option kLongOptions[] = {
    {"common", no_argument, nullptr, kCommon},
    {"format", required_argument, nullptr, kFormat},
    {"radix", required_argument, nullptr, kRadix},
    {"target", required_argument, nullptr, kTarget},
    {"totals", no_argument, nullptr, 't'},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  tool_start_xof(&argc, &argv);
  int c;
  while ((c = getopt_long(argc, argv, "ABGHhVvdfotx", kLongOptions, nullptr)) != EOF) {
    switch (c) {
      case kFormat:
        switch (*optarg) {
          case 'B':
          case 'b': options.layout = Layout::berkeley; break;
          case 'S':
          case 's': options.layout = Layout::sysv; break;
          case 'G':
          case 'g': options.layout = Layout::gor; break;
          default:
            non_fatal(_("invalid argument to --format: %s"), optarg);
            usage(stderr, 1);
        }
        break;
      case kTarget: options.target = optarg; break;
      case kRadix:
        switch (atoi(optarg)) {
          case 8: options.radix = Radix::octal; break;
          case 10: options.radix = Radix::decimal; break;
          case 16: options.radix = Radix::hex; break;
          default:
            non_fatal(_("Invalid radix: %s\n"), optarg);
            usage(stderr, 1);
        }
        break;
      case kCommon: options.common = true; break;
      case 'A': options.layout = Layout::sysv; break;
      case 'B': options.layout = Layout::berkeley; break;
      case 'G': options.layout = Layout::gor; break;
      case 'v':
      case 'V': print_version("size");
      case 'd': options.radix = Radix::decimal; break;
      case 'x': options.radix = Radix::hex; break;
      case 'o': options.radix = Radix::octal; break;
      case 't': options.totals = true; break;
      case 'f': break;  // accepted for compatibility; it changes nothing
      case kHelp: usage(stdout, 0);
      case 'h':
      case 'H':
      default: usage(stderr, 1);
    }
  }
  if (optind == argc) display_file("a.out");
  else
    for (; optind < argc; ++optind) display_file(argv[optind]);

  if (options.totals && options.layout != Layout::sysv) {
    print_berkeley_or_gor_line(total_text, total_data, total_bss);
    fputs("(TOTALS)\n", stdout);
  }
  return return_code;
}
