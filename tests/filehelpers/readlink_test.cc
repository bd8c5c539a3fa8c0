// Reading symbolic links into buffers that grow until the text fits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filehelpers.h"
#include "scratch_dir.h"

namespace {

// Buffer sizes that the link-reading function was offered, in order.
std::vector<size_t> offered_sizes;
// The number of calls that erange_then_readlinkat fails with ERANGE before it reads the real link.
int erange_failures_left;
// The text of a link longer than the kernel allows, read like readlink:
// truncated to the buffer, no NUL.
std::string long_link_text;

// Records each size offered, then reads the real link.
ssize_t recording_readlinkat(int fd, const char *name, char *buf, size_t size) {
  offered_sizes.push_back(size);
  return readlinkat(fd, name, buf, size);
}

// Ignores the descriptor and name and serves long_link_text, so lengths beyond what the kernel
// stores can be tested. A return equal to size is what signals possible truncation.
ssize_t long_link_readlinkat(int, const char *, char *buf, size_t size) {
  offered_sizes.push_back(size);
  size_t n = std::min(size, long_link_text.size());
  std::memcpy(buf, long_link_text.data(), n);
  return static_cast<ssize_t>(n);
}

// Fails with ERANGE while erange_failures_left is positive, then behaves like readlinkat.
ssize_t erange_then_readlinkat(int fd, const char *name, char *buf,
                               size_t size) {
  offered_sizes.push_back(size);
  if (erange_failures_left > 0) {
    --erange_failures_left;
    errno = ERANGE;
    return -1;
  }
  return readlinkat(fd, name, buf, size);
}

// Never succeeds, so the caller's growth runs until it gives up.
ssize_t always_erange(int, const char *, char *, size_t size) {
  offered_sizes.push_back(size);
  errno = ERANGE;
  return -1;
}

// Places a slash every hundredth byte, so no component is longer than 100 bytes. The target never
// has to exist. An empty string means symlink failed.
std::string make_link(const ScratchDir &dir, size_t length) {
  std::string target(length, 'x');
  for (size_t i = 100; i < length; i += 100) target[i] = '/';
  std::string link = dir / ("link" + std::to_string(length));
  if (symlink(target.c_str(), link.c_str()) != 0) return "";
  return target;
}

struct LinkCase {
  size_t length;
  std::vector<size_t> sizes;  // buffer sizes careadlinkat must offer
};

TEST(Careadlinkat, GrowsFromTheStackBufferUntilTheLinkFits) {
  // Growth starts from the 1024-byte internal buffer. A result that fills the buffer may be
  // truncated, so the next size is twice plus one: 1024, 2049, 4099. 1023 bytes fit with room for
  // the NUL; 1024 do not.
  const LinkCase cases[] = {
      {1, {1024}},
      {1023, {1024}},
      {1024, {1024, 2049}},
      {4097, {1024, 2049, 4099}},
  };
  for (const LinkCase &c : cases) {
    SCOPED_TRACE(c.length);
    long_link_text.assign(c.length, 'x');
    // The last byte differs, so a truncated read at any size would fail the comparison.
    long_link_text.back() = 'z';
    offered_sizes.clear();
    // With a null buffer of size 0, only internal buffers are used; the name is ignored by the
    // fake reader.
    char *text = careadlinkat(AT_FDCWD, "any", nullptr, 0, nullptr,
                              long_link_readlinkat);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), long_link_text);
    EXPECT_EQ(offered_sizes, c.sizes);
    free(text);
  }
}

TEST(Careadlinkat, UsesTheCallersBufferOnlyWhenTheTextFits) {
  ScratchDir dir;
  std::string target = make_link(dir, 100);
  std::string link = dir / "link100";
  // 200 bytes hold the 100-byte target plus its NUL, so the caller's buffer itself is returned and
  // must not be freed.
  char roomy[200];
  char *text = careadlinkat(AT_FDCWD, link.c_str(), roomy, sizeof roomy,
                            nullptr, recording_readlinkat);
  EXPECT_EQ(text, roomy);
  EXPECT_EQ(std::string(text), target);

  // Exactly the link's length leaves no room for the NUL.
  std::vector<char> tight(100);
  offered_sizes.clear();
  text = careadlinkat(AT_FDCWD, link.c_str(), tight.data(), tight.size(),
                      nullptr, recording_readlinkat);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text, tight.data());
  EXPECT_EQ(std::string(text), target);
  // Growth starts from the caller's size: 100, then 2 * 100 + 1 = 201.
  EXPECT_EQ(offered_sizes, (std::vector<size_t>{100, 201}));
  free(text);
}

TEST(Careadlinkat, TreatsErangeAsABufferThatIsTooSmall) {
  ScratchDir dir;
  std::string target = make_link(dir, 10);
  offered_sizes.clear();
  // Each ERANGE is treated as a full buffer: 1024 and 2049 fail, and the read at 4099 succeeds.
  erange_failures_left = 2;
  char *text = careadlinkat(AT_FDCWD, (dir / "link10").c_str(), nullptr, 0,
                            nullptr, erange_then_readlinkat);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), target);
  EXPECT_EQ(offered_sizes, (std::vector<size_t>{1024, 2049, 4099}));
  free(text);
}

// An allocator that counts its blocks and refuses sizes above a limit.
struct CountingAllocator {
  static inline size_t limit;
  static inline int live_blocks;
  static inline std::vector<size_t> failed_sizes;
  static void *alloc(size_t size) {
    // Refusing sizes above limit lets a test make one chosen growth step fail.
    if (size > limit) return nullptr;
    ++live_blocks;
    return malloc(size);
  }
  // Resizing leaves live_blocks unchanged, since it neither adds nor removes a block.
  static void *resize(void *block, size_t size) { return realloc(block, size); }
  static void release(void *block) {
    --live_blocks;
    free(block);
  }
  static void fail(size_t size) { failed_sizes.push_back(size); }
  // The four callbacks are listed in the allocator's field order; fail receives the size of the
  // refused request.
  static constexpr allocator kAllocator = {alloc, resize, release, fail};
};

TEST(Careadlinkat, UsesTheCallersAllocatorAndReportsItsFailure) {
  ScratchDir dir;
  std::string target = make_link(dir, 3000);
  std::string link = dir / "link3000";
  CountingAllocator::limit = SIZE_MAX;
  CountingAllocator::live_blocks = 0;
  char *text = careadlinkat(AT_FDCWD, link.c_str(), nullptr, 0,
                            &CountingAllocator::kAllocator, readlinkat);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), target);
  // Exactly one block is live: every intermediate buffer was released, and only the returned text
  // remains.
  EXPECT_EQ(CountingAllocator::live_blocks, 1);
  CountingAllocator::release(text);

  // For the 3000-byte link, 1024 is on the stack and 2049 is allocated, but 4099 exceeds the
  // limit, so fail sees 4099, errno is ENOMEM, and the 2049 block has been freed.
  CountingAllocator::limit = 3000;
  CountingAllocator::failed_sizes.clear();
  errno = 0;
  EXPECT_EQ(careadlinkat(AT_FDCWD, link.c_str(), nullptr, 0,
                         &CountingAllocator::kAllocator, readlinkat),
            nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(CountingAllocator::failed_sizes, std::vector<size_t>{4099});
  EXPECT_EQ(CountingAllocator::live_blocks, 0);
}

// Hands out one shared byte for every request, so that the growth
// sequence can run to its end without real memory behind it.
char shared_byte;
// Every request gets the same byte; always_erange never writes into it.
void *fake_alloc(size_t) { return &shared_byte; }
void fake_free(void *) {}

TEST(Careadlinkat, GivesUpWithENameTooLongPastTwoGigabytes) {
  // The resize and fail entries are null; only allocation and release are given.
  const allocator fake = {fake_alloc, nullptr, fake_free, nullptr};
  offered_sizes.clear();
  EXPECT_EQ(careadlinkat(AT_FDCWD, "ignored", nullptr, 0, &fake, always_erange),
            nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  ASSERT_GE(offered_sizes.size(), 2u);
  // Sizes of 1025 times a power of two, minus one, are odd and never land on 0x80000000. Growth is
  // therefore capped at exactly that size, and when it also fails the call stops with
  // ENAMETOOLONG.
  EXPECT_EQ(offered_sizes.back(), 0x80000000u);
  EXPECT_LE(offered_sizes[offered_sizes.size() - 2], 0x7FFFFFFFu);
}

TEST(Careadlinkat, PassesOnOtherFailures) {
  ScratchDir dir;
  write_file(dir / "plain", "");
  errno = 0;
  // readlinkat on a regular file fails with EINVAL, which is passed on without retrying.
  EXPECT_EQ(careadlinkat(AT_FDCWD, (dir / "plain").c_str(), nullptr, 0, nullptr,
                         readlinkat),
            nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(careadlinkat(AT_FDCWD, (dir / "none").c_str(), nullptr, 0, nullptr,
                         readlinkat),
            nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Real links stop at 4095 bytes, the longest the kernel stores.
TEST(AreadlinkWithSize, ReturnsTheWholeTextWhateverTheHint) {
  ScratchDir dir;
  // These lengths straddle the 128 and 1024 boundaries and reach 4095.
  for (size_t length : {1, 127, 128, 1023, 1024, 1025, 4095}) {
    std::string target = make_link(dir, length);
    std::string link = dir / ("link" + std::to_string(length));
    // For length 1, the ternary gives a hint of 1 instead of 0. The hints fall below, at, and
    // above the length, and 5000 is past any real link; the text must be whole in every case.
    for (size_t hint : {size_t{0}, size_t{1}, length - 1 > 0 ? length - 1 : 1,
                        length, length + 1, size_t{5000}}) {
      SCOPED_TRACE(std::to_string(length) + " hint " + std::to_string(hint));
      char *text = areadlink_with_size(link.c_str(), hint);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), target);
      free(text);
    }
  }
  errno = 0;
  EXPECT_EQ(areadlink_with_size((dir / "none").c_str(), 0), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
