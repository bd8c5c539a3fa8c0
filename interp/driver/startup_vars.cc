/*
 * Sets up the variables a program finds at start: scalars of package main, @ARGV, %ENV, and $0,
 * $^X and $". Zest_init_argv_symbols reads ZS_doswitches, ZS_unicode and ZS_inplace, so it must
 * run after the switches have been parsed. With -s it first turns the leading switch-like
 * arguments into variables and starts @ARGV after them. Zest_init_env fills %ENV and also rewrites
 * the process environment, so that each repeated name is left with its first value; it then
 * attaches the environment magic to the hash.
 */
#include "driver/startup_vars.h"

#include <cstdlib>
#include <cstring>

#include "driver/env_magic.h"
#include "driver/switches.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/sv_utf8.h"

extern char** environ;

namespace {

// -s: "-name" sets $main::name to 1, "-name=value" to the value.
int switch_variables(int argc, char** argv, int i) {
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    // Stops at the first argument that does not start with '-'. A lone "-" also stops the scan and
    // stays in @ARGV; a "--" stops it and is dropped.
    if (arg[0] != '-' || !arg[1]) break;
    if (!strcmp(arg, "--")) {
      ++i;
      break;
    }
    const char* name = arg + 1;
    const char* eq = strchr(name, '=');
    // Only the text before '=' names the variable: "-foo=bar" sets $main::foo to "bar", and "-foo"
    // sets it to 1.
    SV* full = Zest_sv_2mortal(Zest_newSVpvf("main::%.*s", int(eq ? eq - name : strlen(name)), name));
    SV* sv = Zest_main_scalar(SvPVX(full));
    if (eq)
      Zest_sv_setpv_mg(sv, eq + 1);
    else
      Zest_sv_setiv_mg(sv, 1);
  }
  return i;
}

}  // namespace

SV* Zest_main_scalar(const char* name) {
  return GvSV(Zest_gv_add_by_type(Zest_gv_fetchpv(name, GVF_ADDMULTI, SVt_PV), SVt_PV));
}

void Zest_init_argv_symbols(int argc, char** argv, int first) {
  if (ZS_doswitches) first = switch_variables(argc, argv, first);
  AV* args = GvAV(Zest_gv_add_by_type(ZS_argvgv, SVt_PVAV));
  Zest_av_clear(args);
  for (int i = first; i < argc; ++i) {
    SV* sv = Zest_newSVpv(argv[i], 0);
    // The UTF-8 flag is set on the raw bytes; they are neither checked nor decoded.
    if ((ZS_unicode & (UNI_ARGV | UNI_WIDESYSCALLS)) && Zest_unicode_applies()) SvFLAGS(sv) |= SVf_UTF8;
    Zest_av_push(args, sv);
  }
  if (ZS_inplace && AvFILLp(args) < 0)
    Zest_ck_warner_d(packWARN(23), "-i used with no filenames on the command line, reading from STDIN");
}

void Zest_init_env() {
  HV* env = GvHV(Zest_gv_add_by_type(ZS_envgv, SVt_PVHV));
  // Names seen more than once, with their count.
  HV* duplicates = reinterpret_cast<HV*>(Zest_sv_2mortal(reinterpret_cast<SV*>(Zest_newHV())));
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = strchr(*entry, '=');
    if (!eq || eq == *entry) continue;
    I32 len = I32(eq - *entry);
    if (Zest_hv_fetch(env, *entry, len, false)) {
      SV** count = Zest_hv_fetch(duplicates, *entry, len, true);
      // The first repeat stores 2, which counts the kept entry plus this one; each later repeat
      // adds 1.
      Zest_sv_setiv(*count, (SvIOK(*count) ? SvIVX(*count) : 1) + 1);
      continue;
    }
    Zest_hv_store(env, *entry, len, Zest_newSVpv(eq + 1, 0), 0);
  }
  // The process environment keeps one entry per name: the first value.
  Zest_hv_iterinit(duplicates);
  while (HE* he = Zest_hv_iternext(duplicates)) {
    I32 len;
    char* name = Zest_hv_iterkey(he, &len);
    char* copy = Zest_savepvn(name, size_t(len));
    SV** value = Zest_hv_fetch(env, name, len, false);
    char* text = Zest_savepv(SvPV_nolen(*value));
    // Each recorded occurrence is removed with unsetenv. Then setenv puts back the one value kept
    // in %ENV, which is the first one seen.
    for (IV n = SvIV(HeVAL(he)); n > 0; --n) unsetenv(copy);
    setenv(copy, text, 1);
    Zest_safesysfree(text);
    Zest_safesysfree(copy);
  }
  Zest_magicalize_env(env);
}

void Zest_init_program_names(const char* script, const char* invoked) {
  Zest_sv_setpv_mg(Zest_main_scalar("0"), script);
  Zest_sv_setpv_mg(Zest_main_scalar("\030"), invoked);
  Zest_sv_setpv_mg(Zest_main_scalar("\""), " ");
}
