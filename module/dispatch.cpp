// Where the kernel's calls enter: which reader handles a file.
#include <string.h>

#include "host/bytes.h"
#include "host/kernel_services.h"
#include "host/status.h"
#include "module/entries.h"
#include "preview/preview.h"
#include "psread/psread.h"
#include "pswrite/pswrite.h"

namespace {

enum : uint32_t { kBinaryEpsMagic = 0xC6D3D0C5u };

}  // namespace

int32_t describeFile(FileInfoRequest* request, PostScriptLayout* layout) {
    int32_t status;
    uint8_t* buffer = readDescriptionHeader(request->handle, &status);
    if (buffer == nullptr) return status;
    if (littleEndian32(buffer) == kBinaryEpsMagic) return previewInfo(request, buffer);
    if (memcmp(buffer, "%!PS", 4) == 0) {
        return recognizePostScriptImage(request, reinterpret_cast<char*>(buffer), layout);
    }
    krnFree(buffer);
    return fltNotRecognized;
}

int32_t EPS_CALL fltInfo(FileInfoRequest* request) { return describeFile(request, nullptr); }

int32_t EPS_CALL fltLoad(LoadRequest* request) {
    FileDescription description;
    memset(&description, 0, sizeof description);
    if (request->getFileInfo(request->fileName, &description) != fltSuccess) return errFormat;
    switch (description.formatCode) {
        case formatEpsImage: return loadHexRaster(request, &description);
        case formatEpsPreview: return previewLoad(request);
        default: return errFormat;
    }
}

int32_t EPS_CALL fltSave(SaveRequest* request) { return saveEpsFile(request); }
