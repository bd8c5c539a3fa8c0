// The script parser: reads linker scripts, MRI scripts, version scripts,
// dynamic lists and --defsym bodies, and builds the statement tree and
// expression trees from them.  It evaluates nothing.
#pragma once

#include <string>

namespace knit {

enum class ScriptKind : unsigned char { Script, MriScript, VersionScript, DynamicList, Defsym };

// Parses the input already pushed on the scanner (lex_push_file or
// lex_push_string) until its end.
void parse_script(ScriptKind kind);

// Helpers that push and parse in one step.
void parse_script_text(ScriptKind kind, const std::string& name, const std::string& text);
// "--defsym SYM=EXPR": messages name the n-th occurrence "--defsym:n".
void parse_defsym(const std::string& text, unsigned occurrence = 1);

// Reads a script file and parses it; errors are reported and fatal.
void parse_script_file(ScriptKind kind, const std::string& path, bool sysrooted);

}  // namespace knit
