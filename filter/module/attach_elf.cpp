// ELF has no DllMain: the shared object's constructor and destructor are the process attach and
// detach. Thread detach is the destructor of the thread slot (module/platform_posix.cpp); there
// is no thread attach, so threads get their block on first use.
#if !defined(_WIN32)
#include "module/module.h"

namespace {

__attribute__((constructor)) void attachToProcess() { processAttach(); }
__attribute__((destructor)) void detachFromProcess() {
    if (attachCount() > 0) processDetach();
}

}  // namespace
#endif
