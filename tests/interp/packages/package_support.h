// Helpers of the package tests: packages with @ISA, native subs that
// record their calls, globs holding them.
#pragma once

#include <string>
#include <vector>

#include "values/cv.h"
#include "values/stash.h"

// A native sub whose calls append `tag` and the arguments' strings to
// package_calls(); it returns `tag` as a string.
CV* recording_sub(const char* tag);
// Installs `cv` (count taken) as PACKAGE::NAME.
void define_sub(const char* qualified_name, CV* cv);
// Sets @PACKAGE::ISA to `parents` through the array, as a script would.
void set_isa(const char* package, std::vector<const char*> parents);
// The names of a linearisation.
std::vector<std::string> names_of(AV* linear);
// What the recording subs saw, one string per call: "tag(arg,arg)".
std::vector<std::string>& package_calls();
