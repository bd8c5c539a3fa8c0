// The target table, the default target and the lists of names.
#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

using xof_internal::binary_canonicalize_symtab;
using xof_internal::binary_get_symtab_upper_bound;
using xof_internal::binary_object_p;
using xof_internal::elf_canonicalize_symtab;
using xof_internal::elf_get_symtab_upper_bound;
using xof_internal::elf_object_p;

constexpr uint16_t kMachineL1om = 180;
constexpr uint16_t kMachineK1om = 181;

// In the order "supported targets" lists them; the first is the default
// until a program names another.
const xof_target kTargets[] = {
    {"elf32-i386", XOF_FLAVOUR_ELF, ELFCLASS32, EM_386, XOF_ARCH_I386, XOF_MACH_I386_I386, false, false,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    {"elf32-iamcu", XOF_FLAVOUR_ELF, ELFCLASS32, EM_IAMCU, XOF_ARCH_IAMCU, XOF_MACH_IAMCU, false, false,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    {"elf64-x86-64", XOF_FLAVOUR_ELF, ELFCLASS64, EM_X86_64, XOF_ARCH_I386, XOF_MACH_X86_64, true, false,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    {"elf32-x86-64", XOF_FLAVOUR_ELF, ELFCLASS32, EM_X86_64, XOF_ARCH_I386, XOF_MACH_X64_32, false, false,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    {"elf64-l1om", XOF_FLAVOUR_ELF, ELFCLASS64, kMachineL1om, XOF_ARCH_L1OM, 0, true, false,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    {"elf64-k1om", XOF_FLAVOUR_ELF, ELFCLASS64, kMachineK1om, XOF_ARCH_K1OM, 0, true, false,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    {"elf32-little", XOF_FLAVOUR_ELF, ELFCLASS32, 0, XOF_ARCH_UNKNOWN, 0, false, true,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    {"elf64-little", XOF_FLAVOUR_ELF, ELFCLASS64, 0, XOF_ARCH_UNKNOWN, 0, false, true,
     elf_object_p, elf_get_symtab_upper_bound, elf_canonicalize_symtab},
    // A whole file as one section; recognises a file only when asked for
    // by name.
    {"binary", XOF_FLAVOUR_BINARY, 0, 0, XOF_ARCH_UNKNOWN, 0, false, false, binary_object_p,
     binary_get_symtab_upper_bound, binary_canonicalize_symtab},
    // Opening with "plugin" means trying every target.
    {"plugin", XOF_FLAVOUR_PLUGIN, 0, 0, XOF_ARCH_UNKNOWN, 0, false, false, nullptr, nullptr, nullptr},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

// One slot longer than the table; the last slot stays null and ends the list that all_targets
// returns.
const xof_target *target_pointers[kTargetCount + 1];
// Shared by every later lookup of the default. xof_set_default_target replaces it, while files
// that already stored a target keep the one they were given.
const xof_target *the_default = &kTargets[0];

struct ArchName {
  xof_architecture arch;
  unsigned long mach;
  const char *name;
};
// Order matters when a caller passes mach 0: the first entry of that architecture wins, so
// (XOF_ARCH_I386, 0) gives "i386".
constexpr ArchName kArchNames[] = {
    {XOF_ARCH_I386, XOF_MACH_I386_I386, "i386"},
    {XOF_ARCH_I386, XOF_MACH_X86_64, "i386:x86-64"},
    {XOF_ARCH_I386, XOF_MACH_X64_32, "i386:x64-32"},
    {XOF_ARCH_IAMCU, XOF_MACH_IAMCU, "iamcu"},
    {XOF_ARCH_L1OM, 0, "l1om"},
    {XOF_ARCH_K1OM, 0, "k1om"},
};

// A configuration triple's processor picks the ELF target of that
// processor.
const xof_target *target_for_triple(const char *name) {
  // Only the text before the first dash names the processor. "i686-pc-linux-gnu" has four
  // characters (an 'i', a digit from 3 to 7, then "86"), giving elf32-i386. "x86_64-linux-gnux32"
  // has gnux32 after the dash, giving elf32-x86-64. The indices are positions in kTargets, so
  // reordering that table changes these results.
  const char *dash = strchr(name, '-');
  if (!dash) return nullptr;
  size_t n = static_cast<size_t>(dash - name);
  if (n == 4 && name[0] == 'i' && name[1] >= '3' && name[1] <= '7' && strncmp(name + 2, "86", 2) == 0)
    return &kTargets[0];
  if (n == 6 && strncmp(name, "x86_64", 6) == 0)
    return strstr(dash, "gnux32") ? &kTargets[3] : &kTargets[2];
  if (n == 5 && strncmp(name, "iamcu", 5) == 0) return &kTargets[1];
  return nullptr;
}

}  // namespace

namespace xof_internal {

const xof_target *const *all_targets() {
  // Filled on the first call, which is detected by a null first slot; the array is static and
  // never freed.
  if (!target_pointers[0])
    for (size_t i = 0; i < kTargetCount; ++i) target_pointers[i] = &kTargets[i];
  return target_pointers;
}

const xof_target *default_target() { return the_default; }
// Relies on the plugin entry being last in kTargets.
const xof_target *plugin_target() { return &kTargets[kTargetCount - 1]; }

}  // namespace xof_internal

extern "C" {

// Only reports the interface version; the tables need no setup.
int xof_init(void) { return XOF_INTERFACE_VERSION; }

const xof_target *xof_find_target(const char *name, xof *abfd) {
  const xof_target *found = nullptr;
  // A null name and "default" both mean the current default, which xof_set_default_target may have
  // changed.
  if (!name || strcmp(name, "default") == 0) {
    found = the_default;
  } else {
    for (const xof_target &t : kTargets)
      if (strcmp(t.name, name) == 0) found = &t;
    // An exact target name is tried before a configuration triple, so a triple is parsed only when
    // no target has that name.
    if (!found) found = target_for_triple(name);
  }
  if (!found) {
    xof_set_error(XOF_ERR_INVALID_TARGET);
    return nullptr;
  }
  // The file is changed only on success: target_search is set only for the plugin entry, and
  // target_defaulted only when no explicit name was given.
  if (abfd) {
    abfd->target = found;
    abfd->target_defaulted = !name || strcmp(name, "default") == 0;
    abfd->target_search = found == xof_internal::plugin_target();
  }
  return found;
}

// Passing "default" keeps the current default, and passing "plugin" makes that entry the default.
// On failure, xof_find_target has set XOF_ERR_INVALID_TARGET and the default is unchanged.
bool xof_set_default_target(const char *name) {
  const xof_target *t = xof_find_target(name, nullptr);
  if (!t) return false;
  the_default = t;
  return true;
}

// A null target gives an empty name and XOF_FLAVOUR_UNKNOWN rather than failing.
const char *xof_target_name(const xof_target *target) { return target ? target->name : ""; }
xof_flavour xof_target_flavour(const xof_target *target) {
  return target ? target->flavour : XOF_FLAVOUR_UNKNOWN;
}
bool xof_plugin_target_p(const xof_target *target) { return target == xof_internal::plugin_target(); }

const char **xof_target_list(void) {
  // calloc zeroes the extra slot, which ends the list; the caller frees the array with free but
  // not the names, which point into the static table.
  auto **list = static_cast<const char **>(calloc(kTargetCount + 1, sizeof(char *)));
  if (!list) return xof_internal::fail(XOF_ERR_NO_MEMORY, static_cast<const char **>(nullptr));
  for (size_t i = 0; i < kTargetCount; ++i) list[i] = kTargets[i].name;
  return list;
}

const char **xof_arch_list(void) {
  constexpr size_t n = sizeof kArchNames / sizeof kArchNames[0];
  auto **list = static_cast<const char **>(calloc(n + 1, sizeof(char *)));
  if (!list) return xof_internal::fail(XOF_ERR_NO_MEMORY, static_cast<const char **>(nullptr));
  for (size_t i = 0; i < n; ++i) list[i] = kArchNames[i].name;
  return list;
}

// Stops at the first target for which func returns nonzero and returns it; returns null when none
// does.
const xof_target *xof_iterate_over_targets(int (*func)(const xof_target *, void *), void *data) {
  for (const xof_target &t : kTargets)
    if (func(&t, data)) return &t;
  return nullptr;
}

const char *xof_printable_arch_mach(xof_architecture arch, unsigned long mach) {
  for (const ArchName &a : kArchNames)
    if (a.arch == arch && (a.mach == mach || mach == 0)) return a.name;
  return "UNKNOWN!";
}

}  // extern "C"
