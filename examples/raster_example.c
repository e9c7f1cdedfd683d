/* Reads the picture of a raster EPS file through the reader's C API, without the command and
 * without running PostScript, and says what it holds:
 *   raster_example FILE.eps */
#include <stdio.h>

#include "epsraster/raster_api.h"

static const char* modelName(EpsRasterModel model) {
    switch (model) {
    case epsRasterBilevel:
        return "black and white";
    case epsRasterGrey:
        return "grey";
    case epsRasterIndexed:
        return "palette";
    case epsRasterRgb:
        return "RGB";
    case epsRasterCmyk:
        return "CMYK";
    }
    return "?";
}

int main(int argc, char** argv) {
    EpsRasterPicture picture;
    EpsRasterStatus status;
    if (argc != 2) {
        fprintf(stderr, "usage: raster_example FILE.eps\n");
        return 2;
    }
    epsRasterInit(&picture);
    status = epsRasterRead(argv[1], 0, 0, &picture);
    if (status != epsRasterDone) {
        fprintf(stderr, "%s: %s: %s\n", argv[1], epsRasterStatusText(status), picture.reason);
        epsRasterRelease(&picture);
        return 1;
    }
    printf("%s: %d x %d, %s%s, first bytes %d %d %d\n", argv[1], (int)picture.width,
           (int)picture.height, modelName(picture.model), picture.isPreview ? " (its preview)" : "",
           picture.samples[0], picture.samples[1], picture.samples[2]);
    epsRasterRelease(&picture);
    return 0;
}
