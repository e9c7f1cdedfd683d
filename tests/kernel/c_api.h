// What the C translation unit c_api.c offers the C++ tests: the record layouts as a C compiler
// sees them, and a describe, load and save made through the application API from C.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/abi.h"

// Every size and offset of the public records, in one list for both languages.
#define C_API_LAYOUT(SIZE, FIELD)                                                                  \
    SIZE(FileDescription)                                                                          \
    FIELD(FileDescription, width)                                                                  \
    FIELD(FileDescription, height)                                                                 \
    FIELD(FileDescription, bitsPerPixel) FIELD(FileDescription, imageSize) FIELD(                  \
        FileDescription, compressionName) SIZE(FileInfoRequest) FIELD(FileInfoRequest, handle)     \
        FIELD(FileInfoRequest, description) SIZE(LoadRequest) FIELD(LoadRequest, bitmap) FIELD(    \
            LoadRequest, deliverRows) FIELD(LoadRequest, userValue) FIELD(LoadRequest,             \
                                                                          getFileInfo)             \
            FIELD(LoadRequest, readChunkSize) SIZE(SaveRequest) FIELD(                             \
                SaveRequest, bitsPerPixel) FIELD(SaveRequest, flags) FIELD(SaveRequest, valueA)    \
                FIELD(SaveRequest, valueB) FIELD(SaveRequest, prepareSave) FIELD(                  \
                    SaveRequest, finishSave) FIELD(SaveRequest, getSaveRow) SIZE(BitmapInfoHeader) \
                    FIELD(BitmapInfoHeader, planes) FIELD(BitmapInfoHeader, bitCount)              \
                        SIZE(RgbQuad) SIZE(BitmapDescriptor) FIELD(BitmapDescriptor, sourceFormat) \
                            FIELD(BitmapDescriptor, width) FIELD(BitmapDescriptor, height) FIELD(  \
                                BitmapDescriptor, bitsPerPixel) FIELD(BitmapDescriptor, flags)     \
                                FIELD(BitmapDescriptor, colourCount) FIELD(                        \
                                    BitmapDescriptor, header) FIELD(BitmapDescriptor, colourTable) \
                                    FIELD(BitmapDescriptor, rowOrder)                              \
                                        FIELD(BitmapDescriptor, twoStateOption)                    \
                                            SIZE(KrnLoadOptions) FIELD(KrnLoadOptions, progress)   \
                                                FIELD(KrnLoadOptions, progressContext)

// Writes the list's values as C lays the records out into `out`; returns how many there are.
EPS_EXTERN_C size_t cRecordLayout(size_t* out, size_t capacity);

// Through the C API: describes `input` with the filter at `filterPath`, loads it, saves it as
// `output` and releases the bitmap. `results` gets the describe, load and save statuses, then
// the described format, width, height and depth, then the grey of the first pixel, the rows
// delivered and the load's progress calls. Returns 1 when the filter module loaded.
EPS_EXTERN_C int32_t cDescribeLoadSave(const char* filterPath, const char* input,
                                       const char* output, int32_t results[10]);
