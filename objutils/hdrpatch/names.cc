// The value tables of the options and their lookups.
#include <strings.h>

#include <iterator>
#include <string>

#include "hdrpatch.h"

namespace hdrpatch {

namespace {

// These are the ELF e_machine numbers for the machines the options accept.
constexpr int kEM_386 = 3, kEM_IAMCU = 6, kEM_X86_64 = 62, kEM_L1OM = 180, kEM_K1OM = 181;

// "x86_64" and "x86-64" both map to 62; lookup takes the first name that matches.
constexpr NamedValue kMachines[] = {
    {"none", 0},         {"i386", kEM_386},     {"iamcu", kEM_IAMCU},     {"l1om", kEM_L1OM},
    {"k1om", kEM_K1OM},  {"x86_64", kEM_X86_64}, {"x86-64", kEM_X86_64},
};

// The ELF e_type values: 0 none, 1 relocatable, 2 executable, 3 shared object.
constexpr NamedValue kTypes[] = {{"rel", 1}, {"exec", 2}, {"dyn", 3}, {"none", 0}};

// "GNU" and "Linux" share the value 3, and osabi_names lists both.
constexpr NamedValue kOsabis[] = {
    {"none", 0},     {"HPUX", 1},     {"NetBSD", 2},   {"GNU", 3},     {"Linux", 3},  {"Solaris", 6},
    {"AIX", 7},      {"Irix", 8},     {"FreeBSD", 9},  {"TRU64", 10},  {"Modesto", 11},
    {"OpenBSD", 12}, {"OpenVMS", 13}, {"NSK", 14},     {"AROS", 15},   {"FenixOS", 16},
};

// One bit each, so main can OR a bit into one mask and clear it from the other.
constexpr NamedValue kFeatures[] = {{"ibt", 1 << 0}, {"shstk", 1 << 1}, {"lam_u48", 1 << 2}, {"lam_u57", 1 << 3}};

// Linear scan using strcasecmp, so "LINUX" finds 3. No entry holds kNotGiven (-1), so that return
// value always means an unknown name.
template <size_t N>
int lookup(const NamedValue (&table)[N], const char *name) {
  for (const NamedValue &entry : table)
    if (strcasecmp(entry.name, name) == 0) return entry.value;
  return kNotGiven;
}

}  // namespace

int lookup_machine(const char *name) { return lookup(kMachines, name); }
int lookup_type(const char *name) { return lookup(kTypes, name); }
int lookup_osabi(const char *name) { return lookup(kOsabis, name); }
int lookup_feature(const char *name) { return lookup(kFeatures, name); }

// "none" (0) and x86_64 (62) both return kClassEither, so either ELF class is accepted for them.
int class_of_machine(int machine) {
  switch (machine) {
    case kEM_386:
    case kEM_IAMCU:
      return kClass32;
    case kEM_L1OM:
    case kEM_K1OM:
      return kClass64;
    default:
      return kClassEither;
  }
}

// The names are joined in table order with '|' between them and none at the start:
// "none|HPUX|NetBSD|...".
std::string osabi_names() {
  std::string names;
  for (const NamedValue &entry : kOsabis) {
    if (!names.empty()) names += '|';
    names += entry.name;
  }
  return names;
}

}  // namespace hdrpatch
