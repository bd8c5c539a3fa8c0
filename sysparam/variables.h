// The configuration variables sysparam knows and the compilation
// environments (specifications) it can select.
#ifndef SYSPARAM_VARIABLES_H
#define SYSPARAM_VARIABLES_H

namespace sysparam {

// Which C library query answers a variable.
enum VariableKind { KIND_SYSTEM = 0, KIND_STRING = 1, KIND_PATH = 2 };

struct ConfigVariable {
  const char *name;
  int call_name;  // the _SC_, _CS_ or _PC_ constant passed to the query
  VariableKind kind;
};

// In lookup order; ends with an entry whose name is empty.
extern const ConfigVariable kVariables[];

struct Specification {
  const char *name;
  int call_name;  // the _SC_ constant of the environment
  bool foreign;   // answered by a helper program, not by this process
};

extern const Specification kSpecifications[];
extern const int kSpecificationCount;

// The first entry named NAME, or whose name is "_POSIX_" followed by NAME;
// NULL when there is none.
const ConfigVariable *find_variable(const char *name);
// The compilation environment named exactly NAME, or NULL.
const Specification *find_specification(const char *name);

}  // namespace sysparam

#endif
