// Hashes: splitting, iteration with deletes and inserts, UTF-8 keys,
// restricted hashes, repeatable order under a fixed seed, and a long random
// differential run against std::unordered_map.
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "interp_fixture.h"
#include "values/hv.h"

using Hv = InterpTest;

namespace {

// The hash is mortal and goes at scope cleanup.
HV* mortal_hv() { return static_cast<HV*>(Zest_sv_2mortal(Zest_newHV())); }

void store(HV* hv, const std::string& key, IV value) {
  Zest_hv_store(hv, key.data(), static_cast<I32>(key.size()), Zest_newSViv(value), 0);
}

// iterinit restarts the walk and iternext returns nullptr at the end.
std::vector<std::string> keys_in_order(HV* hv) {
  std::vector<std::string> keys;
  Zest_hv_iterinit(hv);
  while (HE* he = Zest_hv_iternext(hv)) keys.emplace_back(HEK_KEY(he->hent_hek), HEK_LEN(he->hent_hek));
  return keys;
}

}  // namespace

// A new hash has 8 buckets (HvMAX 7); the ninth key doubles them to 16, and every earlier key must
// still be found after the split.
TEST_F(Hv, NinthKeySplitsToSixteenBuckets) {
  HV* hv = mortal_hv();
  for (int i = 0; i < 8; ++i) store(hv, "k" + std::to_string(i), i);
  EXPECT_EQ(HvMAX(hv), 7u);
  store(hv, "k8", 8);
  EXPECT_EQ(HvMAX(hv), 15u);
  for (int i = 0; i < 9; ++i) {
    SV** slot = Zest_hv_fetch(hv, ("k" + std::to_string(i)).c_str(), 2, false);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(SvIV(*slot), i);
  }
}

TEST_F(Hv, FetchStoreExistsDelete) {
  HV* hv = mortal_hv();
  EXPECT_EQ(Zest_hv_fetch(hv, "a", 1, false), nullptr);
  EXPECT_FALSE(Zest_hv_exists(hv, "a", 1));
  store(hv, "a", 1);
  // A second store replaces the value, keeping the count at 1.
  store(hv, "a", 2);
  EXPECT_EQ(HvTOTALKEYS(hv), 1u);
  EXPECT_EQ(SvIV(*Zest_hv_fetch(hv, "a", 1, false)), 2);
  // Fetch with true creates an undefined slot for a missing key.
  SV** created = Zest_hv_fetch(hv, "b", 1, true);
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(SvOK(*created));
  SV* removed = Zest_hv_delete(hv, "a", 1, 0);
  EXPECT_EQ(SvIV(removed), 2);
  EXPECT_FALSE(Zest_hv_exists(hv, "a", 1));
  EXPECT_EQ(Zest_hv_delete(hv, "zzz", 3, 0), nullptr);
}

TEST_F(Hv, Utf8AndLatin1KeysAreTheSameKey) {
  HV* hv = mortal_hv();
  // A negative length marks the key UTF-8; é fits in a byte, so it and "\xe9" are one key, also
  // when looked up through a UTF-8 value.
  Zest_hv_store(hv, "\xc3\xa9", -2, Zest_newSViv(1), 0);
  SV** slot = Zest_hv_fetch(hv, "\xe9", 1, false);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(SvIV(*slot), 1);
  Zest_hv_store(hv, "\xe9", 1, Zest_newSViv(2), 0);
  EXPECT_EQ(HvTOTALKEYS(hv), 1u);
  SV* keysv = Zest_sv_2mortal(Zest_newSVpvn_flags("\xc3\xa9", 2, SVf_UTF8));
  EXPECT_TRUE(Zest_hv_exists_ent(hv, keysv, 0));
  // A key above Latin-1 stays UTF-8 and differs from its bytes.
  Zest_hv_store(hv, "\xc4\x80", -2, Zest_newSViv(3), 0);
  EXPECT_FALSE(Zest_hv_exists(hv, "\xc4\x80", 2));
}

TEST_F(Hv, DeletingTheCurrentKeyDuringIterationIsSafe) {
  HV* hv = mortal_hv();
  for (int i = 0; i < 100; ++i) store(hv, "key" + std::to_string(i), i);
  int seen = 0;
  Zest_hv_iterinit(hv);
  while (HE* he = Zest_hv_iternext(hv)) {
    ++seen;
    // Deleting the entry just returned leaves the walk intact: all 100 are seen and the hash ends
    // empty.
    Zest_hv_delete(hv, HEK_KEY(he->hent_hek), HEK_LEN(he->hent_hek), G_DISCARD);
  }
  EXPECT_EQ(seen, 100);
  EXPECT_EQ(HvTOTALKEYS(hv), 0u);
}

TEST_F(Hv, InsertingDuringEachWarnsOnce) {
  // Static for the captureless lambda; one insert mid-walk gives exactly one warning though the
  // walk goes on.
  static HV* hv;
  hv = mortal_hv();
  for (int i = 0; i < 20; ++i) store(hv, "key" + std::to_string(i), i);
  std::string err = zest_stderr_of(
      [](void*) {
        Zest_hv_iterinit(hv);
        bool added = false;
        while (Zest_hv_iternext(hv)) {
          if (!added) Zest_hv_store(hv, "new", 3, Zest_newSViv(0), 0);
          added = true;
        }
      },
      nullptr);
  EXPECT_EQ(err,
            "Use of each() on hash after insertion without resetting hash iterator results in undefined behavior.\n");
}

TEST_F(Hv, RestrictedHashDeleteLeavesAPlaceholder) {
  HV* hv = mortal_hv();
  store(hv, "a", 1);
  store(hv, "b", 2);
  // READONLY makes the hash restricted: a delete hides "a" but leaves a placeholder, which
  // iternext_flags counts with 1 (2 keys) and skips with 0 (1 key).
  SvFLAGS(hv) |= SVf_READONLY;
  SV* removed = Zest_hv_delete(hv, "a", 1, 0);
  EXPECT_EQ(SvIV(removed), 1);
  EXPECT_FALSE(Zest_hv_exists(hv, "a", 1));
  EXPECT_EQ(Zest_hv_placeholders_get(hv), 1);
  int with_placeholders = 0, without = 0;
  Zest_hv_iterinit(hv);
  while (Zest_hv_iternext_flags(hv, 1)) ++with_placeholders;
  Zest_hv_iterinit(hv);
  while (Zest_hv_iternext_flags(hv, 0)) ++without;
  EXPECT_EQ(with_placeholders, 2);
  EXPECT_EQ(without, 1);
  static HV* restricted;
  restricted = hv;
  std::string err = zest_stderr_of(
      [](void*) { Zest_hv_store(restricted, "c", 1, Zest_sv_2mortal(Zest_newSViv(3)), 0); }, nullptr);
  EXPECT_EQ(err, "Attempt to access disallowed key 'c' in a restricted hash.\n");
  err = zest_stderr_of([](void*) { Zest_hv_delete(restricted, "zz", 2, 0); }, nullptr);
  EXPECT_EQ(err, "Attempt to delete disallowed key 'zz' from a restricted hash.\n");
  store(hv, "a", 5);
  EXPECT_TRUE(Zest_hv_exists(hv, "a", 1)) << "a deleted key may come back";
  SvFLAGS(hv) &= ~SVf_READONLY;
}

TEST_F(Hv, ScalarContextShowsBucketUse) {
  HV* hv = mortal_hv();
  // Empty gives "0"; otherwise "used/total" buckets, 8 in total for three keys with used equal to
  // hv_fill.
  EXPECT_EQ(string_of(Zest_hv_scalar(hv)), "0");
  for (int i = 0; i < 3; ++i) store(hv, "k" + std::to_string(i), i);
  std::string text = string_of(Zest_hv_scalar(hv));
  EXPECT_EQ(text.substr(text.find('/')), "/8");
  EXPECT_EQ(text.substr(0, text.find('/')), std::to_string(Zest_hv_fill(hv)));
}

TEST_F(Hv, SharedKeysAreStoredOnce) {
  HV* a = mortal_hv();
  HV* b = mortal_hv();
  store(a, "common", 1);
  store(b, "common", 2);
  HE* ea = Zest_hv_fetch_ent(a, mortal_pv("common"), false, 0);
  HE* eb = Zest_hv_fetch_ent(b, mortal_pv("common"), false, 0);
  ASSERT_TRUE(ea && eb);
  // Both entries point at one key record.
  EXPECT_EQ(ea->hent_hek, eb->hent_hek);
}

// A key first stored by one hash is allocated with that hash's entry; the
// key must outlive the entry while others share it, and an entry whose key
// is re-made (same text, other spelling) must not take its old block along.
TEST_F(Hv, SharedKeyOutlivesTheEntryItCameWith) {
  // Not mortal, so it can be freed mid-test, leaving second and held as the holders of "lent".
  HV* first = Zest_newHV();
  HV* second = mortal_hv();
  store(first, "lent", 1);
  store(second, "lent", 2);
  SV* held = Zest_sv_2mortal(Zest_newSVhek(Zest_hv_fetch_ent(first, mortal_pv("lent"), false, 0)->hent_hek));
  SvREFCNT_dec(first);
  EXPECT_EQ(SvIV(*Zest_hv_fetch(second, "lent", 4, false)), 2);
  EXPECT_STREQ(SvPVX(held), "lent");
  Zest_hv_delete(second, "lent", 4, G_DISCARD);
  EXPECT_STREQ(SvPVX(held), "lent");

  HV* hv = mortal_hv();
  // The second store re-makes the key of the same entry; the walk then ends after that one entry,
  // and current is left unused.
  Zest_hv_store(hv, "\xc3\xa9", -2, Zest_newSViv(1), 0);  // stored as was-UTF-8
  Zest_hv_iterinit(hv);
  HE* current = Zest_hv_iternext(hv);
  Zest_hv_store(hv, "\xe9", 1, Zest_newSViv(2), 0);  // re-made as plain bytes
  EXPECT_EQ(Zest_hv_iternext(hv), nullptr);
  (void)current;
  EXPECT_EQ(SvIV(*Zest_hv_fetch(hv, "\xe9", 1, false)), 2);
  Zest_hv_delete(hv, "\xe9", 1, G_DISCARD);
  EXPECT_EQ(HvTOTALKEYS(hv), 0u);
}

TEST_F(Hv, CopyKeepsContents) {
  HV* hv = mortal_hv();
  for (int i = 0; i < 50; ++i) store(hv, "k" + std::to_string(i), i);
  HV* copy = static_cast<HV*>(Zest_sv_2mortal(Zest_newHVhv(hv)));
  EXPECT_EQ(HvTOTALKEYS(copy), 50u);
  // Each key length is "k" plus the digits of i.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(SvIV(*Zest_hv_fetch(copy, ("k" + std::to_string(i)).c_str(),
                                                            static_cast<I32>(std::to_string(i).size() + 1), false)),
                                         i);
  EXPECT_EQ(keys_in_order(copy).size(), 50u);
}

TEST_F(Hv, ClearEmptiesAndKeepsTheHash) {
  HV* hv = mortal_hv();
  for (int i = 0; i < 30; ++i) store(hv, std::to_string(i), i);
  Zest_hv_clear(hv);
  EXPECT_EQ(HvTOTALKEYS(hv), 0u);
  EXPECT_TRUE(keys_in_order(hv).empty());
  store(hv, "again", 1);
  EXPECT_EQ(keys_in_order(hv), std::vector<std::string>{"again"});
}

// A plain test, since it builds and destroys its own interpreters.
class HvSeed : public ::testing::Test {};

// With ZEST_HASH_SEED=0 the order depends only on the keys and their order.
TEST_F(HvSeed, FixedSeedGivesRepeatableOrder) {
  // Set before either interpreter is built.
  setenv("ZEST_HASH_SEED", "0", 1);
  std::vector<std::string> orders[2];
  for (auto& order : orders) {
    ZS_zest_destruct_level = 2;
    ZestInterpreter* interp = zest_alloc();
    zest_construct(interp);
    HV* hv = Zest_newHV();
    // 7919 shares no factor with 1000, so i*7919%1000 gives 200 distinct keys in a scrambled order
    // (919, 838, ...).
    for (int i = 0; i < 200; ++i) store(hv, "key" + std::to_string(i * 7919 % 1000), i);
    for (const std::string& key : keys_in_order(hv)) order.push_back(key);
    SvREFCNT_dec(hv);
    zest_destruct(interp);
    zest_free(interp);
  }
  unsetenv("ZEST_HASH_SEED");
  EXPECT_EQ(orders[0], orders[1]);
  // A zero seed leaves the random hash bits off.
  EXPECT_EQ(ZS_hash_rand_bits_enabled, 0);
}

// Random operations against std::unordered_map, with iteration checks.
TEST_F(Hv, DifferentialAgainstUnorderedMap) {
  // A fixed seed makes any failing step repeat.
  std::mt19937 rng(4242);
  HV* hv = Zest_newHV();
  std::unordered_map<std::string, int> model;
  for (int step = 0; step < 200000; ++step) {
    // 5000 keys make stores and deletes often meet existing ones; ops 0-2 store, 3 deletes, 4
    // checks a fetch and 5 iterates once in 2000.
    std::string key = "k" + std::to_string(rng() % 5000);
    int op = rng() % 6;
    if (op <= 2) {
      int value = static_cast<int>(rng() % 100000);
      store(hv, key, value);
      model[key] = value;
    } else if (op == 3) {
      Zest_hv_delete(hv, key.data(), static_cast<I32>(key.size()), G_DISCARD);
      model.erase(key);
    } else if (op == 4) {
      SV** slot = Zest_hv_fetch(hv, key.data(), static_cast<I32>(key.size()), false);
      auto it = model.find(key);
      ASSERT_EQ(slot != nullptr, it != model.end()) << key;
      if (slot) ASSERT_EQ(SvIV(*slot), it->second);
    } else if (rng() % 2000 == 0) {
      // Iterate, deleting every other key on the way.
      std::unordered_map<std::string, int> seen;
      // A copy taken first, since the walk deletes from model; every key present at the start must
      // be seen once with its value.
      const std::unordered_map<std::string, int> before = model;
      bool drop = false;
      Zest_hv_iterinit(hv);
      while (HE* he = Zest_hv_iternext(hv)) {
        std::string k(HEK_KEY(he->hent_hek), HEK_LEN(he->hent_hek));
        seen[k] = static_cast<int>(SvIV(HeVAL(he)));
        // drop flips each entry, deleting the first, third, fifth and so on.
        if ((drop = !drop)) {
          Zest_hv_delete(hv, k.data(), static_cast<I32>(k.size()), G_DISCARD);
          model.erase(k);
        }
      }
      ASSERT_EQ(seen, before);
    }
    // Counts must agree after every step, so a drift is caught where it starts.
    ASSERT_EQ(HvTOTALKEYS(hv), model.size()) << "step " << step;
  }
  std::unordered_map<std::string, int> seen;
  Zest_hv_iterinit(hv);
  while (HE* he = Zest_hv_iternext(hv))
    seen[std::string(HEK_KEY(he->hent_hek), HEK_LEN(he->hent_hek))] = static_cast<int>(SvIV(HeVAL(he)));
  EXPECT_EQ(seen, model);
  SvREFCNT_dec(hv);
}
