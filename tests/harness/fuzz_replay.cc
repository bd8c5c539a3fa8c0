// Replays the inputs of a fuzz corpus through a fuzz target without
// libFuzzer, so that every saved input stays a regression test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Called once per input with the whole file's bytes. The function comes from the fuzz target that
// this harness is linked with, so one replayer serves every target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool replay_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  // The file is read in 64 KiB chunks and appended to `bytes`, so an input of any size is passed
  // as one buffer. An empty file still reaches the target, with size 0.
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

// Replays a non-directory path directly, or recurses into every entry of a directory. `count`
// grows once per non-directory path tried, even when that file then fails to open.
static bool replay(const std::string& path, int& count) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot stat %s\n", path.c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    ++count;
    return replay_file(path);
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // `&& ok` comes after the call so that an earlier failure does not short-circuit the replay of
    // the remaining entries.
    ok = replay(path + "/" + name, count) && ok;
  }
  closedir(dir);
  return ok;
}

int main(int argc, char** argv) {
  int count = 0;
  bool ok = true;
  // Every argument is replayed even after a failure. The exit status is 1 if any path could not be
  // stat'ed, opened or listed.
  for (int i = 1; i < argc; ++i) ok = replay(argv[i], count) && ok;
  std::printf("replayed %d inputs\n", count);
  return ok ? 0 : 1;
}
