/*
 * Turns the script into the source text that gets compiled. Zest_read_script loads the -e text, a
 * file or standard input and settles its encoding. Zest_prepare_program then applies -x and the #!
 * line's switches and, when switches ask for it, wraps the code in a preamble and the -n/-p loop.
 * Both read globals that switch parsing and start_program must set first, above all ZS_e_script
 * and ZS_origfilename.
 */
#include "driver/script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/lifecycle.h"
#include "driver/switches.h"
#include "values/av.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "unicode/utf8.h"

namespace {

// Appends the UTF-8 form of UTF-16 text (byte order `big`).
void utf16_to_utf8(SV* out, const U8* s, STRLEN len, bool big) {
  // Reads two bytes per unit and drops an odd trailing byte. A high surrogate joins the next unit
  // only if that unit is a low surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
  // written as F0 9F 98 80. An unpaired surrogate is written as three bytes.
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
  // Takes ownership of raw: it is either returned as is or released, including before each croak.
  const U8* s = reinterpret_cast<const U8*>(SvPVX(raw));
  STRLEN len = SvCUR(raw);
  // UTF-32 marks are tested first because FF FE 00 00 also begins with the UTF-16LE mark.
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
  // An empty name or "-" reads standard input, which is never closed here.
  bool from_stdin = !name[0] || strcmp(name, "-") == 0;
  if (from_stdin) {
    fd = 0;
  } else {
    fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Zest_croak("Can't open zest script \"%s\": %s\n", name, strerror(errno));
    struct stat st;
    // A directory is refused with EISDIR even though open succeeded on it.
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
    // Reads to end of file in 64 KiB chunks, retrying on EINTR; any other read error croaks.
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
  // The extra reference goes to decode, and the mortal one is dropped at the next FREETMPS.
  return decode(SvREFCNT_inc(raw));
}

namespace {

// -x: the program starts at the first "#!" line that names zest.
void skip_to_shebang(SV* text) {
  // Only all-lowercase or all-uppercase spellings match, anywhere on the line; "#!/usr/bin/Zest"
  // does not.
  static const char kLower[] = "zest";
  static const char kUpper[] = "ZEST";
  const char* start = SvPVX(text);
  const char* end = start + SvCUR(text);
  for (const char* line = start; line < end;) {
    const char* nl = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
    const char* stop = nl ? nl : end;
    if (stop - line >= 2 && line[0] == '#' && line[1] == '!' &&
        (Zest_ninstr(line, stop, kLower, kLower + 4) || Zest_ninstr(line, stop, kUpper, kUpper + 4))) {
      // The text now starts at that line.
      Zest_sv_chop(text, line);
      return;
    }
    line = nl ? nl + 1 : end;
  }
  Zest_croak("%s", "No Zest script found in input\n");
}

// The -a statement that splits each line into @F.
void append_autosplit(SV* pre) {
  // Without -F the split uses ' '. A pattern opened by /, ' or " and closed later by the same
  // character is used as written: -F/:/ gives split(/:/). Any other pattern is wrapped in q with
  // NUL delimiters and its backslashes doubled: -F: gives split(q\0:\0).
  const char* pattern = ZS_splitstr;
  if (!ZS_minus_F) {
    Zest_sv_catpv(pre, "our @F=split(' ');");
  } else if ((*pattern == '/' || *pattern == '\'' || *pattern == '"') && strchr(pattern + 1, *pattern)) {
    Zest_sv_catpvf(pre, "our @F=split(%s);", pattern);
  } else {
    Zest_sv_catpvn(pre, "our @F=split(q\0", 15);
    for (const char* p = pattern; *p; ++p) {
      if (*p == '\\') Zest_sv_catpvn(pre, "\\", 1);
      Zest_sv_catpvn(pre, p, 1);
    }
    Zest_sv_catpvn(pre, "\0);", 3);
  }
}

// Statements compiled before the program: the debugger, -M/-m, -E and
// the head of the -n/-p loop.
void append_preamble(SV* pre) {
  // Order: the debugger load, each -M/-m statement with its own ";", the -E features, then the
  // loop head. Zest_prepare_program adds the loop's closing brace.
  if (ZS_zestdb) {
    if (const char* db = getenv("ZEST5DB")) {
      Zest_sv_catpv(pre, db);
      Zest_sv_catpv(pre, ";");
    } else {
      Zest_sv_catpv(pre, "BEGIN { require 'zest5db.zs' };");
    }
  }
  if (ZS_preambleav) {
    for (ptrdiff_t i = 0; i <= AvFILLp(ZS_preambleav); ++i) {
      SV* statement = AvARRAY(ZS_preambleav)[i];
      Zest_sv_catpvn(pre, SvPVX(statement), SvCUR(statement));
      Zest_sv_catpvn(pre, ";", 1);
    }
  }
  if (ZS_minus_E) Zest_sv_catpv(pre, "use feature ':5.24';");
  if (ZS_minus_n || ZS_minus_p) {
    Zest_sv_catpv(pre, "LINE: while (<>) {");
    if (ZS_minus_l) Zest_sv_catpv(pre, "chomp;");
    if (ZS_minus_a) append_autosplit(pre);
  }
}

// Where the program's code ends: before an __END__ or __DATA__ line.
STRLEN code_end(SV* text) {
  const char* start = SvPVX(text);
  const char* end = start + SvCUR(text);
  for (const char* line = start; line < end;) {
    for (const char* marker : {"__END__", "__DATA__"}) {
      size_t n = strlen(marker);
      // A marker counts only at the start of a line, followed by the end of the text or a non-word
      // character. "__END__\n" ends the code; "__END__x" does not.
      if (size_t(end - line) >= n && !memcmp(line, marker, n) &&
          (line + n == end || !(isalnum(static_cast<unsigned char>(line[n])) || line[n] == '_')))
        return STRLEN(line - start);
    }
    const char* nl = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
    line = nl ? nl + 1 : end;
  }
  return SvCUR(text);
}

}  // namespace

SV* Zest_prepare_program(SV* text, bool extract) {
  if (extract) skip_to_shebang(text);
  const char* s = SvPVX(text);
  // The #! line is read for switches before the preamble is built, because switches set there,
  // such as -n, shape it.
  if (SvCUR(text) >= 2 && s[0] == '#' && s[1] == '!') {
    const char* nl = static_cast<const char*>(memchr(s, '\n', SvCUR(text)));
    Zest_shebang_switches(s, nl ? STRLEN(nl - s) : SvCUR(text));
  }
  SV* pre = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  append_preamble(pre);
  // With no preamble the text is returned unchanged, with one more reference.
  if (SvCUR(pre) == 0) return SvREFCNT_inc(text);
  SV* program = Zest_newSVpvn(SvPVX(pre), SvCUR(pre));
  Zest_sv_catpv(program, "\n#line 1\n");
  STRLEN code = code_end(text);
  Zest_sv_catpvn(program, SvPVX(text), code);
  if (ZS_minus_p)
    Zest_sv_catpv(program, "\n;}continue{print or die qq(-p destination: $!\\n);}\n");
  else if (ZS_minus_n)
    Zest_sv_catpv(program, "\n;}\n");
  // The __END__/__DATA__ part goes after the loop's closing brace, so it stays outside the loop.
  Zest_sv_catpvn(program, SvPVX(text) + code, SvCUR(text) - code);
  if (SvUTF8(text)) SvFLAGS(program) |= SVf_UTF8;
  return program;
}
