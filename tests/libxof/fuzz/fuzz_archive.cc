// The archive reader on arbitrary bytes: the walk, the index, and the
// objects inside.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  xof *archive = open_fuzz_input(data, size);
  if (!archive) return 0;
  // Both loops are capped at 1000 steps, so a member chain or index that loops back cannot run
  // forever. Every member found is stat'd and walked as an object.
  if (xof_check_format(archive, XOF_FORMAT_ARCHIVE)) {
    int members = 0;
    for (xof *m = xof_openr_next_archived_file(archive, nullptr); m && members < 1000;
         m = xof_openr_next_archived_file(archive, m), ++members) {
      struct stat st;
      xof_stat_arch_elt(m, &st);
      walk_object(m);
    }
    xof_carsym *entry;
    // Each index entry's member is looked up by its index position.
    for (long i = xof_get_next_mapent(archive, XOF_NO_MORE_SYMBOLS, &entry); i != XOF_NO_MORE_SYMBOLS && i < 1000;
         i = xof_get_next_mapent(archive, i, &entry))
      xof_get_elt_at_index(archive, i);
  }
  xof_close(archive);
  return 0;
}
