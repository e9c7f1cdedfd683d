// What the application API says about a status: its text, and whether it is one the kernel
// knows.
#include "host/status.h"
#include "kernel/app.h"

namespace {

struct StatusName {
    int32_t status;
    const char* text;
};

const StatusName kStatusNames[] = {
    {fltSuccess, "done"},
    {fltNotRecognized, "not an EPS file this filter reads"},
    {errNoMemory, "out of memory"},
    {errWrite, "write failed (disk full?)"},
    {errRead, "the file ends early"},
    {errFormat, "unsupported or damaged image"},
    {errOpen, "cannot open the file"},
    {errCreate, "cannot create the output file"},
    {errBitsPerPixel, "only 8-bit grey output is supported"},
    {errNoFilter, "no filter module"},
    {errBadArgument, "invalid argument (a null pointer or a changed bitmap record)"},
    {errBitmapShape, "no bitmap of that width, height and depth"},
    {errShapeMismatch, "the image's shape differs from the bitmap's"},
    {errNoEntry, "the filter module cannot do that"},
};

const StatusName* findStatus(int32_t status) {
    for (const StatusName& name : kStatusNames) {
        if (name.status == status) return &name;
    }
    return nullptr;
}

}  // namespace

const char* krnAppStatusText(int32_t status) {
    const StatusName* name = findStatus(status);
    if (name != nullptr) return name->text;
    return status > 0 ? "done" : "failed";
}

// Every positive status is a success, and said as one.
int32_t krnAppStatusIsKnown(int32_t status) { return findStatus(status) != nullptr || status > 0; }
