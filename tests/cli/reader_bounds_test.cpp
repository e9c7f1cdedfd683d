// The command's PNM and TIFF readers at the edges of their checks: a PNM maximum value one past
// 65535, a plain PBM sample that is neither 0 nor 1, a raw PBM one byte short of its rows and a
// raw header without the white space that ends it; a PackBits or deflate TIFF claiming half as
// much again as its data can give, and three quarters of it. Each check turned looser or
// stricter by a little fails a case here.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::scratchFolder;

namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // after "epsfilt: FILE: "; empty: converts
};

void expectMessages(const std::vector<Case>& cases, const std::string& inputName) {
    const std::string folder = scratchFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = writeFile(folder + "/" + inputName, c.bytes);
        auto run = runEpsfilt({"convert", input, folder + "/out.png"});
        if (c.message.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "epsfilt: " + input + ": " + c.message + "\n");
        }
        remove((folder + "/out.png").c_str());
    }
}

TEST(ReaderBounds, PnmAtItsEdges) {
    const std::string damaged = "not a readable PNM file";
    expectMessages(
        {
            {"maximum 65535", std::string("P5 1 1 65535\n\xFF\xFF", 15), ""},
            {"maximum 65536", std::string("P5 1 1 65536\n\xFF\xFF", 15), damaged + ": bad header"},
            {"plain PBM of 0 and 1", "P1 2 1\n0 1\n", ""},
            {"plain PBM with a 2", "P1 2 1\n0 2\n", damaged + ": the file ends early"},
            {"raw PBM of 10 x 2", std::string("P4 10 2\n\xA5\x40\x5A\x80", 12), ""},
            {"raw PBM a byte short", std::string("P4 10 2\n\xA5\x40\x5A", 11),
             damaged + ": the file ends early (10 x 2 pixels need 4 bytes, the file holds 3 "
                       "after its header)"},
            {"raw header ended by a comment", "P5 2 1 255#ab", damaged + ": bad header"},
        },
        "in.pnm");
}

void put16(std::string& bytes, uint32_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& bytes, uint32_t value) {
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

// A little-endian 8-bit grey TIFF of `width` x `height` in one strip of `stripBytes` bytes of
// 0x80 (which PackBits and deflate both take as damaged before the rows are whole), compressed
// as `compression` says.
std::string stripTiff(uint32_t width, uint32_t height, uint32_t compression, uint32_t stripBytes) {
    const uint32_t entries = 8, dataOffset = 8 + 2 + 12 * entries + 4;
    std::string bytes("II*\0", 4);
    put32(bytes, 8);
    put16(bytes, entries);
    const uint32_t fields[entries][2] = {{256, width},       {257, height},    {258, 8},
                                         {259, compression}, {262, 1},         {273, dataOffset},
                                         {278, height},      {279, stripBytes}};
    for (const auto& field : fields) {
        put16(bytes, field[0]);
        put16(bytes, 4);  // LONG
        put32(bytes, 1);
        put32(bytes, field[1]);
    }
    put32(bytes, 0);
    return bytes + std::string(stripBytes, '\x80');
}

TEST(ReaderBounds, CompressedTiffHeldToWhatItsDataCanGive) {
    struct Codec {
        const char* name;
        uint32_t compression, expansion;  // the most a byte of its data gives
    };
    for (const Codec& codec : {Codec{"PackBits", 32773, 64}, Codec{"deflate", 8, 1032}}) {
        SCOPED_TRACE(codec.name);
        const uint32_t stripBytes = 100, width = 100;
        const uint32_t refusedRows = codec.expansion * 3 / 2, passingRows = codec.expansion * 3 / 4;
        const std::string refused = stripTiff(width, refusedRows, codec.compression, stripBytes);
        const std::string folder = scratchFolder();
        const std::string input = writeFile(folder + "/in.tif", refused);
        auto run = runEpsfilt({"convert", input, folder + "/out.png"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "epsfilt: " + input + ": not a readable TIFF file: it claims " +
                               std::to_string(width) + " x " + std::to_string(refusedRows) +
                               " pixels but holds " + std::to_string(refused.size()) + " bytes\n");
        // Within the bound: the data are read, and found damaged.
        writeFile(input, stripTiff(width, passingRows, codec.compression, stripBytes));
        run = runEpsfilt({"convert", input, folder + "/out.png"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.find("it claims"), std::string::npos) << run.err;
    }
}

}  // namespace
