// Allocation and string routines.
#include <cstring>

#include "driver/util.h"
#include "interp_fixture.h"

using Util = InterpTest;

TEST_F(Util, ZeroByteAllocationIsUsable) {
  // A zero-byte request still returns a pointer with at least one writable byte.
  char* p = static_cast<char*>(Zest_safesysmalloc(0));
  ASSERT_NE(p, nullptr);
  p[0] = 'x';
  Zest_safesysfree(p);
  // Reallocating to zero bytes returns null.
  EXPECT_EQ(Zest_safesysrealloc(Zest_safesysmalloc(4), 0), nullptr);
}

TEST_F(Util, Copies) {
  char* a = Zest_savepv("text");
  EXPECT_STREQ(a, "text");
  EXPECT_EQ(Zest_savepv(nullptr), nullptr);
  // A null source with a length gives that many zero bytes plus a terminator: four zero bytes for
  // a length of 3.
  char* b = Zest_savepvn(nullptr, 3);
  EXPECT_EQ(memcmp(b, "\0\0\0\0", 4), 0);
  char* c = Zest_savesvpv(Zest_sv_2mortal(Zest_newSViv(-12)));
  EXPECT_STREQ(c, "-12");
  Zest_safesysfree(a);
  Zest_safesysfree(b);
  Zest_safesysfree(c);
}

TEST_F(Util, Searches) {
  const char big[] = "abcab";
  const char ab[] = "ab", ca[] = "ca", zz[] = "zz", empty[] = "";
  // rninstr finds the last match: "ab" in "abcab" at offset 3. An empty needle matches at the
  // start for ninstr (0) and at the end for rninstr (5).
  EXPECT_EQ(Zest_rninstr(big, big + 5, ab, ab + 2) - big, 3);
  EXPECT_EQ(Zest_ninstr(big, big + 5, ca, ca + 2) - big, 2);
  EXPECT_EQ(Zest_ninstr(big, big + 5, empty, empty) - big, 0);
  EXPECT_EQ(Zest_rninstr(big, big + 5, empty, empty) - big, 5);
  EXPECT_EQ(Zest_ninstr(big, big + 5, zz, zz + 2), nullptr);
}

TEST_F(Util, BoundedCopies) {
  char buf[8];
  // The return value is the source length (11), while only 7 bytes and a NUL fit into 8. strlcat
  // returns 7 + 3 = 10 and leaves a full buffer unchanged.
  EXPECT_EQ(Zest_my_strlcpy(buf, "hello world", sizeof buf), 11u);
  EXPECT_STREQ(buf, "hello w");
  EXPECT_EQ(Zest_my_strlcat(buf, "xyz", sizeof buf), 10u);
  EXPECT_STREQ(buf, "hello w");
  strcpy(buf, "ab");
  EXPECT_EQ(Zest_my_strlcat(buf, "cd", sizeof buf), 4u);
  EXPECT_STREQ(buf, "abcd");
  // With a size of 0 nothing is written, but the source length 2 is still returned.
  EXPECT_EQ(Zest_my_strlcpy(buf, "zz", 0), 2u);
}
