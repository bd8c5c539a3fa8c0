// Helpers shared by the library's own files; not part of its interface.
#pragma once

#include "unicode/utf8.h"

namespace zest_unicode {

// The current op's description, or null.
const char* current_op_desc();
// Whether warnings of `category` are on (false without a hook).
bool category_on(unsigned category);
// Appends a formatted message to `msgs` (nothing when `msgs` is null); with
// `with_op`, " in OP" follows when there is a current op.
[[gnu::format(printf, 4, 5)]] void add_message(Utf8Messages* msgs, unsigned category, bool with_op,
                                               const char* fmt, ...);

}  // namespace zest_unicode
