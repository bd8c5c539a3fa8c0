// The switches of the command line, of ZEST5OPT and of the #! line.
#include "driver/switches.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/op.h"
#include "driver/inc_path.h"
#include "driver/lifecycle.h"
#include "driver/startup_vars.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/numeric.h"
#include "values/stash.h"
#include "values/mg.h"
#include "values/sv_utf8.h"
#include "runtime/stacks.h"
#include "unicode/utf8.h"

bool ZS_minus_n = false;
bool ZS_minus_p = false;
bool ZS_minus_a = false;
bool ZS_minus_F = false;
bool ZS_minus_l = false;
bool ZS_minus_E = false;
char* ZS_splitstr = nullptr;
bool ZS_doswitches = false;
bool ZS_unsafe = false;
bool ZS_tainting = false;
bool ZS_taint_warn = false;
char* ZS_inplace = nullptr;
AV* ZS_preambleav = nullptr;
int ZS_zestdb = 0;
int ZS_unicode = 0;

namespace {

// These are ASCII-only character classes and do not depend on the locale, so switch parsing gives
// the same result under any LC_CTYPE.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Creates the preamble array on first use. The array takes over the reference it is given, so
// callers must pass one they own.
void push_preamble(SV* statement) {
  if (!ZS_preambleav) ZS_preambleav = Zest_newAV();
  Zest_av_push(ZS_preambleav, statement);
}

// -0: the input record separator.
const char* switch_record_separator(const char* s) {
  SV* rs = Zest_main_scalar("/");
  // A "-0x" followed by hex digits gives a code point, which is stored UTF-8 encoded with the
  // UTF-8 flag on. For example, -0x41 sets $/ to "A".
  if (s[1] == 'x' && s[2]) {
    const char* digits = s + 2;
    STRLEN len = strlen(digits);
    I32 flags = GROKF_SILENT_ILLDIGIT;
    UV cp = Zest_grok_hex(digits, &len, &flags, nullptr);
    const char* next = digits + len;
    // If any characters follow the hex digits, the code point is reset to 0 and s + 1 is returned
    // as the resume point.
    if (*next) {
      cp = 0;
      next = s + 1;
    }
    U8 buf[8];
    STRLEN n = STRLEN(Zest_uvchr_to_utf8(buf, cp) - buf);
    Zest_sv_setpvn_mg(rs, reinterpret_cast<const char*>(buf), n);
    SvFLAGS(rs) |= SVf_UTF8;
    return next;
  }
  // Reads up to four octal characters, counting the switch's own leading 0. A lone -0 gives a NUL
  // byte. -00 reads two zeros and sets $/ to "". -0777 is 511, which is above 0xff, so $/ becomes
  // undef.
  STRLEN len = 4;
  I32 flags = 0;
  UV value = Zest_grok_oct(s, &len, &flags, nullptr);
  if (value > 0xff) {
    Zest_sv_set_undef(rs);
    Zest_mg_set(rs);
  } else if (value == 0 && len >= 2) {
    Zest_sv_setpvn_mg(rs, "", 0);
  } else {
    char c = char(value);
    Zest_sv_setpvn_mg(rs, &c, 1);
  }
  return s + len;
}

// -l: chomp input lines and end output records.
const char* switch_line_ending(const char* s) {
  ZS_minus_l = true;
  ++s;
  SV* ors = Zest_main_scalar("\\");
  if (is_digit(*s)) {
    STRLEN len = *s == '0' ? 4 : 3;
    I32 flags = 0;
    char c = char(Zest_grok_oct(s, &len, &flags, nullptr));
    Zest_sv_setpvn_mg(ors, &c, 1);
    return s + len;
  }
  SV* rs = Zest_main_scalar("/");
  if (SvPOK(rs) && SvCUR(rs) == 0)
    Zest_sv_setpvn_mg(ors, "\n\n", 2);
  else
    Zest_sv_setsv_mg(ors, rs);
  return s;
}

// -I in the processor: the directory may hold blanks; it ends before the
// next word that starts with "-".
const char* switch_include(const char* s) {
  // Returns the letter after the '-' of the next switch, or null when the rest of the text is the
  // directory. For example, "I/a b -w" pushes "/a b" and returns at 'w'.
  ++s;
  while (*s && is_space(*s)) ++s;
  if (!*s) Zest_croak("%s", "No directory specified for -I");
  const char* start = s;
  const char* end = s;
  const char* next = nullptr;
  for (;;) {
    while (*s && !is_space(*s)) ++s;
    end = s;
    while (*s && is_space(*s)) ++s;
    if (!*s) break;
    if (*s == '-') {
      next = s + 1;
      break;
    }
  }
  // Passes INC_UNSHIFT, which the command-line -I does not.
  Zest_inc_push(start, STRLEN(end - start), INC_UNSHIFT | INC_OLD_VERSIONS | INC_VERSIONED_SUBDIRS | INC_ARCH_SUBDIR);
  return next;
}

// Appends `use_text`, or `no_text` when `s` starts with "-"; returns where
// the module name starts.
const char* use_or_no(SV* statement, const char* s, const char* use_text, const char* no_text) {
  if (*s == '-') {
    Zest_sv_catpv(statement, no_text);
    return s + 1;
  }
  Zest_sv_catpv(statement, use_text);
  return s;
}

// The end of the module name at `s`: word characters and colons.
const char* module_name_end(const char* s) {
  while (is_word(*s) || *s == ':') ++s;
  return s;
}

// -M and -m: a use or no statement for the preamble.
const char* switch_module(const char* s) {
  char letter = *s++;
  if (!*s) Zest_croak("Missing argument to -%c", letter);
  SV* statement = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  const char* name = use_or_no(statement, s, "use ", " no ");
  s = module_name_end(name);
  if (s == name) Zest_croak("Module name required with -%c option", letter);
  // Every ':' must be part of a "::" pair. "Foo:Bar" is fatal, while "Foo::Bar" passes, because
  // the inner ++p steps over the second colon.
  for (const char* p = name; p < s; ++p) {
    if (*p != ':') continue;
    if (p[1] != ':')
      Zest_croak("Invalid module name %.*s with -%c option: contains single ':'", int(s - name), name, letter);
    ++p;
  }
  Zest_sv_catpvn(statement, name, STRLEN(s - name));
  // -MFoo=a,b becomes "use Foo split(/,/,q\0a,b\0)". NUL bytes delimit the q string, so the
  // argument's characters are taken literally.
  if (*s == '=') {
    Zest_sv_catpv(statement, " split(/,/,q");
    Zest_sv_catpvn(statement, "\0", 1);
    Zest_sv_catpv(statement, s + 1);
    Zest_sv_catpvn(statement, "\0)", 2);
  } else {
    // -mFoo becomes "use Foo ()", which imports nothing, and anything after the name is fatal. -M
    // appends whatever follows the name as it is, e.g. -M'Foo qw(x)'.
    if (letter == 'm' && *s) Zest_croak("Can't use '%c' after -mname", static_cast<unsigned char>(*s));
    Zest_sv_catpv(statement, s);
    if (letter == 'm') Zest_sv_catpv(statement, " ()");
  }
  // The extra reference keeps the mortal statement alive in the preamble. Returning null means the
  // rest of the text belonged to the module.
  push_preamble(SvREFCNT_inc(statement));
  return nullptr;
}

// -d: the debugger, with an optional module of Devel::.
const char* switch_debugger(const char* s) {
  ++s;
  // The 't' counts as the thread flag only when no word character follows it, so -dtrace is not
  // read as t plus "race".
  if (*s == 't' && !is_word(s[1])) {
    setenv("ZEST5DB_THREADED", "1", 1);
    ++s;
  }
  // -d:Foo=x,y puts "use Devel::Foo split(/,/,q{x,y});" into the ZEST5DB environment variable, and
  // -d:-Foo gives a "no" statement. Either way, the rest of the text is consumed.
  if (*s == ':' || *s == '=') {
    ++s;
    SV* text = Zest_sv_2mortal(Zest_newSVpvn("", 0));
    const char* name = use_or_no(text, s, "use Devel::", "no Devel::");
    s = module_name_end(name);
    Zest_sv_catpvn(text, name, STRLEN(s - name));
    if (*s == '=')
      Zest_sv_catpvf(text, " split(/,/,q{%s});", s + 1);
    else
      Zest_sv_catpv(text, s);
    setenv("ZEST5DB", SvPVX(text), 1);
    s = nullptr;
  }
  // Only the first -d sets ZS_zestdb and creates the DB variables; later ones leave both
  // unchanged.
  if (ZS_zestdb == 0) {
    ZS_zestdb = 0x73F;
    Zest_init_debugger();
  }
  return s;
}

struct UsageLine {
  const char* text;
  const char* description;
};

// The null rows print as blank lines between groups of the help text.
constexpr UsageLine kUsage[] = {
    {"-0[octal]", "specify record separator (\\0, if no argument)"},
    {"-a", "autosplit mode with -n or -p (splits $_ into @F)"},
    {"-C[number/list]", "enables the listed Unicode features"},
    {"-c", "check syntax only (runs BEGIN and CHECK blocks)"},
    {"-d[:debugger]", "run program under debugger"},
    {"-D[number/list]", "set debugging flags (argument is a bit mask or alphabets)"},
    {nullptr, nullptr},
    {"-e program", "one line of program (several -e's allowed, omit programfile)"},
    {"-E program", "like -e, but enables all optional features"},
    {"-f", "don't do $sitelib/sitecustomize.zs at startup"},
    {"-F/pattern/", "split() pattern for -a switch (//'s are optional)"},
    {"-i[extension]", "edit <> files in place (makes backup if extension supplied)"},
    {"-Idirectory", "specify @INC/#include directory (several -I's allowed)"},
    {nullptr, nullptr},
    {"-l[octal]", "enable line ending processing, specifies line terminator"},
    {"-[mM][-]module", "execute \"use/no module...\" before executing program"},
    {"-n", "assume \"while (<>) { ... }\" loop around program"},
    {"-p", "assume loop like -n but print line also, like sed"},
    {"-s", "enable rudimentary parsing for switches after programfile"},
    {"-S", "look for programfile using PATH environment variable"},
    {nullptr, nullptr},
    {"-t", "enable tainting warnings"},
    {"-T", "enable tainting checks"},
    {"-u", "dump core after parsing program"},
    {"-U", "allow unsafe operations"},
    {"-v", "print version, patchlevel and license"},
    {"-V[:variable]", "print configuration summary (or a single Config.zm variable)"},
    {nullptr, nullptr},
    {"-w", "enable many useful warnings"},
    {"-W", "enable all warnings"},
    {"-x[directory]", "ignore text before #!zest line (optionally cd to directory)"},
    {"-X", "disable all warnings"},
};

[[noreturn]] void usage() {
  // The program name comes from the original argv[0] when it is known. Both usage and version exit
  // with status 0.
  printf("\nUsage: %s [switches] [--] [programfile] [arguments]\n", ZS_origargv ? ZS_origargv[0] : "zest");
  for (const UsageLine& line : kUsage) {
    if (line.text)
      printf("  %-18s%s\n", line.text, line.description);
    else
      printf("\n");
  }
  printf("  \nRun 'zestdoc zest' for more help with Zest.\n\n");
  Zest_my_exit(0);
}

[[noreturn]] void version() {
  printf("\nThis is zest 5, version 24, subversion 4 (%s) built for x86_64-linux", "v5.24.4");
  printf("\n\nZest may be copied only under the terms of its distribution licence,\n"
         "which comes with the source kit.\n\n"
         "Complete documentation for Zest is found on this system through\n"
         "\"zestdoc zest\".\n\n");
  Zest_my_exit(0);
}

void set_compile_warnings(WarningBits bits) { ZS_compiling.cop_warnings = bits; }

}  // namespace

bool Zest_unicode_applies() {
  if (!(ZS_unicode & UNI_LOCALE)) return true;
  const char* ctype = getenv("LC_ALL");
  if (!ctype || !*ctype) ctype = getenv("LC_CTYPE");
  if (!ctype || !*ctype) ctype = getenv("LANG");
  return ctype && (strcasestr(ctype, "UTF-8") || strcasestr(ctype, "UTF8"));
}

// Handles one letter per call. Letters with no argument return s + 1, so a bundle such as "nw" is
// walked letter by letter by the caller.
const char* Zest_moreswitches(const char* s) {
  switch (*s) {
    case '0':
      return switch_record_separator(s);
    case 'C': {
      ++s;
      ZS_unicode = Zest_parse_unicode_opts(&s);
      if (ZS_unicode & UNI_UTF8CACHEASSERT) ZS_utf8cache = -1;
      return s;
    }
    case 'D':
      // -D is accepted but only warns. Its word argument, digits or letters, is skipped.
      Zest_ck_warner_d(packWARN(22), "Recompile zest with -DDEBUGGING to use -D switch (did you mean -d ?)\n");
      for (++s; is_word(*s);) ++s;
      return s;
    case 'F': {
      // -F implies -a and -n. The pattern is the rest of the word, and it replaces any earlier -F.
      ZS_minus_a = ZS_minus_F = ZS_minus_n = true;
      const char* start = ++s;
      while (*s && !is_space(*s)) ++s;
      Zest_safesysfree(ZS_splitstr);
      ZS_splitstr = Zest_savepvn(start, size_t(s - start));
      return s;
    }
    case 'I':
      return switch_include(s);
    case 'M':
    case 'm':
      return switch_module(s);
    case 'T':
    case 't':
      // Coming from the #! line, -T or -t is fatal unless tainting was already switched on before
      // this call.
      if (!ZS_tainting)
        Zest_croak("\"-%c\" is on the #! line, it must also be used on the command line%s", *s, "");
      return s + 1;
    case 'U':
      ZS_unsafe = true;
      return s + 1;
    case 'W':
      // -W and -X fix the global warning state and the bits of the scope being compiled. A later
      // -w adds G_WARN_ON only when neither of them has set it.
      ZS_dowarn = G_WARN_ALL_ON | G_WARN_ON;
      set_compile_warnings(ZS_WARNINGS_ALL);
      return s + 1;
    case 'X':
      ZS_dowarn = G_WARN_ALL_OFF;
      set_compile_warnings(ZS_WARNINGS_NONE);
      return s + 1;
    case 'a':
      ZS_minus_a = ZS_minus_n = true;
      return s + 1;
    case 'c':
      ZS_minus_c = true;
      return s + 1;
    case 'd':
      return switch_debugger(s);
    case 'h':
      // usage() and version() never return, so these cases need no return or break.
      usage();
    case 'i': {
      // The extension runs up to the next blank, and -i alone stores "". After that blank, one
      // optional '-' is skipped, so the next switch letter is returned.
      const char* start = ++s;
      while (*s && !is_space(*s)) ++s;
      Zest_safesysfree(ZS_inplace);
      ZS_inplace = Zest_savepvn(start, size_t(s - start));
      if (*s) {
        ++s;
        if (*s == '-') ++s;
      }
      return s;
    }
    case 'l':
      return switch_line_ending(s);
    case 'n':
      ZS_minus_n = true;
      return s + 1;
    case 'p':
      ZS_minus_p = true;
      return s + 1;
    case 's':
      ZS_doswitches = true;
      return s + 1;
    case 'u':
      ZS_do_undump = true;
      return s + 1;
    case 'v':
      version();
    case 'w':
      if (!(ZS_dowarn & (G_WARN_ALL_ON | G_WARN_ALL_OFF))) ZS_dowarn |= G_WARN_ON;
      return s + 1;
    case ' ':
      while (*s == ' ') ++s;
      return *s == '-' ? s + 1 : nullptr;
    // Line ends, '-' and '*' end switch processing.
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case '*':
    case '-':
      return nullptr;
    // The command-line loop handles these letters itself. Anywhere else they are fatal.
    case 'E':
    case 'S':
    case 'V':
    case 'e':
    case 'f':
    case 'x':
      Zest_croak("Can't emulate -%.1s on #! line", s);
    default:
      Zest_croak("Unrecognized switch: -%.1s  (-h will show valid options)", s);
  }
}

// One argv element may bundle letters. For example, -lne 'code' is handled as l, then n, then e,
// which takes the next argument. A letter that consumes the rest of the element sets s to null,
// which ends the bundle.
CommandLine Zest_parse_command_line(int argc, char** argv) {
  CommandLine line = {1, false, false, nullptr, nullptr};
  int& i = line.next_arg;
  for (; i < argc; ++i) {
    const char* s = argv[i];
    // A lone "-" or a non-switch argument ends the loop, leaving next_arg on it.
    if (s[0] != '-' || !s[1]) break;
    ++s;
    if (*s == '-') {
      // "--", alone or followed by a blank, is skipped and ends the switches. --version and --help
      // are the only long forms.
      if (!s[1] || is_space(s[1])) {
        ++i;
        break;
      }
      if (!strcmp(s, "-version")) version();
      if (!strcmp(s, "-help")) usage();
      Zest_croak("Unrecognized switch: -%s  (-h will show valid options)", s);
    }
    while (s && *s) {
      switch (*s) {
        case 'e':
        case 'E': {
          char letter = *s;
          if (letter == 'E') ZS_minus_E = true;
          // The code is either the rest of the element or the next argument. Every -e or -E piece
          // is appended followed by a newline, so pieces become separate lines.
          const char* code = s[1] ? s + 1 : (i + 1 < argc ? argv[++i] : nullptr);
          if (!code) Zest_croak("No code specified for -%c", letter);
          if (!ZS_e_script) ZS_e_script = Zest_newSVpvn("", 0);
          Zest_sv_catpv(ZS_e_script, code);
          Zest_sv_catpvn(ZS_e_script, "\n", 1);
          s = nullptr;
          break;
        }
        case 'I': {
          const char* dir = s[1] ? s + 1 : (i + 1 < argc ? argv[++i] : nullptr);
          if (!dir || !*dir) Zest_croak("%s", "No directory specified for -I");
          // The command-line -I appends in the order given, with no INC_UNSHIFT.
          Zest_inc_push(dir, strlen(dir), INC_OLD_VERSIONS | INC_VERSIONED_SUBDIRS | INC_ARCH_SUBDIR);
          s = nullptr;
          break;
        }
        case 'S':
          line.search = true;
          ++s;
          break;
        case 'T':
          ZS_tainting = true;
          ZS_taint_warn = false;
          ++s;
          break;
        case 't':
          // -t turns on tainting in warn-only mode only when tainting is still off, so after -T it
          // has no effect. A later -T clears warn-only mode.
          if (!ZS_tainting) ZS_tainting = ZS_taint_warn = true;
          ++s;
          break;
        // -f is accepted and has no effect here.
        case 'f':
          ++s;
          break;
        case 'V':
          // -V runs an empty program whose preamble prints the configuration. -V:name passes the
          // rest of the element inside NUL-delimited qw quoting.
          line.preset_script = "/dev/null";
          if (s[1] == ':') {
            SV* statement = Zest_newSVpvn("use Config; Config::config_vars(qw", 35);
            Zest_sv_catpvn(statement, "\0", 1);
            Zest_sv_catpv(statement, s + 2);
            Zest_sv_catpvn(statement, "\0)", 2);
            push_preamble(statement);
            s = nullptr;
          } else {
            push_preamble(Zest_newSVpvn("use Config; Config::_V()", 24));
            ++s;
          }
          break;
        case 'x':
          line.extract = true;
          // The directory is only recorded here.
          line.extract_dir = s[1] ? s + 1 : nullptr;
          s = nullptr;
          break;
        // These letters go through the same processor that the #! line and ZEST5OPT use.
        case '0': case 'C': case 'D': case 'F': case 'M': case 'U': case 'W': case 'X': case 'a':
        case 'c': case 'd': case 'h': case 'i': case 'l': case 'm': case 'n': case 'p': case 's':
        case 'u': case 'v': case 'w': case ' ': case '\r':
          s = Zest_moreswitches(s);
          break;
        default:
          Zest_croak("Unrecognized switch: -%s  (-h will show valid options)", s);
      }
    }
  }
  return line;
}

void Zest_parse_zest5opt(const char* text) {
  while (is_space(*text)) ++text;
  // A value that begins with -T only turns on full tainting, and the rest of the text is ignored.
  if (text[0] == '-' && text[1] == 'T') {
    ZS_tainting = true;
    ZS_taint_warn = false;
    return;
  }
  // The copy goes with the scope, also when a switch fails.
  char* copy = Zest_savepv(text);
  Zest_save_freepv(copy);
  char* s = copy;
  // Each word is cut with a NUL in place and handed to the processor, whose return value is
  // dropped. So "-wX" handles w only. The leading '-' is optional, and a '-' followed by a blank
  // is skipped.
  for (;;) {
    while (is_space(*s)) ++s;
    if (*s == '-') {
      ++s;
      if (is_space(*s)) continue;
    }
    if (!*s) break;
    // Only the letters C, D, I, M, U, d, m, t, w and W may start a word.
    if (!strchr("CDIMUdmtwW", *s)) Zest_croak("Illegal switch in ZEST5OPT: -%c", static_cast<unsigned char>(*s));
    char* word = s;
    while (*s && !is_space(*s)) ++s;
    bool more = *s != '\0';
    *s = '\0';
    if (*word == 't') {
      if (!ZS_tainting) ZS_tainting = ZS_taint_warn = true;
    } else {
      Zest_moreswitches(word);
    }
    if (!more) break;
    ++s;
  }
}

void Zest_shebang_switches(const char* line, STRLEN len) {
  char* copy = Zest_savepvn(line, len);
  Zest_save_freepv(copy);
  char* found = nullptr;
  // The switches start after the last "zest" on the line, past the rest of that word and any
  // blanks. For example, "#!/bin/zest5 -w" processes w, and a line with no "-" there processes
  // nothing.
  for (char* p = copy; (p = strstr(p, "zest")) != nullptr; p += 4) found = p;
  if (!found) return;
  const char* s = found + 4;
  while (*s && !is_space(*s)) ++s;
  while (*s == ' ' || *s == '\t') ++s;
  if (*s != '-') return;
  for (++s; s && *s;) {
    size_t word = strcspn(s, " \t\r\n");
    // -M and -m are always fatal here. -C is fatal only when its bits differ from the current
    // ZS_unicode.
    if (*s == 'M' || *s == 'm') Zest_croak("Too late for \"-%.*s\" option", int(word), s);
    if (*s == 'C') {
      const char* spec = s + 1;
      if (Zest_parse_unicode_opts(&spec) != ZS_unicode) Zest_croak("Too late for \"-%.*s\" option", int(word), s);
    }
    s = Zest_moreswitches(s);
  }
}

// Accepts three forms. Empty means I, O, E, i, o and L together. A decimal number is the bit mask
// itself, so -C7 means STDIN, STDOUT and STDERR. Letters are ORed together, and the scan stops at
// a blank.
int Zest_parse_unicode_opts(const char** text) {
  const char* p = *text;
  UV opt = 0;
  if (!*p) {
    opt = UNI_STDIN | UNI_STDOUT | UNI_STDERR | UNI_IN | UNI_OUT | UNI_LOCALE;
  } else if (is_digit(*p)) {
    const char* end = nullptr;
    if (!Zest_grok_atoUV(p, &opt, &end) || opt > 0xFFFFFFFFu) Zest_croak("Invalid number '%s' for -C option.\n", p);
    p = end;
    if (*p && *p != '\n' && *p != '\r' && !is_space(*p))
      Zest_croak("Unknown Unicode option letter '%c'", static_cast<unsigned char>(*p));
  } else {
    for (; *p; ++p) {
      switch (*p) {
        case 'I': opt |= UNI_STDIN; break;
        case 'O': opt |= UNI_STDOUT; break;
        case 'E': opt |= UNI_STDERR; break;
        case 'S': opt |= UNI_STDIN | UNI_STDOUT | UNI_STDERR; break;
        case 'i': opt |= UNI_IN; break;
        case 'o': opt |= UNI_OUT; break;
        case 'D': opt |= UNI_IN | UNI_OUT; break;
        case 'A': opt |= UNI_ARGV; break;
        case 'L': opt |= UNI_LOCALE; break;
        case 'a': opt |= UNI_UTF8CACHEASSERT; break;
        case '\n':
        case '\r':
          break;
        default:
          if (is_space(*p)) goto done;
          Zest_croak("Unknown Unicode option letter '%c'", static_cast<unsigned char>(*p));
      }
    }
  }
done:
  // Any bit above 0x1FF, the highest defined flag, is fatal. For example, -C1024 is refused.
  if (opt & ~UV(0x1FF)) Zest_croak("Unknown Unicode option value %lu", static_cast<unsigned long>(opt & ~UV(0x1FF)));
  *text = p;
  return int(opt);
}

char* Zest_find_script(const char* name, bool search) {
  const char* path = getenv("PATH");
  // Without search, or when the name contains '/', or when PATH is unset, the name is returned as
  // given. The result is a new buffer.
  if (!search || strchr(name, '/') || !path) return Zest_savepv(name);
  size_t name_len = strlen(name);
  char candidate[4096];
  char* failed = nullptr;
  bool dot_seen = false;
  const char* p = path;
  for (;;) {
    // One element, with "\:" standing for a colon inside it.
    size_t len = 0;
    bool too_long = false;
    while (*p && *p != ':') {
      if (*p == '\\' && p[1] == ':') ++p;
      if (len + 1 + name_len + 1 >= sizeof candidate) too_long = true;
      if (!too_long) candidate[len++] = *p;
      ++p;
    }
    if (!too_long) {
      if (len == 1 && candidate[0] == '.') dot_seen = true;
      if (len > 0) candidate[len++] = '/';
      memcpy(candidate + len, name, name_len + 1);
      struct stat st;
      // The first regular file that is readable and executable wins. The first match that exists
      // but is not a directory is remembered for the error message.
      if (stat(candidate, &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (S_ISREG(st.st_mode) && access(candidate, R_OK | X_OK) == 0) {
          Zest_safesysfree(failed);
          return Zest_savepv(candidate);
        }
        if (!failed) failed = Zest_savepv(candidate);
      }
    }
    if (!*p) break;
    ++p;
  }
  if (failed) {
    // Handing failed to the scope's free list releases it even though the croak does not return.
    Zest_save_freepv(failed);
    Zest_croak("Can't %s %s%s%s", "execute", failed, "", "");
  }
  struct stat st;
  // When nothing is found, the message adds a note if the name exists in the current directory
  // while '.' is not an element of PATH.
  bool here = !dot_seen && stat(name, &st) == 0 && !S_ISDIR(st.st_mode);
  Zest_croak("Can't %s %s%s%s", "find", name, " on PATH", here ? ", '.' not in PATH" : "");
}

void Zest_init_debugger() {
  // Works in package DB and restores ZS_curstash on both exits, including before the croak.
  HV* saved = ZS_curstash;
  ZS_curstash = Zest_gv_stashpvn("DB", 2, GVF_ADD);
  AV* args = GvAV(Zest_gv_add_by_type(Zest_gv_fetchpv("DB::args", GVF_ADDMULTI, SVt_PVAV), SVt_PVAV));
  // A @DB::args that owns its elements is cleared, and a tied one is refused. The array is then
  // switched from REAL to REIFY.
  if (AvREAL(args)) {
    Zest_av_clear(args);
    if (SvRMAGICAL(args) && Zest_mg_find(reinterpret_cast<SV*>(args), 'P')) {
      ZS_curstash = saved;
      Zest_croak("%s", "Cannot set tied @DB::args");
    }
  }
  SvFLAGS(args) = (SvFLAGS(args) & ~SVpav_REAL) | SVpav_REIFY;
  Zest_gv_fetchpv("DB::DB", GVF_ADDMULTI, SVt_PVGV);
  Zest_gv_add_by_type(Zest_gv_fetchpv("DB::dbline", GVF_ADDMULTI, SVt_PVAV), SVt_PVAV);
  Zest_gv_add_by_type(Zest_gv_fetchpv("DB::sub", GVF_ADDMULTI, SVt_PVHV), SVt_PVHV);
  for (const char* name : {"DB::single", "DB::trace", "DB::signal"}) {
    SV* sv = GvSV(Zest_gv_add_by_type(Zest_gv_fetchpv(name, GVF_ADDMULTI, SVt_PV), SVt_PV));
    // $DB::single, $DB::trace and $DB::signal start at 0 unless they already hold an integer.
    if (!SvIOK(sv)) Zest_sv_setiv(sv, 0);
  }
  ZS_curstash = saved;
}

void Zest_free_switches() {
  ZS_minus_n = ZS_minus_p = ZS_minus_a = ZS_minus_F = ZS_minus_l = ZS_minus_E = false;
  ZS_doswitches = ZS_unsafe = ZS_taint_warn = false;
  ZS_zestdb = 0;
  ZS_unicode = 0;
  Zest_safesysfree(ZS_splitstr);
  ZS_splitstr = nullptr;
  Zest_safesysfree(ZS_inplace);
  ZS_inplace = nullptr;
  // The global is cleared before the reference is dropped.
  AV* preamble = ZS_preambleav;
  ZS_preambleav = nullptr;
  SvREFCNT_dec(preamble);
}
