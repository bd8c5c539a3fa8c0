// A small static linker over libxof for the tests: objects and archives
// (archives searched as one group until nothing more is pulled), the
// built-in layout, problems printed one a line.
//   xof_link_driver [-m32|-m64] [-e ENTRY] [--wrap NAME]... [--gc-sections] [--print-gc-sections] [--build-id] [-r] -o OUTPUT FILE...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "xof.h"

namespace {

// Prints one line per problem reported by the link; a missing input becomes "?" and a missing
// section an empty string, so each format always gets strings.
void print_problem(const xof_link_problem *p, void *) {
  const char *input = p->input ? xof_get_filename(p->input) : "?";
  const char *section = p->section ? p->section->name : "";
  switch (p->kind) {
    case XOF_LINK_UNDEFINED_REFERENCE:
      fprintf(stderr, "%s:(%s+0x%llx): undefined reference to `%s'\n", input, section,
              static_cast<unsigned long long>(p->offset), p->name);
      break;
    case XOF_LINK_MULTIPLE_DEFINITION:
      fprintf(stderr, "%s: multiple definition of `%s'; first defined in %s\n", input, p->name,
              p->other ? xof_get_filename(p->other) : "?");
      break;
    case XOF_LINK_RELOC_OVERFLOW:
      fprintf(stderr, "%s:(%s+0x%llx): relocation truncated to fit: %s against `%s'\n", input, section,
              static_cast<unsigned long long>(p->offset), p->reloc, p->name ? p->name : "");
      break;
    case XOF_LINK_UNSUPPORTED_RELOC:
      fprintf(stderr, "%s:(%s+0x%llx): unsupported relocation %s\n", input, section,
              static_cast<unsigned long long>(p->offset), p->reloc);
      break;
    case XOF_LINK_BAD_RELOC:
      fprintf(stderr, "%s:(%s+0x%llx): relocation %s lies outside its section\n", input, section,
              static_cast<unsigned long long>(p->offset), p->reloc);
      break;
    case XOF_LINK_BAD_INPUT:
      // The ": " after the section appears only when a section name exists, giving "a.o: .text:
      // message" or "a.o: message".
      fprintf(stderr, "%s: %s%s%s\n", input, section, *section ? ": " : "", xof_errmsg(p->error));
      break;
  }
}

// Status 2 marks a usage error, apart from the 1 returned for link failures.
int usage() {
  fprintf(stderr, "usage: xof_link_driver [-m32|-m64] [-e ENTRY] [--wrap NAME]... [--gc-sections] [--print-gc-sections] [--build-id] [-r] -o OUTPUT FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (xof_init() != XOF_INTERFACE_VERSION) return 1;
  const char *target = "elf64-x86-64", *output_name = nullptr, *entry = nullptr;
  std::vector<const char *> files, wraps;
  bool gc = false, print_gc = false, build_id = false, relocatable = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The last -m wins; an option that needs a value but is the final argument falls through to
    // the check for a leading '-' and prints usage.
    if (arg == "-m32") target = "elf32-i386";
    else if (arg == "-m64") target = "elf64-x86-64";
    else if (arg == "-o" && i + 1 < argc) output_name = argv[++i];
    else if (arg == "-e" && i + 1 < argc) entry = argv[++i];
    else if (arg == "--wrap" && i + 1 < argc) wraps.push_back(argv[++i]);
    else if (arg == "--gc-sections") gc = true;
    else if (arg == "--print-gc-sections") print_gc = true;
    else if (arg == "--build-id") build_id = true;
    else if (arg == "-r") relocatable = true;
    else if (arg[0] == '-') return usage();
    else files.push_back(argv[i]);
  }
  if (!output_name || files.empty()) return usage();
  // info.wrap needs a null-terminated list, and the terminator is added only after parsing, when
  // the vector no longer grows and its data pointer stays valid.
  wraps.push_back(nullptr);

  xof *output = xof_openw(output_name, target);
  if (!output) {
    fprintf(stderr, "%s: %s\n", output_name, xof_errmsg(xof_get_error()));
    return 1;
  }
  xof_link_info info{};
  info.hash = xof_link_hash_table_create(output);
  info.entry = entry;
  info.wrap = wraps.data();
  info.report = print_problem;
  info.gc_sections = gc;
  info.build_id = build_id;
  info.relocatable = relocatable;
  std::vector<xof *> inputs, archives;
  bool ok = info.hash != nullptr;
  for (const char *name : files) {
    // Once one input fails, no further file is opened.
    xof *in = ok ? xof_openr(name, target) : nullptr;
    if (!in) {
      fprintf(stderr, "%s: %s\n", name, xof_errmsg(xof_get_error()));
      ok = false;
      break;
    }
    inputs.push_back(in);
    // Objects are added at once, so their undefined references exist before any archive is
    // searched; archives wait for the group search.
    if (xof_check_format(in, XOF_FORMAT_ARCHIVE)) archives.push_back(in);
    else if (!xof_link_add_symbols(in, &info, false)) ok = false;
  }
  // The archives form one group: search them until a pass adds nothing.
  if (ok) {
    // previous starts at SIZE_MAX so the first pass always runs; each pass counts the link inputs,
    // and the loop ends when a pass pulls nothing, e.g. counts 2, then 5, then 5 again.
    size_t count = 0, previous = SIZE_MAX;
    while (count != previous) {
      previous = count;
      for (xof *a : archives)
        if (!xof_link_add_symbols(a, &info, false)) ok = false;
      count = 0;
      for (xof *const *p = xof_link_inputs(info.hash); *p; ++p) ++count;
    }
  }
  // Sizing the sections makes the garbage-collection marks; a section is listed only if it was
  // discarded, left unmarked, is allocated and has a nonzero size.
  if (ok && gc && print_gc && xof_link_size_sections(output, &info))
    for (xof *const *in = xof_link_inputs(info.hash); *in; ++in)
      for (xof_section *sec = xof_get_sections(*in); sec; sec = sec->next)
        if (sec->discarded && !sec->gc_mark && (sec->elf.sh_flags & 2 /* SHF_ALLOC */) && sec->size)
          printf("removing unused section '%s' in file '%s'\n", sec->name, xof_get_filename(*in));
  if (ok) {
    // The link counts as good only when no problem was reported either; a failure without a
    // reported problem prints the library's own error instead.
    ok = xof_final_link(output, &info) && info.errors == 0;
    if (!ok && info.errors == 0) fprintf(stderr, "%s: %s\n", output_name, xof_errmsg(xof_get_error()));
  }
  // The output is written only on success; otherwise the handle is just released and the partial
  // file is removed.
  bool written = ok ? xof_close(output) : xof_close_all_done(output);
  if (!ok) remove(output_name);
  xof_link_hash_table_free(info.hash);
  for (xof *in : inputs) xof_close(in);
  // A failure while writing at close still turns a good link into status 1.
  if (ok && !written) {
    fprintf(stderr, "%s: %s\n", output_name, xof_errmsg(xof_get_error()));
    return 1;
  }
  return ok ? 0 : 1;
}
