#include "support/samples.h"

#include <stdio.h>

#include "host/binary_eps.h"

namespace testing_support {

namespace {

uint8_t rampByte(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 37 + y * 11 + 5); }

void appendLittleEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

}  // namespace

SampleImage postScriptImage(int32_t width, int32_t height, int32_t bitsPerPixel) {
    SampleImage image{"", width, height, bitsPerPixel, {}};
    int32_t components = bitsPerPixel == 24 ? 3 : bitsPerPixel == 32 ? 4 : 1;
    int32_t bitsPerSample = components == 1 ? bitsPerPixel : 8;
    int32_t rowBytes = (width * bitsPerPixel + 7) / 8;
    char line[160];
    image.file = "%!PS-Adobe-3.0 EPSF-3.0\n";
    snprintf(line, sizeof line, "%%%%BoundingBox: 0 0 %d %d\n/picstr %d string def\n", width,
             height, rowBytes);
    image.file += line;
    snprintf(line, sizeof line, "%d %d %d [%d 0 0 -%d 0 %d]\n", width, height, bitsPerSample, width,
             height, height);
    image.file += line;
    image.file += "{currentfile picstr readhexstring pop}";
    image.file += components == 1   ? " image\n"
                  : components == 3 ? " false 3 colorimage\n"
                                    : " false 4 colorimage\n";
    std::string digits;
    for (int32_t y = 0; y < height; ++y) {
        std::string row;
        for (int32_t x = 0; x < rowBytes; ++x) {
            row += static_cast<char>(rampByte(x, y));
            snprintf(line, sizeof line, "%02X", rampByte(x, y));
            digits += line;
            if (digits.size() >= 16) {
                image.file += digits + "\n";
                digits.clear();
            }
        }
        image.rows.push_back(row);
    }
    if (!digits.empty()) image.file += digits + "\n";
    image.file += "showpage\n";
    return image;
}

std::string greyTiff(int32_t width, int32_t height) {
    struct Entry {
        uint16_t tag;
        uint16_t type;  // 3 short, 4 long
        uint32_t value;
    };
    uint32_t pixelBytes = static_cast<uint32_t>(width * height);
    const uint32_t entryCount = 9;
    uint32_t dataOffset = 8 + 2 + 12 * entryCount + 4;
    const Entry entries[entryCount] = {{256, 3, static_cast<uint32_t>(width)},
                                       {257, 3, static_cast<uint32_t>(height)},
                                       {258, 3, 8},
                                       {259, 3, 1},
                                       {262, 3, 1},
                                       {273, 4, dataOffset},
                                       {277, 3, 1},
                                       {278, 3, static_cast<uint32_t>(height)},
                                       {279, 4, pixelBytes}};
    std::string out = "II*";
    out += '\0';
    appendLittleEndian(out, 8, 4);
    appendLittleEndian(out, entryCount, 2);
    for (const Entry& entry : entries) {
        appendLittleEndian(out, entry.tag, 2);
        appendLittleEndian(out, entry.type, 2);
        appendLittleEndian(out, 1, 4);
        appendLittleEndian(out, entry.value, 4);  // a short sits in the low two bytes
    }
    appendLittleEndian(out, 0, 4);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) out += static_cast<char>(rampByte(x, y));
    }
    return out;
}

SampleImage binaryEpsWithPreview(int32_t width, int32_t height) {
    SampleImage image{"", width, height, 8, {}};
    const std::string postScript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n";
    std::string tiff = greyTiff(width, height);
    const uint32_t headerBytes = kBinaryEpsHeaderBytes;
    auto postScriptLength = static_cast<uint32_t>(postScript.size());
    image.file.append(kBinaryEpsMagic, kBinaryEpsMagicBytes);
    appendLittleEndian(image.file, headerBytes, 4);
    appendLittleEndian(image.file, postScriptLength, 4);
    appendLittleEndian(image.file, 0, 4);
    appendLittleEndian(image.file, 0, 4);
    appendLittleEndian(image.file, headerBytes + postScriptLength, 4);
    appendLittleEndian(image.file, static_cast<uint32_t>(tiff.size()), 4);
    appendLittleEndian(image.file, 0xFFFF, 2);
    image.file += postScript + tiff;
    for (int32_t y = 0; y < height; ++y) {
        std::string row;
        for (int32_t x = 0; x < width; ++x) row += static_cast<char>(rampByte(x, y));
        image.rows.push_back(row);
    }
    return image;
}

}  // namespace testing_support
