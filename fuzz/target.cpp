// One libFuzzer target: EPSFILT_FUZZ_TARGET names which harness entry (fuzz/harness.h) each
// input goes through. Any failed check aborts, so that libFuzzer keeps the input; so does an
// input over its time bound (EPSFILT_FUZZ_TIME_FLOOR sets the floor in seconds).
// EPSFILT_FUZZ_SAVE_MISUSE=0 leaves the misused bitmaps out of the save target.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "built_modules.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

fuzzing::Harness* harness = nullptr;
fs::path scratch;

void removeScratch() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

std::string filterPath() {
    if (const char* path = getenv("EPSFILT_FUZZ_FILTER")) return path;
    return EPSFILT_FILTER_MODULE;
}

// Every target's scratch folder lies in one parent, named after the process that made it.
// libFuzzer ends a target on a timeout, a crash or a memory limit without running atexit, so
// each start removes the folders whose process is gone.
fs::path scratchParent() {
    const char* temporary = getenv("TMPDIR");
    return fs::path(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") /
           "epsfilt-fuzz";
}

void removeAbandonedScratch(const fs::path& parent) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(parent, ignored)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        long owner = strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '-' || owner <= 0) continue;
        if (kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;
        fs::remove_all(entry.path(), ignored);
    }
}

fuzzing::TimeBound timeBound() {
    fuzzing::TimeBound bound = fuzzing::kDefaultTimeBound;
    if (const char* floor = getenv("EPSFILT_FUZZ_TIME_FLOOR")) bound.floorSeconds = atof(floor);
    return bound;
}

}  // namespace

// The entries libFuzzer calls; it declares them nowhere a target can include.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const fs::path parent = scratchParent();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        fprintf(stderr, "cannot make %s: %s\n", parent.c_str(), error.message().c_str());
        abort();
    }
    removeAbandonedScratch(parent);
    std::string folder = (parent / (std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(folder.data()) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    scratch = folder;
    atexit(removeScratch);
    harness = new fuzzing::Harness(filterPath(), scratch.string());
    if (!harness->ready()) {
        fprintf(stderr, "cannot load the filter module %s\n", filterPath().c_str());
        abort();
    }
    harness->boundTime(timeBound());
    const char* misuse = getenv("EPSFILT_FUZZ_SAVE_MISUSE");
    harness->allowSaveMisuse(misuse == nullptr || strcmp(misuse, "0") != 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure;
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!fuzzing::runByName(*harness, EPSFILT_FUZZ_TARGET, input, failure)) abort();
    if (!failure.empty()) {
        fprintf(stderr, "%s check failed: %s\n", EPSFILT_FUZZ_TARGET, failure.c_str());
        abort();
    }
    return 0;
}
