// Describing a file with a filter: krnAppDescribe, and the same call for a load's getFileInfo.
#include <string.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/app.h"
#include "kernel/filter.h"
#include "kernel/system_error.h"

// Opens the file through the calling thread's current I/O routines, hands the handle to the
// filter's info entry and closes it whatever status comes back; that status is the result.
int32_t describeWithFilter(KrnFilter* filter, const char* fileName, FileDescription* description) {
    if (filter == nullptr) return errNoFilter;
    if (fileName == nullptr || description == nullptr) return errBadArgument;
    // Cleared before the open, so a caller that gets errOpen finds zeros rather than an earlier
    // file's description.
    memset(description, 0, sizeof *description);
    int32_t handle = krnOpen(fileName, kOpenReadFlags, kOpenReadPermission);
    if (handle < 0) return errOpen;
    FileInfoRequest request;
    memset(&request, 0, sizeof request);
    request.handle = handle;
    request.description = description;
    int32_t status = filter->info(&request);
    krnClose(handle);
    return status;
}

int32_t krnAppDescribe(KrnFilter* filter, const char* fileName, FileDescription* description) {
    clearSystemError();
    return describeWithFilter(filter, fileName, description);
}
