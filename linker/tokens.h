// Tokens of the script language.  One-character tokens are their own
// character; the others are numbered from 256.  Expression nodes carry the
// token of their operator.
#pragma once

namespace knit {

#define KNIT_KEYWORD_TOKENS(X)                                                                   \
  X(ABSOLUTE) X(ADDR) X(AFTER) X(ALIAS) X(ALIGN_K) X(ALIGNMOD) X(ALIGNOF) X(ALIGN_WITH_INPUT)    \
  X(AS_NEEDED) X(ASSERT_K) X(AT) X(BASE) X(BEFORE) X(BIND) X(BLOCK) X(BYTE) X(CASE) X(CHIP)    \
  X(CONSTANT) X(CONSTRUCTORS) X(COPY) X(CREATE_OBJECT_SYMBOLS) X(DATA_SEGMENT_ALIGN)            \
  X(DATA_SEGMENT_END) X(DATA_SEGMENT_RELRO_END) X(DEFINED) X(DSECT) X(END) X(ENTRY)             \
  X(EXCLUDE_FILE) X(EXTERN) X(FILL) X(FLOAT) X(FORCE_COMMON_ALLOCATION)                         \
  X(FORCE_GROUP_ALLOCATION) X(FORMAT) X(GLOBAL) X(GROUP) X(HIDDEN) X(HLL) X(INCLUDE) X(INFO)    \
  X(INHIBIT_COMMON_ALLOCATION) X(INPUT) X(INPUT_SECTION_FLAGS) X(INSERT_K) X(KEEP)              \
  X(KNIT_FEATURE) X(LENGTH) X(LIST) X(LOAD) X(LOADADDR) X(LOCAL) X(LOG2CEIL) X(LONG) X(MAP)     \
  X(MAX_K) X(MEMORY) X(MIN_K) X(NAMEWORD) X(NEXT) X(NOCROSSREFS) X(NOCROSSREFS_TO) X(NOFLOAT)   \
  X(NOLOAD) X(ONLY_IF_RO) X(ONLY_IF_RW) X(ORDER) X(ORIGIN) X(OUTPUT) X(OUTPUT_ARCH)             \
  X(OUTPUT_FORMAT) X(OVERLAY) X(PHDRS) X(PROVIDE) X(PROVIDE_HIDDEN) X(PUBLIC) X(QUAD)           \
  X(REGION_ALIAS) X(SEARCH_DIR) X(SECT) X(SECTIONS) X(SEGMENT_START) X(SHORT) X(SIZEOF)         \
  X(SIZEOF_HEADERS) X(SORT_BY_ALIGNMENT) X(SORT_BY_INIT_PRIORITY) X(SORT_BY_NAME) X(SORT_NONE)  \
  X(SPECIAL) X(SQUAD) X(START) X(STARTUP) X(SUBALIGN) X(SYSLIB) X(TARGET_K) X(TRUNCATE)         \
  X(VERSIONK) X(EXTERN_VERS)

enum TokenKind : int {
  kTokEof = 0,
  kTokFirst = 256,
  INT = kTokFirst,
  NAME,
  LNAME,
  VERS_TAG,
  VERS_IDENTIFIER,
  EQ,
  NE,
  LE,
  GE,
  LSHIFT,
  RSHIFT,
  ANDAND,
  OROR,
  PLUSEQ,
  MINUSEQ,
  MULTEQ,
  DIVEQ,
  LSHIFTEQ,
  RSHIFTEQ,
  ANDEQ,
  OREQ,
  NEWLINE,
  END_OF_INCLUDE,  // the end of an included buffer
  REL,             // relative expression nodes
  // Input selectors the parser is started with.
  INPUT_SCRIPT,
  INPUT_MRI_SCRIPT,
  INPUT_VERSION_SCRIPT,
  INPUT_DYNAMIC_LIST,
  INPUT_DEFSYM,
#define KNIT_ENUM_TOKEN(name) name,
  KNIT_KEYWORD_TOKENS(KNIT_ENUM_TOKEN)
#undef KNIT_ENUM_TOKEN
  kTokLast
};

// The script spelling of an operator or keyword token ("==", "ALIGN");
// null for a token without one.
const char* token_spelling(int token);

}  // namespace knit
