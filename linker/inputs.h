// Opening the input files named by the statement tree: the search along
// the library directories and the sysroot, objects, archives (whole or
// searched by their index), groups searched until they pull nothing more,
// and files that turn out to be linker scripts.
#pragma once

#include <xof.h>

#include <string>
#include <vector>

#include "msg.h"

namespace knit {

// How messages name an opened file: a plain file or "ARCHIVE(MEMBER)".
ObjectRef object_ref(const xof* abfd);

// The library directories in search order: -L, then SEARCH_DIR of the
// scripts (left out with -nostdlib), "=" and "$SYSROOT" prefixes replaced.
std::vector<std::string> search_directories();

// Walks the statement tree, opens every input and adds its symbols to
// the link through INFO, for OUTPUT's class.  Missing files are reported one by one and end
// the link after the walk.  The opened handles stay open until
// close_inputs.
void load_inputs(xof_link_info* info, xof* output);
// Whether FD's file is one of the inputs opened.
bool is_input_file(int fd);
void close_inputs();

}  // namespace knit
