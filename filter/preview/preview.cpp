// Binary EPS files: the TIFF preview is described and loaded by the sibling TIFF filter, with the
// kernel's open, seek and close routines exchanged for the redirect routines for the duration of
// the sibling's call, so that the sibling sees the TIFF section as a whole file.
#include "preview/preview.h"

#include <stdint.h>
#include <string.h>

#include <mutex>

#include "host/binary_eps.h"
#include "host/bytes.h"
#include "host/kernel_services.h"
#include "host/sizes.h"
#include "host/status.h"
#include "preview/redirect.h"

namespace {

// Where the TIFF section lies, as the header gives it.
struct TiffSection {
    int32_t offset;
    int32_t length;
};

// False when the header names no preview (offset 0) or a section whose end does not fit in a
// signed 32-bit file position, which the kernel's seek could not reach.
bool readTiffSection(const uint8_t* header, TiffSection* section) {
    uint32_t offset = littleEndian32(header + kBinaryEpsTiffOffsetAt);
    uint32_t length = littleEndian32(header + kBinaryEpsTiffLengthAt);
    if (offset == 0) return false;
    uint64_t end = 0;
    if (!sumWithin(offset, length, INT32_MAX, &end)) return false;
    section->offset = static_cast<int32_t>(offset);
    section->length = static_cast<int32_t>(length);
    return true;
}

// The exchange-call-restore sequence runs under this lock, so that a kernel whose current
// routines are global never sees two redirections at once. The same thread may take it again:
// a sibling call that leads back into this filter must not deadlock.
std::recursive_mutex& redirectLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Installs the redirect routines for one sibling call and restores the kernel's on every path
// out. The block's earlier content is put back too, so that a sibling call nested inside another
// on the same thread leaves the outer call's section in place.
class Redirection {
public:
    Redirection(RedirectBlock* block, int32_t handle, const TiffSection& section)
        : guard_(redirectLock()), block_(block), saved_(*block) {
        block_->fileHandle = handle;
        block_->sectionLength = section.length;
        block_->sectionOffset = section.offset;
        block_->openSlot = redirOpen;
        block_->seekSlot = redirSeek;
        block_->closeSlot = redirClose;
        exchange();
    }
    ~Redirection() {
        exchange();
        *block_ = saved_;
    }
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

private:
    void exchange() {
        krnExchangeIo(&block_->openSlot, nullptr, nullptr, &block_->seekSlot, &block_->closeSlot);
    }

    std::lock_guard<std::recursive_mutex> guard_;
    RedirectBlock* block_;
    RedirectBlock saved_;
};

int32_t describeThroughSibling(FileInfoRequest* request, RedirectBlock* block,
                               const TiffSection& section, FilterInfoEntry siblingInfo) {
    Redirection redirection(block, request->handle, section);
    return siblingInfo != nullptr ? siblingInfo(request) : fltNotRecognized;
}

}  // namespace

int32_t previewInfo(FileInfoRequest* request, KernelBlock* workingBuffer,
                    FilterInfoEntry siblingInfo) {
    TiffSection section;
    bool hasPreview = readTiffSection(workingBuffer->bytes(), &section);
    workingBuffer->release();
    if (!hasPreview) return fltNotRecognized;

    RedirectBlock* block = threadRedirectBlock();
    if (block == nullptr) return errNoMemory;
    if (describeThroughSibling(request, block, section, siblingInfo) != fltSuccess) {
        return fltNotRecognized;
    }
    request->description->formatCode = formatEpsPreview;
    return fltSuccess;
}

int32_t previewLoad(LoadRequest* request, FilterLoadEntry siblingLoad) {
    int32_t handle = krnOpen(request->fileName, kOpenReadFlags, kOpenReadPermission);
    if (handle < 0) return errOpen;

    uint8_t header[kBinaryEpsHeaderBytes];
    int32_t status = errFormat;
    TiffSection section;
    RedirectBlock* block = nullptr;
    if (krnRead(handle, header, kBinaryEpsHeaderBytes) <
        static_cast<int32_t>(kBinaryEpsHeaderBytes)) {
        status = errRead;
    } else if ((block = threadRedirectBlock()) == nullptr) {
        status = errNoMemory;
    } else if (readTiffSection(header, &section) && siblingLoad != nullptr) {
        Redirection redirection(block, handle, section);
        status = siblingLoad(request);
    }
    krnClose(handle);
    return status;
}
