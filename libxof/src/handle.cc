// Opening, mapping, reading and closing handles.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "archive.h"
#include "elf_object.h"
#include "internal.h"

namespace xof_internal {

namespace {
// Creates, fills and frees xof handles, and provides the C entry points that open files, build
// in-memory handles, read their bytes, close them and report stat data and target properties.
// Opening runs new_handle, then xof_find_target, then map_file unless the handle is write-only.
// Any failure along that path releases the handle through free_handle, which also closes the
// descriptor. In-memory handles move from none to write (xof_make_writable) and then to read
// (xof_make_readable), and xof_write appends only while the buffer is writable. Files smaller than
// kSmallFile (64 KiB) are copied into memory instead of mapped.
constexpr off_t kSmallFile = 64 * 1024;
}

xof *new_handle(const char *filename, const xof_target *target) {
  xof *abfd = new (std::nothrow) xof;
  // The typed null makes the fail template return xof * rather than a bare nullptr_t.
  if (!abfd) return fail(XOF_ERR_NO_MEMORY, static_cast<xof *>(nullptr));
  // Assigning a null pointer to std::string is undefined, so a missing name becomes the empty
  // string and xof_get_filename still has a string to return.
  abfd->filename = filename ? filename : "";
  abfd->target = target;
  return abfd;
}

// Only the flags that describe a recognised format are cleared. Others, such as XOF_IN_MEMORY,
// survive, so a later recognition attempt starts from a clean handle of the same kind.
void reset_format_data(xof *abfd) {
  abfd->elf.reset();
  abfd->archive.reset();
  abfd->all_sections.clear();
  abfd->first_section = abfd->last_section = nullptr;
  abfd->section_count = 0;
  abfd->symtab = SymbolTable{};
  abfd->dynsymtab = SymbolTable{};
  abfd->format = XOF_FORMAT_UNKNOWN;
  abfd->flags &= ~(XOF_HAS_RELOC | XOF_EXEC_P | XOF_HAS_SYMS | XOF_DYNAMIC | XOF_D_PAGED | XOF_WP_TEXT);
}

void free_handle(xof *abfd) {
  // Members are closed before the mapping goes away, because a member's bytes are a view into its
  // archive's bytes.
  if (abfd->archive) close_archive_members(abfd);
  if (abfd->mapping) munmap(abfd->mapping, abfd->mapping_size);
  if (abfd->fd >= 0) close(abfd->fd);
  delete abfd;
}

// Sets abfd->bytes to the whole file and records its stat. Directories are rejected with EISDIR
// because fstat succeeds on them. A file of 1 to 65535 bytes is read into file_copy. A file of
// 65536 bytes or more is mapped read-only and private. An empty file is neither read nor mapped.
bool map_file(xof *abfd) {
  struct stat st;
  if (fstat(abfd->fd, &st) < 0) return fail(XOF_ERR_SYSTEM_CALL);
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail(XOF_ERR_SYSTEM_CALL);
  }
  if (st.st_size > 0 && st.st_size < kSmallFile) {
    // Small files are read: unmapping thousands of small mappings costs
    // more than copying them.
    size_t size = static_cast<size_t>(st.st_size);
    abfd->file_copy.reset(new (std::nothrow) unsigned char[size]);
    if (!abfd->file_copy) return fail(XOF_ERR_NO_MEMORY);
    size_t done = 0;
    // Short reads resume at done: a 10000-byte file whose first pread returns 8192 asks next for
    // 1808 bytes at offset 8192. EINTR retries. A zero return means the file shrank after fstat,
    // so it fails as truncated.
    while (done < size) {
      ssize_t n = pread(abfd->fd, abfd->file_copy.get() + done, size - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(XOF_ERR_SYSTEM_CALL);
      if (n == 0) return fail(XOF_ERR_FILE_TRUNCATED);
      done += static_cast<size_t>(n);
    }
    abfd->bytes = Bytes{abfd->file_copy.get(), size};
    abfd->file_stat = st;
    return true;
  }
  // A zero-length mmap fails, so empty files skip it. mapping then stays null and bytes becomes
  // {nullptr, 0}, which any read of a nonzero count fails the bounds check on.
  if (st.st_size > 0) {
    void *p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, abfd->fd, 0);
    if (p == MAP_FAILED) return fail(XOF_ERR_SYSTEM_CALL);
    abfd->mapping = p;
    abfd->mapping_size = static_cast<size_t>(st.st_size);
  }
  abfd->bytes = Bytes{static_cast<const unsigned char *>(abfd->mapping), static_cast<uint64_t>(st.st_size)};
  abfd->file_stat = st;
  return true;
}

// all_sections is a deque, so emplace_back never moves earlier sections and the next-chain
// pointers stay valid. Only listed sections get an index (0, 1, 2… in creation order) and join the
// chain. Unlisted ones are owned by the handle but never visited through first_section.
xof_section *new_section(xof *abfd, const char *name, bool listed) {
  xof_section *p = &abfd->all_sections.emplace_back();
  p->name = name;
  p->owner = abfd;
  if (listed) {
    p->index = abfd->section_count++;
    if (abfd->last_section)
      abfd->last_section->next = p;
    else
      abfd->first_section = p;
    abfd->last_section = p;
  }
  return p;
}

}  // namespace xof_internal

using namespace xof_internal;

namespace {

// Takes ownership of fd: every failure path closes it, directly when no handle could be made,
// otherwise through free_handle. Write-only handles are never mapped, and xof_pread refuses them
// anyway.
xof *open_with(const char *filename, const char *target, int fd, xof::Direction direction) {
  xof *abfd = new_handle(filename, nullptr);
  if (!abfd) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  abfd->fd = fd;
  abfd->direction = direction;
  abfd->open_path = filename;
  if (!xof_find_target(target, abfd)) {
    free_handle(abfd);
    return nullptr;
  }
  if (direction != xof::Direction::write && !map_file(abfd)) {
    free_handle(abfd);
    return nullptr;
  }
  return abfd;
}

xof *open_path(const char *filename, const char *target, int oflags, xof::Direction direction) {
  // Mode 0666 matters only with O_CREAT (xof_openw) and is reduced by the process umask.
  int fd = open(filename, oflags | O_CLOEXEC, 0666);
  if (fd < 0) return fail(XOF_ERR_SYSTEM_CALL, static_cast<xof *>(nullptr));
  return open_with(filename, target, fd, direction);
}

}  // namespace

extern "C" {

xof *xof_openr(const char *filename, const char *target) {
  return open_path(filename, target, O_RDONLY, xof::Direction::read);
}

xof *xof_fdopenr(const char *filename, const char *target, int fd) {
  return open_with(filename, target, fd, xof::Direction::read);
}

xof *xof_openrw(const char *filename, const char *target) {
  return open_path(filename, target, O_RDWR, xof::Direction::both);
}

xof *xof_openw(const char *filename, const char *target) {
  return open_path(filename, target, O_WRONLY | O_CREAT | O_TRUNC, xof::Direction::write);
}

xof *xof_fdopenw(const char *filename, const char *target, int fd) {
  return open_with(filename, target, fd, xof::Direction::write);
}

// The new handle starts with direction none. It needs xof_make_writable before xof_write will
// accept bytes.
xof *xof_create(const char *filename, xof *templ) {
  xof *abfd = new_handle(filename, templ ? templ->target : default_target());
  if (!abfd) return nullptr;
  abfd->flags |= XOF_IN_MEMORY;
  return abfd;
}

bool xof_make_writable(xof *abfd) {
  // Accepted only from direction none, so a handle can be made writable at most once.
  if (!(abfd->flags & XOF_IN_MEMORY) || abfd->direction != xof::Direction::none)
    return fail(XOF_ERR_INVALID_OPERATION);
  abfd->direction = xof::Direction::write;
  abfd->memory.clear();
  abfd->writable_memory = true;
  return true;
}

bool xof_make_readable(xof *abfd) {
  // Accepted only after writing. The buffer then becomes the readable bytes, and the format data
  // is reset so recognition starts afresh. bytes points into memory, which xof_write can no longer
  // change because writable_memory is false.
  if (!(abfd->flags & XOF_IN_MEMORY) || abfd->direction != xof::Direction::write)
    return fail(XOF_ERR_INVALID_OPERATION);
  abfd->direction = xof::Direction::read;
  abfd->writable_memory = false;
  abfd->bytes = Bytes{abfd->memory.data(), abfd->memory.size()};
  reset_format_data(abfd);
  return true;
}

bool xof_write(const void *buf, size_t count, xof *abfd) {
  if (!abfd->writable_memory) return fail(XOF_ERR_INVALID_OPERATION);
  const auto *p = static_cast<const unsigned char *>(buf);
  abfd->memory.insert(abfd->memory.end(), p, p + count);
  return true;
}

bool xof_close(xof *abfd) {
  if (!abfd) return true;
  bool ok = true;
  // Archive output is written first for archives, and link output for other write handles backed
  // by a file. In-memory write handles write nothing here.
  if (abfd->direction == xof::Direction::write && abfd->format == XOF_FORMAT_ARCHIVE)
    ok = archive_write(abfd);
  else if (abfd->direction == xof::Direction::write && !(abfd->flags & XOF_IN_MEMORY))
    ok = link_write(abfd);
  // Descriptors of non-read handles are closed here so a failing close is reported. ok turns false
  // only if it was still true, so the first failure's error code is kept. fd is set to -1 so
  // free_handle does not close it again.
  if (abfd->fd >= 0 && abfd->direction != xof::Direction::read) {
    if (close(abfd->fd) < 0 && ok) ok = fail(XOF_ERR_SYSTEM_CALL);
    abfd->fd = -1;
  }
  if (abfd->my_archive) forget_member(abfd);
  free_handle(abfd);
  return ok;
}

// Same teardown as xof_close without writing anything. It always reports success.
bool xof_close_all_done(xof *abfd) {
  if (!abfd) return true;
  if (abfd->my_archive) forget_member(abfd);
  free_handle(abfd);
  return true;
}

const char *xof_get_filename(const xof *abfd) { return abfd->filename.c_str(); }

bool xof_set_filename(xof *abfd, const char *name) {
  abfd->filename = name;
  return true;
}

const xof_target *xof_get_target(const xof *abfd) { return abfd->target; }
xof_format xof_get_format(const xof *abfd) { return abfd->format; }
xof_flavour xof_get_flavour(const xof *abfd) {
  return abfd->target ? abfd->target->flavour : XOF_FLAVOUR_UNKNOWN;
}

uint64_t xof_get_size(xof *abfd) {
  // While writing, the size is that of the growing buffer rather than of the bytes view.
  if (abfd->writable_memory) return abfd->memory.size();
  return abfd->bytes.size;
}

bool xof_pread(xof *abfd, void *buf, size_t count, uint64_t offset) {
  if (abfd->direction == xof::Direction::write) return fail(XOF_ERR_INVALID_OPERATION);
  // contains compares count with size - offset, so offset + count cannot overflow. With size 100,
  // offset 90 and count 10 pass, count 11 fails, and offset 101 fails even with count 0.
  if (!abfd->bytes.contains(offset, count)) return fail(XOF_ERR_FILE_TRUNCATED);
  if (count) memcpy(buf, abfd->bytes.data + offset, count);
  return true;
}

// An archive member's header stat comes first. In-memory handles then get a synthesised regular
// file owned by the caller, with the current size and the current time. Read handles return the
// stat taken at open. Anything else needs a live descriptor for a fresh fstat.
int xof_stat(xof *abfd, struct stat *st) {
  if (abfd->has_member_header) {
    *st = abfd->member_stat;
    return 0;
  }
  if (abfd->flags & XOF_IN_MEMORY) {
    *st = {};
    st->st_mode = S_IFREG | 0644;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_size = static_cast<off_t>(xof_get_size(abfd));
    st->st_mtime = time(nullptr);
    return 0;
  }
  if (abfd->direction == xof::Direction::read && abfd->fd >= 0) {
    *st = abfd->file_stat;  // taken when the file was opened
    return 0;
  }
  if (abfd->fd < 0 || fstat(abfd->fd, st) < 0) {
    xof_set_error(abfd->fd < 0 ? XOF_ERR_INVALID_OPERATION : XOF_ERR_SYSTEM_CALL);
    return -1;
  }
  return 0;
}

int xof_stat_arch_elt(xof *member, struct stat *st) {
  if (!member->has_member_header) {
    xof_set_error(XOF_ERR_INVALID_OPERATION);
    return -1;
  }
  *st = member->member_stat;
  return 0;
}

uint32_t xof_get_file_flags(const xof *abfd) { return abfd->flags; }
bool xof_set_file_flags(xof *abfd, uint32_t flags) {
  abfd->flags = flags;
  return true;
}

int xof_get_arch_size(const xof *abfd) {
  if (!abfd->target || abfd->target->flavour != XOF_FLAVOUR_ELF) return -1;
  // Class 2 (ELFCLASS64) reports 64 and any other class reports 32. Non-ELF targets report -1.
  return abfd->target->elf_class == 2 ? 64 : 32;
}

bool xof_get_sign_extend_vma(const xof *abfd) { return abfd->target && abfd->target->sign_extend_vma; }
xof_architecture xof_get_arch(const xof *abfd) {
  return abfd->target ? abfd->target->arch : XOF_ARCH_UNKNOWN;
}
unsigned long xof_get_mach(const xof *abfd) { return abfd->target ? abfd->target->mach : 0; }
xof_vma xof_get_start_address(const xof *abfd) { return abfd->elf ? abfd->elf->header.e_entry : 0; }

}  // extern "C"
