// unmangle: demangles the names given as arguments, or every name-like word
// of standard input, through libxof's demangler.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolsupport_xof.h"
#include "xof/demangle.h"

namespace {

// The longest word the filter demangles whole.
constexpr size_t kWordBuffer = 32767;

// The default set holds the PARAMS, ANSI and VERBOSE bits. -p and -i clear bits from it, -t and -r
// add bits, and -R clears the no-recursion-limit bit again.
int demangle_flags = XOF_DMGL_PARAMS | XOF_DMGL_ANSI | XOF_DMGL_VERBOSE;
bool strip_underscore = false;
// Changed only by -s, to the style cplus_demangle_set_style returns. It is checked just before
// standard input is filtered.
xof_demangling_style demangle_style = xof_auto_demangling;

// Both spellings of each recursion option map to one letter, so main handles them in one case. The
// all-null entry ends the table for getopt_long.
const option kLongOptions[] = {
    {"strip-underscore", no_argument, nullptr, '_'},
    {"format", required_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"no-params", no_argument, nullptr, 'p'},
    {"no-recursion-limit", no_argument, nullptr, 'r'},
    {"no-recurse-limit", no_argument, nullptr, 'r'},
    {"recurse-limit", no_argument, nullptr, 'R'},
    {"recursion-limit", no_argument, nullptr, 'R'},
    {"no-strip-underscores", no_argument, nullptr, 'n'},
    {"types", no_argument, nullptr, 't'},
    {"version", no_argument, nullptr, 'v'},
    {"no-verbose", no_argument, nullptr, 'i'},
    {nullptr, 0, nullptr, 0},
};

// Writes the help to STREAM and exits with STATUS. Only a zero status, from -h, adds the
// bug-report line.
[[noreturn]] void usage(FILE *stream, int status) {
  fprintf(stream, _("Usage: %s [options] [mangled names]\n"), program_name);
  fprintf(stream, _("Options are:\n  [-_|--strip-underscore]     Ignore first leading underscore%s\n"), "");
  fprintf(stream, _("  [-n|--no-strip-underscore]  Do not ignore a leading underscore%s\n"), _(" (default)"));
  fprintf(stream, _("  [-p|--no-params]            Do not display function arguments\n"
                    "  [-i|--no-verbose]           Do not show implementation details (if any)\n"
                    "  [-R|--recurse-limit]        Enable a limit on recursion whilst demangling.  [Default]\n"
                    "  [-r|--no-recurse-limit]     Disable a limit on recursion whilst demangling\n"
                    "  [-t|--types]                Also attempt to demangle type encodings\n"));
  fprintf(stream, "  [-s|--format ");
  // The style names come from xof_demangler_styles up to its entry with a null name, joined as
  // {first,second,...}.
  const char *separator = "{";
  for (const xof_demangler_style *s = xof_demangler_styles; s->name; ++s) {
    fprintf(stream, "%s%s", separator, s->name);
    separator = ",";
  }
  fprintf(stream, "}]\n");
  fprintf(stream, _("  [@<file>]                   Read extra options from <file>\n"
                    "  [-h|--help]                 Display this information\n"
                    "  [-v|--version]              Show the version information\n"
                    "Demangled names are displayed to stdout.\n"
                    "If a name cannot be demangled it is just echoed to stdout.\n"
                    "If no names are provided on the command line, stdin is read.\n"));
  if (status == 0) fprintf(stream, _("Report bugs to %s.\n"), kBugReportAddress);
  exit(status);
}

// Prints WORD (LENGTH bytes, NUL-terminated) demangled, or as it is.
void print_word(const char *word, size_t length) {
  // At most one leading '$' or '.' is skipped, then one '_' with -_; for "__Z3foov" with -_ the
  // demangler sees "_Z3foov". When demangling fails, all LENGTH bytes of WORD are written,
  // prefixes included.
  const char *rest = word;
  if (*rest == '$' || *rest == '.') ++rest;
  if (strip_underscore && *rest == '_') ++rest;
  char *text = cplus_demangle(rest, demangle_flags);
  if (text) {
    // A leading '.' is put back in front of the demangled text, and only '.': a skipped '$' is
    // not.
    if (word[0] == '.') putc_unlocked('.', stdout);
    fputs_unlocked(text, stdout);
    // cplus_demangle hands back a heap string, which is freed once written.
    free(text);
  } else {
    fwrite_unlocked(word, 1, length, stdout);
  }
}

// ASCII letters, digits, '_', '$' and '.' make up a word. Any other byte ends the word and is
// echoed unchanged.
bool is_symbol_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.';
}

// Standard input read in blocks, so that the filter can tell whether more
// input is already waiting.
class Input {
 public:
  // Returns the byte as unsigned char, so bytes of 0x80 and above never compare equal to EOF.
  int get() {
    if (next_ == end_ && !fill()) return EOF;
    return static_cast<unsigned char>(*next_++);
  }
  // True when the current block is used up, that is, when no input has been read ahead of the
  // filter.
  bool drained() const { return next_ == end_; }

 private:
  // Retries a read that a signal interrupted. Zero bytes means end of input and returns false; any
  // other read error goes to fatal.
  bool fill() {
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buffer_, sizeof buffer_);
      if (n > 0) {
        next_ = buffer_;
        end_ = buffer_ + n;
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR) fatal(_("error reading standard input: %s"), strerror(errno));
    }
  }
  char buffer_[64 * 1024];
  char *next_ = buffer_;
  char *end_ = buffer_;
};

void filter_standard_input() {
  // Each finished line reaches the reader at once when it may be waiting
  // for it: the output is flushed at a newline unless more input is
  // already at hand (and will be flushed when that runs out).
  static Input input;
  // Static storage keeps the 64 KB input block and the word buffer off the stack.
  static char word[kWordBuffer];
  for (;;) {
    size_t length = 0;
    int c;
    // A word stops at kWordBuffer - 1 = 32766 bytes. In a run of 40000 name characters, the first
    // 32766 are demangled as one word. The next byte, already read into c, is echoed as it is, and
    // the rest start a new word.
    while ((c = input.get()) != EOF && is_symbol_char(c) && length < kWordBuffer - 1)
      word[length++] = static_cast<char>(c);
    if (length > 0) {
      word[length] = '\0';
      print_word(word, length);
    }
    if (c == EOF) break;
    // The byte that ended the word is written right after it, so separators stay in place.
    putc_unlocked(c, stdout);
    if (c == '\n' && input.drained()) fflush(stdout);
  }
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  tool_start_xof(&argc, &argv);
  int c;
  while ((c = getopt_long(argc, argv, "_hinprRs:tv", kLongOptions, nullptr)) != EOF) {
    switch (c) {
      case '_':
        strip_underscore = true;
        break;
      case 'n':
        strip_underscore = false;
        break;
      case 'p':
        demangle_flags &= ~XOF_DMGL_PARAMS;
        break;
      case 'i':
        demangle_flags &= ~XOF_DMGL_VERBOSE;
        break;
      case 't':
        demangle_flags |= XOF_DMGL_TYPES;
        break;
      case 'r':
        demangle_flags |= XOF_DMGL_NO_RECURSE_LIMIT;
        break;
      case 'R':
        demangle_flags &= ~XOF_DMGL_NO_RECURSE_LIMIT;
        break;
      case 's': {
        xof_demangling_style style = cplus_demangle_name_to_style(optarg);
        if (style == xof_unknown_demangling) {
          fprintf(stderr, _("%s: unknown demangling style `%s'\n"), program_name, optarg);
          return 1;
        }
        // Keeps the style actually in force, as returned by the setter, for the check before
        // filtering.
        demangle_style = cplus_demangle_set_style(style);
        break;
      }
      case 'h':
        usage(stdout, 0);
      case 'v':
        print_version("unmangle");
      default:
        usage(stderr, 1);
    }
  }

  // Full buffering of 64 KB must be set before anything is written to stdout. The filter flushes
  // at line ends on its own.
  setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
  if (optind < argc) {
    for (int i = optind; i < argc; ++i) {
      // Each argument is demangled whole and ended with a newline.
      print_word(argv[i], strlen(argv[i]));
      putc_unlocked('\n', stdout);
    }
  } else {
    // Only the real styles have a symbol alphabet to split the input by.
    if (demangle_style == xof_no_demangling)
      fatal(_("Internal error: no symbol alphabet for current style"));
    filter_standard_input();
  }
  // ferror also catches a write that failed earlier, not only a failure of this last flush.
  if (fflush(stdout) != 0 || ferror(stdout)) fatal(_("error writing standard output: %s"), strerror(errno));
  return 0;
}
