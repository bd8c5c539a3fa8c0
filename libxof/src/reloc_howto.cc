// Relocation descriptions, one table per architecture.
#include "reloc_howto.h"

#include <elf.h>

namespace xof_internal {

namespace {

// Each entry gives the type number, the printed name, a byte count (0 for R_386_NONE and
// R_386_TLS_DESC_CALL) and a flag that is set on the types whose value link_x86.cc computes
// relative to the place, such as R_386_PC32 and R_386_GOTPC. The printed name for R_386_JMP_SLOT
// is spelled R_386_JUMP_SLOT.
constexpr xof_reloc_howto kI386[] = {
    {R_386_NONE, "R_386_NONE", 0, false},         {R_386_32, "R_386_32", 4, false},
    {R_386_PC32, "R_386_PC32", 4, true},          {R_386_GOT32, "R_386_GOT32", 4, false},
    {R_386_PLT32, "R_386_PLT32", 4, true},        {R_386_COPY, "R_386_COPY", 4, false},
    {R_386_GLOB_DAT, "R_386_GLOB_DAT", 4, false}, {R_386_JMP_SLOT, "R_386_JUMP_SLOT", 4, false},
    {R_386_RELATIVE, "R_386_RELATIVE", 4, false}, {R_386_GOTOFF, "R_386_GOTOFF", 4, false},
    {R_386_GOTPC, "R_386_GOTPC", 4, true},        {R_386_32PLT, "R_386_32PLT", 4, false},
    {R_386_TLS_TPOFF, "R_386_TLS_TPOFF", 4, false}, {R_386_TLS_IE, "R_386_TLS_IE", 4, false},
    {R_386_TLS_GOTIE, "R_386_TLS_GOTIE", 4, false}, {R_386_TLS_LE, "R_386_TLS_LE", 4, false},
    {R_386_TLS_GD, "R_386_TLS_GD", 4, false},     {R_386_TLS_LDM, "R_386_TLS_LDM", 4, false},
    {R_386_16, "R_386_16", 2, false},             {R_386_PC16, "R_386_PC16", 2, true},
    {R_386_8, "R_386_8", 1, false},               {R_386_PC8, "R_386_PC8", 1, true},
    {R_386_TLS_LDO_32, "R_386_TLS_LDO_32", 4, false}, {R_386_TLS_IE_32, "R_386_TLS_IE_32", 4, false},
    {R_386_TLS_LE_32, "R_386_TLS_LE_32", 4, false}, {R_386_TLS_DTPMOD32, "R_386_TLS_DTPMOD32", 4, false},
    {R_386_TLS_DTPOFF32, "R_386_TLS_DTPOFF32", 4, false}, {R_386_TLS_TPOFF32, "R_386_TLS_TPOFF32", 4, false},
    {R_386_SIZE32, "R_386_SIZE32", 4, false},     {R_386_TLS_GOTDESC, "R_386_TLS_GOTDESC", 4, false},
    {R_386_TLS_DESC_CALL, "R_386_TLS_DESC_CALL", 0, false}, {R_386_TLS_DESC, "R_386_TLS_DESC", 4, false},
    {R_386_IRELATIVE, "R_386_IRELATIVE", 4, false}, {R_386_GOT32X, "R_386_GOT32X", 4, false},
};

// The same layout for x86-64. R_X86_64_TLSDESC patches 16 bytes, and the last two entries give
// their type numbers as literals, with their names only in the strings. Order does not matter for
// lookup, but if a type were listed twice, lookup would resolve it to its first entry.
constexpr xof_reloc_howto kX86_64[] = {
    {R_X86_64_NONE, "R_X86_64_NONE", 0, false},     {R_X86_64_64, "R_X86_64_64", 8, false},
    {R_X86_64_PC32, "R_X86_64_PC32", 4, true},      {R_X86_64_GOT32, "R_X86_64_GOT32", 4, false},
    {R_X86_64_PLT32, "R_X86_64_PLT32", 4, true},    {R_X86_64_COPY, "R_X86_64_COPY", 4, false},
    {R_X86_64_GLOB_DAT, "R_X86_64_GLOB_DAT", 8, false}, {R_X86_64_JUMP_SLOT, "R_X86_64_JUMP_SLOT", 8, false},
    {R_X86_64_RELATIVE, "R_X86_64_RELATIVE", 8, false}, {R_X86_64_GOTPCREL, "R_X86_64_GOTPCREL", 4, true},
    {R_X86_64_32, "R_X86_64_32", 4, false},         {R_X86_64_32S, "R_X86_64_32S", 4, false},
    {R_X86_64_16, "R_X86_64_16", 2, false},         {R_X86_64_PC16, "R_X86_64_PC16", 2, true},
    {R_X86_64_8, "R_X86_64_8", 1, false},           {R_X86_64_PC8, "R_X86_64_PC8", 1, true},
    {R_X86_64_DTPMOD64, "R_X86_64_DTPMOD64", 8, false}, {R_X86_64_DTPOFF64, "R_X86_64_DTPOFF64", 8, false},
    {R_X86_64_TPOFF64, "R_X86_64_TPOFF64", 8, false}, {R_X86_64_TLSGD, "R_X86_64_TLSGD", 4, true},
    {R_X86_64_TLSLD, "R_X86_64_TLSLD", 4, true},    {R_X86_64_DTPOFF32, "R_X86_64_DTPOFF32", 4, false},
    {R_X86_64_GOTTPOFF, "R_X86_64_GOTTPOFF", 4, true}, {R_X86_64_TPOFF32, "R_X86_64_TPOFF32", 4, false},
    {R_X86_64_PC64, "R_X86_64_PC64", 8, true},      {R_X86_64_GOTOFF64, "R_X86_64_GOTOFF64", 8, false},
    {R_X86_64_GOTPC32, "R_X86_64_GOTPC32", 4, true}, {R_X86_64_GOT64, "R_X86_64_GOT64", 8, false},
    {R_X86_64_GOTPCREL64, "R_X86_64_GOTPCREL64", 8, true}, {R_X86_64_GOTPC64, "R_X86_64_GOTPC64", 8, true},
    {R_X86_64_GOTPLT64, "R_X86_64_GOTPLT64", 8, false}, {R_X86_64_PLTOFF64, "R_X86_64_PLTOFF64", 8, false},
    {R_X86_64_SIZE32, "R_X86_64_SIZE32", 4, false}, {R_X86_64_SIZE64, "R_X86_64_SIZE64", 8, false},
    {R_X86_64_GOTPC32_TLSDESC, "R_X86_64_GOTPC32_TLSDESC", 4, true},
    {R_X86_64_TLSDESC_CALL, "R_X86_64_TLSDESC_CALL", 0, false}, {R_X86_64_TLSDESC, "R_X86_64_TLSDESC", 16, false},
    {R_X86_64_IRELATIVE, "R_X86_64_IRELATIVE", 8, false}, {R_X86_64_RELATIVE64, "R_X86_64_RELATIVE64", 8, false},
    {41, "R_X86_64_GOTPCRELX", 4, true},            {42, "R_X86_64_REX_GOTPCRELX", 4, true},
};

// Returned for any unknown machine or type, so lookups never yield null; its type ~0u and size 0
// mark it, and a caller that prints the name sees UNKNOWN.
constexpr xof_reloc_howto kUnknown = {~0u, "UNKNOWN", 0, false};

// A linear search of a fixed table; N comes from the array reference, so each table is passed
// whole without a separate length.
template <size_t N>
const xof_reloc_howto *find(const xof_reloc_howto (&table)[N], unsigned int type) {
  for (const xof_reloc_howto &h : table)
    if (h.type == type) return &h;
  return &kUnknown;
}

}  // namespace

// Dispatch is by e_machine only, not by ELF class, so elf32-x86-64 files share the x86-64 table
// with elf64-x86-64 ones.
const xof_reloc_howto *reloc_howto(uint16_t machine, unsigned int type) {
  if (machine == EM_X86_64) return find(kX86_64, type);
  // EM_IAMCU objects use the i386 table, so an iamcu R_386_32 finds the same entry as an i386 one;
  // any other machine, including the l1om and k1om numbers, gets the unknown entry for every type.
  if (machine == EM_386 || machine == EM_IAMCU) return find(kI386, type);
  return &kUnknown;
}

}  // namespace xof_internal
