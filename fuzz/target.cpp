// One libFuzzer target: EPSFILT_FUZZ_TARGET names which harness entry (fuzz/harness.h) each
// input goes through. Any failed check aborts, so that libFuzzer keeps the input.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace {

fuzzing::Harness* harness = nullptr;
std::filesystem::path scratch;

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

std::string filterPath() {
    if (const char* path = getenv("EPSFILT_FUZZ_FILTER")) return path;
    return std::string(EPSFILT_MODULE_DIR) + "/libepsfilt.so";
}

}  // namespace

// The entries libFuzzer calls; it declares them nowhere a target can include.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/epsfilt-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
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
