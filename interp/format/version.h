// Version objects: decimal ("1.002003") and dotted-decimal ("v1.2.3")
// version numbers parsed into a blessed hash of integer components, so
// that they compare component by component and print in a normal or a
// numeric form.
#pragma once

#include "values/hv.h"

// The largest value of one component.
constexpr I32 VERSION_MAX = 0x7FFFFFFF;

// Checks the syntax of the version at `s` (strict or lax).  On success
// returns the position after it and fills the optional outputs; on failure
// sets *errstr to the message and returns `s`.  *sqv says on entry whether
// the caller knows the text is dotted-decimal.
const char* Zest_prescan_version(const char* s, bool strict, const char** errstr, bool* sqv, int* ssaw_decimal,
                                 int* swidth, bool* salpha);

// Parses `s` (lax) into a new version object that `rv` then references;
// returns the position after the version.  A syntax error is fatal.
const char* Zest_scan_version(const char* s, SV* rv, bool qv);

// Turns `ver` itself into a version object made from its current value.
SV* Zest_upg_version(SV* ver, bool qv);

// A new version object (a reference, count 1) from a version object or any value.
SV* Zest_new_version(SV* ver);

// The object's hash when `vs` is (a reference to) a version object, else null.
HV* Zest_vverify(SV* vs);

// The numeric ("1.002003"), normal ("v1.2.3") and string forms, as new values.
SV* Zest_vnumify(SV* vs);
SV* Zest_vnormal(SV* vs);
SV* Zest_vstringify(SV* vs);

// -1, 0 or 1 as `lhs` is below, equal to or above `rhs`.
int Zest_vcmp(SV* lhs, SV* rhs);

// `require VERSION` and `use VERSION`: compares the requirement (any value
// a version object can be made from) with `running`, the interpreter's own
// version value, which is made a version object first when it is not one.
// Dies "Zest vX required--this is only vY, stopped" (with a dotted-form
// suggestion for a decimal requirement such as 5.30) when the requirement
// is above it; with `from_no` (`no VERSION`) dies "Zests since vX too
// modern--this is vY, stopped" when it is not above it.
void Zest_require_version(SV* required, SV* running, bool from_no);

// `MODULE->VERSION(REQUIRED)` and `use MODULE VERSION`: the string form of
// the package's $VERSION (a temporary), or undef when it has none.  With
// a `required` version (null: none) a missing or lower $VERSION is fatal:
// "Foo version 2 required--this is only version 1.5",
// "Foo does not define $Foo::VERSION--version check failed".
// `invocant` is a package name or an object.
SV* Zest_module_version(SV* invocant, SV* required);

// Defines the `version` package's native subs and overloads and
// UNIVERSAL::VERSION.
void Zest_boot_core_version();
