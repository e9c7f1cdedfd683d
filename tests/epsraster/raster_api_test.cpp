// The reader's C API: a record the caller owns, statuses with texts, and the reader's reasons.
#include "epsraster/raster_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string& name) {
    return std::string(EPSFILT_SOURCE_DIR) + "/tests/epsraster/" + name;
}

std::vector<uint8_t> ppmSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    for (int newlines = 0; newlines < 3; ++at)  // "P6", the size, the maximum: a line each
        if (file[at] == '\n') ++newlines;
    return std::vector<uint8_t>(file.begin() + static_cast<long>(at), file.end());
}

class Record : public ::testing::Test {
protected:
    void SetUp() override { epsRasterInit(&picture); }
    void TearDown() override { epsRasterRelease(&picture); }
    EpsRasterPicture picture;
};

TEST_F(Record, APictureAndItsRows) {
    ASSERT_EQ(epsRasterRead(fixture("layouts/im3-rgb.eps").c_str(), 0, 0, &picture), epsRasterDone)
        << picture.reason;
    EXPECT_EQ(picture.width, 7);
    EXPECT_EQ(picture.height, 5);
    EXPECT_EQ(picture.model, epsRasterRgb);
    EXPECT_EQ(picture.isPreview, 0);
    EXPECT_STRNE(picture.form, "");
    EXPECT_STREQ(picture.reason, "");
    ASSERT_EQ(picture.rowBytes, 21u);
    std::vector<uint8_t> rows(picture.samples, picture.samples + 21 * 5);
    EXPECT_EQ(rows, ppmSamples(fixture("layouts/rgb.ppm")));
}

TEST_F(Record, APaletteAndAPreview) {
    ASSERT_EQ(epsRasterRead(fixture("layouts/im1-palette.eps").c_str(), 0, 0, &picture),
              epsRasterDone)
        << picture.reason;
    EXPECT_EQ(picture.model, epsRasterIndexed);
    EXPECT_EQ(picture.paletteEntries, 4);
    EXPECT_EQ(picture.paletteChannels, 3);
    ASSERT_NE(picture.palette, nullptr);
    // The first pixel of the source picture is red.
    const uint8_t* first = picture.palette + picture.samples[0] * 3;
    EXPECT_EQ(std::vector<uint8_t>(first, first + 3), (std::vector<uint8_t>{255, 0, 0}));

    epsRasterRelease(&picture);
    EXPECT_EQ(picture.samples, nullptr);
    ASSERT_EQ(epsRasterRead(fixture("previews/pbmtoepsi.epsi").c_str(), 0, 1, &picture),
              epsRasterDone)
        << picture.reason;
    EXPECT_EQ(picture.isPreview, 1);
    EXPECT_EQ(picture.model, epsRasterBilevel);
    EXPECT_EQ(picture.width, 13);
}

TEST_F(Record, StatusesSayWhatWentWrong) {
    EXPECT_EQ(epsRasterRead(fixture("no-such-file.eps").c_str(), 0, 0, &picture),
              epsRasterCannotOpen);
    EXPECT_STREQ(picture.reason, "cannot open the file (No such file or directory)");

    EXPECT_EQ(epsRasterRead(fixture("layouts/im3-rgb.eps").c_str(), 34, 0, &picture),
              epsRasterTooLarge);
    EXPECT_EQ(epsRasterRead(fixture("layouts/im3-rgb.eps").c_str(), 35, 0, &picture),
              epsRasterDone);
    epsRasterRelease(&picture);

    EXPECT_EQ(epsRasterRead(fixture("layouts/im3-rgb.eps").c_str(), 0, 1, &picture),
              epsRasterRefused);
    EXPECT_STREQ(picture.reason, "it has no preview");

    EXPECT_EQ(epsRasterRead(nullptr, 0, 0, &picture), epsRasterMisuse);
    EXPECT_EQ(epsRasterRead(fixture("layouts/im3-rgb.eps").c_str(), 0, 0, nullptr),
              epsRasterMisuse);
    // A picture still holding rows is not read into again: its memory would be lost.
    ASSERT_EQ(epsRasterRead(fixture("layouts/im3-rgb.eps").c_str(), 0, 0, &picture), epsRasterDone);
    uint8_t* held = picture.samples;
    EXPECT_EQ(epsRasterRead(fixture("layouts/im3-grey.eps").c_str(), 0, 0, &picture),
              epsRasterMisuse);
    EXPECT_EQ(picture.samples, held);

    const EpsRasterStatus all[] = {epsRasterDone,     epsRasterRefused,  epsRasterCannotOpen,
                                   epsRasterTooLarge, epsRasterNoMemory, epsRasterMisuse};
    for (EpsRasterStatus status : all) EXPECT_STRNE(epsRasterStatusText(status), "unknown status");
    EXPECT_STREQ(epsRasterStatusText(static_cast<EpsRasterStatus>(7)), "unknown status");
}

}  // namespace
