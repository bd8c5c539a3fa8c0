// Writes knitscripts/EMULATION.SUFFIX for every emulation whose default
// scripts are files, from the same template as the built-in scripts.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "default_script.h"
#include "emulation.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  std::string directory = argv[1];
  // mkdir's result is ignored, so an existing directory is reused. Any real failure surfaces when
  // fopen fails.
  mkdir(directory.c_str(), 0755);
  for (const knit::Emulation& emulation : knit::emulations()) {
    // Emulations with built-in scripts get no files; each other emulation gets one file per
    // default-script suffix.
    if (emulation.params->builtin_scripts) continue;
    for (const std::string& suffix : knit::default_script_suffixes()) {
      std::string path = directory + "/" + emulation.params->name + "." + suffix;
      FILE* file = std::fopen(path.c_str(), "w");
      if (!file) {
        std::perror(path.c_str());
        return 1;
      }
      std::string text = knit::default_script_text(*emulation.params, suffix);
      bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
      // fclose is checked as well as fwrite, because buffered data is only flushed, and a write
      // error may only show up, at close.
      if (std::fclose(file) != 0 || !ok) {
        std::perror(path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
