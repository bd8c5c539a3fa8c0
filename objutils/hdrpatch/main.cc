// hdrpatch's command line and the walk over its files.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hdrpatch.h"
#include "toolsupport.h"

namespace {

using namespace hdrpatch;

// Used for the usage text, for program_name, and as argv[0] while options are parsed.
constexpr const char *kProgramName = "hdrpatch";

// Numbering starts at 256 so these codes cannot collide with the short options "hv", which
// getopt_long returns as their character values.
enum LongOption {
  kInputMach = 256,
  kOutputMach,
  kInputType,
  kOutputType,
  kInputOsabi,
  kOutputOsabi,
  kEnableFeature,
  kDisableFeature,
};

// getopt_long needs the all-null entry at the end to find where the table stops.
const option kLongOptions[] = {
    {"input-mach", required_argument, nullptr, kInputMach},
    {"output-mach", required_argument, nullptr, kOutputMach},
    {"input-type", required_argument, nullptr, kInputType},
    {"output-type", required_argument, nullptr, kOutputType},
    {"input-osabi", required_argument, nullptr, kInputOsabi},
    {"output-osabi", required_argument, nullptr, kOutputOsabi},
    {"enable-x86-feature", required_argument, nullptr, kEnableFeature},
    {"disable-x86-feature", required_argument, nullptr, kDisableFeature},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Prints the OSABI names twice, once for each OSABI option. The bug report address is shown only
// for status 0, the --help case, and the program then exits with STATUS.
[[noreturn]] void usage(FILE *stream, int status) {
  std::string osabis = osabi_names();
  fprintf(stream, _("Usage: %s <option(s)> elffile(s)\n"), kProgramName);
  fprintf(stream, _(" Update the ELF header of ELF files\n"));
  fprintf(stream, _(" The options are:\n"));
  fprintf(stream, _("  --input-mach [none|i386|iamcu|l1om|k1om|x86_64]\n"
                    "                              Set input machine type\n"
                    "  --output-mach [none|i386|iamcu|l1om|k1om|x86_64]\n"
                    "                              Set output machine type\n"
                    "  --input-type [none|rel|exec|dyn]\n"
                    "                              Set input file type\n"
                    "  --output-type [none|rel|exec|dyn]\n"
                    "                              Set output file type\n"
                    "  --input-osabi [%s]\n"
                    "                              Set input OSABI\n"
                    "  --output-osabi [%s]\n"
                    "                              Set output OSABI\n"
                    "  --enable-x86-feature [ibt|shstk|lam_u48|lam_u57]\n"
                    "                              Enable x86 feature\n"
                    "  --disable-x86-feature [ibt|shstk|lam_u48|lam_u57]\n"
                    "                              Disable x86 feature\n"
                    "  -h --help                   Display this information\n"
                    "  -v --version                Display the version number of %s\n"),
          osabis.c_str(), osabis.c_str(), kProgramName);
  if (status == 0) fprintf(stream, _("Report bugs to %s\n"), kBugReportAddress);
  exit(status);
}

// The option's value in a table, or the table's message and exit 1.
int value_of(int value, const char *message, const char *text) {
  // Each lookup returns kNotGiven for an unknown name. MESSAGE has one %s, which receives the text
  // the user typed.
  if (value == kNotGiven) {
    error(message, text);
    exit(1);
  }
  return value;
}

// Returns false on any failure so that main can set exit status 1 and still go on to the next
// file.
bool process_file(const Settings &s, const char *name) {
  struct stat st;
  // Calling stat before open lets a missing file or a non-regular one, such as a directory, be
  // reported before it is opened for writing.
  if (stat(name, &st) < 0) {
    if (errno == ENOENT)
      error(_("'%s': No such file\n"), name);
    else
      error(_("Could not locate '%s'.  System error message: %s\n"), name, strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error(_("'%s' is not an ordinary file\n"), name);
    return false;
  }
  // Opened read-write because headers are rewritten in place.
  int fd = open(name, O_RDWR);
  if (fd < 0) {
    error(_("Input file '%s' is not readable\n"), name);
    return false;
  }
  char magic[8];
  bool ok;
  // A file shorter than 8 bytes fails here.
  if (!read_exactly(fd, magic, sizeof magic, 0)) {
    error(_("%s: Failed to read file's magic number\n"), name);
    ok = false;
  } else if (memcmp(magic, "!<arch>\n", 8) == 0 || memcmp(magic, "!<thin>\n", 8) == 0) {
    ok = update_archive(s, fd, name, magic[2] == 't');
  } else {
    ElfHeader header;
    // UINT64_MAX means a plain file puts no member-size limit on the header read.
    ok = update_elf_header(s, fd, name, 0, UINT64_MAX, &header);
    bool features = s.enable_features || s.disable_features;
    // The feature note is handled only for types 2 and 3 (exec and dyn in kTypes). Because ok is
    // tested first, header is used only after update_elf_header succeeded.
    if (ok && features && (header.type == 2 || header.type == 3)) ok = update_feature_note(s, fd, name, header);
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  tool_start(&argc, &argv);
  program_name = kProgramName;
  char *invoked_as = argv[0];
  // getopt puts argv[0] in front of its messages, so the program name stands there during parsing;
  // the original is restored afterwards.
  argv[0] = const_cast<char *>(kProgramName);  // getopt's messages too
  Settings s;
  int c;
  while ((c = getopt_long(argc, argv, "hv", kLongOptions, nullptr)) != EOF) {
    switch (c) {
      case kInputMach:
        s.input_machine = value_of(lookup_machine(optarg), _("Unknown machine type: %s\n"), optarg);
        // Remembers the class this machine needs: 32-bit for i386 and iamcu, 64-bit for l1om and
        // k1om, and either class otherwise.
        s.input_class = class_of_machine(s.input_machine);
        break;
      case kOutputMach:
        s.output_machine = value_of(lookup_machine(optarg), _("Unknown machine type: %s\n"), optarg);
        s.output_class = class_of_machine(s.output_machine);
        break;
      case kInputType:
        s.input_type = value_of(lookup_type(optarg), _("Unknown type: %s\n"), optarg);
        break;
      case kOutputType:
        s.output_type = value_of(lookup_type(optarg), _("Unknown type: %s\n"), optarg);
        break;
      case kInputOsabi:
        s.input_osabi = value_of(lookup_osabi(optarg), _("Unknown OSABI: %s\n"), optarg);
        break;
      case kOutputOsabi:
        s.output_osabi = value_of(lookup_osabi(optarg), _("Unknown OSABI: %s\n"), optarg);
        break;
      case kEnableFeature: {
        // Each feature name gives a single bit. Enabling it clears the same bit from the disable
        // mask, so the last option given for a feature wins: --enable-x86-feature=ibt followed by
        // --disable-x86-feature=ibt leaves disable 1 and enable 0.
        uint32_t bit = static_cast<uint32_t>(value_of(lookup_feature(optarg), _("Unknown x86 feature: %s\n"), optarg));
        s.enable_features |= bit;
        s.disable_features &= ~bit;
        break;
      }
      case kDisableFeature: {
        uint32_t bit = static_cast<uint32_t>(value_of(lookup_feature(optarg), _("Unknown x86 feature: %s\n"), optarg));
        s.disable_features |= bit;
        s.enable_features &= ~bit;
        break;
      }
      case 'h':
        usage(stdout, 0);
      case 'v':
        print_version(kProgramName);
      default:
        usage(stderr, 1);
    }
  }
  argv[0] = invoked_as;
  // Usage error when no files are named, or when only input-* filters were given, since nothing
  // would then be changed.
  if (optind == argc || !s.changes_anything()) usage(stderr, 1);

  int status = 0;
  // Every file is tried even after one fails; any failure makes the exit status 1.
  for (int i = optind; i < argc; ++i)
    if (!process_file(s, argv[i])) status = 1;
  return status;
}
