// Recognising what a handle holds: object, archive or core file, and of
// which target.
#include <cstdlib>
#include <vector>

#include "archive.h"
#include "internal.h"

using namespace xof_internal;

namespace {

// The ELF targets that can read BYTES as KIND: a specific target beats the
// generic ones of the same class.
std::vector<const xof_target *> elf_candidates(Bytes bytes) {
  // Generic targets are returned only when no target of the file's class names its machine; for
  // example, one generic and one matching specific target yield just the specific one.
  std::vector<const xof_target *> specific, generic;
  unsigned char elf_class;
  uint16_t machine, type;
  // Bytes that are not ELF give no candidates.
  if (!elf_peek(bytes, &elf_class, &machine, &type)) return {};
  for (const xof_target *const *t = all_targets(); *t; ++t) {
    if ((*t)->flavour != XOF_FLAVOUR_ELF || (*t)->elf_class != elf_class) continue;
    if ((*t)->generic)
      generic.push_back(*t);
    else if ((*t)->elf_machine == machine)
      specific.push_back(*t);
  }
  return specific.empty() ? generic : specific;
}

bool recognise_object(xof *abfd, xof_format kind, char ***matching) {
  const xof_target *asked = abfd->target;
  // An explicitly chosen target, neither defaulted nor searching, gets only its own probe.
  bool any_target = abfd->target_defaulted || abfd->target_search;
  if (!any_target) {
    // A target without a probe can read no file.
    if (!asked->object_p) return fail(XOF_ERR_WRONG_FORMAT);
    return asked->object_p(abfd, kind) ? true : fail(XOF_ERR_FILE_NOT_RECOGNIZED);
  }
  std::vector<const xof_target *> found = elf_candidates(abfd->bytes);
  // The default target wins when it can read the file.
  for (const xof_target *t : found)
    if (t == default_target()) found = {t};
  if (found.empty()) return fail(XOF_ERR_FILE_NOT_RECOGNIZED);
  if (found.size() > 1) {
    if (matching) {
      // One extra zeroed slot ends the list with null; entries point at the targets' own name
      // strings, so only the array is allocated here.
      auto **names = static_cast<char **>(calloc(found.size() + 1, sizeof(char *)));
      if (!names) return fail(XOF_ERR_NO_MEMORY);
      for (size_t i = 0; i < found.size(); ++i) names[i] = const_cast<char *>(found[i]->name);
      *matching = names;
    }
    // Even with the list filled in, the call fails; the caller chooses from the names in matching.
    return fail(XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED);
  }
  abfd->target = found[0];
  if (found[0]->object_p(abfd, kind)) return true;
  // A probe's wrong-format error is reported as not recognised, as for archives.
  if (xof_get_error() == XOF_ERR_WRONG_FORMAT) xof_set_error(XOF_ERR_FILE_NOT_RECOGNIZED);
  abfd->target = asked;
  return false;
}

}  // namespace

namespace xof_internal {

const xof_target *target_for_object_bytes(Bytes bytes) {
  std::vector<const xof_target *> found = elf_candidates(bytes);
  // There is no default-target preference here: several candidates give null, just as none do.
  return found.size() == 1 ? found[0] : nullptr;
}

}  // namespace xof_internal

extern "C" {

bool xof_check_format_matches(xof *abfd, xof_format kind, char ***matching) {
  // The list is cleared so the caller sees null unless the ambiguous path fills it.
  if (matching) *matching = nullptr;
  // Once the format is known, asking again succeeds only for the same kind, without re-probing.
  if (abfd->format != XOF_FORMAT_UNKNOWN) return abfd->format == kind ? true : fail(XOF_ERR_FILE_NOT_RECOGNIZED);
  // Handles opened only for writing have no contents to probe.
  if (abfd->direction != xof::Direction::read && abfd->direction != xof::Direction::both)
    return fail(XOF_ERR_INVALID_OPERATION);
  switch (kind) {
    case XOF_FORMAT_ARCHIVE:
      if (archive_p(abfd)) return true;
      if (xof_get_error() == XOF_ERR_WRONG_FORMAT) xof_set_error(XOF_ERR_FILE_NOT_RECOGNIZED);
      return false;
    case XOF_FORMAT_OBJECT:
    case XOF_FORMAT_CORE: return recognise_object(abfd, kind, matching);
    default: return fail(XOF_ERR_INVALID_OPERATION);
  }
}

bool xof_check_format(xof *abfd, xof_format kind) { return xof_check_format_matches(abfd, kind, nullptr); }

bool xof_set_format(xof *abfd, xof_format kind) {
  // Only handles not opened for reading may have their format set directly; readable ones must go
  // through checking.
  if (abfd->direction == xof::Direction::read || abfd->direction == xof::Direction::both)
    return fail(XOF_ERR_INVALID_OPERATION);
  // Archive data is created the first time the format is set to archive and kept if it already
  // exists.
  if (kind == XOF_FORMAT_ARCHIVE && !abfd->archive) abfd->archive = std::make_unique<ArchiveData>();
  abfd->format = kind;
  return true;
}

const char *xof_format_string(xof_format kind) {
  switch (kind) {
    case XOF_FORMAT_OBJECT: return "object";
    case XOF_FORMAT_ARCHIVE: return "archive";
    case XOF_FORMAT_CORE: return "core";
    default: return "unknown";
  }
}

}  // extern "C"
