// Error codes, their texts and the message handlers.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace {

// Every piece of error state lives in these file-level globals, so each new error replaces the
// previous one and all callers share the same state.
xof_error last_error = XOF_ERR_NONE;
// errno is copied here when a system-call error is recorded, so later calls that change errno do
// not alter the text xof_errmsg gives.
int last_errno = 0;
// The handle whose read failed; xof_get_error_input hands it out only while last_error is
// XOF_ERR_ON_INPUT.
xof *error_input = nullptr;
xof_error error_input_inner = XOF_ERR_NONE;
const char *error_program_name = nullptr;
xof_error_handler error_handler = nullptr;
xof_assert_handler assert_handler = nullptr;

constexpr const char *kErrorTexts[] = {
    "no error",
    "system call error",
    "invalid target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run ranlib to add one",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "sorry, cannot handle this file",
    "error reading %s: %s",
    "invalid error code",
};
// The table holds one text per code from XOF_ERR_NONE through XOF_ERR_INVALID_ERROR_CODE and is
// indexed by the code, so adding a code without its text stops the build.
static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == XOF_ERR_INVALID_ERROR_CODE + 1);

// Holds the formatted on-input message; each such xof_errmsg call overwrites it, so the returned
// pointer is good only until the next one.
char message_buffer[1024];

}  // namespace

namespace xof_internal {

void report(const char *fmt, ...) {
  // With no handler installed, messages are dropped.
  if (!error_handler) return;
  va_list args;
  va_start(args, fmt);
  error_handler(fmt, args);
  va_end(args);
}

void assertion_failed(const char *what, const char *file, int line) {
  // With no handler installed, a failed assertion simply returns and the caller carries on.
  if (assert_handler) assert_handler(what, file, line);
}

}  // namespace xof_internal

extern "C" {

xof_error xof_get_error(void) { return last_error; }

void xof_set_error(xof_error code) {
  if (code == XOF_ERR_SYSTEM_CALL) last_errno = errno;
  last_error = code;
}

void xof_set_input_error(xof *input, xof_error inner) {
  error_input = input;
  error_input_inner = inner;
  // The errno of an inner system-call error is saved the same way as in xof_set_error.
  if (inner == XOF_ERR_SYSTEM_CALL) last_errno = errno;
  last_error = XOF_ERR_ON_INPUT;
}

xof *xof_get_error_input(xof_error *inner) {
  // The inner code is written whatever the last error is; only the return value shows whether it
  // applies.
  if (inner) *inner = error_input_inner;
  return last_error == XOF_ERR_ON_INPUT ? error_input : nullptr;
}

const char *xof_errmsg(xof_error code) {
  // This is checked before clamping, and the text comes from the saved errno, not the current one.
  if (code == XOF_ERR_SYSTEM_CALL) return strerror(last_errno);
  // Out-of-range codes fall back to the invalid-code text instead of indexing past the table.
  if (code < XOF_ERR_NONE || code > XOF_ERR_INVALID_ERROR_CODE) code = XOF_ERR_INVALID_ERROR_CODE;
  if (code == XOF_ERR_ON_INPUT) {
    const char *inner = error_input_inner == XOF_ERR_SYSTEM_CALL
                            ? strerror(last_errno)
                            : kErrorTexts[error_input_inner < XOF_ERR_ON_INPUT ? error_input_inner
                                                                                : XOF_ERR_INVALID_ERROR_CODE];
    // The on-input entry is a format taking the file name, then the inner text; for example, inner
    // XOF_ERR_FILE_TRUNCATED gives "error reading <name>: file truncated", and snprintf cuts
    // anything past 1024 bytes.
    snprintf(message_buffer, sizeof message_buffer, kErrorTexts[code],
             error_input ? xof_get_filename(error_input) : "?", inner);
    return message_buffer;
  }
  return kErrorTexts[code];
}

xof_error_handler xof_set_error_handler(xof_error_handler handler) {
  // The previous handler is returned so a caller can put it back later.
  xof_error_handler old = error_handler;
  error_handler = handler;
  return old;
}

xof_assert_handler xof_set_assert_handler(xof_assert_handler handler) {
  xof_assert_handler old = assert_handler;
  assert_handler = handler;
  return old;
}

void xof_set_error_program_name(const char *name) { error_program_name = name; }

}  // extern "C"
