// The ELF reader on objects compiled for x86-64 and i386: sections,
// symbol classes, relocations, notes, groups and dynamic symbol versions.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "xof.h"

namespace {

// Opens the file, checks that it is an object, and reads its symbol table. Failures are reported
// with EXPECT, so construction goes on and later ASSERTs stop the test.
struct Object {
  explicit Object(const std::string &path) : abfd(xof_openr(path.c_str(), nullptr)) {
    EXPECT_NE(abfd, nullptr) << path << ": " << xof_errmsg(xof_get_error());
    EXPECT_TRUE(xof_check_format(abfd, XOF_FORMAT_OBJECT)) << xof_errmsg(xof_get_error());
    long bound = xof_get_symtab_upper_bound(abfd);
    // The upper bound is in bytes. Dividing by the pointer size gives the slot count, plus one
    // spare slot.
    symbols.resize(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1);
    // If the count comes back negative, find's loop never runs and every lookup returns null.
    count = xof_canonicalize_symtab(abfd, symbols.data());
  }
  ~Object() { xof_close(abfd); }
  // A linear search for an exact name match over the canonicalized symbols.
  const xof_symbol *find(const std::string &name) const {
    for (long i = 0; i < count; ++i)
      if (name == symbols[i]->name) return symbols[i];
    return nullptr;
  }
  xof *abfd;
  std::vector<xof_symbol *> symbols;
  long count = 0;
};

class ElfReader : public ::testing::TestWithParam<const char *> {};

TEST_P(ElfReader, SymbolClasses) {
  Object o(std::string(FIXTURE_DIR) + "/" + GetParam());
  // Each letter is the symbol class that xof_decode_symclass must give, in the style of nm.
  const std::map<std::string, char> expected = {
      // Static names are mangled even inside extern "C".
      {"text_global", 'T'},    {"_ZL10text_localv", 't'}, {"data_global", 'D'}, {"_ZL10data_local", 'd'},
      {"bss_global", 'B'},     {"_ZL9bss_local", 'b'},     {"rodata_global", 'R'}, {"weak_function", 'W'},
      {"weak_object", 'V'},    {"undefined_symbol", 'U'}, {"weak_undefined", 'w'}, {"ifunc_symbol", 'i'},
      {"tls_global", 'B'},     {"_Z7groupedi", 'W'},
  };
  for (const auto &[name, letter] : expected) {
    const xof_symbol *s = o.find(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(xof_decode_symclass(s), letter) << name;
  }
}

TEST_P(ElfReader, SectionsRelocationsNotesGroups) {
  Object o(std::string(FIXTURE_DIR) + "/" + GetParam());
  xof_section *text = xof_get_section_by_name(o.abfd, ".text");
  ASSERT_NE(text, nullptr);
  // The masked compare requires all three flags to be set, not just one of them.
  EXPECT_EQ(text->flags & (XOF_SEC_CODE | XOF_SEC_ALLOC | XOF_SEC_HAS_CONTENTS),
            XOF_SEC_CODE | XOF_SEC_ALLOC | XOF_SEC_HAS_CONTENTS);
  EXPECT_EQ(xof_get_section_by_name(o.abfd, ".symtab"), nullptr);  // consumed by the reader
  xof_section *bss = xof_get_section_by_name(o.abfd, ".bss");
  ASSERT_NE(bss, nullptr);
  // The .bss section occupies no bytes in the file, so it must not claim contents.
  EXPECT_FALSE(bss->flags & XOF_SEC_HAS_CONTENTS);

  long bound = xof_get_reloc_upper_bound(o.abfd, text);
  ASSERT_GT(bound, 0);
  std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *));
  // Passing the canonical symbol table lets each relocation point into o.symbols through
  // sym_ptr_ptr.
  long n = xof_canonicalize_reloc(o.abfd, text, relocs.data(), o.symbols.data());
  ASSERT_GT(n, 0);
  bool refers_to_undefined = false;
  for (long i = 0; i < n; ++i)
    refers_to_undefined |= std::string((*relocs[i]->sym_ptr_ptr)->name) == "undefined_symbol";
  EXPECT_TRUE(refers_to_undefined);

  xof_section *notes = xof_get_section_by_name(o.abfd, ".note.test");
  ASSERT_NE(notes, nullptr);
  uint64_t offset = 0;
  xof_elf_note note;
  // The call returns 1 for each note and advances offset past it. It returns 0 once the section
  // holds no more notes.
  ASSERT_EQ(xof_elf_next_note(o.abfd, notes, &offset, &note), 1);
  EXPECT_EQ(note.type, 42u);
  EXPECT_STREQ(note.name, "ABC");
  ASSERT_EQ(note.descsz, 4u);
  EXPECT_EQ(note.desc[0], 0x44);
  EXPECT_EQ(xof_elf_next_note(o.abfd, notes, &offset, &note), 0);

  xof_section *grouped = xof_get_section_by_name(o.abfd, ".text._Z7groupedi");
  ASSERT_NE(grouped, nullptr);
  ASSERT_NE(grouped->elf.group_name, nullptr);
  EXPECT_STREQ(grouped->elf.group_name, "_Z7groupedi");
  uint32_t flags;
  xof_section **members;
  // The member array comes from the library and is released with free below.
  ASSERT_GE(xof_elf_group_members(o.abfd, grouped->elf.group, &flags, &members), 1);
  EXPECT_EQ(members[0], grouped);
  EXPECT_EQ(flags, 1u);  // GRP_COMDAT
  free(members);
}

INSTANTIATE_TEST_SUITE_P(BothClasses, ElfReader, ::testing::Values("classes64.o", "classes32.o"));

TEST(ElfReader, CommonSymbolsAndTargets) {
  for (const char *name : {"common64.o", "common32.o"}) {
    Object o(std::string(FIXTURE_DIR) + "/" + name);
    const xof_symbol *s = o.find("common_symbol");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(xof_decode_symclass(s), 'C');
    EXPECT_EQ(s->value, 4u);  // a common symbol's value is its size
  }
  Object o64(std::string(FIXTURE_DIR) + "/common64.o");
  Object o32(std::string(FIXTURE_DIR) + "/common32.o");
  // Both files hold the same common symbol, so only the target name and the arch size tell them
  // apart.
  EXPECT_STREQ(xof_target_name(xof_get_target(o64.abfd)), "elf64-x86-64");
  EXPECT_STREQ(xof_target_name(xof_get_target(o32.abfd)), "elf32-i386");
  EXPECT_EQ(xof_get_arch_size(o64.abfd), 64);
  EXPECT_EQ(xof_get_arch_size(o32.abfd), 32);
}

// The dynamic symbols of a linked file (null-terminated).
std::vector<xof_symbol *> dynamic_symbols(xof *abfd) {
  EXPECT_TRUE(xof_check_format(abfd, XOF_FORMAT_OBJECT));
  long bound = xof_get_dynamic_symtab_upper_bound(abfd);
  EXPECT_GT(bound, 0);
  // A non-positive bound still yields one slot, so data() is valid; the count is then taken as 0.
  std::vector<xof_symbol *> syms(bound > 0 ? static_cast<size_t>(bound) / sizeof(xof_symbol *) : 1);
  long n = bound > 0 ? xof_canonicalize_dynamic_symtab(abfd, syms.data()) : 0;
  // The vector ends up one entry longer than the symbol count, and callers take size() minus 1 as
  // that count.
  syms.resize(static_cast<size_t>(n < 0 ? 0 : n) + 1);
  return syms;
}

TEST(ElfReader, DynamicSymbolVersions) {
  xof *lib = xof_openr(LIBC_SO, nullptr);
  ASSERT_NE(lib, nullptr);
  std::vector<xof_symbol *> syms = dynamic_symbols(lib);
  long n = static_cast<long>(syms.size()) - 1;
  EXPECT_TRUE(xof_get_file_flags(lib) & XOF_DYNAMIC);
  bool found = false;
  for (long i = 0; i < n; ++i) {
    // Only the printf entries are checked; the test fails if none is found.
    if (std::string(syms[i]->name) != "printf") continue;
    found = true;
    ASSERT_NE(syms[i]->version, nullptr);
    EXPECT_STREQ(syms[i]->version, "GLIBC_2.2.5");
    EXPECT_FALSE(syms[i]->version_hidden);
    EXPECT_EQ(xof_decode_symclass(syms[i]), 'T');
  }
  EXPECT_TRUE(found);
  xof_close(lib);
}

TEST(ElfReader, SyntheticPltSymbols) {
  xof *prog = xof_openr(FIXTURE_DIR "/plt64", nullptr);
  ASSERT_NE(prog, nullptr);
  std::vector<xof_symbol *> dyn = dynamic_symbols(prog);
  long n = static_cast<long>(dyn.size()) - 1;
  EXPECT_TRUE(xof_get_file_flags(prog) & XOF_EXEC_P);
  xof_symbol *synthetic = nullptr;
  // The synthetic symbols come back as a single array allocated by the library, which is released
  // with free below.
  long count = xof_get_synthetic_symtab(prog, 0, nullptr, n, dyn.data(), &synthetic);
  ASSERT_GE(count, 1);
  bool found = false;
  for (long i = 0; i < count; ++i) {
    if (std::string(synthetic[i].name) != "puts@plt") continue;
    found = true;
    EXPECT_STREQ(synthetic[i].section->name, ".plt");
    EXPECT_EQ(synthetic[i].value % 16, 0u);
    EXPECT_GE(synthetic[i].value, 16u);
    EXPECT_TRUE(synthetic[i].flags & XOF_SYM_SYNTHETIC);
  }
  EXPECT_TRUE(found);
  free(synthetic);
  xof_close(prog);
}

// A counter shared with the handler; it is read only by the corrupt-names test.
int reports = 0;
// Counts each report and ignores its text.
void count_report(const char *, va_list) { ++reports; }

TEST(ElfReader, CorruptNamesAreReportedNotFatal) {
  std::ifstream in(FIXTURE_DIR "/common64.o", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  memcpy(&eh, bytes.data(), sizeof eh);
  uint32_t huge = 0x7fffffff;  // every section's name offset
  // Overwrites the first four bytes, the sh_name field, of every section header except index 0,
  // pointing each name far past any string table.
  for (unsigned i = 1; i < eh.e_shnum; ++i) memcpy(&bytes[eh.e_shoff + i * eh.e_shentsize], &huge, sizeof huge);
  std::string path = testing::TempDir() + "/corrupt_name.o";
  std::ofstream(path, std::ios::binary) << bytes;

  xof_error_handler old = xof_set_error_handler(count_report);
  xof *abfd = xof_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_TRUE(xof_check_format(abfd, XOF_FORMAT_OBJECT));
  // One report is expected for each damaged section header, since index 0 was left untouched.
  EXPECT_EQ(reports, eh.e_shnum - 1);
  ASSERT_NE(xof_get_sections(abfd), nullptr);
  EXPECT_STREQ(xof_get_sections(abfd)->name, "<corrupt>");
  xof_close(abfd);
  // The old handler is restored so that later tests do not count into reports.
  xof_set_error_handler(old);
  unlink(path.c_str());
}

TEST(ElfReader, RefusesWhatIsNotElf) {
  xof *abfd = xof_openr(SOURCE_DIR "/elf_reader_test.cc", nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(xof_check_format(abfd, XOF_FORMAT_OBJECT));
  EXPECT_EQ(xof_get_error(), XOF_ERR_FILE_NOT_RECOGNIZED);
  xof_close(abfd);
  // A missing file fails to open at all, and the error says a system call failed rather than that
  // the format was unknown.
  EXPECT_EQ(xof_openr("/nonexistent/file.o", nullptr), nullptr);
  EXPECT_EQ(xof_get_error(), XOF_ERR_SYSTEM_CALL);
}

}  // namespace
