// Headers that claim more than the file holds are refused before anything of the claimed size
// is allocated, and compressed images are held to --max-pixels. The command runs under an
// address-space limit far below the claimed sizes, so an attempt to allocate them fails the
// test rather than passing unseen (not under the sanitizers, whose shadow memory needs more).
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::runEpsfilt;
using cli_testing::RunOptions;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Far below every claimed size here, and well above what the command needs for the real ones
// (about 30 MiB of its own, with room for a few threads' stacks and malloc arenas).
RunOptions memoryLimited() {
    RunOptions options;
    if (!kSanitized) options.addressSpaceLimit = 384L << 20;
    return options;
}

// A little-endian TIFF of one directory whose entries are all single SHORT or LONG values.
std::string tiffWithEntries(std::vector<std::pair<uint16_t, uint32_t>> entries, size_t size) {
    auto put16 = [](std::string& s, uint16_t v) {
        s += char(v & 0xFF);
        s += char(v >> 8);
    };
    auto put32 = [&](std::string& s, uint32_t v) {
        put16(s, uint16_t(v));
        put16(s, uint16_t(v >> 16));
    };
    std::string bytes("II*\0", 4);
    put32(bytes, 8);
    put16(bytes, uint16_t(entries.size()));
    for (auto [tag, value] : entries) {
        bool wide = value > 0xFFFF || tag == TIFFTAG_STRIPOFFSETS ||
                    tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEOFFSETS ||
                    tag == TIFFTAG_TILEBYTECOUNTS;
        put16(bytes, tag);
        put16(bytes, wide ? 4 : 3);  // LONG or SHORT
        put32(bytes, 1);
        if (wide) {
            put32(bytes, value);
        } else {
            put16(bytes, uint16_t(value));
            put16(bytes, 0);
        }
    }
    put32(bytes, 0);
    bytes.resize(size, '\0');
    return bytes;
}

TEST(HostileHeaders, AreRefusedBeforeTheClaimedSizeIsAllocated) {
    std::string folder = scratchFolder();
    const std::string pnmShort =
        "not a readable PNM file: the file ends early (268435456 x 1 pixels need ";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // after "epsfilt: FILE: "
    };
    std::vector<Case> cases = {
        {"raw PPM", "P6 268435456 1 65535\n",
         pnmShort + "1610612736 bytes, the file holds 0 after its header)"},
        {"plain PPM", "P3 268435456 1 65535\n1 2 3\n",
         pnmShort + "at least 1610612735 bytes, the file holds 7 after its header)"},
        {"plain PBM", "P1 16384 16384\n0 1",
         "not a readable PNM file: the file ends early (16384 x 16384 pixels need at least "
         "268435456 bytes, the file holds 4 after its header)"},
        {"raw PGM a byte short", std::string("P5 2 2 255\n\1\2\3", 14),
         "not a readable PNM file: the file ends early (2 x 2 pixels need 4 bytes, the file "
         "holds 3 after its header)"},
        {"TIFF whose strip lies past the end",
         tiffWithEntries({{TIFFTAG_IMAGEWIDTH, 16384},
                          {TIFFTAG_IMAGELENGTH, 16384},
                          {TIFFTAG_BITSPERSAMPLE, 8},
                          {TIFFTAG_COMPRESSION, COMPRESSION_NONE},
                          {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB},
                          {TIFFTAG_STRIPOFFSETS, 0x10000000},
                          {TIFFTAG_SAMPLESPERPIXEL, 3},
                          {TIFFTAG_ROWSPERSTRIP, 16384},
                          {TIFFTAG_STRIPBYTECOUNTS, 16384u * 16384 * 3}},
                         128),
         "not a readable TIFF file: its image data lie past the end of the file"},
        {"TIFF of 16 x 16 in one tile of 65536 x 65536",
         tiffWithEntries({{TIFFTAG_IMAGEWIDTH, 16},
                          {TIFFTAG_IMAGELENGTH, 16},
                          {TIFFTAG_BITSPERSAMPLE, 8},
                          {TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE},
                          {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
                          {TIFFTAG_TILEWIDTH, 65536},
                          {TIFFTAG_TILELENGTH, 65536},
                          {TIFFTAG_TILEOFFSETS, 120},
                          {TIFFTAG_TILEBYTECOUNTS, 8}},
                         128),
         "not a readable TIFF file: its tiles are larger than the image"},
        {"TIFF of 65536 x 4096 with 65535 samples a pixel",
         tiffWithEntries({{TIFFTAG_IMAGEWIDTH, 65536},
                          {TIFFTAG_IMAGELENGTH, 4096},
                          {TIFFTAG_BITSPERSAMPLE, 8},
                          {TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE},
                          {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
                          {TIFFTAG_STRIPOFFSETS, 120},
                          {TIFFTAG_SAMPLESPERPIXEL, 65535},
                          {TIFFTAG_ROWSPERSTRIP, 1},
                          {TIFFTAG_STRIPBYTECOUNTS, 8}},
                         128),
         "not a readable TIFF file: its pixels hold more samples than the command reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = writeFile(folder + "/input", c.bytes);
        for (const char* target : {"out.png", "out.pgm"}) {
            auto run = runEpsfilt({"convert", input, folder + "/" + target}, memoryLimited());
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "epsfilt: " + input + ": " + c.message + "\n");
        }
        auto info = runEpsfilt({"info", input}, memoryLimited());
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.err, "epsfilt: " + input + ": " + c.message + "\n") << "info agrees";
    }
    EXPECT_EQ(cli_testing::folderEntries(folder), std::vector<std::string>{"input"});
}

// A compressed row of 2^27 grey+alpha pixels of 16-bit samples: within the pixel limit, its
// bitmap (128 MiB, one byte a pixel) can be had under the memory limit but not the row of
// samples libtiff decodes into (512 MiB). LZMA, whose expansion has no bound the reader could
// hold the data to, so that the header is trusted as far as the buffers.
TEST(HostileHeaders, ABufferThatCannotBeHadIsReportedAsOutOfMemory) {
    if (kSanitized) GTEST_SKIP() << "no address-space limit under the sanitizers";
    std::string input = writeFile(scratchFolder() + "/wide.tif",
                                  tiffWithEntries({{TIFFTAG_IMAGEWIDTH, 1u << 27},
                                                   {TIFFTAG_IMAGELENGTH, 1},
                                                   {TIFFTAG_BITSPERSAMPLE, 16},
                                                   {TIFFTAG_COMPRESSION, COMPRESSION_LZMA},
                                                   {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
                                                   {TIFFTAG_STRIPOFFSETS, 144},
                                                   {TIFFTAG_SAMPLESPERPIXEL, 2},
                                                   {TIFFTAG_ROWSPERSTRIP, 1},
                                                   {TIFFTAG_STRIPBYTECOUNTS, 8},
                                                   {TIFFTAG_EXTRASAMPLES, EXTRASAMPLE_UNASSALPHA}},
                                                  160));
    auto run = runEpsfilt({"convert", input, input + ".pgm"}, memoryLimited());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "epsfilt: " + input + ": out of memory\n");
}

// A grey TIFF whose row y holds `y + x / 64` (mod 256), deflated, in one strip or in tiles.
std::string writeGreyTiff(const std::string& path, uint32_t width, uint32_t height, bool tiled) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    auto value = [](uint32_t x, uint32_t y) { return uint8_t(y + x / 64); };
    if (!tiled) {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        std::vector<uint8_t> row(width);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) row[x] = value(x, y);
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    } else {
        const uint32_t side = 1024;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(t, TIFFTAG_TILELENGTH, side);
        std::vector<uint8_t> tile(side * side);
        for (uint32_t ty = 0; ty < height; ty += side) {
            for (uint32_t tx = 0; tx < width; tx += side) {
                for (uint32_t i = 0; i < side * side; ++i)
                    tile[i] = value(tx + i % side, ty + i / side);
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
        }
    }
    TIFFClose(t);
    return path;
}

// Reading through a whole-image RGBA raster took four bytes a pixel besides the bitmap's one
// (500 MiB here); by strips or tiles the command fits in little more than the bitmap.
TEST(LargeTiff, IsReadWithinTheMemoryOfItsBitmap) {
    std::string folder = scratchFolder();
    const uint32_t side = 10240;  // 100 MiB of grey
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "one strip");
        std::string tiff = writeGreyTiff(folder + "/big.tif", side, side, tiled);
        std::string out = folder + "/big.pgm";
        auto run = runEpsfilt({"convert", tiff, out}, memoryLimited());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string pgm = readFile(out);
        std::string header = "P5\n10240 10240\n255\n";
        ASSERT_EQ(pgm.size(), header.size() + size_t{side} * side);
        for (uint32_t y : {0u, 1u, 1000u, side - 1}) {
            for (uint32_t x : {0u, 64u, side - 1}) {
                EXPECT_EQ(uint8_t(pgm[header.size() + size_t{y} * side + x]), uint8_t(y + x / 64))
                    << x << ", " << y;
            }
        }
    }
}

TEST(MaxPixels, BoundsCompressedImagesAndCanBeRaised) {
    std::string folder = scratchFolder();
    std::string tiff = writeGreyTiff(folder + "/a.tif", 100, 100, false);
    std::string png = folder + "/a.png";
    ASSERT_EQ(runEpsfilt({"convert", tiff, png}).exitCode, 0);
    for (const std::string& input : {tiff, png}) {
        SCOPED_TRACE(input);
        std::string out = input + ".pgm";
        auto refused = runEpsfilt({"convert", "--max-pixels", "9999", input, out});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, "epsfilt: " + input +
                                   ": the image is larger than 9999 pixels (--max-pixels N "
                                   "allows more)\n");
        EXPECT_FALSE(testing_support::fileExists(out));
        auto allowed = runEpsfilt({"convert", "--max-pixels=10000", input, out});
        EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    }
    for (const char* bad : {"0", "-5", "many", "1099511627777"}) {
        auto run = runEpsfilt({"convert", "--max-pixels", bad, tiff, folder + "/c.pgm"});
        EXPECT_EQ(run.exitCode, 2) << bad;
        EXPECT_EQ(
            run.err.rfind("epsfilt: --max-pixels needs a number of pixels from 1 to 2^40\n", 0), 0u)
            << run.err;
    }
    auto page = runEpsfilt({"convert", "--page", "-1", tiff, folder + "/c.pgm"});
    EXPECT_EQ(page.exitCode, 2);
    EXPECT_EQ(page.err.rfind("epsfilt: --page needs a page number, counted from 0\n", 0), 0u)
        << page.err;
}

// libtiff's own texts (function names, byte counts) do not reach the user: one message says
// what failed.
TEST(DamagedTiff, IsReportedInTheCommandsWords) {
    std::string folder = scratchFolder();
    std::string good = writeGreyTiff(folder + "/good.tif", 300, 200, false);
    std::string bytes = readFile(good);
    // The deflated strip follows the 8-byte header; spoil it from its second byte on.
    for (size_t i = 9; i < 400 && i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ i);
    std::string damaged = writeFile(folder + "/damaged.tif", bytes);
    auto run = runEpsfilt({"convert", damaged, folder + "/out.png"});
    EXPECT_EQ(run.exitCode, 1);
    const std::string expected =
        "epsfilt: " + damaged + ": not a readable TIFF file: its image data are damaged at row ";
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find("Decode"), std::string::npos) << run.err;
}

}  // namespace
