// The sibling module's exported entries.
#include "host/abi.h"
#include "sibling/tiff_decoder.h"

namespace {

// The choice is made when the module is compiled, so fltInfo and fltLoad describe and load a
// picture through the same decoder.
const TiffDecoder& siblingDecoder() {
#if defined(EPSFILT_SIBLING_LIBTIFF)
    return libtiffDecoder();
#else
    return baselineTiffDecoder();
#endif
}

}  // namespace

// Changing a signature here means changing its definition below as well.
EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltInfo(FileInfoRequest* request);
EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltLoad(LoadRequest* request);

EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltInfo(FileInfoRequest* request) {
    return describeTiff(siblingDecoder(), request);
}

EPS_EXTERN_C EPS_EXPORT int32_t EPS_CALL fltLoad(LoadRequest* request) {
    return loadTiff(siblingDecoder(), request);
}
