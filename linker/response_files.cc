/*
 * Expands "@FILE" arguments by reading each named file, splitting its text into shell-like words
 * and splicing those words in where the "@FILE" word stood. expand_response_files walks the vector
 * and hands each file's text to split_response_words. The scan resumes at the first spliced word,
 * so "@" words inside a file are expanded in turn. A counter of files actually read caps the total
 * at 2000.
 */
#include "response_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "msg.h"

namespace knit {

std::vector<std::string> split_response_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // single and dbl track open quotes, and inside either one whitespace belongs to the word. Any
  // quote sets in_word, so an empty quoted word survives: "a '' b" gives three words, the middle
  // one empty.
  bool in_word = false, single = false, dbl = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!single && !dbl && std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    // A backslash takes the next character literally except inside single quotes. A backslash that
    // is the last character of the text fails this test and is kept as itself by the final branch.
    if (c == '\\' && !single && i + 1 < text.size()) {
      word += text[++i];
    } else if (c == '\'' && !dbl) {
      single = !single;
    } else if (c == '"' && !single) {
      dbl = !dbl;
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

void expand_response_files(std::vector<std::string>& args) {
  int expansions = 0;
  // The loop starts at 1, so args[0] is never expanded. i only advances past words that are left
  // as they are.
  for (size_t i = 1; i < args.size();) {
    if (args[i].empty() || args[i][0] != '@') {
      ++i;
      continue;
    }
    std::string name = args[i].substr(1);
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      knit_stream_message(stderr, "%s: error: @-file refers to a directory\n",
                          message_state().program_name.c_str());
      knit_exit(1);
    }
    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) {
      ++i;
      continue;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    bool failed = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      ++i;
      continue;
    }
    // Only files that were opened and read are counted. A file that names itself therefore ends
    // here after 2000 rounds instead of looping forever.
    if (++expansions > 2000) {
      knit_stream_message(stderr, "%s: error: too many @-files encountered\n",
                          message_state().program_name.c_str());
      knit_exit(1);
    }
    std::vector<std::string> words = split_response_words(text);
    args.erase(args.begin() + static_cast<long>(i));
    args.insert(args.begin() + static_cast<long>(i), words.begin(), words.end());
    // Expansion goes on at the first inserted word, so files may nest.
  }
}

}  // namespace knit
