// Where the kernel's calls enter: which reader handles a file.
#include <string.h>

#include "host/binary_eps.h"
#include "host/kernel_block.h"
#include "host/status.h"
#include "module/entries.h"
#include "module/module.h"
#include "preview/preview.h"
#include "psread/psread.h"
#include "pswrite/pswrite.h"

int32_t EPS_CALL fltInfo(FileInfoRequest* request) {
    KernelBlock workingBuffer;  // the one owner of the working buffer: back on every path
    const int32_t status = readDescriptionHeader(request->handle, &workingBuffer);
    if (status != fltSuccess) return status;
    const uint8_t* header = workingBuffer.bytes();
    // previewInfo takes the buffer's address because it gives the buffer back early, so header
    // must not be read after this call.
    if (beginsBinaryEps(header, kDescriptionHeaderBytes)) {
        return previewInfo(request, &workingBuffer, siblingInfoEntry());
    }
    if (beginsPostScript(header)) {
        return recognizePostScriptImage(request, workingBuffer.text(), nullptr);
    }
    return fltNotRecognized;
}

// Chooses the reader by the description's formatCode, not by the file's bytes: 16 goes to
// loadHexRaster, 63 to previewLoad, and another code gives errFormat.
int32_t EPS_CALL fltLoad(LoadRequest* request) {
    FileDescription description;
    // Zeroed first, so a formatCode that getFileInfo leaves unset is 0, matches neither case and
    // ends in errFormat.
    memset(&description, 0, sizeof description);
    if (request->getFileInfo(request->fileName, &description) != fltSuccess) return errFormat;
    switch (description.formatCode) {
        case formatEpsImage: return loadHexRaster(request, &description);
        // The sibling entry passed for previews is null when the sibling was not loaded.
        case formatEpsPreview: return previewLoad(request, siblingLoadEntry());
        default: return errFormat;
    }
}

int32_t EPS_CALL fltSave(SaveRequest* request) { return saveEpsFile(request); }
