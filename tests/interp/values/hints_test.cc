// Compile-time hint chains.
#include "interp_fixture.h"
#include "values/hints.h"

using Hints = InterpTest;

// A newer record for a key shadows older ones, so "a" gives "two"; signed and unsigned values come
// back intact. A missing key gives ZS_sv_placeholder, or nullptr with REFCOUNTED_HE_EXISTS, which
// turns a hit into ZS_sv_yes.
TEST_F(Hints, NewestRecordWins) {
  RefcountedHE* chain = Zest_refcounted_he_new_pv(nullptr, "a", 0, mortal_pv("one"), 0);
  chain = Zest_refcounted_he_new_pv(chain, "b", 0, Zest_sv_2mortal(Zest_newSViv(-5)), 0);
  chain = Zest_refcounted_he_new_pv(chain, "a", 0, mortal_pv("two"), 0);
  chain = Zest_refcounted_he_new_pv(chain, "u", 0, Zest_sv_2mortal(Zest_newSVuv(4000000000u)), 0);
  EXPECT_EQ(string_of(Zest_refcounted_he_fetch_pv(chain, "a", 0, 0)), "two");
  EXPECT_EQ(SvIV(Zest_refcounted_he_fetch_pv(chain, "b", 0, 0)), -5);
  EXPECT_EQ(SvUV(Zest_refcounted_he_fetch_pv(chain, "u", 0, 0)), 4000000000u);
  EXPECT_EQ(Zest_refcounted_he_fetch_pv(chain, "zz", 0, 0), &ZS_sv_placeholder);
  EXPECT_EQ(Zest_refcounted_he_fetch_pv(chain, "zz", 0, REFCOUNTED_HE_EXISTS), nullptr);
  EXPECT_EQ(Zest_refcounted_he_fetch_pv(chain, "b", 0, REFCOUNTED_HE_EXISTS), &ZS_sv_yes);
  Zest_refcounted_he_free(chain);
}

TEST_F(Hints, DeletionsHideOlderRecords) {
  RefcountedHE* chain = Zest_refcounted_he_new_pv(nullptr, "gone", 0, mortal_pv("x"), 0);
  chain = Zest_refcounted_he_new_pv(chain, "kept", 0, mortal_pv("y"), 0);
  // A nullptr value records a deletion: it hides the older "gone" as if absent, and chain_2hv
  // leaves that key out.
  chain = Zest_refcounted_he_new_pv(chain, "gone", 0, nullptr, 0);
  EXPECT_EQ(Zest_refcounted_he_fetch_pv(chain, "gone", 0, 0), &ZS_sv_placeholder);
  EXPECT_EQ(Zest_refcounted_he_fetch_pv(chain, "gone", 0, REFCOUNTED_HE_EXISTS), nullptr);
  HV* hv = static_cast<HV*>(Zest_sv_2mortal(Zest_refcounted_he_chain_2hv(chain, 0)));
  EXPECT_EQ(HvTOTALKEYS(hv), 1u);
  EXPECT_TRUE(Zest_hv_exists(hv, "kept", 4));
  EXPECT_FALSE(Zest_hv_exists(hv, "gone", 4));
  Zest_refcounted_he_free(chain);
}

TEST_F(Hints, SharedRecordsAreFreedWithTheirLastHolder) {
  RefcountedHE* base = Zest_refcounted_he_new_pv(nullptr, "strict", 0, Zest_sv_2mortal(Zest_newSViv(1)), 0);
  // Each new record takes over the parent reference it is given, so base gets an extra holder for
  // left while right takes the first; freeing left must leave base alive for right.
  RefcountedHE* left = Zest_refcounted_he_new_pv(Zest_refcounted_he_inc(base), "l", 0, nullptr, 0);
  RefcountedHE* right = Zest_refcounted_he_new_pv(base, "r", 0, nullptr, 0);
  Zest_refcounted_he_free(left);
  EXPECT_EQ(SvIV(Zest_refcounted_he_fetch_pv(right, "strict", 0, 0)), 1);
  Zest_refcounted_he_free(right);
}

TEST_F(Hints, Latin1Utf8KeysAreBytes) {
  // A UTF-8 key whose characters fit in bytes is found by its one-byte form "\xe9".
  RefcountedHE* chain = Zest_refcounted_he_new_pvn(nullptr, "\xc3\xa9", 2, 0, mortal_pv("v"), REFCOUNTED_HE_KEY_UTF8);
  EXPECT_EQ(string_of(Zest_refcounted_he_fetch_pvn(chain, "\xe9", 1, 0, 0)), "v");
  // Static for the captureless lambda; flag value 8 is rejected with a panic message.
  static RefcountedHE* bad;
  bad = chain;
  std::string err = zest_stderr_of([](void*) { Zest_refcounted_he_fetch_pv(bad, "x", 0, 8); }, nullptr);
  EXPECT_EQ(err, "panic: refcounted_he_fetch_pvn bad flags 8.\n");
  Zest_refcounted_he_free(chain);
}
