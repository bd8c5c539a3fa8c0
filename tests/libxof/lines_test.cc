// Line lookups through the DWARF reader on a relocatable object built with
// debugging information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xof.h"

namespace {

TEST(Lines, NearestLineAndSymbolLine) {
  xof *abfd = xof_openr(FIXTURE_DIR "/lines64.o", nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(xof_check_format(abfd, XOF_FORMAT_OBJECT));
  // The upper bound is in bytes, so dividing by the pointer size gives the number of slots; n is
  // the count actually filled.
  std::vector<xof_symbol *> syms(static_cast<size_t>(xof_get_symtab_upper_bound(abfd)) / sizeof(xof_symbol *));
  long n = xof_canonicalize_symtab(abfd, syms.data());
  xof_symbol *second = nullptr;
  for (long i = 0; i < n; ++i)
    if (std::string(syms[i]->name) == "second") second = syms[i];
  ASSERT_NE(second, nullptr);
  const char *file, *function;
  unsigned int line, discriminator;
  ASSERT_TRUE(xof_find_nearest_line_discriminator(abfd, second->section, syms.data(), second->value, &file,
                                                  &function, &line, &discriminator));
  EXPECT_STREQ(function, "second");
  EXPECT_EQ(std::string(lbasename(file)), "lines.c");
  EXPECT_EQ(line, 5u);
  // Looking the line up from the symbol itself must give the same line.
  ASSERT_TRUE(xof_find_line(abfd, syms.data(), second, &file, &line));
  EXPECT_EQ(line, 5u);
  xof_close(abfd);
}

}  // namespace
