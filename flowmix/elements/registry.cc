// The elements every program gets.
#include "../internal.h"

// Each descriptor is defined in its element's file outside that file's anonymous namespace, so it
// can be named here.
extern const FmxElementDesc fmx_tonesrc_desc, fmx_nullsrc_desc, fmx_nullsink_desc, fmx_filesrc_desc,
    fmx_filesink_desc, fmx_passthru_desc, fmx_queue_desc, fmx_tee_desc, fmx_capsfilter_desc, fmx_wavreader_desc,
    fmx_wavwriter_desc, fmx_gain_desc, fmx_tagsetter_desc;

void fmx_register_core_elements(void) {
  static const FmxElementDesc *const all[] = {
      &fmx_tonesrc_desc,  &fmx_nullsrc_desc,     &fmx_nullsink_desc,  &fmx_filesrc_desc,  &fmx_filesink_desc,
      &fmx_passthru_desc, &fmx_queue_desc,       &fmx_tee_desc,       &fmx_capsfilter_desc, &fmx_wavreader_desc,
      &fmx_wavwriter_desc, &fmx_gain_desc,       &fmx_tagsetter_desc,
  };
  // Registers the thirteen descriptors in the order listed. A new element needs its declaration
  // above and an entry in all.
  for (const FmxElementDesc *desc : all) fmx_element_register(desc);
}
