// The script scanner: nine start states with a stack of saved states, and
// an include stack of input buffers (at most 10), each with its file name
// and line number for messages.
#pragma once

#include <cstdint>
#include <string>

#include "msg.h"

namespace knit {

enum class LexState : unsigned char {
  Initial, Script, InputList, Expression, Both, Mri, VersStart, VersScript, VersNode
};

struct Token {
  int kind = 0;        // a TokenKind or a character
  uint64_t value = 0;  // INT
  std::string text;    // NAME and friends; the hex digits of an "0x" INT
  ScriptPos pos;
  // Where the token started, for lex_rewind.
  int depth = 0;
  size_t offset = 0;
};

// Pushes the contents of a file or a string onto the include stack.
void lex_push_file(const std::string& name, std::string contents, bool sysrooted);
void lex_push_string(const std::string& name, std::string contents, unsigned first_line);
// The pseudo-token returned first (INPUT_SCRIPT, INPUT_MRI_SCRIPT, ...).
void lex_set_selector(int token);
void lex_push_state(LexState state);
void lex_pop_state();
LexState lex_state();
// The next token.  END_OF_INCLUDE ends an included buffer; 0 ends the input.
Token lex_next();
// Moves back so that the scan restarts at the given token (used when the
// parser changes state after looking one token ahead).
void lex_rewind(const Token& token);
ScriptPos lex_position();
bool lex_current_sysrooted();
int lex_depth();
// Drops every buffer and state (between inputs, and in tests).
void lex_reset();

}  // namespace knit
