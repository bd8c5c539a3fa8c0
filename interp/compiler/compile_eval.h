// Compiling the text of an eval STRING or of a required file into a code
// value of its own, with the lexicals of the code around it visible.
#pragma once

#include "values/cv.h"

// What the compiled code runs under.
struct EvalCompile {
  SV* source;            // the text
  CV* outside;           // the code whose lexicals are visible (running now)
  U32 outside_seq;       // the statement sequence they are seen at
  HV* stash;             // the package the text starts in
  const char* filename;  // "(eval N)" or the file's path
  bool is_require;       // require/do FILE: no hints or lexical warnings
};

// Compiles `what`: a new code value (one count) with its op tree, whose
// start op is CvSTART and whose tree ends in `exit_op`; null when the text
// had errors (reported through the usual compile-error queue).  An empty
// text gives a code value with no ops.
CV* Zest_compile_eval(const EvalCompile* what, OP* exit_op);

// A copy of `name` that lives as long as the interpreter: statements keep
// their file name as a plain pointer.
const char* Zest_intern_file_name(const char* name);
