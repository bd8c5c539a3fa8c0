// "@FILE" arguments: each is replaced by the words read from FILE.
#pragma once

#include <string>
#include <vector>

namespace knit {

// Expands response files in place (the program name, args[0], stays).
// A missing or unreadable file leaves its word unchanged; a directory and
// more than 2000 expansions are fatal.
void expand_response_files(std::vector<std::string>& args);

// Splits the text of a response file into words (quotes and backslashes
// as a shell would, without expansions).
std::vector<std::string> split_response_words(const std::string& text);

}  // namespace knit
