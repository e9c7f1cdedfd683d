// The filter's PostScript reader, linked into the command (see eps_layout.h). Only the reader's
// own routines come along, none of the module's entries, so the filter module the command
// loads never reaches this copy.
#include "cli/eps_layout.h"

#include <string.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "psread/psread.h"

namespace cli {

std::string samplesNotLoadable(const std::string& path) {
    const int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    if (handle < 0) return {};
    FileDescription description;
    memset(&description, 0, sizeof description);
    FileInfoRequest request;
    memset(&request, 0, sizeof request);
    request.handle = handle;
    request.description = &description;
    PostScriptLayout layout = {};
    const int32_t status = describePostScriptFile(&request, &layout);
    krnClose(handle);
    if (status != fltSuccess || isLoadableLayout(layout)) return {};
    return std::to_string(layout.bitsPerSample) + "-bit " +
           (layout.components > 1 ? "colour" : "grey") + " samples";
}

}  // namespace cli
