// Reads requests from standard input, one a line, and answers each on
// standard output, so that scripts can check the engine against other
// implementations of binary records:
//   pack<TAB>TEMPLATE<TAB>VALUE...     -> the packed bytes in hex
//   unpack<TAB>TEMPLATE<TAB>HEXDATA    -> the values, tab-separated
// A value is i:DECIMAL (an integer), n:HEX (the 8 bytes of a double, as
// stored) or s:HEX (a byte string); results use the same forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/lifecycle.h"
#include "format/pack.h"
#include "runtime/stacks.h"

namespace {

std::string from_hex(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const char* bytes, size_t len) {
  std::string out;
  char buf[3];
  for (size_t i = 0; i < len; ++i) {
    snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  return out;
}

SV* make_value(const std::string& field) {
  const std::string body = field.substr(2);
  switch (field[0]) {
    case 'i': {
      const long long v = std::stoll(body);
      return v > INT32_MAX ? Zest_newSVuv(static_cast<UV>(v)) : Zest_newSViv(static_cast<IV>(v));
    }
    case 'n': {
      const std::string bytes = from_hex(body);
      double d;
      memcpy(&d, bytes.data(), sizeof d);
      return Zest_newSVnv(d);
    }
    default: {
      const std::string bytes = from_hex(body);
      return Zest_newSVpvn(bytes.data(), bytes.size());
    }
  }
}

std::string describe(SV* sv) {
  if (SvIOK(sv)) return "i:" + (SvIsUV(sv) ? std::to_string(SvUVX(sv)) : std::to_string(SvIVX(sv)));
  if (SvNOK(sv)) {
    const double d = SvNVX(sv);
    return "n:" + to_hex(reinterpret_cast<const char*>(&d), sizeof d);
  }
  if (SvPOK(sv)) return "s:" + to_hex(SvPVX(sv), SvCUR(sv));
  return "u:";
}

}  // namespace

int main() {
  ZestInterpreter* interp = zest_alloc();
  zest_construct(interp);
  ZS_phase = ZEST_PHASE_RUN;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (fields.size() < 2) continue;
    ENTER;
    SAVETMPS;
    if (fields[0] == "pack") {
      std::vector<SV*> values;
      for (size_t i = 2; i < fields.size(); ++i) values.push_back(Zest_sv_2mortal(make_value(fields[i])));
      SV* target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
      Zest_packlist(target, fields[1].data(), fields[1].data() + fields[1].size(), values.data(),
                    values.data() + values.size());
      std::cout << to_hex(SvPVX(target), SvCUR(target)) << '\n';
    } else {
      const std::string data = from_hex(fields.size() > 2 ? fields[2] : "");
      SV** base = ZS_stack_sp;
      const I32 count = Zest_unpackstring(fields[1].data(), fields[1].data() + fields[1].size(), data.data(),
                                          data.data() + data.size(), 0);
      base = ZS_stack_sp - count;
      for (I32 i = 1; i <= count; ++i) std::cout << (i > 1 ? "\t" : "") << describe(base[i]);
      std::cout << '\n';
      ZS_stack_sp = base;
    }
    FREETMPS;
    LEAVE;
  }
  zest_destruct(interp);
  zest_free(interp);
  return 0;
}
