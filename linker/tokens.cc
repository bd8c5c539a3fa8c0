/*
 * Maps a token number back to how a script writes it. Operators, and keywords whose enumerator
 * name is not the word, come from a table; every other keyword token takes its enumerator's name
 * from the same X-macro list that numbers it.
 */
#include "tokens.h"

namespace knit {

namespace {

struct Spelling {
  int token;
  const char* text;
};

// Tokens whose spelling is not their enumerator's name.
constexpr Spelling kSpellings[] = {
    {EQ, "=="},           {NE, "!="},          {LE, "<="},          {GE, ">="},
    {LSHIFT, "<<"},       {RSHIFT, ">>"},      {ANDAND, "&&"},      {OROR, "||"},
    {PLUSEQ, "+="},       {MINUSEQ, "-="},     {MULTEQ, "*="},      {DIVEQ, "/="},
    {LSHIFTEQ, "<<="},    {RSHIFTEQ, ">>="},   {ANDEQ, "&="},       {OREQ, "|="},
    {ALIGN_K, "ALIGN"},   {ASSERT_K, "ASSERT"}, {INSERT_K, "INSERT"}, {MAX_K, "MAX"},
    {MIN_K, "MIN"},       {TARGET_K, "TARGET"}, {VERSIONK, "VERSION"}, {NAMEWORD, "NAME"},
    {GLOBAL, "global"},   {LOCAL, "local"},    {EXTERN_VERS, "extern"},
};

#define KNIT_SPELL_TOKEN(name) #name,
// Built from the list that declares the keyword enumerators in order from ABSOLUTE, so entry i
// names token ABSOLUTE + i: ADDR, one past ABSOLUTE, reads entry 1.
constexpr const char* kKeywordNames[] = {KNIT_KEYWORD_TOKENS(KNIT_SPELL_TOKEN)};
#undef KNIT_SPELL_TOKEN

}  // namespace

const char* token_spelling(int token) {
  // The table is tried first, so ALIGN_K gives "ALIGN" and not "ALIGN_K".
  for (const Spelling& spelling : kSpellings)
    if (spelling.token == token) return spelling.text;
  if (token >= ABSOLUTE && token < kTokLast) return kKeywordNames[token - ABSOLUTE];
  return nullptr;
}

}  // namespace knit
