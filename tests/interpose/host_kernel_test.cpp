// A host that defines the kernel services itself gets every call the filter module makes: the
// module binds them by name at load time, not to the kernel library it was linked with.
#if !defined(_WIN32)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/testing.h"
#include "support/files.h"

namespace {

std::atomic<int> hostCalls{0};

template <typename Function>
Function realService(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The host's own services: they count, then hand over to the kernel library.
extern "C" {
EPS_EXPORT int32_t krnOpen(const char* name, int32_t flags, int32_t permission) {
    ++hostCalls;
    return realService<OpenRoutine>("krnOpen")(name, flags, permission);
}
EPS_EXPORT int32_t krnClose(int32_t handle) {
    ++hostCalls;
    return realService<CloseRoutine>("krnClose")(handle);
}
EPS_EXPORT int32_t krnRead(int32_t handle, void* buffer, uint32_t count) {
    ++hostCalls;
    return realService<ReadRoutine>("krnRead")(handle, buffer, count);
}
EPS_EXPORT int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
    ++hostCalls;
    return realService<SeekRoutine>("krnSeek")(handle, offset, origin);
}
EPS_EXPORT void* krnAlloc(uint32_t size) {
    ++hostCalls;
    return realService<void* (*)(uint32_t)>("krnAlloc")(size);
}
EPS_EXPORT void* krnAllocBlock(uint32_t size, uint32_t count) {
    ++hostCalls;
    return realService<void* (*)(uint32_t, uint32_t)>("krnAllocBlock")(size, count);
}
EPS_EXPORT void krnFree(void* memory) {
    ++hostCalls;
    realService<void (*)(void*)>("krnFree")(memory);
}
}

namespace {

TEST(HostKernel, EveryServiceCallOfTheModuleReachesTheHost) {
    int32_t handlesBefore = krnTestOpenHandles();
    int before = hostCalls.load();
    void* module = dlopen(testing_support::filterModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_GT(hostCalls.load(), before) << "the attach made its thread block through the host";

    auto info = reinterpret_cast<int32_t (*)(FileInfoRequest*)>(dlsym(module, "fltInfo"));
    ASSERT_NE(info, nullptr);
    std::string path = testing_support::writeScratchFile("host.eps", std::string(64, 'z'));
    int32_t handle =
        realService<OpenRoutine>("krnOpen")(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    ASSERT_GE(handle, 0);
    FileDescription description;
    FileInfoRequest request;
    memset(&request, 0, sizeof request);
    request.handle = handle;
    request.description = &description;
    int beforeInfo = hostCalls.load();
    EXPECT_EQ(info(&request), fltNotRecognized);
    // Seek, allocate, read and free: all four through the host.
    EXPECT_EQ(hostCalls.load() - beforeInfo, 4);
    realService<CloseRoutine>("krnClose")(handle);
    dlclose(module);
    EXPECT_EQ(krnTestOpenHandles(), handlesBefore);
}

}  // namespace
#endif
