// A scratch file opened through the kernel, closed when this goes.
#pragma once

#include <string>

#include "host/kernel_services.h"
#include "support/files.h"

// Writes bytes to a scratch file and opens it through the kernel for reading, keeping path and
// handle together. One object owns the handle, so copying is ruled out.
class ScratchHandle {
public:
    ScratchHandle(const std::string& name, const std::string& bytes)
        : path_(testing_support::writeScratchFile(name, bytes)),
          handle_(krnOpen(path_.c_str(), kOpenReadFlags, kOpenReadPermission)) {}
    ScratchHandle(const ScratchHandle&) = delete;
    ScratchHandle& operator=(const ScratchHandle&) = delete;
    ~ScratchHandle() {
        if (handle_ >= 0) krnClose(handle_);
    }
    int32_t handle() const { return handle_; }
    const std::string& path() const { return path_; }

private:
    // Must stay declared before handle_: members are initialised in this order, and the open uses
    // the path.
    std::string path_;
    int32_t handle_;
};
