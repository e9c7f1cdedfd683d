// Status codes every entry returns, and the format codes this filter writes.
//
// 1 is success, 0 means "not a file this filter reads" (fltInfo only), negative values are
// errors. Statuses from kernel routines or the sibling filter are passed through unchanged.
// Plain enumerations, so that C programs can use them as well: every value fits an int32_t.
#pragma once

#include <stdint.h>

enum {
    fltSuccess = 1,
    fltNotRecognized = 0,
    errNoMemory = -1,      // a kernel allocation failed
    errWrite = -5,         // a write wrote fewer bytes than asked
    errRead = -7,          // a header or the sample data ended early
    errFormat = -9,        // description unavailable, or a format or depth the loader lacks
    errOpen = -10,         // the file cannot be opened for reading
    errCreate = -14,       // the output file cannot be created
    errBitsPerPixel = -27  // a save was requested at a depth other than 8
};

enum {
    formatEpsImage = 16,   // PostScript EPS with hexadecimal image/colorimage samples
    formatEpsPreview = 63  // binary EPS whose TIFF preview is read through the sibling
};
