/* Describes an EPS file, loads its image and saves it again as an 8-bit grey EPS file, through
 * the filter module and the kernel's application API, from C.
 *   eps_example_c IN.eps OUT.eps */
#include <stdio.h>
#include <string.h>

#include "kernel/app.h"

int main(int argc, char** argv) {
    KrnFilter* filter;
    FileDescription description;
    BitmapDescriptor bitmap;
    int32_t status;
    if (argc != 3) {
        fprintf(stderr, "usage: eps_example_c IN.eps OUT.eps\n");
        return 2;
    }
    filter = krnAppLoadFilter(EPSFILT_FILTER_MODULE);
    if (filter == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", EPSFILT_FILTER_MODULE, krnAppLastSystemErrorText());
        return 1;
    }
    status = krnAppDescribe(filter, argv[1], &description);
    if (status != fltSuccess) {
        fprintf(stderr, "%s: %s\n", argv[1], krnAppStatusText(status));
        krnAppUnloadFilter(filter);
        return 1;
    }
    printf("%s: format %d, %d x %d, %d bits per pixel\n", argv[1], (int)description.formatCode,
           (int)description.width, (int)description.height, (int)description.bitsPerPixel);

    memset(&bitmap, 0, sizeof bitmap);
    status = krnAppLoad(filter, argv[1], NULL, &bitmap);
    if (status == fltSuccess) status = krnAppSave(filter, argv[2], &bitmap, 8);
    if (status != fltSuccess) {
        fprintf(stderr, "%s: %s\n", argv[1], krnAppStatusText(status));
    } else {
        printf("%s: grey value of the first pixel %d, saved as %s\n", argv[1],
               (int)krnAppGreyValue(&bitmap, 0, 0), argv[2]);
    }
    krnAppReleaseBitmap(&bitmap);
    krnAppUnloadFilter(filter);
    return status == fltSuccess ? 0 : 1;
}
