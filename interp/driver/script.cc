#include "driver/script.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/lifecycle.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "unicode/utf8.h"

int Zest_parse_switches(int argc, char** argv) {
  int i = 1;
  const char* script = nullptr;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') break;
    if (strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    switch (arg[1]) {
      case 'e': {
        const char* code = arg[2] ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (!code) Zest_croak("No code specified for -%c", 'e');
        if (!ZS_e_script) ZS_e_script = Zest_newSVpvn("", 0);
        Zest_sv_catpv(ZS_e_script, code);
        Zest_sv_catpvn_flags(ZS_e_script, "\n", 1, 0);
        break;
      }
      case 'c':
        if (arg[2]) Zest_croak("Unrecognized switch: -%s  (-h will show valid options).\n", arg + 1);
        ZS_minus_c = true;
        break;
      default:
        Zest_croak("Unrecognized switch: -%s  (-h will show valid options).\n", arg + 1);
    }
  }
  if (ZS_e_script) {
    script = "-e";
  } else if (i < argc) {
    script = argv[i++];
  } else {
    script = "-";
  }
  Zest_safesysfree(ZS_origfilename);
  ZS_origfilename = Zest_savepv(script);
  return i;
}

namespace {

// Appends the UTF-8 form of UTF-16 text (byte order `big`).
void utf16_to_utf8(SV* out, const U8* s, STRLEN len, bool big) {
  for (STRLEN i = 0; i + 1 < len; i += 2) {
    UV c = big ? UV(s[i]) << 8 | s[i + 1] : UV(s[i + 1]) << 8 | s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < len) {
      UV low = big ? UV(s[i + 2]) << 8 | s[i + 3] : UV(s[i + 3]) << 8 | s[i + 2];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    char buf[8];
    STRLEN n = 0;
    if (c < 0x80) {
      buf[n++] = char(c);
    } else if (c < 0x800) {
      buf[n++] = char(0xC0 | c >> 6);
      buf[n++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      buf[n++] = char(0xE0 | c >> 12);
      buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = char(0x80 | (c & 0x3F));
    } else {
      buf[n++] = char(0xF0 | c >> 18);
      buf[n++] = char(0x80 | ((c >> 12) & 0x3F));
      buf[n++] = char(0x80 | ((c >> 6) & 0x3F));
      buf[n++] = char(0x80 | (c & 0x3F));
    }
    Zest_sv_catpvn_flags(out, buf, n, 0);
  }
}

// Settles the encoding of the text from its first bytes.
SV* decode(SV* raw) {
  const U8* s = reinterpret_cast<const U8*>(SvPVX(raw));
  STRLEN len = SvCUR(raw);
  if (len >= 4 && s[0] == 0xFF && s[1] == 0xFE && s[2] == 0 && s[3] == 0) {
    SvREFCNT_dec(raw);
    Zest_croak("Unsupported script encoding %s", "UTF-32LE");
  }
  if (len >= 4 && s[0] == 0 && s[1] == 0 && s[2] == 0xFE && s[3] == 0xFF) {
    SvREFCNT_dec(raw);
    Zest_croak("Unsupported script encoding %s", "UTF-32BE");
  }
  int utf16 = 0;  // 1 little-endian, 2 big-endian
  STRLEN skip = 0;
  if (len >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
    utf16 = 1;
    skip = 2;
  } else if (len >= 2 && s[0] == 0xFE && s[1] == 0xFF) {
    utf16 = 2;
    skip = 2;
  } else if (len >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
    SV* text = Zest_newSVpvn(SvPVX(raw) + 3, len - 3);
    SvREFCNT_dec(raw);
    return text;
  } else if (len >= 4 && s[0] == 0 && s[1] && s[2] == 0 && s[3]) {
    utf16 = 2;
  } else if (len >= 4 && s[0] && s[1] == 0 && s[2] && s[3] == 0) {
    utf16 = 1;
  }
  if (!utf16) return raw;
  SV* text = Zest_newSVpvn("", 0);
  utf16_to_utf8(text, s + skip, len - skip, utf16 == 2);
  SvREFCNT_dec(raw);
  return text;
}

}  // namespace

SV* Zest_read_script() {
  if (ZS_e_script) return Zest_newSVsv(ZS_e_script);
  const char* name = ZS_origfilename;
  int fd;
  bool from_stdin = !name[0] || strcmp(name, "-") == 0;
  if (from_stdin) {
    fd = 0;
  } else {
    fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Zest_croak("Can't open zest script \"%s\": %s\n", name, strerror(errno));
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      errno = EISDIR;
      Zest_croak("Can't open zest script \"%s\": %s\n", name, strerror(EISDIR));
    }
  }
  // The value is mortal while it is read, so that a failure leaks nothing.
  SV* raw = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      if (!from_stdin) close(fd);
      errno = err;
      Zest_croak("Can't open zest script \"%s\": %s\n", name, strerror(err));
    }
    if (n == 0) break;
    Zest_sv_catpvn_flags(raw, buf, STRLEN(n), 0);
  }
  if (!from_stdin) close(fd);
  return decode(SvREFCNT_inc(raw));
}
