// Magic: attaching, the flags a chain gives, the get/set dispatch rules,
// element magic, `$#array`, and the routing of tied arrays and hashes to
// their tie's methods (played here by C++ models of tie classes).
#include <map>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "driver/jmpenv.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/hv.h"
#include "values/mg.h"

using Magic = InterpTest;

namespace {

// The message of a fatal error raised by `fn(data)`.  Nothing unwinds the
// scopes the failing call entered (no eval frame here), so they are left
// afterwards.
std::string fatal_text(void (*fn)(void*), void* data) {
  // The depth before the call; the loop below pops back to exactly this level, so a failing call
  // that entered two scopes gets two LEAVEs.
  I32 scopes = ZS_scopestack_ix;
  std::string err = zest_stderr_of(fn, data);
  while (ZS_scopestack_ix > scopes) LEAVE;
  return err;
}

// Counts of callback runs, shared by every test in the file; only MagicDispatch::SetUp zeroes
// them, so only its tests read them.
int get_calls;
int set_calls;

// A get callback that overwrites the value, as special variables do.
int get_answer(SV* sv, MAGIC*) {
  ++get_calls;
  EXPECT_FALSE(SvGMAGICAL(sv)) << "magic is off while its callbacks run";
  Zest_sv_setiv(sv, 42);
  return 0;
}
int count_set(SV*, MAGIC*) {
  ++set_calls;
  return 0;
}
// Reads once, then asks to be skipped until the next set.
int get_once(SV* sv, MAGIC* mg) {
  get_answer(sv, mg);
  // The skip flag set here is what makes the record report no get magic until the next SvSETMAGIC,
  // as SkippedGetComesBackAfterASet checks.
  mg->mg_flags |= MGf_GSKIP;
  return 0;
}
// Drops the caller's count: the value dies with the get sequence.
int get_and_drop(SV* sv, MAGIC*) {
  ++get_calls;
  // With the caller's count at one, this frees the value inside mg_get, so
  // GetStopsWhenACallbackFreesTheValue never frees sv itself.
  SvREFCNT_dec(sv);
  return 0;
}
// Get goes in the first slot and set in the second; FlagsComeFromTheCallbackTables puts a callback
// in the fourth slot and gets SVs_RMG from it.
const MGVTBL answer_vtbl = {get_answer, count_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const MGVTBL once_vtbl = {get_once, count_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const MGVTBL drop_vtbl = {get_and_drop, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const MGVTBL set_only_vtbl = {nullptr, count_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// A get callback that adds another record in front of the chain.
int get_adding(SV* sv, MAGIC*) {
  ++get_calls;
  // The lookup keeps the chain to one added record when get magic runs again, as the later SvIV in
  // RecordsAddedByGetAreRunToo does.
  if (!Zest_mg_findext(sv, '~', &answer_vtbl)) Zest_sv_magicext(sv, nullptr, '~', &answer_vtbl, nullptr, 0);
  return 0;
}
const MGVTBL adding_vtbl = {get_adding, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Fixture for tests that count callback runs: it zeroes both counters before each test.
class MagicDispatch : public Magic {
 protected:
  void SetUp() override {
    Magic::SetUp();
    get_calls = set_calls = 0;
  }
};

}  // namespace

TEST_F(Magic, AttachingFollowsTheTypeTable) {
  SV* sv = Zest_sv_2mortal(Zest_newSV(0));
  // A type letter that is not in the type table is fatal.
  std::string err = fatal_text([](void* p) { Zest_sv_magic(static_cast<SV*>(p), nullptr, 'Z', nullptr, 0); }, sv);
  EXPECT_NE(err.find("Don't know how to handle magic of type \\132"), std::string::npos) << err;

  MAGIC* first = Zest_sv_magic(sv, nullptr, ZEST_MAGIC_taint, nullptr, 0);
  // Attaching a type that is already present returns the existing record and adds no second one.
  EXPECT_EQ(Zest_sv_magic(sv, nullptr, ZEST_MAGIC_taint, nullptr, 0), first) << "one record per type";
  EXPECT_EQ(first->mg_len, 1);

  SV* ro = Zest_sv_2mortal(Zest_newSViv(1));
  // Read-only refuses tied magic, but backref magic is still allowed on it, as the lines below
  // check.
  SvFLAGS(ro) |= SVf_READONLY;
  err = fatal_text([](void* p) { Zest_sv_magic(static_cast<SV*>(p), nullptr, ZEST_MAGIC_tied, nullptr, 0); }, ro);
  EXPECT_NE(err.find("Modification of a read-only value attempted"), std::string::npos) << err;
  Zest_sv_magic(ro, nullptr, ZEST_MAGIC_backref, nullptr, 0);
  EXPECT_NE(Zest_mg_find(ro, ZEST_MAGIC_backref), nullptr) << "backref magic is allowed on read-only values";
}

TEST_F(Magic, FlagsComeFromTheCallbackTables) {
  struct Case {
    const MGVTBL* vtbl;
    U32 flags;
  };
  const MGVTBL clear_only = {nullptr, nullptr, nullptr, count_set, nullptr, nullptr, nullptr, nullptr};
  // A table with get gives SVs_GMG and one with set gives SVs_SMG. A table with neither, or no
  // table at all, falls back to SVs_RMG, so the value still counts as magical.
  const Case cases[] = {
      {&answer_vtbl, SVs_GMG | SVs_SMG}, {&set_only_vtbl, SVs_SMG}, {&clear_only, SVs_RMG}, {nullptr, SVs_RMG},
  };
  for (const Case& c : cases) {
    SV* sv = Zest_sv_2mortal(Zest_newSV(0));
    Zest_sv_magicext(sv, nullptr, '~', c.vtbl, nullptr, 0);
    EXPECT_EQ(SvFLAGS(sv) & SVs_MAGICAL, c.flags);
    // Removing the only record also clears every magical flag.
    Zest_sv_unmagic(sv, '~');
    EXPECT_EQ(SvFLAGS(sv) & SVs_MAGICAL, 0u);
  }
}

TEST_F(MagicDispatch, GetRunsWithMagicOffAndRestoresIt) {
  SV* sv = Zest_sv_2mortal(Zest_newSV(0));
  Zest_sv_magicext(sv, nullptr, '~', &answer_vtbl, nullptr, 0);
  // Read-only is set so that restoring the get flag can be shown to leave the other flags alone.
  SvFLAGS(sv) |= SVf_READONLY;
  EXPECT_EQ(SvIV(sv), 42);
  EXPECT_EQ(get_calls, 1);
  EXPECT_TRUE(SvGMAGICAL(sv));
  EXPECT_TRUE(SvREADONLY(sv));
  // The count is still one, so whatever the dispatch took to hold the value while the callback ran
  // has been given back.
  EXPECT_EQ(SvREFCNT(sv), 1u);
  // Read-only is cleared again before the temporaries are freed.
  SvFLAGS(sv) &= ~SVf_READONLY;
}

TEST_F(MagicDispatch, SkippedGetComesBackAfterASet) {
  SV* sv = Zest_sv_2mortal(Zest_newSV(0));
  Zest_sv_magicext(sv, nullptr, '~', &once_vtbl, nullptr, 0);
  // The first get runs get_once, which marks its record skipped.
  SvGETMAGIC(sv);
  EXPECT_FALSE(SvGMAGICAL(sv)) << "a skipped record gives no get magic";
  SvGETMAGIC(sv);
  EXPECT_EQ(get_calls, 1);
  // Set magic lifts the skip, so the next SvGETMAGIC runs the get callback again.
  SvSETMAGIC(sv);
  EXPECT_EQ(set_calls, 1);
  EXPECT_TRUE(SvGMAGICAL(sv));
  SvGETMAGIC(sv);
  EXPECT_EQ(get_calls, 2);
}

TEST_F(MagicDispatch, GetStopsWhenACallbackFreesTheValue) {
  // Not mortal: drop_vtbl's callback frees it inside mg_get.
  SV* sv = Zest_newSV(0);
  Zest_sv_magicext(sv, nullptr, '~', &answer_vtbl, nullptr, 0);
  Zest_sv_magicext(sv, nullptr, '~', &drop_vtbl, nullptr, 0);  // runs first
  // The drop callback runs first and frees sv, so answer_vtbl's get is never reached and get_calls
  // stays at 1.
  Zest_mg_get(sv);
  EXPECT_EQ(get_calls, 1) << "the record after the one that freed the value is not run";
}

TEST_F(MagicDispatch, RecordsAddedByGetAreRunToo) {
  SV* sv = Zest_sv_2mortal(Zest_newSV(0));
  Zest_sv_magicext(sv, nullptr, '~', &adding_vtbl, nullptr, 0);
  Zest_mg_get(sv);
  // Two runs: get_adding, then the answer record it put in front of the chain during the same
  // sequence.
  EXPECT_EQ(get_calls, 2);
  EXPECT_EQ(SvIV(sv), 42);
}

TEST_F(Magic, SizeAndLengthWithoutCallbacks) {
  AV* av = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
  Zest_av_push(av, Zest_newSViv(1));
  // A record with no callbacks, so size and length are computed by the core itself.
  Zest_sv_magicext(av, nullptr, '~', nullptr, nullptr, 0);
  // With one element pushed, both mg_size and av_len give the last index, 0.
  EXPECT_EQ(Zest_mg_size(av), 0);
  EXPECT_EQ(Zest_av_len(av), 0);
  SV* sv = mortal_pv("caf\xc3\xa9");
  SvFLAGS(sv) |= SVf_UTF8;
  // The string is 5 bytes but, with the UTF-8 flag on, 4 characters, and mg_length counts
  // characters.
  EXPECT_EQ(Zest_mg_length(sv), 4u);
  // Size is only defined for containers, so asking it of a scalar with no callback is fatal.
  std::string err = fatal_text([](void* p) { Zest_mg_size(static_cast<SV*>(p)); }, sv);
  EXPECT_NE(err.find("Size magic not implemented"), std::string::npos) << err;
}

TEST_F(Magic, ContainerMagicBecomesElementMagic) {
  AV* av = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
  SV* obj = Zest_sv_2mortal(Zest_newSV(0));
  Zest_sv_magic(av, obj, ZEST_MAGIC_tied, nullptr, 0);
  Zest_sv_magicext(av, nullptr, ZEST_MAGIC_uvar, nullptr, nullptr, 0);  // never copied
  SV* elem = Zest_sv_2mortal(Zest_newSV(0));
  // Of the two records only the tied one carries over, and the call reports 1.
  EXPECT_EQ(Zest_mg_copy(av, elem, nullptr, 3), 1);
  MAGIC* mg = Zest_mg_find(elem, ZEST_MAGIC_tiedelem);
  ASSERT_NE(mg, nullptr);
  EXPECT_EQ(mg->mg_obj, obj);
  // The key length passed to mg_copy (3) becomes the element record's mg_len, and the tie object
  // is shared.
  EXPECT_EQ(mg->mg_len, 3);
  EXPECT_EQ(Zest_mg_find(elem, ZEST_MAGIC_uvar_elem), nullptr);
}

TEST_F(Magic, ArrayLengthScalar) {
  AV* av = Zest_newAV();
  for (int i = 0; i < 5; ++i) Zest_av_push(av, Zest_newSViv(i));
  // An extra count keeps the length scalar alive after av is freed below.
  SV* len = SvREFCNT_inc(*Zest_av_arylen_p(av));
  // The slot is made once and then reused, so repeated calls give the same pointer.
  EXPECT_EQ(Zest_av_arylen_p(av), Zest_av_arylen_p(av));
  // Five elements give a last index of 4.
  EXPECT_EQ(SvIV(len), 4);
  Zest_sv_setiv(len, 1);
  // Setting $# to 1 through set magic truncates the array to two elements, so the fill becomes 1.
  SvSETMAGIC(len);
  EXPECT_EQ(AvFILLp(av), 1);
  *Zest_av_iter_p(av) = 2;
  Zest_av_clear(av);
  EXPECT_EQ(*Zest_av_iter_p(av), 0) << "clearing resets the each position";
  // The array dies while len still holds a count; len must outlive it for the next read.
  SvREFCNT_dec(av);
  SvGETMAGIC(len);
  EXPECT_FALSE(SvOK(len)) << "$#array of a freed array is undef";
  SvREFCNT_dec(len);
}

// ---------------------------------------------------------------------------
// Ties.  The method calls land in C++ models: one array, one hash, and a
// log of every call.

namespace {

// One entry per method call: the method name followed by each argument read as text.
std::vector<std::string> tie_log;
std::vector<std::string> tied_array;
std::map<std::string, std::string> tied_hash;
// -100 is the sentinel for "not forced"; NegativeSizeIsFatal forces -1.
IV forced_size = -100;  // when above -100, FETCHSIZE answers this

// The value as a string, with one run of get magic (as an op reads it).
std::string text(SV* sv) {
  if (!sv) return "undef";
  SvGETMAGIC(sv);
  if (!SvOK(sv)) return "undef";
  STRLEN len;
  const char* p = Zest_sv_2pv_flags(sv, &len, 0);
  return std::string(p, len);
}
SV* mortal(const std::string& s) { return Zest_sv_2mortal(Zest_newSVpvn(s.data(), s.size())); }
SV* mortal_iv(IV iv) { return Zest_sv_2mortal(Zest_newSViv(iv)); }

SV* array_method(const std::string& name, U32 argc, SV** argv) {
  // Indices arrive nonnegative: for index -1 on three elements the core asks FETCHSIZE and then
  // passes 2, as the "negative fetch" case logs.
  auto index = [&](U32 i) { return static_cast<size_t>(SvIV(argv[i])); };
  if (name == "FETCH") return index(0) < tied_array.size() ? mortal(tied_array[index(0)]) : nullptr;
  if (name == "STORE") {
    // Storing past the end grows the model, filling the gap with empty strings.
    if (index(0) >= tied_array.size()) tied_array.resize(index(0) + 1);
    tied_array[index(0)] = text(argv[1]);
  } else if (name == "FETCHSIZE") {
    // The core turns this size into a last index: three elements give av_len 2.
    return mortal_iv(forced_size > -100 ? forced_size : static_cast<IV>(tied_array.size()));
  } else if (name == "STORESIZE" || name == "EXTEND") {
    if (name == "STORESIZE") tied_array.resize(index(0));
  } else if (name == "EXISTS") {
    return index(0) < tied_array.size() ? &ZS_sv_yes : &ZS_sv_no;
  } else if (name == "DELETE") {
    // The slot keeps the placeholder string "undef" rather than shrinking the model.
    std::string old = tied_array.at(index(0));
    tied_array[index(0)] = "undef";
    return mortal(old);
  } else if (name == "PUSH") {
    for (U32 i = 0; i < argc; ++i) tied_array.push_back(text(argv[i]));
  } else if (name == "POP" || name == "SHIFT") {
    // POP and SHIFT assume the model is nonempty, which holds for the cases that call them.
    std::string v = name == "POP" ? tied_array.back() : tied_array.front();
    if (name == "POP")
      tied_array.pop_back();
    else
      tied_array.erase(tied_array.begin());
    return mortal(v);
  } else if (name == "UNSHIFT") {
    // UNSHIFT inserts one placeholder per argument; the core passes the new slots as undef values.
    tied_array.insert(tied_array.begin(), argc, "undef");
  } else if (name == "CLEAR") {
    tied_array.clear();
  }
  return nullptr;
}

// A tied scalar's FETCH and STORE come without a key: the model files its
// value under "undef".
SV* hash_method(const std::string& name, U32 argc, SV** argv) {
  // A keyed STORE has key and value, while a tied scalar's STORE has only the value. Every other
  // method counts as keyed whenever it has any argument.
  const bool keyed = name == "STORE" ? argc == 2 : argc > 0;
  const std::string key = keyed ? text(argv[0]) : "undef";
  if (name == "FETCH") return tied_hash.count(key) ? mortal(tied_hash[key]) : nullptr;
  // The value is always the last argument, which covers both STORE shapes.
  if (name == "STORE") tied_hash[key] = text(argv[argc - 1]);
  if (name == "EXISTS") return tied_hash.count(key) ? &ZS_sv_yes : &ZS_sv_no;
  if (name == "DELETE") {
    auto it = tied_hash.find(key);
    if (it == tied_hash.end()) return nullptr;
    SV* old = mortal(it->second);
    tied_hash.erase(it);
    return old;
  }
  if (name == "CLEAR") tied_hash.clear();
  // Keys come in std::map order, so iteration gives x then y.
  if (name == "FIRSTKEY") return tied_hash.empty() ? nullptr : mortal(tied_hash.begin()->first);
  if (name == "NEXTKEY") {
    // upper_bound gives the key after the previous one. Past the last key it returns null, which
    // ends the iteration.
    auto it = tied_hash.upper_bound(key);
    return it == tied_hash.end() ? nullptr : mortal(it->first);
  }
  if (name == "SCALAR") return mortal_iv(static_cast<IV>(tied_hash.size()));
  return nullptr;
}

// The tie object is a string naming the model.
SV* call_tie_method(SV* obj, const char* method, U32, U32 argc, SV** argv) {
  std::string entry = method;
  for (U32 i = 0; i < argc; ++i) entry += " " + text(argv[i]);
  tie_log.push_back(entry);
  // Only the string "array" selects the array model; anything else, including a tied scalar's
  // object, goes to the hash model.
  return string_of(obj) == "array" ? array_method(method, argc, argv) : hash_method(method, argc, argv);
}

class Tie : public Magic {
 protected:
  void SetUp() override {
    Magic::SetUp();
    tie_log.clear();
    tied_array = {"a", "b", "c"};
    tied_hash = {{"x", "1"}, {"y", "2"}};
    forced_size = -100;
    // Every tie method call in these tests goes through this hook; TearDown removes it again.
    ZS_tie_method_call = call_tie_method;
  }
  void TearDown() override {
    ZS_tie_method_call = nullptr;
    Magic::TearDown();
  }
  static void tie(SV* container, const char* model) {
    // The tie object is a mortal string whose text picks the model.
    Zest_sv_magic(container, mortal_pv(model), ZEST_MAGIC_tied, nullptr, 0);
  }
  AV* tied_av() {
    AV* av = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
    tie(av, "array");
    return av;
  }
  HV* tied_hv() {
    HV* hv = static_cast<HV*>(Zest_sv_2mortal(Zest_newHV()));
    tie(hv, "hash");
    return hv;
  }
  std::string log_and_clear() {
    std::string all;
    for (const std::string& e : tie_log) all += (all.empty() ? "" : "; ") + e;
    tie_log.clear();
    return all;
  }
};

}  // namespace

TEST_F(Tie, ArrayOperationsCallTheirMethods) {
  struct Case {
    const char* what;
    std::string (*run)(AV* av);
    const char* calls;
    const char* result;
  };
  // The array starts as a, b, c. A lazy fetch returns a slot without calling FETCH until the slot
  // is read. av_store on a tied array returns null. av_fill(0) becomes STORESIZE 1 because a last
  // index of 0 means one element. av_undef asks STORESIZE 0 instead of CLEAR.
  const Case cases[] = {
      {"fetch is lazy", [](AV* av) { return std::to_string(*Zest_av_fetch(av, 1, false) != nullptr); }, "", "1"},
      {"fetch reads", [](AV* av) { return text(*Zest_av_fetch(av, 1, false)); }, "FETCH 1", "b"},
      {"negative fetch", [](AV* av) { return text(*Zest_av_fetch(av, -1, false)); }, "FETCHSIZE; FETCH 2", "c"},
      {"store", [](AV* av) { return std::to_string(Zest_av_store(av, 0, Zest_newSVpv("z", 0)) == nullptr); },
       "STORE 0 z", "1"},
      {"exists", [](AV* av) { return std::to_string(Zest_av_exists(av, 5)); }, "EXISTS 5", "0"},
      {"delete", [](AV* av) { return text(Zest_av_delete(av, 0, 0)); }, "DELETE 0", "a"},
      {"length", [](AV* av) { return std::to_string(Zest_av_len(av)); }, "FETCHSIZE", "2"},
      {"push", [](AV* av) { Zest_av_push(av, Zest_newSVpv("d", 0)); return tied_array.back(); }, "PUSH d", "d"},
      {"pop", [](AV* av) { SV* v = Zest_av_pop(av); std::string t = text(v); SvREFCNT_dec(v); return t; }, "POP",
       "c"},
      {"shift", [](AV* av) { SV* v = Zest_av_shift(av); std::string t = text(v); SvREFCNT_dec(v); return t; },
       "SHIFT", "a"},
      {"unshift", [](AV* av) { Zest_av_unshift(av, 2); return std::to_string(tied_array.size()); },
       "UNSHIFT undef undef", "5"},
      {"fill", [](AV* av) { Zest_av_fill(av, 0); return std::to_string(tied_array.size()); }, "STORESIZE 1", "1"},
      {"extend", [](AV* av) { Zest_av_extend(av, 9); return std::string(); }, "EXTEND 10", ""},
      {"clear", [](AV* av) { Zest_av_clear(av); return std::to_string(tied_array.size()); }, "CLEAR", "0"},
      {"undef", [](AV* av) { Zest_av_undef(av); return std::to_string(tied_array.size()); }, "STORESIZE 0", "0"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh model and a fresh tied array, so earlier cases do not change
    // its calls.
    tied_array = {"a", "b", "c"};
    AV* av = tied_av();
    EXPECT_EQ(c.run(av), c.result) << c.what;
    EXPECT_EQ(log_and_clear(), c.calls) << c.what;
    // Elements live only in the model; the core array stays empty whatever the operation.
    EXPECT_EQ(AvFILLp(av), -1) << c.what << ": a tied array keeps no elements of its own";
  }
}

TEST_F(Tie, NegativeSizeIsFatal) {
  AV* av = tied_av();
  forced_size = -1;
  // FETCHSIZE answers -1 here, and the core refuses a negative size rather than turning it into a
  // last index of -2.
  std::string err = fatal_text([](void* p) { Zest_av_len(static_cast<AV*>(p)); }, av);
  EXPECT_NE(err.find("FETCHSIZE returned a negative value"), std::string::npos) << err;
}

TEST_F(Tie, HashOperationsCallTheirMethods) {
  struct Case {
    const char* what;
    std::string (*run)(HV* hv);
    const char* calls;
    const char* result;
  };
  const Case cases[] = {
      {"fetch", [](HV* hv) { return text(*Zest_hv_fetch(hv, "x", 1, false)); }, "FETCH x", "1"},
      {"fetch_ent", [](HV* hv) { return text(HeVAL(Zest_hv_fetch_ent(hv, mortal_pv("y"), false, 0))); }, "FETCH y",
       "2"},
      {"store", [](HV* hv) { return std::to_string(Zest_hv_store(hv, "k", 1, Zest_newSVpv("v", 0), 0) == nullptr); },
       "STORE k v", "1"},
      {"exists", [](HV* hv) { return std::to_string(Zest_hv_exists(hv, "q", 1)); }, "EXISTS q", "0"},
      {"delete", [](HV* hv) { return text(Zest_hv_delete(hv, "y", 1, 0)); }, "DELETE y", "2"},
      {"clear", [](HV* hv) { Zest_hv_clear(hv); return std::to_string(tied_hash.size()); }, "CLEAR", "0"},
      {"scalar", [](HV* hv) { return text(Zest_hv_scalar(hv)); }, "SCALAR", "2"},
  };
  for (const Case& c : cases) {
    tied_hash = {{"x", "1"}, {"y", "2"}};
    HV* hv = tied_hv();
    EXPECT_EQ(c.run(hv), c.result) << c.what;
    EXPECT_EQ(log_and_clear(), c.calls) << c.what;
    // The hash's own table stays empty, since every key lives in the model.
    EXPECT_EQ(HvTOTALKEYS(hv), 0u) << c.what;
  }
}

TEST_F(Tie, HashIterationAsksForKeysAndFetchesValuesLazily) {
  HV* hv = tied_hv();
  std::vector<std::string> seen;
  Zest_hv_iterinit(hv);
  while (HE* he = Zest_hv_iternext(hv)) {
    I32 len;
    std::string key(Zest_hv_iterkey(he, &len));
    // Reading the key scalar calls no method; only the value read through hv_iterval causes a
    // FETCH.
    EXPECT_EQ(key, text(Zest_hv_iterkeysv(he)));
    seen.push_back(key + "=" + text(Zest_hv_iterval(hv, he)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"x=1", "y=2"}));
  // Each value is fetched as its entry is read, and the final NEXTKEY y returns null to end the
  // loop.
  EXPECT_EQ(log_and_clear(), "FIRSTKEY; FETCH x; NEXTKEY x; FETCH y; NEXTKEY y");

  // Leaving iteration midway: the private entry goes with the next start.
  Zest_hv_iterinit(hv);
  Zest_hv_iternext(hv);
  // Restarting after a single step must give up the entry held from the interrupted pass.
  Zest_hv_iterinit(hv);

  // Copying walks the tie, and the copy holds two real keys of its own.
  HV* copy = static_cast<HV*>(Zest_sv_2mortal(Zest_newHVhv(hv)));
  EXPECT_EQ(HvTOTALKEYS(copy), 2u);
  EXPECT_EQ(text(*Zest_hv_fetch(copy, "y", 1, false)), "2");
}

TEST_F(Tie, WithoutACallLayerTheCallFailsPlainly) {
  // With no hook installed, the call cannot be made and the error names the method.
  ZS_tie_method_call = nullptr;
  AV* av = tied_av();
  std::string err = fatal_text([](void* p) { Zest_av_len(static_cast<AV*>(p)); }, av);
  EXPECT_NE(err.find("Can't call method \"FETCHSIZE\" of a tied value"), std::string::npos) << err;
}

TEST_F(MagicDispatch, ElementsOfALinkedArrayLearnTheirContainer) {
  // The inheritance module's table, as it plugs in.
  static const MGVTBL isa_table = {nullptr, count_set, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const MGVTBL* saved = ZS_magic_vtables[want_vtbl_isa];
  const MGVTBL* saved_elem = ZS_magic_vtables[want_vtbl_isaelem];
  // Both the array and its elements get the same table, so a set on either one bumps set_calls.
  ZS_magic_vtables[want_vtbl_isa] = &isa_table;
  ZS_magic_vtables[want_vtbl_isaelem] = &isa_table;
  AV* isa = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
  Zest_sv_magic(isa, nullptr, ZEST_MAGIC_isa, nullptr, 0);
  SV* parent = Zest_newSVpv("Base", 0);
  // Storing into the array attaches element magic to the new value that points back at the array;
  // set magic then runs on both, giving 2.
  Zest_av_store(isa, 0, parent);
  MAGIC* elem = Zest_mg_find(parent, ZEST_MAGIC_isaelem);
  ASSERT_NE(elem, nullptr);
  EXPECT_EQ(elem->mg_obj, isa);
  EXPECT_EQ(set_calls, 2) << "set magic on the element and on the array";

  // During a list assignment the change is only recorded.
  ZS_delaymagic = 0x80;
  Zest_av_store(isa, 1, Zest_newSVpv("Other", 0));
  // A nonzero ZS_delaymagic makes the store record DLY_ARRAY_ISA instead of running the array's
  // set magic.
  EXPECT_EQ(ZS_delaymagic & DLY_ARRAY_ISA, DLY_ARRAY_ISA);
  EXPECT_EQ(set_calls, 3) << "only the element's set magic ran";
  ZS_delaymagic = 0;
  Zest_av_clear(isa);  // the elements hold the array: drop them first
  ZS_magic_vtables[want_vtbl_isa] = saved;
  ZS_magic_vtables[want_vtbl_isaelem] = saved_elem;
}

TEST_F(Tie, TiedScalarsFetchAndStoreWithoutAKey) {
  SV* sv = Zest_sv_2mortal(Zest_newSV(0));
  // The tie object names the hash model, whose keyless FETCH and STORE use the key "undef".
  Zest_sv_magic(sv, mortal_pv("hash"), ZEST_MAGIC_tiedscalar, nullptr, 0);
  tied_hash["undef"] = "seen";
  EXPECT_EQ(text(sv), "seen");
  Zest_sv_setpv(sv, "new");
  SvSETMAGIC(sv);
  // mg_clear on a tied scalar calls no method, which is why the log ends at STORE.
  Zest_mg_clear(sv);  // a tied scalar has nothing to delete
  EXPECT_EQ(log_and_clear(), "FETCH; STORE new");
}

TEST_F(MagicDispatch, LocalizingCarriesVariableMagicOnly) {
  SV* sv = Zest_sv_2mortal(Zest_newSV(0));
  Zest_sv_magicext(sv, nullptr, '~', &set_only_vtbl, "name", 4);
  Zest_sv_magic(sv, nullptr, ZEST_MAGIC_taint, nullptr, 0);  // describes the value, not the variable
  SvFLAGS(sv) |= SVf_READONLY;
  SV* local = Zest_sv_2mortal(Zest_newSV(0));
  // Localizing copies only the '~' record, which has a set callback, and runs set magic on the
  // copy once.
  Zest_mg_localize(sv, local, true);
  SvFLAGS(sv) &= ~SVf_READONLY;
  MAGIC* copied = Zest_mg_find(local, '~');
  ASSERT_NE(copied, nullptr);
  EXPECT_STREQ(copied->mg_ptr, "name");
  // The name is copied, not shared, so each record owns its own buffer.
  EXPECT_NE(copied->mg_ptr, Zest_mg_find(sv, '~')->mg_ptr) << "the name is the copy's own";
  EXPECT_EQ(Zest_mg_find(local, ZEST_MAGIC_taint), nullptr);
  // The read-only flag travels to the localized value as well.
  EXPECT_TRUE(SvREADONLY(local));
  EXPECT_EQ(set_calls, 1);
  SvFLAGS(local) &= ~SVf_READONLY;
}
