// Preloaded into the command by a test: right after each folder the command makes, while it is
// still setting that folder up, the process is sent SIGTERM, and a thread of this library that
// holds no signal back takes it. The command's handler then runs in that thread while the
// making goes on in another, the moment at which a handler that read a half-filled record
// would remove nothing (or the wrong thing). The pause gives the handler time to run first.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <thread>

namespace {

struct Receiver {
    Receiver() {
        std::thread([] {
            for (;;) pause();
        }).detach();
    }
} receiver;

}  // namespace

extern "C" __attribute__((visibility("default"))) int mkdirat(int folder, const char* path,
                                                              mode_t mode) {
    auto real = reinterpret_cast<int (*)(int, const char*, mode_t)>(dlsym(RTLD_NEXT, "mkdirat"));
    int result = real(folder, path, mode);
    if (result == 0) {
        kill(getpid(), SIGTERM);
        struct timespec pause = {0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return result;
}
