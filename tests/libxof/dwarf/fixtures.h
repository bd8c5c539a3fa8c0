// The programs the build compiled for these tests, and the output of the
// LLVM tools that serve as the reference.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> split_list(const char* text) {
  std::vector<std::string> names;
  std::stringstream list(text);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

// Linked programs, and relocatable objects.
inline std::vector<std::string> dwarf_fixtures() { return split_list(DWARF_FIXTURES); }
inline std::vector<std::string> dwarf_objects() { return split_list(DWARF_OBJECTS); }

inline std::string fixture_path(const std::string& name) { return std::string(DWARF_FIXTURE_DIR) + "/" + name; }

inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}
