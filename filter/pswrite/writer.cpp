// fltSave: the prologue, the sample rows as hexadecimal text, the trailer.
//
// All text after the first line goes through one output buffer from krnAlloc and reaches the
// file in writes of up to kOutputBufferSize bytes, so the bytes on disk are those of one write
// per line while a large bitmap costs few system calls.
#include <string.h>

#include "host/kernel_services.h"
#include "host/status.h"
#include "pswrite/pswrite.h"

namespace {

const char kFirstLine[] = "%!PS-Adobe-3.0 EPSF-3.0\r\n";

// The fixed lines between the size definitions and the samples.
const char* const kProcedureLines[] = {
    "/picstr width string def",
    "/dopic {",
    "gsave",
    "width height 8",
    "[width 0 0 height neg 0 height]",
    "{currentfile picstr readhexstring pop}",
    "image",
    "grestore",
    "} def",
    "pixwidth pixheight scale",
    "dopic",
};

// Room for the longest prologue line: a 26-character prefix and two 20-digit numbers.
const size_t kLongestPrologueLine = 80;

char* copyText(char* out, const char* text) {
    size_t length = strlen(text);
    memcpy(out, text, length);
    return out + length;
}

char* formatUnsigned(char* out, uint64_t value) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

char* formatSigned(char* out, int64_t value) {
    if (value >= 0) return formatUnsigned(out, static_cast<uint64_t>(value));
    *out++ = '-';
    return formatUnsigned(out, 0 - static_cast<uint64_t>(value));
}

// Text waiting for the file. A write that takes fewer bytes than asked marks the output short;
// the text is dropped either way, so that the trailer can still follow.
struct TextOutput {
    int32_t handle;
    char* buffer;
    uint32_t used;
    bool shortWrite;
};

bool writeWhole(int32_t handle, const char* text, uint32_t size) {
    int32_t wrote = krnWrite(handle, text, size);
    return wrote >= 0 && static_cast<uint32_t>(wrote) == size;
}

// A close can be where the system first reports that written data could not be stored (a full
// quota, a network file system): that is a write error too.
bool closeOutput(int32_t handle) { return krnClose(handle) >= 0; }

void flushText(TextOutput& out) {
    if (out.used == 0) return;
    if (!writeWhole(out.handle, out.buffer, out.used)) out.shortWrite = true;
    out.used = 0;
}

// Free room for at least `size` bytes (size <= kOutputBufferSize), flushing if need be.
char* reserveText(TextOutput& out, uint32_t size) {
    if (kOutputBufferSize - out.used < size) flushText(out);
    return out.buffer + out.used;
}

void commitText(TextOutput& out, const char* end) {
    out.used = static_cast<uint32_t>(end - out.buffer);
}

void appendLine(TextOutput& out, const char* text, size_t length) {
    char* at = reserveText(out, static_cast<uint32_t>(length) + 2);
    memcpy(at, text, length);
    at[length] = '\r';
    at[length + 1] = '\n';
    commitText(out, at + length + 2);
}

void appendLine(TextOutput& out, const char* text) { appendLine(out, text, strlen(text)); }

// A prologue line put together from text and numbers, then appended with its CR LF.
struct LineBuilder {
    char text[kLongestPrologueLine];
    char* end = text;
    LineBuilder& add(const char* part) {
        end = copyText(end, part);
        return *this;
    }
    LineBuilder& addUnsigned(uint64_t value) {
        end = formatUnsigned(end, value);
        return *this;
    }
    LineBuilder& addSigned(int64_t value) {
        end = formatSigned(end, value);
        return *this;
    }
    void appendTo(TextOutput& out) const { appendLine(out, text, static_cast<size_t>(end - text)); }
};

// The picture size of a source bitmap: 1.25 units a pixel, truncated toward zero; 64-bit, so it
// never overflows for any width or height a bitmap record can hold.
int64_t pictureExtent(int32_t pixels) { return int64_t{pixels} * 1250 / 1000; }

struct PrologueSizes {
    uint32_t width;  // the working bitmap's, shown unsigned
    uint32_t height;
    int64_t pictureWidth;  // shown exactly in the bounding box
    int64_t pictureHeight;
};

// Lines 2 to 19. The definitions show the picture size as a 32-bit unsigned value, which is the
// exact value for every bitmap of non-negative size.
void appendPrologue(TextOutput& out, const PrologueSizes& sizes) {
    uint32_t definedWidth = static_cast<uint32_t>(sizes.pictureWidth);
    uint32_t definedHeight = static_cast<uint32_t>(sizes.pictureHeight);
    LineBuilder()
        .add("%%TemplateBox:0 0 ")
        .addUnsigned(sizes.width)
        .add(" ")
        .addUnsigned(sizes.height)
        .appendTo(out);
    LineBuilder()
        .add("%%BoundingBox: 0 0 ")
        .addSigned(sizes.pictureWidth)
        .add(" ")
        .addSigned(sizes.pictureHeight)
        .appendTo(out);
    appendLine(out, "%%PageOrigin:0 0");
    LineBuilder().add("/width ").addUnsigned(sizes.width).add(" def").appendTo(out);
    LineBuilder().add("/height ").addUnsigned(sizes.height).add(" def").appendTo(out);
    LineBuilder().add("/pixwidth ").addUnsigned(definedWidth).add(" def").appendTo(out);
    LineBuilder().add("/pixheight ").addUnsigned(definedHeight).add(" def").appendTo(out);
    for (const char* line : kProcedureLines) appendLine(out, line);
}

// One row's text, flushed as the buffer fills; stops at the first short write.
void appendHexRow(TextOutput& out, const uint8_t* bytes, uint32_t count) {
    // The usual case, a row whose text fits in the buffer's room, takes one call. Three bytes a
    // sample and two more bound the text (hexRowTextSize) without a division.
    if (uint64_t{3} * count + 2 <= kOutputBufferSize - out.used) {
        commitText(out, formatHexRow(bytes, count, out.buffer + out.used));
        return;
    }
    while (count >= kHexBytesPerLine) {
        uint32_t room = (kOutputBufferSize - out.used) / kLongestHexLine;
        if (room == 0) {
            flushText(out);
            if (out.shortWrite) return;
            continue;
        }
        uint32_t lines = count / kHexBytesPerLine;
        if (lines > room) lines = room;
        commitText(out, formatFullHexLines(bytes, lines, out.buffer + out.used));
        bytes += lines * kHexBytesPerLine;
        count -= lines * kHexBytesPerLine;
    }
    char* at = reserveText(out, 2 * count + 2);
    if (out.shortWrite) return;
    commitText(out, formatHexLine(bytes, count, at));
}

// What a save takes, given back in one place (end) in the order pswrite.h gives; a save that
// reaches its trailer frees its text buffer first (freeText).
struct SaveState {
    SaveRequest* request;
    BitmapDescriptor* working = nullptr;
    uint8_t* rowBuffer = nullptr;
    void* finishToken = nullptr;
    int32_t handle = -1;
    char* text = nullptr;
    // A failing close counts as a write error once text can have gone through the buffer; a save
    // that could not get its buffer reports that instead.
    bool closeIsChecked = false;

    explicit SaveState(SaveRequest* saveRequest) : request(saveRequest) {}

    int32_t prepare() {
        return request->prepareSave(request->bitmap, &working, 8, &request->flags, &rowBuffer, 1,
                                    request->valueA, request->valueB, &finishToken);
    }
    int32_t getRow(int32_t row) {
        return request->getSaveRow(request->bitmap, working, rowBuffer, row, 1, request->flags,
                                   request->valueA, request->valueB);
    }
    void freeText() {
        krnFree(text);
        text = nullptr;
    }
    // Gives back everything still held (finishSave always: the save has prepared) and returns
    // `status`, or errWrite for a failing close that counts.
    int32_t end(int32_t status) {
        if (handle >= 0) {
            bool closed = closeOutput(handle);
            if (!closed && closeIsChecked) status = errWrite;
        }
        request->finishSave(request->bitmap, &working, &request->flags, &rowBuffer, &finishToken);
        if (text != nullptr) freeText();
        return status;
    }
};

// The rows in file order; `status` becomes each getSaveRow result in turn. Returns false at the
// first result other than 1, after which nothing more is written.
bool appendRows(SaveState& save, TextOutput& out, int32_t& status) {
    const BitmapDescriptor* bitmap = save.request->bitmap;
    int32_t height = bitmap->height;
    bool lastRowFirst = bitmap->rowOrder == kRowOrderBottomUp;
    // A working copy claiming a negative width has no samples to give; each row is then an
    // empty line.
    uint32_t rowBytes = save.working->width > 0 ? static_cast<uint32_t>(save.working->width) : 0;
    for (int32_t index = 0; index < height && !out.shortWrite; ++index) {
        int32_t row = lastRowFirst ? height - 1 - index : index;
        status = save.getRow(row);
        if (status != fltSuccess) return false;
        appendHexRow(out, save.rowBuffer, rowBytes);
    }
    return true;
}

}  // namespace

int32_t saveEpsFile(SaveRequest* request) {
    const BitmapDescriptor* bitmap = request->bitmap;
    int64_t pictureWidth = pictureExtent(bitmap->width);
    int64_t pictureHeight = pictureExtent(bitmap->height);
    if (request->bitsPerPixel != 8) return errBitsPerPixel;
    request->flags |= kFilterMark;

    SaveState save(request);
    int32_t status = save.prepare();
    if (status < 1) return save.end(status);
    save.handle = krnOpen(request->fileName, kOpenCreateFlags, kOpenCreatePermission);
    if (save.handle < 0) return save.end(errCreate);
    bool firstLineWhole = writeWhole(save.handle, kFirstLine, sizeof kFirstLine - 1);
    save.text = static_cast<char*>(krnAlloc(kOutputBufferSize));
    if (save.text == nullptr) return save.end(errNoMemory);
    save.closeIsChecked = true;
    TextOutput out{save.handle, save.text, 0, !firstLineWhole};
    PrologueSizes sizes{static_cast<uint32_t>(save.working->width),
                        static_cast<uint32_t>(save.working->height), pictureWidth, pictureHeight};
    appendPrologue(out, sizes);
    // The prologue goes out before the first row is asked for, so that a disk that fills inside
    // it stops the save before any row is fetched, as one write per line would.
    flushText(out);

    if (!appendRows(save, out, status)) {
        flushText(out);  // the rows before the failing one stay in the file
        if (!out.shortWrite) return save.end(status);  // without trailer
        // A write had already come short, which is what the save reports whatever the row
        // said; the trailer follows as after any short write.
    }
    appendLine(out, "%%Trailer");
    appendLine(out, "showpage");
    flushText(out);
    if (out.shortWrite) status = errWrite;
    save.freeText();
    return save.end(status);
}
