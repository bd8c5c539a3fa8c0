// The demangler on names chosen to reach each part of the grammar, the
// option bits, the styles, and inputs built to exhaust it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "xof/demangle.h"

namespace {

// The options every table below uses, unless a case supplies its own.
constexpr int kDefault = XOF_DMGL_PARAMS | XOF_DMGL_ANSI | XOF_DMGL_VERBOSE;

// The demangled text, or "(null)" when the demangler declines.
std::string demangle(const std::string &name, int options = kDefault) {
  // The returned string is released with free() once copied, so no case leaks. A null return
  // becomes the "(null)" text that the expectations compare against.
  char *text = cplus_demangle(name.c_str(), options);
  std::string result = text ? text : "(null)";
  free(text);
  return result;
}

// One mangled input and the exact text expected back for it.
struct Case {
  const char *mangled, *expected;
};

// Each agrees with LLVM's demangler.
constexpr Case kGrammar[] = {
    // Nested, local and unscoped names, std:: abbreviations.
    {"_ZN12_GLOBAL__N_13fooEv", "(anonymous namespace)::foo()"},
    {"_ZL3barv", "bar()"},
    {"_ZSt4cout", "std::cout"},
    {"_ZNSs4_Rep10_M_destroyERKSaIcE", "std::string::_Rep::_M_destroy(std::allocator<char> const&)"},
    {"_ZNSdD0Ev", "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()"},
    {"_ZNSaIcEC1Ev", "std::allocator<char>::allocator()"},
    {"_ZN1ACI11BEi", "A::A(int)"},
    {"_ZZ1fvE1x__12_", "f()::x"},
    {"_ZZ1fvEs_0", "f()::string literal"},
    {"_ZZ1fvEd0_1x", "f()::x"},
    {"_ZGVZ1fvE1x", "guard variable for f()::x"},
    // Templates, substitutions and template parameters.
    {"_ZSt4endlIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_",
     "std::basic_ostream<char, std::char_traits<char> >& std::endl<char, std::char_traits<char> >"
     "(std::basic_ostream<char, std::char_traits<char> >&)"},
    {"_ZN1AIiE1fIiEEvT_", "void A<int>::f<int>(int)"},
    {"_ZNK1AIiE1fIcEEvv", "void A<int>::f<char>() const"},
    {"_ZN1AcvT_IiEEv", "A::operator int<int>()"},
    {"_ZNSsC1IPKcEET_S2_RKSaIcE",
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string<char const*>"
     "(char const*, char const*, std::allocator<char> const&)"},
    {"_Z3fooIiEN1BIT_E1CEv", "B<int>::C foo<int>()"},
    {"_ZN5Space1fIZ1gvEUlvE_EEvT_", "void Space::f<g()::'lambda'()>(g()::'lambda'())"},
    // A local entity's own encoding does not change what T_ means outside it.
    {"_Z1fIJZ1gIiEvvEUlvE_EEvDpOT_", "void f<void g<int>()::'lambda'()>(void g<int>()::'lambda'()&&)"},
    {"_Z1fIiEvZ1gIcEvvE1AT_", "void f<int>(void g<char>()::A, int)"},
    // Parameter packs.
    {"_ZSt3getILm0EJRKSt6threadEERNSt13tuple_elementIXT_ESt5tupleIJDpT0_EEE4typeERS7_",
     "std::tuple_element<0ul, std::tuple<std::thread const&> >::type& std::get<0ul, std::thread const&>"
     "(std::tuple<std::thread const&>&)"},
    {"_Z1fIJidEEvDpT_", "void f<int, double>(int, double)"},
    {"_Z1fIJEEvDpT_", "void f<>()"},
    {"_Z1fIJRiOiEEvDpOT_", "void f<int&, int&&>(int&, int&&)"},
    {"_Z1fIiJdcEEvT_DpT0_", "void f<int, double, char>(int, double, char)"},
    // Declarators: pointers, references, arrays, functions, members.
    {"_Z1fPFPFivEvE", "f(int (* (*)())())"},
    {"_Z1fRA10_i", "f(int (&) [10])"},
    {"_Z1fPA10_i", "f(int (*) [10])"},
    {"_Z1fA_i", "f(int [])"},
    {"_Z5helloPFPA4_ivE", "hello(int (* (*)()) [4])"},
    {"_Z1fM1AFivE", "f(int (A::*)())"},
    {"_Z1fM1AKFivE", "f(int (A::*)() const)"},
    {"_Z1fM1AFivRE", "f(int (A::*)() &)"},
    {"_Z1fPDoFivE", "f(int (*)() noexcept)"},
    {"_Z1fPVKi", "f(int const volatile*)"},
    {"_Z1fRKPFivE", "f(int (* const&)())"},
    {"_Z1fIRiEvOT_", "void f<int&>(int&)"},
    {"_ZNKO1A1fEv", "A::f() const &&"},
    {"_Z1fU3fooi", "f(int foo)"},
    {"_Z1fDv4_f", "f(float vector[4])"},
    {"_Z1fDv4_p", "f(pixel vector[4])"},
    {"_Z1fCd", "f(double complex)"},
    {"_Z1fTs1A", "f(struct A)"},
    {"_Z1fDn", "f(std::nullptr_t)"},
    {"_Z1fDF16_", "f(_Float16)"},
    // Operators.
    {"_ZN1AcvPFivEEv", "A::operator int (*)()()"},
    {"_Zli2_xPKc", "operator\"\" _x(char const*)"},
    {"_ZN1AnaEm", "A::operator new[](unsigned long)"},
    {"_ZN1AssERKS_", "A::operator<=>(A const&)"},
    {"_ZN1AcmEi", "A::operator,(int)"},
    // Lambdas, unnamed types, ABI tags.
    {"_ZZ4mainENKUlvE0_clEv", "main::'lambda0'()::operator()() const"},
    {"_ZZ1fvENKUlT_E_clIiEEDaS_", "auto f()::'lambda'(auto)::operator()<int>(auto) const"},
    {"_Z1fN1AUt1_E", "f(A::'unnamed1')"},
    {"_ZN1fB3fooB3barEv", "f[abi:foo][abi:bar]()"},
    // Special names and clones.
    {"_ZTVN10__cxxabiv117__class_type_infoE", "vtable for __cxxabiv1::__class_type_info"},
    {"_ZThn8_N1A1fEv", "non-virtual thunk to A::f()"},
    {"_ZTv0_n24_N1A1fEv", "virtual thunk to A::f()"},
    {"_ZTch0_h16_N1A1fEv", "covariant return thunk to A::f()"},
    {"_ZTCN1A1BE0_N1C1DE", "construction vtable for C::D-in-A::B"},
    {"_ZTH1x", "thread-local initialization routine for x"},
    {"_ZGR1x_", "reference temporary for x"},
    {"_ZTIPKc", "typeinfo for char const*"},
    {"_ZN12_GLOBAL__N_11AD2Ev.constprop.0.isra.0", "(anonymous namespace)::A::~A() (.constprop.0.isra.0)"},
    // Literals and expressions.
    {"_Z1fILin1EEvv", "void f<-1>()"},
    {"_Z1fILj5EEvv", "void f<5u>()"},
    {"_Z1fILc65EEvv", "void f<(char)65>()"},
    {"_Z1fILb0EEvv", "void f<false>()"},
    {"_Z1fIL1E2EEvv", "void f<(E)2>()"},
    {"_Z1fILPv0EEvv", "void f<(void*)0>()"},
    {"_Z1fIL_Z1xEEvv", "void f<x>()"},
    {"_Z1fILd3ff8000000000000EEvv", "void f<0x1.8p+0>()"},
    {"_Z1fIiEDTplfp_fp_ET_", "decltype((fp) + (fp)) f<int>(int)"},
    {"_Z1fIiEDTgtfp_fp_ET_", "decltype(((fp) > (fp))) f<int>(int)"},
    {"_Z1fIiEDTcl1gIT_EfL0p_EET_", "decltype(g<int>(fp)) f<int>(int)"},
    {"_Z1fIiEDTptfp_1xET_", "decltype(fp->x) f<int>(int)"},
    {"_Z1fIiEDTstT_ET_", "decltype(sizeof (int)) f<int>(int)"},
    {"_Z1fIiEDTcvT__fp_fp_EET_", "decltype((int)(fp, fp)) f<int>(int)"},
    {"_Z1fIiEDTtlT_fp_EET_", "decltype(int{fp}) f<int>(int)"},
    {"_Z1fIiEDTnw_T_EET_", "decltype(new int) f<int>(int)"},
    {"_Z1fIiEDTqufp_fp_fp_ET_", "decltype((fp) ? (fp) : (fp)) f<int>(int)"},
    {"_Z1fIiEDTscT_fp_ET_", "decltype(static_cast<int>(fp)) f<int>(int)"},
    {"_Z1fIiEDTsrNT_1BE1xET_", "decltype(int::B::x) f<int>(int)"},
    {"_Z1fIiEDTpp_fp_ET_", "decltype(++(fp)) f<int>(int)"},
    {"_Z1fIiEDTppfp_ET_", "decltype((fp)++) f<int>(int)"},
    {"_Z1fIJiEEDTsZT_EDpT_", "decltype(sizeof...(int)) f<int>(int)"},
    {"_Z1fIJiEEDTfLplLi0Efp_EDpT_", "decltype((0 + ... + (fp...))) f<int>(int)"},
    {"_Z1fIJiEEDTspfp_EDpT_", "decltype(fp...) f<int>(int)"},
    {"_Z1fIiEvAstT__i", "void f<int>(int [sizeof (int)])"},
};

TEST(Demangle, GrammarMatchesLlvm) {
  // Each mismatch is tagged with its mangled input, since the expected text alone may not identify
  // the entry.
  for (const Case &c : kGrammar) EXPECT_EQ(demangle(c.mangled), c.expected) << c.mangled;
}

// Where LLVM's demangler gives up or prints something we consider wrong.
constexpr Case kBeyondLlvm[] = {
    {"_ZGTtNKSt11logic_error4whatEv", "transaction clone for std::logic_error::what() const"},
    {"_ZNSt8ios_base7failureB5cxx11D1Ev", "std::ios_base::failure[abi:cxx11]::~failure()"},
    {"_Z1fIiEDTdlfp_ET_", "decltype(delete fp) f<int>(int)"},
    {"_ZN3icu5Props5MicroUt_D1Ev", "icu::Props::Micro::'unnamed'::~'unnamed'()"},
    {"_ZZN1A1fEvENUlvE_C2Ev", "A::f()::'lambda'()::'lambda'()()"},
    {"_Z1fDB8_", "f(_BitInt(8))"},
    {"_Z1fDU8_", "f(unsigned _BitInt(8))"},
    {"_Z1fIiEvDv_fp__i", "void f<int>(int vector[fp])"},
    {"_Z1fILDn0EEvv", "void f<(std::nullptr_t)0>()"},
};

TEST(Demangle, BeyondLlvm) {
  // Same check as the grammar table, on the cases listed above it.
  for (const Case &c : kBeyondLlvm) EXPECT_EQ(demangle(c.mangled), c.expected) << c.mangled;
}

// Not mangled names, or broken ones: the demangler declines.
TEST(Demangle, DeclinesWhatIsNotAMangledName) {
  // Each of these must be declined: the empty string, plain words, and a bare type without the
  // types bit. The same holds for prefixes cut off mid-name, a substitution or template parameter
  // with nothing to refer to, a length that cannot fit, a bad constructor kind, trailing text
  // after a valid name, and an extra closing E.
  for (const char *name : {"", "hello", "_Z", "_Z1", "_ZN", "_ZNE", "_Z4foo", "_Z1fDpT_", "_Z1fS_", "_Z1fIiEvT0_",
                           "_Z999999999999999999999a", "_ZN1AC9Ev", "_Z1fILi1", "_ZTV", "i", "_Z1fv junk",
                           "_ZN1A1BIiEEE"})
    EXPECT_EQ(demangle(name), "(null)") << name;
}

TEST(Demangle, OptionBits) {
  struct OptionCase {
    const char *mangled;
    int options;
    const char *expected;
  };
  // Without PARAMS, the parameter list and a template function's return type are dropped
  // ("A::f<int>"), yet the clone case still expects "A::f() (.cold)". RET_DROP removes only the
  // return type. TYPES lets a bare type such as "PKc" through, which is declined without it, while
  // a full name under TYPES demangles as usual. GNU_V3 with only PARAMS still gives "foo(int)".
  const OptionCase cases[] = {
      {"_Z3fooi", kDefault & ~XOF_DMGL_PARAMS, "foo"},
      {"_ZNK1A1fIiEEvT_", kDefault & ~XOF_DMGL_PARAMS, "A::f<int>"},
      {"_ZN1A1fEv.cold", kDefault & ~XOF_DMGL_PARAMS, "A::f() (.cold)"},
      {"_Z1fIiEvT_", kDefault | XOF_DMGL_RET_DROP, "f<int>(int)"},
      {"PKc", kDefault | XOF_DMGL_TYPES, "char const*"},
      {"i", kDefault | XOF_DMGL_TYPES, "int"},
      {"PKc", kDefault, "(null)"},
      {"_Z3fooi", kDefault | XOF_DMGL_TYPES, "foo(int)"},
      {"_Z3fooi", XOF_DMGL_PARAMS | XOF_DMGL_GNU_V3, "foo(int)"},
  };
  // Each case runs with its own options, not kDefault.
  for (const OptionCase &c : cases) EXPECT_EQ(demangle(c.mangled, c.options), c.expected) << c.mangled;
}

TEST(Demangle, Styles) {
  EXPECT_EQ(cplus_demangle_name_to_style("gnu-v3"), xof_gnu_v3_demangling);
  EXPECT_EQ(cplus_demangle_name_to_style("auto"), xof_auto_demangling);
  EXPECT_EQ(cplus_demangle_name_to_style("none"), xof_no_demangling);
  EXPECT_EQ(cplus_demangle_name_to_style("rust"), xof_rust_demangling);
  // A name the demangler does not know maps to the unknown style rather than to an error.
  EXPECT_EQ(cplus_demangle_name_to_style("klingon"), xof_unknown_demangling);

  const std::string rust = "_ZN4core3ptr42drop_in_place$LT$alloc..string..String$GT$17h1c2d3e4f5a6b7c8dE";
  // Under the default options this Rust-style name is demangled, and its final hash part is not
  // printed.
  EXPECT_EQ(demangle(rust), "core::ptr::drop_in_place<alloc::string::String>");
  // The Rust bit on its own also leaves out the hash.
  EXPECT_EQ(demangle("_ZN4core3fmt5write17h0123456789abcdefE", XOF_DMGL_PARAMS | XOF_DMGL_RUST), "core::fmt::write");
  // The Rust style alone declines C++ names; gnu-v3 reads the hash as C++.
  EXPECT_EQ(demangle("_Z3fooi", XOF_DMGL_PARAMS | XOF_DMGL_RUST), "(null)");
  // With gnu-v3 alone, the hash stays as an ordinary final name component.
  EXPECT_EQ(demangle("_ZN4core3fmt5write17h0123456789abcdefE", XOF_DMGL_PARAMS | XOF_DMGL_GNU_V3),
            "core::fmt::write::h0123456789abcdef");
  // A hash-like last part after a bad escape is read as C++.
  EXPECT_EQ(demangle("_ZN3foo5a$XX$17h0123456789abcdefE"), "foo::a$XX$::h0123456789abcdef");

  // The style is process-wide: set_style returns the style now in force, and the next plain call
  // declines even a valid C++ name.
  EXPECT_EQ(cplus_demangle_set_style(xof_no_demangling), xof_no_demangling);
  EXPECT_EQ(demangle("_Z3fooi"), "(null)");
  // Restoring the auto style matters, because later tests in the same process would otherwise see
  // every name declined.
  EXPECT_EQ(cplus_demangle_set_style(xof_auto_demangling), xof_auto_demangling);
  EXPECT_EQ(demangle("_Z3fooi"), "foo(int)");
  // With a null handle the call still demangles with the given options, as the expectation shows.
  char *through_handle = xof_demangle(nullptr, "_Z3fooi", kDefault);
  EXPECT_STREQ(through_handle, "foo(int)");
  free(through_handle);
}

// Concatenates `times` copies of the piece; zero gives an empty string.
std::string repeat(const std::string &piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Inputs built to exhaust the stack or memory are declined, quickly.
TEST(Demangle, HostileInputs) {
  // Nesting deeper than the limit; the no-limit bit raises it only so far.
  std::string deep = "_Z1f" + repeat("P", 2100) + "i";
  // 2100 nested pointer levels are past the default recursion limit.
  EXPECT_EQ(demangle(deep), "(null)");
  // The no-limit bit lets the same 2100 levels through.
  EXPECT_NE(demangle(deep, kDefault | XOF_DMGL_NO_RECURSE_LIMIT), "(null)");
  std::string deeper = "_Z1f" + repeat("P", 200000) + "i";
  // 200000 levels are declined even with the bit, so it only raises the limit.
  EXPECT_EQ(demangle(deeper, kDefault | XOF_DMGL_NO_RECURSE_LIMIT), "(null)");
  // Deep arrays, function-pointer types nested 3000 deep with their 6000 closing E's, and nested
  // call expressions each push a different recursive part of the grammar past its bounds.
  EXPECT_EQ(demangle("_Z1f" + repeat("A1_", 100000) + "i"), "(null)");
  EXPECT_EQ(demangle("_Z1f" + repeat("FvPF", 3000) + "i" + repeat("E", 6000)), "(null)");
  EXPECT_EQ(demangle("_Z1fIi" + repeat("Xcl1g", 5000) + "EvT_"), "(null)");

  // Each substitution doubles the text: far past the output limit.
  std::string doubling = "_Z1fI1AJS_";
  // Round i appends "JS<i>_S<i>_E", a pack holding substitution i twice; for example, i = 3 gives
  // "JS3_S3_E". Forty rounds mean about 2^40 copies of the starting argument.
  for (int i = 0; i < 40; ++i) doubling += "JS" + std::to_string(i) + "_S" + std::to_string(i) + "_E";
  EXPECT_EQ(demangle(doubling + "EEvv"), "(null)");
  // A chain of substitutions, each wrapping the one before: deep without nesting.
  std::string chain = "_Z1fPi";
  for (int i = 0; i < 5000; ++i) {
    std::string seq;
    // Writes i in base 36 with the digits 0-9 then A-Z, most significant first. For example, i =
    // 10 gives "A" and i = 37 gives "11".
    for (int v = i; ; v /= 36) {
      seq.insert(seq.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36]);
      if (v < 36) break;
    }
    // The first link is "PS_" and later ones are "PS" + seq + "_", so i = 37 appends "PS11_".
    // There are 5000 links, each a pointer around an earlier substitution.
    chain += i == 0 ? "PS_" : "PS" + seq + "_";
  }
  EXPECT_EQ(demangle(chain), "(null)");
}

}  // namespace
