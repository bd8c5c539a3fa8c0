// The hooks to the interpreter, and the building of warning texts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "unicode/utf8.h"
#include "unicode/utf8_internal.h"

namespace {

// Five categories report by default (deprecated, UTF-8, surrogate, noncharacter, above-Unicode);
// category_on returns false for any other category unless the interpreter replaces this hook.
bool default_warn_on(unsigned category) {
  return category == UTF8W_DEPRECATED || category == UTF8W_UTF8 || category == UTF8W_SURROGATE ||
         category == UTF8W_NONCHAR || category == UTF8W_NON_UNICODE;
}

void default_warn(unsigned, const char* text) { std::fprintf(stderr, "%s.\n", text); }

// Asks for at least one byte so a zero size still gets its own block; on failure it prints and
// exits the process, so callers never get null back.
void* default_alloc(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) {
    std::fputs("Out of memory!\n", stderr);
    std::exit(1);
  }
  return p;
}

}  // namespace

// Starts with warnings to stderr, the default category set and the exiting allocator; the two null
// slots stay empty until the interpreter installs its own hooks.
Utf8Hooks ZS_utf8_hooks = {default_warn, default_warn_on, nullptr, nullptr, default_alloc};

// Passes the collected messages to the warn hook in the order they were added, each with its
// category; does nothing while the warn hook is null.
void Zest_utf8_issue(const Utf8Messages& msgs) {
  if (!ZS_utf8_hooks.warn) return;
  for (int i = 0; i < msgs.count; ++i) ZS_utf8_hooks.warn(msgs.item[i].category, msgs.item[i].text);
}

namespace zest_unicode {

const char* current_op_desc() { return ZS_utf8_hooks.op_desc ? ZS_utf8_hooks.op_desc() : nullptr; }

bool category_on(unsigned category) {
  return ZS_utf8_hooks.warn_on ? ZS_utf8_hooks.warn_on(category) : false;
}

// Messages past capacity, or with a null list, are dropped without notice. The " in <op>" suffix
// is added only when the formatted text fitted whole, so a cut-off text never gets it; the suffix
// itself may still be cut off.
void add_message(Utf8Messages* msgs, unsigned category, bool with_op, const char* fmt, ...) {
  if (!msgs || msgs->count >= Utf8Messages::capacity) return;
  Utf8Message& m = msgs->item[msgs->count++];
  m.category = category;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(m.text, sizeof m.text, fmt, ap);
  va_end(ap);
  const char* op = with_op ? current_op_desc() : nullptr;
  if (op && n >= 0 && size_t(n) < sizeof m.text)
    std::snprintf(m.text + n, sizeof m.text - n, " in %s", op);
}

}  // namespace zest_unicode
