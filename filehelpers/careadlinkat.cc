// Reading a symbolic link into a buffer that grows until the text fits.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "filehelpers.h"

// No fail_fn is set, so exhausting memory only sets ENOMEM.
const struct allocator stdlib_allocator = {std::malloc, std::realloc,
                                           std::free, nullptr};

namespace {

constexpr size_t kStackBufferSize = 1024;

// The next buffer size after SIZE, or 0 when none is allowed.
size_t grown_size(size_t size) {
  // Sizes grow as 2 * size + 1: 1024 gives 2049, then 4099. A size up to 0x3FFFFFFF yields at most
  // 0x7FFFFFFF. Larger sizes below 0x80000000 jump to 0x80000000, and from there growth ends.
  if (size <= 0x3FFFFFFF) return 2 * size + 1;
  if (size < 0x80000000) return 0x80000000;
  return 0;
}

}  // namespace

char *careadlinkat(int fd, const char *filename, char *buffer,
                   size_t buffer_size, const struct allocator *alloc,
                   ssize_t (*preadlinkat)(int, const char *, char *, size_t)) {
  if (alloc == nullptr) alloc = &stdlib_allocator;
  char stack_buf[kStackBufferSize];
  // A null or empty caller buffer is replaced by the 1 KiB stack buffer.
  if (buffer == nullptr || buffer_size == 0) {
    buffer = stack_buf;
    buffer_size = sizeof stack_buf;
  }
  char *const callers_buffer = buffer;
  char *buf = buffer;
  size_t buf_size = buffer_size;
  // This is true only for memory from alloc. The caller's buffer and the stack buffer are never
  // freed here.
  auto is_allocated = [&] { return buf != callers_buffer; };
  size_t requested;
  for (;;) {
    ssize_t link_length = preadlinkat(fd, filename, buf, buf_size);
    size_t link_size = static_cast<size_t>(link_length);
    // When no memory was allocated, errno is left as preadlinkat set it.
    if (link_length < 0 && errno != ERANGE) {
      if (is_allocated()) {
        int saved = errno;
        alloc->free_fn(buf);
        errno = saved;
      }
      return nullptr;
    }
    if (link_length >= 0 && link_size < buf_size) {
      // link_size is increased to count the NUL, so it becomes the byte size of the returned text.
      buf[link_size++] = '\0';
      // Stack text must be moved into allocator memory. If that allocation fails, the loop breaks
      // to the shared failure path with requested already set.
      if (buf == stack_buf) {
        requested = link_size;
        char *exact = static_cast<char *>(alloc->alloc_fn(requested));
        if (exact == nullptr) break;
        return static_cast<char *>(std::memcpy(exact, buf, link_size));
      }
      if (is_allocated() && link_size < buf_size && alloc->realloc_fn) {
        char *shrunk = static_cast<char *>(alloc->realloc_fn(buf, link_size));
        if (shrunk != nullptr) buf = shrunk;
      }
      // When the text fits the caller's buffer, that same buffer is returned.
      return buf;
    }
    if (is_allocated()) alloc->free_fn(buf);
    buf_size = grown_size(buf_size);
    // Running out of growth is reported as ENAMETOOLONG, which is distinct from the ENOMEM of a
    // failed allocation.
    if (buf_size == 0) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    requested = buf_size;
    buf = static_cast<char *>(alloc->alloc_fn(requested));
    if (buf == nullptr) break;
  }
  // Both allocation failures arrive here. fail_fn receives the size that could not be obtained,
  // and then the call reports ENOMEM.
  if (alloc->fail_fn) alloc->fail_fn(requested);
  errno = ENOMEM;
  return nullptr;
}
