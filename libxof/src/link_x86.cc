// The i386 and x86-64 back ends of static links: which relocations need
// a GOT slot, how each is applied (with the GOT-load relaxation), and the
// ifunc PLT entries.
#include <elf.h>

#include <cstring>

#include "link.h"

namespace xof_internal {
namespace {

void put8(unsigned char *p, uint64_t v) { p[0] = static_cast<unsigned char>(v); }
void put16(unsigned char *p, uint64_t v) {
  uint16_t x = static_cast<uint16_t>(v);
  memcpy(p, &x, 2);
}
void put32(unsigned char *p, uint64_t v) {
  uint32_t x = static_cast<uint32_t>(v);
  memcpy(p, &x, 4);
}
void put64(unsigned char *p, uint64_t v) { memcpy(p, &v, 8); }

bool fits_signed(uint64_t v, unsigned bits) {
  int64_t s = static_cast<int64_t>(v);
  return s >= -(int64_t{1} << (bits - 1)) && s < (int64_t{1} << (bits - 1));
}
bool fits_unsigned(uint64_t v, unsigned bits) { return v < (uint64_t{1} << bits); }
// Either reading: the field holds the value's low bits and a reader may
// take them as signed or unsigned.
bool fits_either(uint64_t v, unsigned bits) { return fits_signed(v, bits) || fits_unsigned(v, bits); }

// Stores V in BITS bits, or reports an overflow when CHECK fails.
bool store(unsigned char *p, uint64_t v, unsigned bits, bool ok, xof_link_problem_kind *kind) {
  if (!ok) {
    *kind = XOF_LINK_RELOC_OVERFLOW;
    return false;
  }
  switch (bits) {
    case 8: put8(p, v); break;
    case 16: put16(p, v); break;
    case 32: put32(p, v); break;
    default: put64(p, v); break;
  }
  return true;
}

bool unsupported(xof_link_problem_kind *kind) {
  *kind = XOF_LINK_UNSUPPORTED_RELOC;
  return false;
}

bool is_ifunc(const RelocSite &s) { return s.h && s.h->elf_type == STT_GNU_IFUNC; }

// Whether the LEN bytes before the place (BEFORE of them) and after it
// (AFTER) lie in the section and begin with PREFIX.
bool sequence_at(const RelocSite &s, uint64_t before, uint64_t after, const unsigned char *prefix, size_t n) {
  if (s.reloc->address < before || s.section->size - s.reloc->address < after) return false;
  return memcmp(s.place - before, prefix, n) == 0;
}

// A static executable knows every thread-local offset: the general- and
// local-dynamic sequences (an address computation and a call of
// __tls_get_addr) become local-exec ones of the same length.
bool relax_x86_64_tls(const RelocSite &s, xof_link_problem_kind *kind) {
  static const unsigned char kGd[] = {0x66, 0x48, 0x8d, 0x3d};
  static const unsigned char kLd[] = {0x48, 0x8d, 0x3d};
  if (s.reloc->howto->type == R_X86_64_TLSGD && sequence_at(s, 4, 12, kGd, 4) && s.place[4] == 0x66 &&
      s.place[5] == 0x66 && s.place[6] == 0x48 && s.place[7] == 0xe8) {
    // mov %fs:0,%rax; lea x@tpoff(%rax),%rax
    static const unsigned char kLe[16] = {0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0, 0x48, 0x8d, 0x80, 0, 0, 0, 0};
    memcpy(s.place - 4, kLe, 16);
    *s.skip_next = true;
    return store(s.place + 8, s.S - s.TP, 32, fits_signed(s.S - s.TP, 32), kind);
  }
  if (s.reloc->howto->type == R_X86_64_TLSLD && sequence_at(s, 3, 9, kLd, 3) && s.place[4] == 0xe8) {
    // data16 data16 data16 mov %fs:0,%rax
    static const unsigned char kLe[12] = {0x66, 0x66, 0x66, 0x64, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0};
    memcpy(s.place - 3, kLe, 12);
    *s.skip_next = true;
    return true;
  }
  return unsupported(kind);
}

// ------------------------------------------------------------------ x86-64

bool x86_64_needs_got(unsigned type, bool *tls_offset) {
  *tls_offset = type == R_X86_64_GOTTPOFF;
  return type == R_X86_64_GOTPCREL || type == R_X86_64_GOTPCRELX || type == R_X86_64_REX_GOTPCRELX ||
         type == R_X86_64_GOTTPOFF || type == R_X86_64_GOT64 || type == R_X86_64_GOTPCREL64;
}

int64_t no_implicit_addend(unsigned, const unsigned char *) { return 0; }

bool x86_64_apply(const RelocSite &s, xof_link_problem_kind *kind) {
  unsigned char *p = s.place;
  uint64_t S = s.S, A = static_cast<uint64_t>(s.A), P = s.P;
  switch (s.reloc->howto->type) {
    case R_X86_64_NONE: return true;
    case R_X86_64_64: return store(p, S + A, 64, true, kind);
    case R_X86_64_PC32:
    case R_X86_64_PLT32: return store(p, S + A - P, 32, fits_signed(S + A - P, 32), kind);
    case R_X86_64_32: return store(p, S + A, 32, fits_unsigned(S + A, 32), kind);
    case R_X86_64_32S: return store(p, S + A, 32, fits_signed(S + A, 32), kind);
    case R_X86_64_16: return store(p, S + A, 16, fits_either(S + A, 16), kind);
    case R_X86_64_PC16: return store(p, S + A - P, 16, fits_signed(S + A - P, 16), kind);
    case R_X86_64_8: return store(p, S + A, 8, fits_either(S + A, 8), kind);
    case R_X86_64_PC8: return store(p, S + A - P, 8, fits_signed(S + A - P, 8), kind);
    case R_X86_64_PC64: return store(p, S + A - P, 64, true, kind);
    case R_X86_64_GOTPCRELX:
    case R_X86_64_REX_GOTPCRELX:
      // mov foo@GOTPCREL(%rip), %reg becomes lea foo(%rip), %reg when foo
      // is defined here: no load through the GOT at run time.
      if (s.defined && !is_ifunc(s) && s.reloc->address >= 2 && p[-2] == 0x8b &&
          fits_signed(S + A - P, 32)) {
        p[-2] = 0x8d;
        return store(p, S + A - P, 32, true, kind);
      }
      [[fallthrough]];
    case R_X86_64_GOTPCREL:
    case R_X86_64_GOTTPOFF: return store(p, s.G + A - P, 32, fits_signed(s.G + A - P, 32), kind);
    case R_X86_64_GOTPCREL64: return store(p, s.G + A - P, 64, true, kind);
    case R_X86_64_GOT64: return store(p, s.G - s.GOT + A, 64, true, kind);
    case R_X86_64_TPOFF32: return store(p, S + A - s.TP, 32, fits_signed(S + A - s.TP, 32), kind);
    case R_X86_64_TPOFF64: return store(p, S + A - s.TP, 64, true, kind);
    case R_X86_64_TLSGD:
    case R_X86_64_TLSLD: return relax_x86_64_tls(s, kind);
    // Offsets within the block: after the local-dynamic rewrite, code
    // adds them to the thread pointer itself.
    case R_X86_64_DTPOFF32: return store(p, S + A - s.TP, 32, fits_signed(S + A - s.TP, 32), kind);
    case R_X86_64_DTPOFF64: return store(p, S + A - s.TP, 64, true, kind);
    case R_X86_64_GOTOFF64: return store(p, S + A - s.GOT, 64, true, kind);
    case R_X86_64_GOTPC32: return store(p, s.GOT + A - P, 32, fits_signed(s.GOT + A - P, 32), kind);
    case R_X86_64_GOTPC64: return store(p, s.GOT + A - P, 64, true, kind);
    case R_X86_64_SIZE32: {
      uint64_t z = (s.h ? s.h->size : 0) + A;
      return store(p, z, 32, fits_unsigned(z, 32), kind);
    }
    case R_X86_64_SIZE64: return store(p, (s.h ? s.h->size : 0) + A, 64, true, kind);
    default: return unsupported(kind);
  }
}

// jmp *slot(%rip), padded with a 12-byte nop to 16 bytes.
void x86_64_write_plt(unsigned char *e, uint64_t plt, uint64_t slot) {
  static const unsigned char kEntry[16] = {0xff, 0x25, 0, 0, 0, 0, 0x66, 0x0f, 0x1f, 0x44, 0, 0, 0x0f, 0x1f, 0x40, 0};
  memcpy(e, kEntry, 16);
  put32(e + 2, slot - (plt + 6));
}

// ------------------------------------------------------------------- i386

bool i386_needs_got(unsigned type, bool *tls_offset) {
  *tls_offset = type == R_386_TLS_IE || type == R_386_TLS_GOTIE;
  return type == R_386_GOT32 || type == R_386_GOT32X || *tls_offset;
}

// The addend a REL relocation keeps in the SIZE bytes it patches.
int64_t i386_implicit_addend(unsigned size, const unsigned char *place) {
  switch (size) {
    case 1: return static_cast<int8_t>(place[0]);
    case 2: {
      int16_t v;
      memcpy(&v, place, 2);
      return v;
    }
    case 4: {
      int32_t v;
      memcpy(&v, place, 4);
      return v;
    }
    default: return 0;
  }
}

// The i386 forms: lea x@tlsgd(,%ebx,1) or lea x@tlsgd(%ebx) then
// call ___tls_get_addr; lea x@tlsldm(%ebx) then the call.
bool relax_i386_tls(const RelocSite &s, xof_link_problem_kind *kind) {
  static const unsigned char kGdSib[] = {0x8d, 0x04, 0x1d};
  static const unsigned char kGdEbx[] = {0x8d, 0x83};
  static const unsigned char kMovGs[] = {0x65, 0xa1, 0, 0, 0, 0};
  unsigned type = s.reloc->howto->type;
  uint64_t neg_tpoff = s.TP - s.S;
  if (type == R_386_TLS_GD && sequence_at(s, 3, 9, kGdSib, 3) && s.place[4] == 0xe8) {
    // mov %gs:0,%eax; sub $(tp - x),%eax
    memcpy(s.place - 3, kMovGs, 6);
    s.place[3] = 0x81;
    s.place[4] = 0xe8;
    *s.skip_next = true;
    return store(s.place + 5, neg_tpoff, 32, true, kind);
  }
  if (type == R_386_TLS_GD && sequence_at(s, 2, 9, kGdEbx, 2) && s.place[4] == 0xe8) {
    memcpy(s.place - 2, kMovGs, 6);
    s.place[4] = 0x2d;   // sub $imm32,%eax
    *s.skip_next = true;
    return store(s.place + 5, neg_tpoff, 32, true, kind);
  }
  if (type == R_386_TLS_LDM && sequence_at(s, 2, 9, kGdEbx, 2) && s.place[4] == 0xe8) {
    static const unsigned char kNop5[] = {0x90, 0x8d, 0x74, 0x26, 0x00};
    memcpy(s.place - 2, kMovGs, 6);
    memcpy(s.place + 4, kNop5, 5);
    *s.skip_next = true;
    return true;
  }
  return unsupported(kind);
}

bool i386_apply(const RelocSite &s, xof_link_problem_kind *kind) {
  unsigned char *p = s.place;
  uint64_t S = s.S, A = static_cast<uint64_t>(s.A), P = s.P;
  switch (s.reloc->howto->type) {
    case R_386_NONE: return true;
    case R_386_32: return store(p, S + A, 32, true, kind);
    case R_386_PC32:
    case R_386_PLT32: return store(p, S + A - P, 32, true, kind);
    case R_386_GOT32:
    case R_386_GOT32X:
      // Without a base register (ModRM mod 00, r/m 101) the operand is the
      // slot's absolute address; with one it is relative to the GOT.
      if (s.reloc->address >= 1 && (p[-1] & 0xc7) == 0x05) return store(p, s.G + A, 32, true, kind);
      return store(p, s.G + A - s.GOT, 32, true, kind);
    case R_386_GOTOFF: return store(p, S + A - s.GOT, 32, true, kind);
    case R_386_GOTPC: return store(p, s.GOT + A - P, 32, true, kind);
    case R_386_TLS_IE: return store(p, s.G + A, 32, true, kind);
    case R_386_TLS_GOTIE: return store(p, s.G + A - s.GOT, 32, true, kind);
    case R_386_TLS_LE: return store(p, S + A - s.TP, 32, true, kind);
    case R_386_TLS_LE_32: return store(p, s.TP - S + A, 32, true, kind);
    case R_386_TLS_GD:
    case R_386_TLS_LDM: return relax_i386_tls(s, kind);
    case R_386_TLS_LDO_32: return store(p, S + A - s.TP, 32, true, kind);   // after the rewrite, as above
    case R_386_16: return store(p, S + A, 16, fits_either(S + A, 16), kind);
    case R_386_PC16: return store(p, S + A - P, 16, fits_either(S + A - P, 16), kind);
    case R_386_8: return store(p, S + A, 8, fits_either(S + A, 8), kind);
    case R_386_PC8: return store(p, S + A - P, 8, fits_either(S + A - P, 8), kind);
    case R_386_SIZE32: return store(p, (s.h ? s.h->size : 0) + A, 32, true, kind);
    default: return unsupported(kind);
  }
}

// jmp *slot, padded with nops to 16 bytes (a static executable is not
// position-independent, so the slot's address is absolute).
void i386_write_plt(unsigned char *e, uint64_t, uint64_t slot) {
  static const unsigned char kEntry[16] = {0xff, 0x25, 0, 0, 0, 0, 0x66, 0x0f, 0x1f, 0x44, 0, 0, 0x0f, 0x1f, 0x40, 0};
  memcpy(e, kEntry, 16);
  put32(e + 2, slot);
}

constexpr LinkBackend kBackends[] = {
    {EM_X86_64, ELFCLASS64, true, 0x400000, 8, 16, R_X86_64_IRELATIVE, ".rela.iplt", "__rela_iplt_start",
     "__rela_iplt_end", x86_64_needs_got, no_implicit_addend, x86_64_apply, x86_64_write_plt},
    {EM_386, ELFCLASS32, false, 0x8048000, 4, 16, R_386_IRELATIVE, ".rel.iplt", "__rel_iplt_start",
     "__rel_iplt_end", i386_needs_got, i386_implicit_addend, i386_apply, i386_write_plt},
};

}  // namespace

const LinkBackend *link_backend(uint16_t machine, unsigned char elf_class) {
  for (const LinkBackend &b : kBackends)
    if (b.machine == machine && b.elf_class == elf_class) return &b;
  return nullptr;
}

}  // namespace xof_internal
