/* The application API's headers compiled as C99, and used from C: what a C program built
 * against the installed package does. */
#include "c_api.h"

#include <stddef.h>
#include <string.h>

#include "host/status.h"
#include "kernel/app.h"

/* Returns the full number of entries even when that exceeds capacity, and writes only those that
   fit: with capacity 2 and five entries, two are stored and 5 comes back. */
size_t cRecordLayout(size_t* out, size_t capacity) {
    size_t count = 0;
/* The count grows outside the if, so an entry that does not fit still takes its index. */
#define C_SIZE(type)                                 \
    if (count < capacity) out[count] = sizeof(type); \
    ++count;
#define C_FIELD(type, field)                                  \
    if (count < capacity) out[count] = offsetof(type, field); \
    ++count;
    C_API_LAYOUT(C_SIZE, C_FIELD)
#undef C_SIZE
#undef C_FIELD
    return count;
}

static void countProgress(void* context, int32_t rowsDone, int32_t height) {
    (void)rowsDone;
    (void)height;
    /* The context must point to an int32_t, here progressCalls of cDescribeLoadSave. */
    ++*(int32_t*)context;
}

/* Returns 0 with results untouched if the filter does not load, otherwise 1 even when a call
   fails: the statuses are in results[0] to [2]. */
int32_t cDescribeLoadSave(const char* filterPath, const char* input, const char* output,
                          int32_t results[10]) {
    KrnFilter* filter = krnAppLoadFilter(filterPath);
    FileDescription description;
    BitmapDescriptor bitmap;
    KrnLoadOptions options;
    int32_t progressCalls = 0;
    if (filter == NULL) return 0;
    /* Clears the stack record so that the load does not read indeterminate fields. */
    memset(&bitmap, 0, sizeof bitmap);
    options.readChunkSize = 0;
    options.progress = countProgress;
    options.progressContext = &progressCalls;
    results[0] = krnAppDescribe(filter, input, &description);
    results[1] = krnAppLoad(filter, input, &options, &bitmap);
    /* Saves the bitmap the load has just filled, so it must follow it. */
    results[2] = krnAppSave(filter, output, &bitmap, 8);
    results[3] = description.formatCode;
    results[4] = description.width;
    results[5] = description.height;
    results[6] = description.bitsPerPixel;
    results[7] = krnAppGreyValue(&bitmap, 0, 0);
    results[8] = krnAppRowsDelivered(&bitmap);
    results[9] = progressCalls;
    /* Comes after the grey value and row count, which are read from this bitmap. */
    krnAppReleaseBitmap(&bitmap);
    krnAppUnloadFilter(filter);
    return 1;
}
