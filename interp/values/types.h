// Basic scalar types of the interpreter and forward declarations of its
// records.  Integers are 32-bit by project decision; only values that must
// hold an address use the host's width.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t IV;
typedef uint32_t UV;
typedef double NV;
typedef size_t STRLEN;
typedef uint32_t U32;
typedef int32_t I32;
typedef uint16_t U16;
typedef int16_t I16;
typedef uint8_t U8;
typedef int8_t I8;
// An index into a pad (a sub's lexicals and op targets).
typedef uint32_t PADOFFSET;

#define IV_MAX INT32_MAX
#define IV_MIN INT32_MIN
#define UV_MAX UINT32_MAX

struct SV;
struct AV;
struct HV;
struct HE;
struct HEK;
struct GV;
struct CV;
struct IO;
struct MAGIC;
struct MGVTBL;
struct OP;
struct COP;
struct JMPENV;
