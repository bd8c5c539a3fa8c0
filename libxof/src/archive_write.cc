// Writing an archive from its member list: the symbol index built from
// the members' symbols, the long-name table, then the members; thin
// archives name their members' files instead of holding them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>

#include "archive.h"
#include "internal.h"

namespace xof_internal {

namespace {

// A short name is stored with a trailing '/', so 15 characters plus '/' fill the 16-byte name
// field.
constexpr unsigned int kShortNameMax = 15;

// One member's layout for writing. name is either a short name or the long-name entry found at
// long_offset, and header_pos is where its header lands in the output.
struct OutMember {
  xof *abfd;
  std::string name;         // as stored: short name, or long-name entry
  bool long_name = false;
  uint64_t long_offset = 0;
  bool nested = false;      // thin: inside an ordinary archive
  uint64_t nested_pos = 0;
  uint64_t size = 0;
  uint64_t header_pos = 0;
  struct stat st = {};
};

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

  // Data that would overflow the buffer flushes it first. A block of at least the buffer size is
  // then written straight through rather than copied.
  bool put(const void *data, size_t n) {
    const auto *p = static_cast<const unsigned char *>(data);
    if (buffer_.size() + n > kBufferSize) {
      if (!flush()) return false;
      if (n >= kBufferSize) return write_all(p, n);
    }
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }
  // The buffer is emptied even when writing fails.
  bool flush() {
    bool ok = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  // Bytes already sent plus bytes still buffered: the output length so far.
  uint64_t written() const { return written_ + buffer_.size(); }

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  // Interrupted writes are retried. A write of 0 bytes counts as failure, so the loop cannot spin.
  bool write_all(const unsigned char *p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(XOF_ERR_SYSTEM_CALL);
      p += w;
      n -= static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
    }
    return true;
  }
  int fd_;
  uint64_t written_ = 0;
  std::vector<unsigned char> buffer_;
};

// Lexically normalised absolute form of PATH.
std::string absolute_path(const std::string &path) {
  // A relative path is joined to the working directory, or to "." if that cannot be read. "."
  // parts then vanish and ".." drops the part before it (nothing at the root), without resolving
  // links: "/a/./b/../c" gives "/a/c".
  std::string full = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    full = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// PATH as seen from the directory holding ARCHIVE (absolute stays so).
std::string relative_to_archive(const std::string &path, const std::string &archive) {
  // With working directory /w, "src/a.o" seen from archive "out/lib.a" gives from /w/out, a = [w,
  // out] and b = [w, src, a.o]. One part is shared, so the result is "../src/a.o".
  if (!path.empty() && path[0] == '/') return path;
  std::string from = absolute_path(archive);
  from = from.substr(0, from.rfind('/'));
  std::string to = absolute_path(path);
  std::vector<std::string> a, b;
  auto split = [](const std::string &s, std::vector<std::string> &out) {
    size_t i = 1;
    while (i < s.size()) {
      size_t j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      out.push_back(s.substr(i, j - i));
      i = j + 1;
    }
  };
  split(from, a);
  split(to, b);
  // The bound common + 1 < b.size() keeps at least the last part of PATH in the result, even when
  // every directory matches.
  size_t common = 0;
  while (common < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  std::string rel;
  for (size_t k = common; k < a.size(); ++k) rel += "../";
  for (size_t k = common; k < b.size(); ++k) rel += b[k] + (k + 1 < b.size() ? "/" : "");
  return rel;
}

bool member_stat(xof *out, OutMember &m) {
  // Deterministic output ignores the member file: zero ids and time, and regular-file mode 0644.
  if (out->flags & XOF_DETERMINISTIC_OUTPUT) {
    m.st = {};
    m.st.st_mode = S_IFREG | 0644;
    return true;
  }
  if (xof_stat(m.abfd, &m.st) != 0) return false;
  return true;
}

// Global symbols of an object member, for the index.
void collect_symbols(xof *member, size_t index, std::vector<std::pair<std::string, size_t>> &symbols) {
  // A failure to probe or read symbols does not fail the write. The prior error is restored and
  // the member adds nothing to the index.
  xof_error saved = xof_get_error();
  if (member->format == XOF_FORMAT_UNKNOWN && !xof_check_format(member, XOF_FORMAT_OBJECT)) {
    xof_set_error(saved);
    return;
  }
  if (member->format != XOF_FORMAT_OBJECT || !(member->flags & XOF_HAS_SYMS)) return;
  long bound = xof_get_symtab_upper_bound(member);
  if (bound <= 0) {
    xof_set_error(saved);
    return;
  }
  // One slot more than the bound's pointer count.
  std::vector<xof_symbol *> table(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1);
  long count = xof_canonicalize_symtab(member, table.data());
  for (long i = 0; i < count; ++i) {
    const xof_symbol *s = table[i];
    // A symbol goes into the index when it is global, weak, indirect, unique or common, and is
    // neither undefined nor nameless. It is paired with its member's position in members.
    bool exported = (s->flags & (XOF_SYM_GLOBAL | XOF_SYM_WEAK | XOF_SYM_INDIRECT | XOF_SYM_GNU_UNIQUE)) ||
                    xof_is_com_section(s->section);
    if (exported && !xof_is_und_section(s->section) && *s->name) symbols.emplace_back(s->name, index);
  }
  xof_set_error(saved);
}

bool put_header(Writer &w, const char *name, long long date, unsigned long uid, unsigned long gid,
                unsigned long mode, uint64_t size) {
  // The size field has 10 digits. Ids over 6 digits are written as 0, and the mode keeps only its
  // low 8 octal digits. The buffer has room for snprintf's NUL, but only 60 bytes are written, so
  // NAME must fit in 16 columns.
  if (size > 9999999999ull) return fail(XOF_ERR_FILE_TOO_BIG);
  if (uid > 999999) uid = 0;
  if (gid > 999999) gid = 0;
  char header[kArHeaderSize + 1];
  snprintf(header, sizeof header, "%-16s%-12lld%-6lu%-6lu%-8lo%-10llu`\n", name, date, uid, gid, mode & 077777777,
           static_cast<unsigned long long>(size));
  return w.put(header, kArHeaderSize);
}

void put_be(std::vector<unsigned char> &out, uint64_t value, int width) {
  // Most significant byte first: 258 with width 4 gives 00 00 01 02.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

bool archive_write(xof *out) {
  ArchiveData &ar = *out->archive;
  bool deterministic = out->flags & XOF_DETERMINISTIC_OUTPUT;
  bool traditional = out->flags & XOF_TRADITIONAL_FORMAT;
  bool full_path = out->flags & XOF_ARCHIVE_FULL_PATH;

  std::vector<OutMember> members;
  // Members come in order from the list that starts at head and is linked by archive_next.
  for (xof *m = ar.head; m; m = m->archive_next) {
    OutMember om;
    om.abfd = m;
    om.size = xof_get_size(m);
    if (ar.thin) {
      // A thin archive only names files: bytes that live nowhere else
      // cannot go into one.
      if (m->flags & XOF_IN_MEMORY) return fail(XOF_ERR_INVALID_OPERATION);
      // A thin member is named by a path relative to the output archive. A member taken from an
      // ordinary archive uses that archive's path plus its header position; any other uses its own
      // file.
      if (m->in_nested_archive) {
        om.name = relative_to_archive(m->nested_archive_path, out->filename);
        om.nested = true;
        om.nested_pos = m->nested_header_pos;
      } else {
        om.name = relative_to_archive(m->open_path.empty() ? m->filename : m->open_path, out->filename);
      }
      // Thin members always go through the long-name table.
      om.long_name = true;
    } else {
      // The traditional format truncates names to 15 characters and never uses the long-name
      // table. Otherwise a name longer than 15, or holding '/' or ' ', goes there, since those
      // would clash with the '/' terminator or the blank padding.
      om.name = full_path ? m->filename : lbasename(m->filename.c_str());
      if (traditional && om.name.size() > kShortNameMax) om.name.resize(kShortNameMax);
      om.long_name = !traditional && (om.name.size() > kShortNameMax || om.name.find('/') != std::string::npos ||
                                      om.name.find(' ') != std::string::npos);
    }
    if (!member_stat(out, om)) return false;
    members.push_back(std::move(om));
  }

  // The long-name table: "name/\n" entries, one per distinct name.
  std::string long_names;
  // Each distinct name is stored once as "name/\n", and members sharing a name share its offset.
  // The table is padded to even length with a newline.
  std::map<std::string, uint64_t> long_offsets;
  for (OutMember &m : members) {
    if (!m.long_name) continue;
    auto [it, fresh] = long_offsets.emplace(m.name, long_names.size());
    if (fresh) long_names += m.name + "/\n";
    m.long_offset = it->second;
  }
  if (long_names.size() & 1) long_names += '\n';

  std::vector<std::pair<std::string, size_t>> symbols;
  if (ar.write_armap)
    for (size_t i = 0; i < members.size(); ++i) collect_symbols(members[i].abfd, i, symbols);
  uint64_t strings_size = 0;
  for (const auto &s : symbols) strings_size += s.first.size() + 1;

  // Lay out: the index size depends only on its width, which depends on
  // whether the last offset fits 32 bits.
  int width = 4;
  uint64_t index_size = 0;
  // Positions are laid out with 4-byte offsets first. If the last member's header lies past 32
  // bits, they are laid out again with 8-byte offsets, since the wider index moves every member.
  // Two symbols "f" and "g" give 4 + 2 * 4 + 4 = 16 index bytes.
  for (;;) {
    index_size = symbols.empty() ? 0 : width + symbols.size() * width + strings_size;
    index_size += index_size & 1;
    uint64_t pos = kArMagicSize;
    if (index_size) pos += kArHeaderSize + index_size;
    if (!long_names.empty()) pos += kArHeaderSize + long_names.size();
    for (OutMember &m : members) {
      m.header_pos = pos;
      // A thin member takes only its header; an ordinary one also takes its data, padded to even
      // length.
      pos += kArHeaderSize + (ar.thin ? 0 : m.size + (m.size & 1));
    }
    if (width == 8 || members.empty() || members.back().header_pos <= UINT32_MAX) break;
    width = 8;
  }

  Writer w(out->fd);
  if (!w.put(ar.thin ? kThinMagic : kArMagic, kArMagicSize)) return false;
  long long now = deterministic ? 0 : static_cast<long long>(time(nullptr));
  if (index_size) {
    std::vector<unsigned char> index;
    index.reserve(index_size);
    put_be(index, symbols.size(), width);
    // Each symbol's offset is the header position of the member that defines it.
    for (const auto &s : symbols) put_be(index, members[s.second].header_pos, width);
    for (const auto &s : symbols) index.insert(index.end(), s.first.c_str(), s.first.c_str() + s.first.size() + 1);
    // Pads with a NUL to the even size found during layout.
    index.resize(index_size, 0);
    // "/SYM64/" marks the 8-byte index. The index header has zero ids and mode.
    if (!put_header(w, width == 8 ? "/SYM64/" : "/", now, 0, 0, 0, index_size) || !w.put(index.data(), index.size()))
      return false;
  }
  if (!long_names.empty()) {
    char header[kArHeaderSize + 1];
    // "//" padded to 48 columns leaves the date, id and mode fields blank, then gives the table
    // size.
    snprintf(header, sizeof header, "%-48s%-10zu`\n", "//", long_names.size());
    if (!w.put(header, kArHeaderSize) || !w.put(long_names.data(), long_names.size())) return false;
  }
  for (OutMember &m : members) {
    char name[32];
    if (!m.long_name)
      snprintf(name, sizeof name, "%s/", m.name.c_str());
    else if (m.nested)
      snprintf(name, sizeof name, "/%llu:%llu", static_cast<unsigned long long>(m.long_offset),
               static_cast<unsigned long long>(m.nested_pos));
    else
      snprintf(name, sizeof name, "/%llu", static_cast<unsigned long long>(m.long_offset));
    // A name over 16 characters cannot fit: "/1234567890:12345" has 17.
    if (strlen(name) > 16) return fail(XOF_ERR_FILE_TOO_BIG);
    long long date = deterministic ? 0 : static_cast<long long>(m.st.st_mtime);
    if (!put_header(w, name, date, m.st.st_uid, m.st.st_gid, m.st.st_mode, m.size)) return false;
    if (ar.thin) continue;
    // Member data comes from the member's writable memory when it has some, else from the bytes it
    // was read from.
    const unsigned char *data = m.abfd->writable_memory ? m.abfd->memory.data() : m.abfd->bytes.data;
    if (m.size && !w.put(data, m.size)) return false;
    if ((m.size & 1) && !w.put("\n", 1)) return false;
  }
  if (!w.flush()) return false;
  // The file is cut to what was written, so no tail of a longer earlier file remains.
  if (ftruncate(out->fd, static_cast<off_t>(w.written())) < 0) return fail(XOF_ERR_SYSTEM_CALL);
  return true;
}

}  // namespace xof_internal

using namespace xof_internal;

extern "C" {

bool xof_set_archive_head(xof *archive, xof *first) {
  if (archive->format != XOF_FORMAT_ARCHIVE || !archive->archive) return fail(XOF_ERR_INVALID_OPERATION);
  archive->archive->head = first;
  return true;
}

xof *xof_get_archive_head(const xof *archive) { return archive->archive ? archive->archive->head : nullptr; }

bool xof_set_archive_next(xof *member, xof *next) {
  member->archive_next = next;
  return true;
}

xof *xof_get_archive_next(const xof *member) { return member->archive_next; }

void xof_set_write_armap(xof *archive, bool write) {
  if (!archive->archive) archive->archive = std::make_unique<ArchiveData>();
  archive->archive->write_armap = write;
}

unsigned int xof_max_member_name_length(const xof *archive) {
  // Without the traditional format, the long-name table takes names of any length.
  return (archive->flags & XOF_TRADITIONAL_FORMAT) ? kShortNameMax : UINT_MAX;
}

}  // extern "C"
