// Arrays: growth, negative indexes, holes, shift/unshift, and a long
// random differential run against std::deque.
#include <deque>
#include <random>

#include "interp_fixture.h"
#include "values/av.h"

using Av = InterpTest;

namespace {

// The array is mortal, so the fixture's FREETMPS frees it at the end of the test.
AV* mortal_av() { return static_cast<AV*>(Zest_sv_2mortal(Zest_newAV())); }

// Checks a value taken off an array against the model's (-1: a hole, -2:
// the array was empty) and releases it.
void check_removed(SV* sv, int expect) {
  if (expect >= 0) EXPECT_EQ(SvIV(sv), expect);
  if (expect < 0) EXPECT_EQ(sv, &ZS_sv_undef);
  // A real value taken off the array has its reference dropped here. The shared undef returned for
  // holes and empty arrays is not released.
  if (sv != &ZS_sv_undef) SvREFCNT_dec(sv);
}

}  // namespace

TEST_F(Av, NegativeIndexesOfAnEmptyArray) {
  AV* av = mortal_av();
  EXPECT_EQ(Zest_av_fetch(av, -1, false), nullptr);
  SV* sv = Zest_newSViv(1);
  // A store at -1 on an empty array stores nothing and returns null, so the test still owns sv and
  // releases it.
  EXPECT_EQ(Zest_av_store(av, -1, sv), nullptr);
  SvREFCNT_dec(sv);
  EXPECT_FALSE(Zest_av_exists(av, -1));
  EXPECT_EQ(Zest_av_delete(av, -1, 0), nullptr);
}

TEST_F(Av, StoringPastTheEndLeavesHoles) {
  AV* av = mortal_av();
  Zest_av_store(av, 10, Zest_newSViv(10));
  // Storing at index 10 of an empty array sets the fill to 10, and slots 0 to 9 are holes that do
  // not exist.
  EXPECT_EQ(AvFILLp(av), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(AvARRAY(av)[i], nullptr);
    EXPECT_FALSE(Zest_av_exists(av, i));
  }
  EXPECT_TRUE(Zest_av_exists(av, 10));
  EXPECT_TRUE(Zest_av_exists(av, -1));
  EXPECT_EQ(SvIV(*Zest_av_fetch(av, -1, false)), 10);
  SV** slot = Zest_av_fetch(av, 3, true);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(SvOK(*slot)) << "an lvalue fetch creates an undefined element";
}

TEST_F(Av, DeletingTheLastElementShrinksPastHoles) {
  AV* av = mortal_av();
  Zest_av_store(av, 0, Zest_newSViv(0));
  Zest_av_store(av, 5, Zest_newSViv(5));
  // Slots 1 to 4 are holes, so deleting index 5 trims the fill back to 0, the last slot that
  // exists, rather than to 4.
  Zest_av_delete(av, 5, G_DISCARD);
  EXPECT_EQ(AvFILLp(av), 0);
  SV* removed = Zest_av_delete(av, 0, 0);
  EXPECT_EQ(SvIV(removed), 0);
  EXPECT_EQ(AvFILLp(av), -1);
}

TEST_F(Av, ShiftsLeaveRoomThatPushReuses) {
  AV* av = mortal_av();
  for (int i = 0; i < 1000; ++i) Zest_av_push(av, Zest_newSViv(i));
  for (int i = 0; i < 1000; ++i) SvREFCNT_dec(Zest_av_shift(av));
  // After 1000 shifts the original block is kept, with the shifted-off room in front of the live
  // elements.
  SV** block = AvALLOC(av);
  Zest_av_push(av, Zest_newSViv(1));
  EXPECT_EQ(AvALLOC(av), block) << "no reallocation while shifted room remains";
  EXPECT_EQ(Zest_av_shift(mortal_av()), &ZS_sv_undef);
  EXPECT_EQ(Zest_av_pop(mortal_av()), &ZS_sv_undef);
}

TEST_F(Av, UnshiftOpensEmptySlotsAtTheFront) {
  AV* av = mortal_av();
  for (int i = 0; i < 5; ++i) Zest_av_push(av, Zest_newSViv(i));
  Zest_av_unshift(av, 3);
  // Unshifting 3 onto 5 elements gives fill 7, with three holes in front. Unshifting 0 changes
  // nothing.
  EXPECT_EQ(AvFILLp(av), 7);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AvARRAY(av)[i], nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SvIV(AvARRAY(av)[i + 3]), i);
  Zest_av_unshift(av, 0);
  EXPECT_EQ(AvFILLp(av), 7);
}

TEST_F(Av, FillAndClear) {
  AV* av = mortal_av();
  for (int i = 0; i < 10; ++i) Zest_av_push(av, Zest_newSViv(i));
  Zest_av_fill(av, 3);
  EXPECT_EQ(AvFILLp(av), 3);
  // Filling past the end adds holes up to the new fill, and filling below it drops elements.
  Zest_av_fill(av, 20);
  EXPECT_EQ(AvFILLp(av), 20);
  EXPECT_EQ(AvARRAY(av)[15], nullptr);
  Zest_av_clear(av);
  EXPECT_EQ(AvFILLp(av), -1);
  EXPECT_NE(AvALLOC(av), nullptr) << "clear keeps the block";
  Zest_av_undef(av);
  EXPECT_EQ(AvALLOC(av), nullptr);
}

TEST_F(Av, ReadOnlyArrayRefusesGrowth) {
  // The array is passed through a static because the lambda must have no captures to convert to a
  // function pointer.
  static AV* av;
  av = mortal_av();
  Zest_av_push(av, Zest_newSViv(1));
  SvFLAGS(av) |= SVf_READONLY;
  // The pushed value is mortal, so it is freed even though the push dies.
  std::string err = zest_stderr_of([](void*) { Zest_av_push(av, Zest_sv_2mortal(Zest_newSViv(2))); }, nullptr);
  EXPECT_EQ(err, "Modification of a read-only value attempted.\n");
  SvFLAGS(av) &= ~SVf_READONLY;
}

TEST_F(Av, MakeCopiesItsSources) {
  SV* items[] = {mortal_pv("a"), Zest_sv_2mortal(Zest_newSViv(2))};
  AV* av = static_cast<AV*>(Zest_sv_2mortal(Zest_av_make(2, items)));
  EXPECT_EQ(AvFILLp(av), 1);
  EXPECT_NE(AvARRAY(av)[0], items[0]);
  EXPECT_EQ(string_of(AvARRAY(av)[0]), "a");
  EXPECT_EQ(SvIV(AvARRAY(av)[1]), 2);
}

// Random operations against std::deque<int> (-1 marks a hole).
TEST_F(Av, DifferentialAgainstDeque) {
  std::mt19937 rng(12345);
  // This array is not mortal, and the test frees it itself after the loop.
  AV* av = Zest_newAV();
  std::deque<int> model;
  for (int step = 0; step < 200000; ++step) {
    // Operation codes 0 and 1 both push, so pushes are twice as likely as the other operations and
    // the array tends to grow.
    int op = rng() % 9;
    int value = static_cast<int>(rng() % 1000);
    switch (op) {
      case 0:
      case 1:
        Zest_av_push(av, Zest_newSViv(value));
        model.push_back(value);
        break;
      case 2:
        if (model.empty()) {
          check_removed(Zest_av_pop(av), -2);
        } else {
          check_removed(Zest_av_pop(av), model.back());
          model.pop_back();
        }
        break;
      case 3:
        if (model.empty()) {
          check_removed(Zest_av_shift(av), -2);
        } else {
          check_removed(Zest_av_shift(av), model.front());
          model.pop_front();
        }
        break;
      case 4: {
        int n = static_cast<int>(rng() % 4);
        Zest_av_unshift(av, n);
        // Unshift opens holes at the front, so the model gets -1 markers there.
        for (int i = 0; i < n; ++i) model.push_front(-1);
        break;
      }
      case 5: {
        if (model.empty()) break;
        int index = static_cast<int>(rng() % model.size());
        // Half the time the index is turned into its negative equivalent. For example, index 2 of
        // 5 becomes -3, and the model maps it back by adding the size.
        if (rng() % 2) index -= static_cast<int>(model.size());
        Zest_av_store(av, index, Zest_newSViv(value));
        model[index < 0 ? index + model.size() : index] = value;
        break;
      }
      case 6: {
        if (model.empty()) break;
        int index = static_cast<int>(rng() % model.size());
        Zest_av_delete(av, index, G_DISCARD);
        model[index] = -1;
        // Deleting the last element trims trailing holes, as
        // DeletingTheLastElementShrinksPastHoles shows, so the model drops its trailing -1 markers
        // too.
        if (index + 1 == static_cast<int>(model.size()))
          while (!model.empty() && model.back() == -1) model.pop_back();
        break;
      }
      case 7: {
        // The index falls 0 to 4 past the end, so holes may open between the old end and the new
        // element.
        int index = static_cast<int>(model.size() + rng() % 5);
        Zest_av_store(av, index, Zest_newSViv(value));
        while (static_cast<int>(model.size()) < index) model.push_back(-1);
        model.push_back(value);
        break;
      }
      case 8:
        // Clearing happens on only 1 in 500 of these steps, so the array can grow long between
        // clears.
        if (rng() % 500 == 0) {
          Zest_av_clear(av);
          model.clear();
        }
        break;
    }
    // The lengths are compared after every step, and a full dump of both sides is printed on a
    // mismatch.
    if (Zest_av_len(av) + 1 != static_cast<ptrdiff_t>(model.size())) {
      std::string dump = "model:";
      for (int v : model) dump += " " + std::to_string(v);
      dump += "\nav:";
      for (ptrdiff_t i = 0; i <= AvFILLp(av); ++i) dump += AvARRAY(av)[i] ? " " + std::to_string(SvIVX(AvARRAY(av)[i])) : std::string(" -1");
      FAIL() << "step " << step << " op " << op << "\n" << dump;
    }
    // Every 997 steps each element is checked against the model, with holes expected to fetch as
    // null.
    if (step % 997 == 0) {
      for (size_t i = 0; i < model.size(); ++i) {
        SV** slot = Zest_av_fetch(av, i, false);
        if (model[i] < 0)
          ASSERT_TRUE(slot == nullptr) << "hole at " << i;
        else
          ASSERT_TRUE(slot && SvIV(*slot) == model[i]) << "element " << i;
      }
    }
  }
  SvREFCNT_dec(av);
}
