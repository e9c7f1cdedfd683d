#include "host/kernel_services.h"
#include "host/status.h"
#include "psread/psread.h"

// Placeholder until the PostScript reader lands.
int32_t recognizePostScriptImage(FileInfoRequest*, char* lineBuffer) {
    krnFree(lineBuffer);
    return fltNotRecognized;
}
