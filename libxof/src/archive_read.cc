// Reading `!<arch>` and `!<thin>` archives in place: the symbol index
// ("/" and "/SYM64/"), the long-name table ("//"), members (cached by
// header position), thin members in their own files, and members of
// ordinary archives nested in thin ones.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "archive.h"
#include "elf_object.h"
#include "internal.h"

namespace xof_internal {

namespace {

// Fields of one 60-byte member header once decoded. name keeps the raw 16 name bytes with their
// blank padding and no NUL, so it is only compared or copied with explicit lengths.
struct MemberHeader {
  char name[16];
  uint64_t date = 0, uid = 0, gid = 0, mode = 0, size = 0;
};

// A right-padded number field; an all-blank field reads as 0.
bool parse_field(const unsigned char *p, size_t width, unsigned base, uint64_t *out) {
  // Digits are taken while they are below BASE, so an 8 or 9 ends an octal field, and the rest of
  // the field must then be blanks. In base 8, "644     " gives 420, while "12 3" fails because a
  // digit follows a blank.
  uint64_t value = 0;
  size_t i = 0;
  for (; i < width && p[i] >= '0' && p[i] < '0' + base; ++i) {
    // Each digit is at most 9, so value * base + digit cannot pass UINT64_MAX while value is at
    // most (UINT64_MAX - 9) / base.
    if (value > (UINT64_MAX - 9) / base) return false;
    value = value * base + (p[i] - '0');
  }
  for (; i < width; ++i)
    if (p[i] != ' ') return false;
  *out = value;
  return true;
}

// After the 16-byte name come date (12 decimal columns), uid (6), gid (6), mode (8 octal), size
// (10 decimal), then "`\n" at bytes 58 and 59. Any field that fails parse_field makes the whole
// header malformed.
bool read_header(Bytes bytes, uint64_t pos, MemberHeader *h) {
  if (!bytes.contains(pos, kArHeaderSize)) return fail(XOF_ERR_MALFORMED_ARCHIVE);
  const unsigned char *p = bytes.data + pos;
  if (p[58] != '`' || p[59] != '\n') return fail(XOF_ERR_MALFORMED_ARCHIVE);
  memcpy(h->name, p, 16);
  if (!parse_field(p + 16, 12, 10, &h->date) || !parse_field(p + 28, 6, 10, &h->uid) ||
      !parse_field(p + 34, 6, 10, &h->gid) || !parse_field(p + 40, 8, 8, &h->mode) ||
      !parse_field(p + 48, 10, 10, &h->size))
    return fail(XOF_ERR_MALFORMED_ARCHIVE);
  return true;
}

// The special name must be followed only by blanks up to byte 16, so "/" matches neither a "//"
// header nor "/SYM64/".
bool name_is(const MemberHeader &h, const char *special) {
  size_t n = strlen(special);
  if (memcmp(h.name, special, n) != 0) return false;
  for (size_t i = n; i < 16; ++i)
    if (h.name[i] != ' ') return false;
  return true;
}

// Member data starts on even offsets, so a 5-byte member takes 6 bytes with its pad byte.
uint64_t padded(uint64_t size) { return size + (size & 1); }

// The index is a big-endian count of WIDTH bytes, then count member header offsets of WIDTH bytes
// each, then count NUL-terminated names in the same order. index entries point at the c_str() of
// index_names, so index_names must not change while index is used.
bool read_index(ArchiveData &ar, Bytes data, int width, uint64_t header_pos) {
  if (data.size < static_cast<uint64_t>(width)) return fail(XOF_ERR_MALFORMED_ARCHIVE);
  uint64_t count = read_be(data.data, width);
  // Checking count against (size - width) / width first keeps count * width from wrapping. With
  // width 4 and 20 bytes of data, at most 4 entries pass.
  if (count > (data.size - width) / width) return fail(XOF_ERR_MALFORMED_ARCHIVE);
  uint64_t strings_pos = width + count * width;
  Bytes strings = data.sub(strings_pos, data.size - strings_pos);
  ar.index_names.reserve(count);
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Each name must start inside the string area and end with a NUL. A short or unterminated
    // string area fails the whole index.
    if (at >= strings.size) return fail(XOF_ERR_MALFORMED_ARCHIVE);
    const void *nul = memchr(strings.data + at, 0, strings.size - at);
    if (!nul) return fail(XOF_ERR_MALFORMED_ARCHIVE);
    size_t len = static_cast<const unsigned char *>(nul) - (strings.data + at);
    ar.index_names.emplace_back(reinterpret_cast<const char *>(strings.data + at), len);
    at += len + 1;
  }
  ar.index.resize(count);
  for (uint64_t i = 0; i < count; ++i)
    ar.index[i] = {ar.index_names[i].c_str(), read_be(data.data + width + i * width, width)};
  ar.has_index = true;
  ar.index_header_pos = header_pos;
  return true;
}

// The name of a member from its header: "name/", or "/N" (or "/N:ORIGIN"
// in a thin archive) indexing the long-name table.
bool member_name(const ArchiveData &ar, const MemberHeader &h, std::string *name, bool *nested,
                 uint64_t *nested_pos) {
  *nested = false;
  // "/N" is an offset into the long-name table, and the bound is checked before each multiply. In
  // a thin archive, ":ORIGIN" after it is a header position in the ordinary archive holding the
  // member. With a table "long_name_one.o/\nx.o/\n", "/17" reads to the second newline and drops
  // the '/', giving "x.o".
  if (h.name[0] == '/' && isdigit(static_cast<unsigned char>(h.name[1]))) {
    uint64_t index = 0;
    size_t i = 1;
    for (; i < 16 && isdigit(static_cast<unsigned char>(h.name[i])); ++i) {
      if (index > UINT32_MAX) return fail(XOF_ERR_MALFORMED_ARCHIVE);
      index = index * 10 + (h.name[i] - '0');
    }
    if (ar.thin && i < 16 && h.name[i] == ':') {
      uint64_t origin = 0;
      for (++i; i < 16 && isdigit(static_cast<unsigned char>(h.name[i])); ++i) {
        if (origin > UINT64_MAX / 10 - 9) return fail(XOF_ERR_MALFORMED_ARCHIVE);
        origin = origin * 10 + (h.name[i] - '0');
      }
      *nested = true;
      *nested_pos = origin;
    }
    // An offset at or past the table end is malformed. A name with no newline runs to the end of
    // the table.
    if (index >= ar.long_names.size) return fail(XOF_ERR_MALFORMED_ARCHIVE);
    const unsigned char *start = ar.long_names.data + index;
    const void *nl = memchr(start, '\n', ar.long_names.size - index);
    size_t len = nl ? static_cast<const unsigned char *>(nl) - start : ar.long_names.size - index;
    if (len > 0 && start[len - 1] == '/') --len;
    name->assign(reinterpret_cast<const char *>(start), len);
    return true;
  }
  // A short name loses its blank padding and then one trailing '/', so "foo.o/" padded to 16
  // columns gives "foo.o".
  size_t len = 16;
  while (len > 0 && h.name[len - 1] == ' ') --len;
  if (len > 0 && h.name[len - 1] == '/') --len;
  name->assign(h.name, len);
  return true;
}

// Only mode, ids, time and size come from the header; every other stat field is zero.
void fill_stat(xof *member, const MemberHeader &h) {
  member->has_member_header = true;
  member->member_stat = {};
  member->member_stat.st_mode = static_cast<mode_t>(h.mode);
  member->member_stat.st_uid = static_cast<uid_t>(h.uid);
  member->member_stat.st_gid = static_cast<gid_t>(h.gid);
  member->member_stat.st_mtime = static_cast<time_t>(h.date);
  member->member_stat.st_size = static_cast<off_t>(h.size);
}

// The directory keeps its trailing slash so a name can be appended. "lib/libx.a" gives "lib/", and
// a bare name gives "".
std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file a thin archive names, opened once per archive.
xof *thin_file(xof *archive, const std::string &path) {
  ArchiveData &ar = *archive->archive;
  // Each path is opened once per archive and kept in thin_files, which close_archive_members
  // frees. Later members naming the same file share the handle.
  auto it = ar.thin_files.find(path);
  if (it != ar.thin_files.end()) return it->second;
  // Only ordinary files: a name in a hostile archive must not make the
  // reader wait on a FIFO or a device.
  struct stat st;
  // A failed stat is a system-call error. Anything but a regular file is treated as a malformed
  // archive.
  if (stat(path.c_str(), &st) != 0) return fail(XOF_ERR_SYSTEM_CALL, static_cast<xof *>(nullptr));
  if (!S_ISREG(st.st_mode)) return fail(XOF_ERR_MALFORMED_ARCHIVE, static_cast<xof *>(nullptr));
  xof *file = xof_openr(path.c_str(), nullptr);
  if (!file) return nullptr;
  // The file inherits the archive's target, so format checks on it use the same target.
  file->target = archive->target;
  file->target_defaulted = archive->target_defaulted;
  ar.thin_files.emplace(path, file);
  return file;
}

// element_at and attach_thin_bytes call each other: a nested thin member opens the ordinary
// archive it names and takes one of its members.
xof *element_at(xof *archive, uint64_t pos);

// A member of a thin archive: the bytes of its own file, or of a member
// of the ordinary archive it names.
bool attach_thin_bytes(xof *archive, xof *member, const std::string &name, bool nested, uint64_t nested_pos) {
  // Absolute member names are used as given. Others are taken relative to the directory of the
  // path the archive was opened from.
  std::string path = name[0] == '/' ? name : directory_of(archive->open_path) + name;
  xof *file = thin_file(archive, path);
  if (!file) return false;
  if (!nested) {
    // The member reads the whole named file and records that path as its own open_path.
    member->bytes = file->bytes;
    member->open_path = path;
    return true;
  }
  // A nested member needs an ordinary archive. With thin ones refused, the element_at call below
  // never comes back here, so nesting goes only one level deep.
  if (file->format != XOF_FORMAT_ARCHIVE && !xof_check_format(file, XOF_FORMAT_ARCHIVE)) return false;
  if (file->archive->thin) return fail(XOF_ERR_MALFORMED_ARCHIVE);
  xof *inner = element_at(file, nested_pos);
  if (!inner) return false;
  // The member takes the inner member's name, bytes and origin. It also keeps the archive path and
  // header position, so archive_write can name the same place again.
  member->filename = inner->filename;
  member->bytes = inner->bytes;
  member->origin = inner->origin;
  member->in_nested_archive = true;
  member->nested_archive_path = path;
  member->nested_header_pos = nested_pos;
  return true;
}

xof *element_at(xof *archive, uint64_t pos) {
  ArchiveData &ar = *archive->archive;
  // One handle per header position: later calls return the cached handle until forget_member
  // removes it.
  auto cached = ar.members.find(pos);
  if (cached != ar.members.end()) return cached->second;

  MemberHeader h;
  if (!read_header(archive->bytes, pos, &h)) return nullptr;
  std::string name;
  bool nested;
  uint64_t nested_pos = 0;
  if (!member_name(ar, h, &name, &nested, &nested_pos)) return nullptr;
  uint64_t data_pos = pos + kArHeaderSize;
  // Only an ordinary archive holds member data, so only there must the size fit the file. A thin
  // member needs a name to find its file.
  if (!ar.thin && !archive->bytes.contains(data_pos, h.size)) return fail(XOF_ERR_MALFORMED_ARCHIVE, static_cast<xof *>(nullptr));
  if (ar.thin && name.empty()) return fail(XOF_ERR_MALFORMED_ARCHIVE, static_cast<xof *>(nullptr));

  xof *member = new_handle(name.c_str(), archive->target);
  if (!member) return nullptr;
  member->target_defaulted = archive->target_defaulted;
  member->direction = xof::Direction::read;
  member->my_archive = archive;
  member->header_pos = pos;
  fill_stat(member, h);
  if (ar.thin) {
    // The failure's error code is saved across free_handle and restored, so the caller sees why
    // attaching failed.
    if (!attach_thin_bytes(archive, member, name, nested, nested_pos)) {
      xof_error code = xof_get_error();
      free_handle(member);
      xof_set_error(code);
      return nullptr;
    }
  } else {
    // An ordinary member is a view into the archive's bytes, and its origin adds data_pos to the
    // archive's own origin. The archive's path and this header position describe it for
    // archive_write.
    member->bytes = archive->bytes.sub(data_pos, h.size);
    member->origin = archive->origin + data_pos;
    member->in_nested_archive = true;
    member->nested_archive_path = archive->open_path;
    member->nested_header_pos = pos;
  }
  ar.members.emplace(pos, member);
  return member;
}

// A thin archive holds only headers, so the next header follows at once; otherwise it follows the
// padded data. A header at 8 with size 5 gives 8 + 60 + 6 = 74.
uint64_t next_position(const xof *archive, const xof *previous) {
  uint64_t pos = previous->header_pos + kArHeaderSize;
  if (!archive->archive->thin) pos += padded(static_cast<uint64_t>(previous->member_stat.st_size));
  return pos;
}

}  // namespace

// Big-endian: bytes 00 00 01 02 with width 4 give 258.
uint64_t read_be(const unsigned char *p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | p[i];
  return value;
}

bool archive_p(xof *abfd) {
  Bytes bytes = abfd->bytes;
  if (bytes.size < kArMagicSize) return fail(XOF_ERR_WRONG_FORMAT);
  bool thin = memcmp(bytes.data, kThinMagic, kArMagicSize) == 0;
  if (!thin && memcmp(bytes.data, kArMagic, kArMagicSize) != 0) return fail(XOF_ERR_WRONG_FORMAT);

  auto ar = std::make_unique<ArchiveData>();
  ar->thin = thin;
  uint64_t pos = kArMagicSize;
  // The special members come first: the index, then the long names.
  for (;;) {
    MemberHeader h;
    // The scan stops at the first header that is unreadable or not special. Only the first index,
    // of either width, and the first long-name table are taken. A repeated special member also
    // ends the scan and becomes the first ordinary member.
    if (!bytes.contains(pos, kArHeaderSize) || !read_header(bytes, pos, &h)) break;
    bool special = name_is(h, "/") || name_is(h, "/SYM64/") || name_is(h, "//");
    if (!special) break;
    if (!bytes.contains(pos + kArHeaderSize, h.size)) return fail(XOF_ERR_MALFORMED_ARCHIVE);
    Bytes data = bytes.sub(pos + kArHeaderSize, h.size);
    if (name_is(h, "/") && !ar->has_index) {
      if (!read_index(*ar, data, 4, pos)) return false;
    } else if (name_is(h, "/SYM64/") && !ar->has_index) {
      if (!read_index(*ar, data, 8, pos)) return false;
    } else if (name_is(h, "//") && !ar->long_names.data) {
      ar->long_names = data;
    } else {
      break;
    }
    pos += kArHeaderSize + padded(h.size);
  }
  // Iteration with no previous member starts here, and xof_get_elt_at_index rejects index offsets
  // before it.
  ar->first_member_pos = pos;

  abfd->archive = std::move(ar);
  abfd->format = XOF_FORMAT_ARCHIVE;
  // Without an explicit target, the archive takes the target of its first
  // member (an unreadable first member leaves the default).
  if (abfd->target_defaulted || abfd->target_search) {
    // Only an ordinary archive holds its first member's bytes, so a thin or unreadable one keeps
    // the current target. During a search the plugin target gives way to the default, and the
    // target then counts as defaulted.
    MemberHeader h;
    if (!thin && read_header(bytes, pos, &h) && bytes.contains(pos + kArHeaderSize, h.size)) {
      if (const xof_target *t = target_for_object_bytes(bytes.sub(pos + kArHeaderSize, h.size)))
        abfd->target = t;
    }
    if (abfd->target_search && abfd->target == plugin_target()) abfd->target = default_target();
    abfd->target_defaulted = true;
    abfd->target_search = false;
  }
  return true;
}

void close_archive_members(xof *archive) {
  ArchiveData &ar = *archive->archive;
  // With my_archive cleared, forget_member on the member does nothing, so members cannot change
  // while this loop walks it.
  for (auto &[pos, member] : ar.members) {
    member->my_archive = nullptr;
    free_handle(member);
  }
  ar.members.clear();
  // The files opened for thin members are freed after the members that took their bytes.
  for (auto &[path, file] : ar.thin_files) free_handle(file);
  ar.thin_files.clear();
}

void forget_member(xof *member) {
  xof *archive = member->my_archive;
  // Dropping the entry lets a later element_at at the same position build a new handle.
  if (archive && archive->archive) archive->archive->members.erase(member->header_pos);
  member->my_archive = nullptr;
}

}  // namespace xof_internal

using namespace xof_internal;

extern "C" {

xof *xof_openr_next_archived_file(xof *archive, xof *previous) {
  if (archive->format != XOF_FORMAT_ARCHIVE || !archive->archive ||
      (archive->direction != xof::Direction::read && archive->direction != xof::Direction::both))
    return fail(XOF_ERR_INVALID_OPERATION, static_cast<xof *>(nullptr));
  // previous must be a member this archive handed out, since its header position and size lead to
  // the next header.
  if (previous && previous->my_archive != archive) return fail(XOF_ERR_INVALID_OPERATION, static_cast<xof *>(nullptr));
  uint64_t pos = previous ? next_position(archive, previous) : archive->archive->first_member_pos;
  // Trailing newlines after the last member are padding.
  uint64_t end = archive->bytes.size;
  while (end > pos && archive->bytes.data[end - 1] == '\n' && end - pos < kArHeaderSize) --end;
  if (pos >= end) return fail(XOF_ERR_NO_MORE_ARCHIVED_FILES, static_cast<xof *>(nullptr));
  return element_at(archive, pos);
}

xof *xof_get_archive(const xof *member) { return member->my_archive; }

bool xof_is_thin_archive(const xof *abfd) { return abfd->archive && abfd->archive->thin; }

void xof_set_thin_archive(xof *abfd, bool thin) {
  if (!abfd->archive) abfd->archive = std::make_unique<ArchiveData>();
  abfd->archive->thin = thin;
}

// A thin archive reports the header position, since the data lies in another file; otherwise the
// data's offset is reported.
uint64_t xof_get_member_position(const xof *member) {
  if (!member->my_archive) return 0;
  return xof_is_thin_archive(member->my_archive) ? member->header_pos : member->origin;
}

uint64_t xof_get_origin(const xof *member) { return member->origin; }

bool xof_has_map(const xof *archive) { return archive->archive && archive->archive->has_index; }

long xof_get_next_mapent(xof *archive, long previous, xof_carsym **entry) {
  if (!xof_has_map(archive)) return fail(XOF_ERR_INVALID_OPERATION, XOF_NO_MORE_SYMBOLS);
  // A negative previous starts at entry 0. The entry points into the archive's index.
  long next = previous < 0 ? 0 : previous + 1;
  if (static_cast<size_t>(next) >= archive->archive->index.size()) return XOF_NO_MORE_SYMBOLS;
  *entry = &archive->archive->index[static_cast<size_t>(next)];
  return next;
}

xof *xof_get_elt_at_index(xof *archive, long index) {
  if (!xof_has_map(archive) || index < 0 || static_cast<size_t>(index) >= archive->archive->index.size())
    return fail(XOF_ERR_INVALID_OPERATION, static_cast<xof *>(nullptr));
  uint64_t pos = archive->archive->index[static_cast<size_t>(index)].file_offset;
  // An offset before the first ordinary member would land on the magic or a special member, so it
  // is rejected as malformed.
  if (pos < archive->archive->first_member_pos) return fail(XOF_ERR_MALFORMED_ARCHIVE, static_cast<xof *>(nullptr));
  return element_at(archive, pos);
}

// Rewrites the 12-column date field of the index header in place, 16 bytes after the header's
// start. This needs a file open for both reading and writing.
bool xof_update_armap_timestamp(xof *archive) {
  if (!xof_has_map(archive) || archive->direction != xof::Direction::both || archive->fd < 0)
    return fail(XOF_ERR_INVALID_OPERATION);
  char field[13];
  long long when = (archive->flags & XOF_DETERMINISTIC_OUTPUT) ? 0 : static_cast<long long>(time(nullptr));
  // snprintf left-justifies the time in 12 columns plus a NUL, and only the 12 columns are
  // written. Deterministic output writes 0.
  snprintf(field, sizeof field, "%-12lld", when);
  off_t at = static_cast<off_t>(archive->archive->index_header_pos + 16);
  if (pwrite(archive->fd, field, 12, at) != 12) return fail(XOF_ERR_SYSTEM_CALL);
  return true;
}

}  // extern "C"
