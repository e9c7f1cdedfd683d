// GoogleTest's watcher thread on Windows. There, the first use of GoogleTest's thread-local state
// on a thread (a SCOPED_TRACE, a failure) starts a thread that watches it, and the filter gives
// every thread that starts while it is loaded a kernel block of its own. A test that took the
// kernel's counts before its first SCOPED_TRACE would then find one block more at its end, or
// not, as earlier cases of the same process had or had not started the watcher: every test
// program's main (support/main.cpp) starts it before the first case, so that each case counts
// the same whether it runs alone or after others.
#pragma once

namespace testing_support {

// Starts the calling thread's watcher, once per process, and on Windows waits, with the filter
// module loaded, until the filter's block for it is there (that block is never freed: a module
// frees only the unloading thread's block). Elsewhere only the first call's SCOPED_TRACE is made.
void startGoogleTestWatcher();

}  // namespace testing_support
