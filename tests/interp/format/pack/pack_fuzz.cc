// Fuzz target for the template reader and both interpreters.  The input is
// a mode byte, a template, a NUL, then data: unpacked as is, or cut at 0x01
// bytes into the values to pack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/pack.h"
#include "runtime/stacks.h"
#include "fuzz_support.h"

namespace {

struct Call {
  const char* tmpl;
  size_t tmpl_len;
  const char* data;
  size_t data_len;
  U8 mode;
  bool small_values;  // '.' takes its offset from a value: keep values small
};

// Repeat counts multiply; inputs whose counts could ask for gigabytes of
// output or values are outside what a fuzzing run can hold.
bool counts_are_small(const std::string& tmpl) {
  double product = 1;
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] >= '0' && tmpl[i] <= '9') {
      double value = 0;
      while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') value = value * 10 + (tmpl[i++] - '0');
      if (value > 1) product *= value;
    } else {
      ++i;
    }
  }
  // Every item of the template runs once per repetition.
  return product * static_cast<double>(tmpl.size()) <= 2e5;
}

void run(void* p) {
  auto* c = static_cast<Call*>(p);
  if (c->mode & 1) {
    SV* data = Zest_sv_2mortal(Zest_newSVpvn(c->data, c->data_len));
    U32 flags = c->mode & 4 ? PACKF_ONLY_ONE : 0;
    if ((c->mode & 2) && Zest_sv_utf8_decode(data) && SvUTF8(data)) flags |= PACKF_DO_UTF8;
    const char* s = SvPVX(data);
    const I32 first = Zest_unpackstring(c->tmpl, c->tmpl + c->tmpl_len, s, s + SvCUR(data), flags);
    // A template used again is read from what its first reading kept, and
    // its values are recycled ones: the same values must come out.
    const I32 again = Zest_unpackstring(c->tmpl, c->tmpl + c->tmpl_len, s, s + SvCUR(data), flags);
    if (again != first) abort();
    SV** firsts = ZS_stack_sp - again - first + 1;
    for (I32 i = 0; i < first; ++i)
      if (SvOK(firsts[i]) != SvOK(firsts[first + i]) || !Zest_sv_eq_flags(firsts[i], firsts[first + i], 0)) abort();
    ZS_stack_sp -= first + again;
    return;
  }
  SV* values[64];
  size_t count = 0;
  const char* piece = c->data;
  const char* end = c->data + c->data_len;
  while (piece <= end && count < 64) {
    const char* cut = static_cast<const char*>(memchr(piece, 1, end - piece));
    if (!cut) cut = end;
    SV* value = Zest_sv_2mortal(Zest_newSVpvn(piece, cut - piece));
    if (c->mode & 2) Zest_sv_utf8_decode(value);
    if (((c->mode & 8) && cut - piece <= 4) || c->small_values) {
      I16 number = 0;
      memcpy(&number, piece, cut - piece < 2 ? cut - piece : 2);
      Zest_sv_setiv(value, number);
    }
    values[count++] = value;
    piece = cut + 1;
  }
  SV* target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  if (c->mode & 16) Zest_sv_utf8_upgrade(target);
  Zest_packlist(target, c->tmpl, c->tmpl + c->tmpl_len, values, values + count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz_interpreter_once();
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(bytes + 1);
  const char* nul = static_cast<const char*>(memchr(text, 0, size - 1));
  const size_t tmpl_len = nul ? nul - text : size - 1;
  std::string tmpl(text, tmpl_len);
  if (!counts_are_small(tmpl)) return 0;
  Call call{tmpl.c_str(), tmpl_len, nul ? nul + 1 : text + tmpl_len,
            nul ? size - 1 - tmpl_len - 1 : 0, bytes[0], tmpl.find('.') != std::string::npos};
  // Unpacking a pointer reads the memory it names: not for arbitrary data.
  if ((call.mode & 1) && tmpl.find_first_of("pP") != std::string::npos) return 0;
  // A group counted by a '/' length from the data may repeat billions of
  // times, each round returning values: real work, but no fuzzing input.
  if ((call.mode & 1) && tmpl.find('/') != std::string::npos && tmpl.find('(') != std::string::npos) return 0;
  fuzz_protected(run, &call);
  return 0;
}
