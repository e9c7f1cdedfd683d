// Describes an EPS file, loads its image and saves it again as an 8-bit grey EPS file, through
// the filter module and the kernel's application API.
//   eps_example IN.eps OUT.eps
#include <stdio.h>

#include "kernel/app.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: eps_example IN.eps OUT.eps\n");
        return 2;
    }
    krn::Filter filter(EPSFILT_FILTER_MODULE);
    if (!filter) {
        fprintf(stderr, "cannot load %s: %s\n", EPSFILT_FILTER_MODULE, krn::lastSystemErrorText());
        return 1;
    }
    FileDescription description;
    krn::Status status = filter.describe(argv[1], description);
    if (!status) {
        fprintf(stderr, "%s: %s\n", argv[1], status.text());
        return 1;
    }
    printf("%s: format %d, %d x %d, %d bits per pixel\n", argv[1], description.formatCode,
           description.width, description.height, description.bitsPerPixel);

    krn::Bitmap bitmap;
    status = filter.load(argv[1], bitmap);
    if (!status) {
        fprintf(stderr, "%s: %s\n", argv[1], status.text());
        return 1;
    }
    status = filter.save(argv[2], bitmap, 8);
    if (!status) {
        fprintf(stderr, "%s: %s\n", argv[2], status.text());
        return 1;
    }
    printf("%s: grey value of the first pixel %d, saved as %s\n", argv[1], bitmap.grey(0, 0),
           argv[2]);
    return 0;
}
