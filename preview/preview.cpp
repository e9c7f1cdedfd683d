#include "preview/preview.h"

#include "host/kernel_services.h"
#include "host/status.h"

// Placeholder until the preview branch lands: binary EPS files are not recognised.
int32_t previewInfo(FileInfoRequest*, uint8_t* workingBuffer) {
    krnFree(workingBuffer);
    return fltNotRecognized;
}

int32_t previewLoad(LoadRequest*) { return errFormat; }
