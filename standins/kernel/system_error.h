// The last system error of each thread, as krnAppLastSystemError gives it: the platform files
// note each failing system call, and each application call starts afresh.
#pragma once

// Keeps `error` (errno) and the system's `text` for it as this thread's last system error; a
// null `text` takes the system's text for `error`.
void noteSystemError(int error, const char* text);
// Forgets this thread's last system error.
void clearSystemError();
// The system's text for errno value `error`, into `out` (`size` bytes, always terminated).
void platformErrorText(int error, char* out, unsigned size);
