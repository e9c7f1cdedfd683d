// What the application API's statuses say: a missing file alike on describe and load, a bitmap
// shape the kernel does not make apart from a lack of memory, an image refused whole by a
// bitmap made in another shape, a filter without the entry asked for, and the system's reason
// for a failure.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "kernel/app.hpp"
#include "support/files.h"
#include "support/samples.h"

namespace {

using testing_support::SampleImage;

bool allZero(const krn::Bitmap& bitmap) {
    const uint8_t* pixels = bitmap.row(0);
    if (pixels == nullptr) return false;
    for (int32_t i = 0; i < bitmap.stride() * bitmap.height(); ++i) {
        if (pixels[i] != 0) return false;
    }
    return true;
}

std::string rowsOf(const krn::Bitmap& bitmap) {
    std::string rows;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        rows.append(reinterpret_cast<const char*>(bitmap.row(y)),
                    static_cast<size_t>(bitmap.rowBytes()));
    }
    return rows;
}

std::string joined(const SampleImage& image) {
    std::string rows;
    for (const std::string& row : image.rows) rows += row;
    return rows;
}

class Statuses : public ::testing::Test {
protected:
    krn::Filter filter{testing_support::filterModulePath()};
};

// Describe and load say the same of a file that is not there, into an empty bitmap or one made
// for the load, and the system's reason comes with it.
TEST_F(Statuses, MissingFileIsTheSameOnDescribeAndLoad) {
    ASSERT_TRUE(filter.ok());
    const std::string missing = testing_support::scratchFolder() + "/not-there.eps";
    FileDescription description;
    EXPECT_EQ(filter.describe(missing, description), errOpen);
    EXPECT_EQ(krn::lastSystemError(), ENOENT);
    EXPECT_STREQ(krn::lastSystemErrorText(), strerror(ENOENT));

    krn::Bitmap empty;
    EXPECT_EQ(filter.load(missing, empty), errOpen);
    EXPECT_EQ(krn::lastSystemError(), ENOENT);
    krn::Bitmap made(4, 3, 8);
    EXPECT_EQ(filter.load(missing, made), errOpen);
    EXPECT_EQ(krn::lastSystemError(), ENOENT);
    EXPECT_STREQ(krn::lastSystemErrorText(), strerror(ENOENT));

    // The next call starts afresh.
    const SampleImage image = testing_support::postScriptImage(4, 3, 8);
    const std::string path = testing_support::writeScratchFile("there.eps", image.file);
    EXPECT_EQ(filter.describe(path, description), fltSuccess);
    EXPECT_EQ(krn::lastSystemError(), 0);
    EXPECT_STREQ(krn::lastSystemErrorText(), "");
}

// A module that does not load says why, in the system's words.
TEST_F(Statuses, ModuleThatDoesNotLoadSaysWhy) {
    const std::string path = testing_support::scratchFolder() + "/no-such-module.so";
    EXPECT_EQ(krnAppLoadFilter(path.c_str()), nullptr);
    EXPECT_STRNE(krnAppLastSystemErrorText(), "");
    krn::Filter none(path);
    EXPECT_FALSE(none.ok());
    EXPECT_STRNE(krn::lastSystemErrorText(), "");
}

// Width, height and depth the kernel does not make are refused as a shape, not as memory; too
// much storage is memory. A refused bitmap holds nothing.
TEST_F(Statuses, CreateBitmapSaysWhatIsWrongWithTheShape) {
    struct Case {
        int32_t width, height, bits;
        int32_t status;
    };
    const Case cases[] = {
        {4, 3, 8, fltSuccess},           {4, 3, 1, fltSuccess},
        {4, 3, 12, fltSuccess},          {4, 3, 32, fltSuccess},
        {-4, 3, 8, errBitmapShape},      {4, -3, 8, errBitmapShape},
        {0, 3, 8, errBitmapShape},       {4, 0, 8, errBitmapShape},
        {4, 3, 0, errBitmapShape},       {4, 3, 3, errBitmapShape},
        {4, 3, -8, errBitmapShape},      {4, 3, 64, errBitmapShape},
        {70000, 70000, 24, errNoMemory}, {INT32_MAX, 1, 32, errNoMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                     std::to_string(c.bits));
        BitmapDescriptor record;
        memset(&record, 0x5A, sizeof record);
        EXPECT_EQ(krnAppCreateBitmap(&record, c.width, c.height, c.bits), c.status);
        EXPECT_EQ(krnAppBitmapRow(&record, 0) != nullptr, c.status == fltSuccess);
        if (c.status != fltSuccess) {
            BitmapDescriptor zero;
            memset(&zero, 0, sizeof zero);
            EXPECT_EQ(memcmp(&record, &zero, sizeof record), 0) << "a refused record is zeroed";
        }
        krnAppReleaseBitmap(&record);
        krn::Bitmap bitmap(c.width, c.height, c.bits);
        EXPECT_EQ(bitmap.status(), c.status);
        EXPECT_EQ(bitmap.ok(), c.status == fltSuccess);
    }
}

// The kernel service itself says the same: a shape it does not store is not a lack of memory.
TEST_F(Statuses, InitBitmapSaysWhatIsWrongWithTheShape) {
    struct Case {
        int32_t width, height, bits;
        int32_t status;
    };
    const Case cases[] = {{4, 3, 8, fltSuccess},          {0, 3, 8, fltSuccess},
                          {-1, 4, 8, errBitmapShape},     {4, -1, 8, errBitmapShape},
                          {4, 4, 0, errBitmapShape},      {4, 4, 3, errBitmapShape},
                          {4, 4, 7, errBitmapShape},      {70000, 70000, 24, errNoMemory},
                          {INT32_MAX, 1, 32, errNoMemory}};
    for (const Case& c : cases) {
        krn::Bitmap bitmap;
        EXPECT_EQ(krnInitBitmap(bitmap.get(), c.width, c.height, c.bits), c.status)
            << c.width << " x " << c.height << " x " << c.bits;
    }
    EXPECT_EQ(krnInitBitmap(nullptr, 4, 3, 8), errBadArgument);
}

// A bitmap made for the load takes only an image of its own shape; any other is refused before
// a row reaches it, for the filter's own rows and for a preview's. The same shape loads.
TEST_F(Statuses, BitmapOfAnotherShapeIsRefusedBeforeAnyRow) {
    ASSERT_TRUE(filter.ok());
    const SampleImage grey = testing_support::postScriptImage(6, 3, 8);
    const SampleImage preview = testing_support::binaryEpsWithPreview(6, 3);
    const std::string greyPath = testing_support::writeScratchFile("shape-grey.eps", grey.file);
    const std::string previewPath =
        testing_support::writeScratchFile("shape-preview.eps", preview.file);
    struct Case {
        const char* what;
        int32_t width, height, bits;
    };
    const Case others[] = {
        {"CMYK", 6, 3, 32},   {"RGB", 6, 3, 24},  {"taller", 6, 61, 8},
        {"shorter", 6, 2, 8}, {"wider", 7, 3, 8}, {"narrower", 5, 3, 8},
    };
    for (const std::string* path : {&greyPath, &previewPath}) {
        for (const Case& c : others) {
            SCOPED_TRACE(*path + ", " + c.what);
            krn::Bitmap bitmap(c.width, c.height, c.bits);
            ASSERT_TRUE(bitmap.ok());
            EXPECT_EQ(filter.load(*path, bitmap), errShapeMismatch);
            EXPECT_EQ(bitmap.rowsDelivered(), 0);
            EXPECT_TRUE(allZero(bitmap));
            EXPECT_EQ(bitmap.width(), c.width);
            EXPECT_EQ(bitmap.bitsPerPixel(), c.bits);
        }
    }
    const SampleImage* images[] = {&grey, &preview};
    const std::string* paths[] = {&greyPath, &previewPath};
    for (int i = 0; i < 2; ++i) {
        krn::Bitmap same(6, 3, 8);
        ASSERT_EQ(filter.load(*paths[i], same), fltSuccess) << *paths[i];
        EXPECT_EQ(rowsOf(same), joined(*images[i])) << *paths[i];
    }

    // A record changed by hand since its storage was made cannot be trusted to say the shape.
    krn::Bitmap changed(6, 3, 8);
    changed.descriptor.height = 300;
    EXPECT_EQ(filter.load(greyPath, changed), errBadArgument);
    EXPECT_EQ(changed.rowsDelivered(), 0);
}

// A filter module without the entry a call needs: the sibling loads but does not save.
TEST_F(Statuses, FilterWithoutTheEntryIsNotADamagedFile) {
    krn::Filter sibling(testing_support::siblingModulePath());
    ASSERT_TRUE(sibling.ok());
    ASSERT_EQ(krnAppFilterHasSave(sibling.get()), 0);
    krn::Bitmap bitmap(4, 3, 8);
    const std::string output = testing_support::scratchFolder() + "/no-entry.eps";
    EXPECT_EQ(sibling.save(output, bitmap), errNoEntry);
    EXPECT_FALSE(testing_support::fileExists(output));
}

// Every status the API gives has words of its own.
TEST_F(Statuses, EachApiStatusHasItsOwnText) {
    const int32_t statuses[] = {errNoFilter, errBadArgument, errBitmapShape, errShapeMismatch,
                                errNoEntry,  errFormat,      errNoMemory,    errOpen};
    for (int32_t a : statuses) {
        EXPECT_TRUE(krn::statusIsKnown(a)) << a;
        for (int32_t b : statuses) {
            if (a == b) continue;
            EXPECT_STRNE(krn::statusText(a), krn::statusText(b)) << a << " " << b;
        }
    }
}

}  // namespace
