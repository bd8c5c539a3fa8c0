// Argument vectors and response files ("@FILE" arguments).
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xof.h"
#include "program_name.h"

namespace {

constexpr int kMaxExpansions = 2000;

bool read_whole_file(const char *name, std::string &out) {
  FILE *f = fopen(name, "r");
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Splits INPUT by the response-file rules: white space separates words, a
// backslash makes the next character literal, single quotes enclose a
// literal part, double quotes enclose a part where blanks and single
// quotes are literal.
std::vector<std::string> split_words(const char *input) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, squote = false, dquote = false;
  for (const char *p = input; *p; ++p) {
    char c = *p;
    if (!squote && !dquote && isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\' && p[1]) {
      word += *++p;
    } else if (squote) {
      if (c == '\'') squote = false;
      else word += c;
    } else if (c == '\'' && !dquote) {
      squote = true;
    } else if (c == '"') {
      dquote = !dquote;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

char **vector_to_argv(const std::vector<std::string> &words) {
  char **argv = static_cast<char **>(xmalloc((words.size() + 1) * sizeof(char *)));
  for (size_t i = 0; i < words.size(); ++i) argv[i] = xstrdup(words[i].c_str());
  argv[words.size()] = nullptr;
  return argv;
}

}  // namespace

extern "C" {

char **buildargv(const char *input) {
  if (!input) return nullptr;
  return vector_to_argv(split_words(input));
}

void freeargv(char **argv) {
  if (!argv) return;
  for (char **p = argv; *p; ++p) free(*p);
  free(argv);
}

int countargv(char *const *argv) {
  int n = 0;
  if (argv)
    while (argv[n]) ++n;
  return n;
}

char **dupargv(char *const *argv) {
  if (!argv) return nullptr;
  int n = countargv(argv);
  char **copy = static_cast<char **>(xmalloc((n + 1) * sizeof(char *)));
  for (int i = 0; i < n; ++i) copy[i] = xstrdup(argv[i]);
  copy[n] = nullptr;
  return copy;
}

void expandargv(int *argcp, char ***argvp) {
  std::vector<std::string> args((*argvp), (*argvp) + *argcp);
  int expansions = 0;
  bool changed = false;
  for (size_t i = 1; i < args.size();) {
    if (args[i].empty() || args[i][0] != '@') {
      ++i;
      continue;
    }
    const char *name = args[i].c_str() + 1;
    struct stat st;
    if (stat(name, &st) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      fflush(stdout);
      fprintf(stderr, "%s: error: @-file refers to a directory\n", xof_helpers::program_name());
      xexit(1);
    }
    if (++expansions > kMaxExpansions) {
      fflush(stdout);
      fprintf(stderr, "%s: error: too many @-files encountered\n", xof_helpers::program_name());
      xexit(1);
    }
    std::string contents;
    if (!read_whole_file(name, contents)) {
      ++i;
      continue;
    }
    std::vector<std::string> words = split_words(contents.c_str());
    args.erase(args.begin() + i);
    args.insert(args.begin() + i, words.begin(), words.end());
    changed = true;
  }
  if (!changed) return;
  // The old vector may belong to main; it is left alone, as callers expect.
  // The new one belongs to the caller, who may free it with freeargv; most
  // keep it for the life of the process, so it stays reachable from here
  // and leak checkers do not count it.
  static char **last_expanded_argv;
  last_expanded_argv = vector_to_argv(args);
  *argvp = last_expanded_argv;
  *argcp = static_cast<int>(args.size());
}

}  // extern "C"
