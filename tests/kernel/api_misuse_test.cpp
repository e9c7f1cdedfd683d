// The application API used wrongly answers with a status and never crashes: a filter that did
// not load, bitmaps the save cannot take, records routines called with null pointers, a second
// load into the same bitmap, and pixel storage that cannot be had.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "host/status.h"
#include "kernel/app.hpp"
#include "kernel/testing.h"
#include "support/files.h"
#include "support/samples.h"

namespace {

using testing_support::SampleImage;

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

TEST(ApiMisuse, NoFilterModuleIsAStatus) {
    const SampleImage image = testing_support::postScriptImage(4, 3, 8);
    const std::string path = testing_support::writeScratchFile("nofilter.eps", image.file);
    const std::string output = testing_support::scratchFolder() + "/nofilter-out.eps";
    krn::Filter missing(testing_support::scratchFolder() + "/no-such-module.so");
    krn::Filter unset;
    for (const krn::Filter* filter : {&missing, &unset}) {
        EXPECT_FALSE(*filter);
        FileDescription description;
        EXPECT_EQ(filter->describe(path, description), errNoFilter);
        krn::Bitmap bitmap;
        EXPECT_EQ(filter->load(path, bitmap), errNoFilter);
        krn::Bitmap source(4, 3, 8);
        EXPECT_EQ(filter->save(output, source), errNoFilter);
        EXPECT_FALSE(testing_support::fileExists(output));
    }
    EXPECT_STREQ(krn::statusText(errNoFilter), "no filter module");

    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    // Null records and names are misuse, a status of its own.
    FileDescription description;
    krn::Bitmap bitmap(4, 3, 8);
    EXPECT_EQ(krnAppDescribe(filter.get(), path.c_str(), nullptr), errBadArgument);
    EXPECT_EQ(krnAppDescribe(filter.get(), nullptr, &description), errBadArgument);
    EXPECT_EQ(krnAppLoad(filter.get(), path.c_str(), nullptr, nullptr), errBadArgument);
    EXPECT_EQ(krnAppLoad(filter.get(), nullptr, nullptr, bitmap.get()), errBadArgument);
    EXPECT_EQ(krnAppSave(filter.get(), output.c_str(), nullptr, 8), errBadArgument);
    EXPECT_EQ(krnAppSave(filter.get(), nullptr, bitmap.get(), 8), errBadArgument);
    EXPECT_EQ(krnAppCreateBitmap(nullptr, 4, 3, 8), errBadArgument);
    EXPECT_EQ(krnAppBitmapRow(nullptr, 0), nullptr);
    EXPECT_EQ(krnAppBitmapStride(nullptr), 0);
    EXPECT_EQ(krnAppRowsDelivered(nullptr), 0);
}

// A bitmap the save working copy cannot turn into grey rows is refused (errFormat) before any
// file is made; one whose record was changed after its storage was made is misuse.
TEST(ApiMisuse, SaveRefusesBitmapsWithoutRowsToGive) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    const int32_t same = INT32_MIN;
    struct Case {
        const char* what;
        int32_t width, height, bits;                 // as made; all 0: Bitmap()
        int32_t widthAfter, heightAfter, bitsAfter;  // the record then, `same`: as made
        bool greyRows;                               // whether the grey rows can be read
        int32_t status;
    };
    const Case cases[] = {
        {"no storage", 0, 0, 0, same, same, same, false, errFormat},
        {"no columns", 0, 4, 8, same, same, same, false, errFormat},
        {"no rows", 4, 0, 8, same, same, same, false, errFormat},
        {"12 bits", 4, 3, 12, same, same, same, true, errFormat},
        {"16 bits", 4, 3, 16, same, same, same, true, errFormat},
        {"depth 0", 4, 3, 8, same, same, 0, false, errBadArgument},
        {"negative depth", 4, 3, 8, same, same, -8, false, errBadArgument},
        {"negative width", 4, 3, 8, -4, same, same, false, errBadArgument},
        {"negative height", 4, 3, 8, same, -3, same, false, errBadArgument},
        {"wider than stored", 4, 3, 8, 400, same, same, false, errBadArgument},
        {"deeper than stored", 4, 3, 8, same, same, 32, false, errBadArgument},
        {"taller than stored", 4, 3, 8, same, 300, same, false, errBadArgument},
        {"no rows, by hand", 4, 3, 8, same, 0, same, false, errFormat},
    };
    const std::string output = testing_support::scratchFolder() + "/refused.eps";
    for (const Case& c : cases) {
        krn::Bitmap bitmap;
        if (c.width != 0 || c.height != 0 || c.bits != 0) {
            bitmap = krn::Bitmap(c.width, c.height, c.bits);
        }
        if (c.widthAfter != same) bitmap.descriptor.width = c.widthAfter;
        if (c.heightAfter != same) bitmap.descriptor.height = c.heightAfter;
        if (c.bitsAfter != same) bitmap.descriptor.bitsPerPixel = c.bitsAfter;
        EXPECT_EQ(filter.save(output, bitmap), c.status) << c.what;
        EXPECT_FALSE(testing_support::fileExists(output)) << c.what;
        uint8_t row[512];
        EXPECT_EQ(bitmap.greyRow(0, row), c.greyRows) << c.what;
        if (!c.greyRows) {
            EXPECT_EQ(bitmap.grey(0, 1), 0) << c.what;
        }
    }
}

// A filter that calls the record routines with null pointers gets misuse's status back.
TEST(ApiMisuse, RecordRoutinesAnswerNullPointers) {
    krn::Filter probe(MISUSE_FILTER_MODULE);
    ASSERT_TRUE(probe);
    struct Case {
        const char* call;
        int32_t status;
    };
    const Case loads[] = {{"deliver-null-bitmap", errBadArgument},
                          {"deliver-null-rows", errBadArgument},
                          {"deliver-null-user-value", fltSuccess},
                          {"info-null-description", errBadArgument}};
    for (const Case& c : loads) {
        krn::Bitmap bitmap(4, 2, 8);  // storage the probe's rows can go to
        EXPECT_EQ(probe.load(c.call, bitmap), c.status) << c.call;
        if (c.status == fltSuccess) {
            EXPECT_EQ(bitmap.rowsDelivered(), 1) << c.call;
            EXPECT_EQ(bitmap.row(0)[3], 10) << c.call;
        }
    }
    const Case saves[] = {{"prepare-null-bitmap", errBadArgument},
                          {"prepare-null-outputs", errBadArgument},
                          {"finish-null-outputs", fltSuccess},
                          {"row-null-bitmap", errBadArgument},
                          {"row-null-buffer", errBadArgument}};
    for (const Case& c : saves) {
        krn::Bitmap bitmap(4, 2, 8);
        EXPECT_EQ(probe.save(c.call, bitmap), c.status) << c.call;
    }
}

// A second load into the same bitmap replaces the first: new shape, new rows, no colour table
// left over from a palette image, the caller's two-state option kept. A failed load leaves
// nothing in the way of the next. reset() makes the bitmap as new.
TEST(ApiMisuse, LoadingAgainReplacesTheBitmap) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    const SampleImage grey = testing_support::postScriptImage(9, 5, 8);
    const SampleImage colour = testing_support::postScriptImage(4, 7, 24);
    const SampleImage preview = testing_support::binaryEpsWithPreview(6, 3);
    const std::string greyPath = testing_support::writeScratchFile("again-grey.eps", grey.file);
    const std::string colourPath =
        testing_support::writeScratchFile("again-colour.eps", colour.file);
    const std::string previewPath =
        testing_support::writeScratchFile("again-preview.eps", preview.file);
    // Without "showpage" and the last digits: the file ends inside the last row.
    const std::string shortPath = testing_support::writeScratchFile(
        "again-short.eps", grey.file.substr(0, grey.file.size() - 9 - 12));

    krn::Bitmap bitmap;
    ASSERT_EQ(filter.load(greyPath, bitmap), fltSuccess);
    EXPECT_EQ(bitmap.descriptor.colourCount, 256);
    bitmap.descriptor.twoStateOption = 1;
    ASSERT_EQ(filter.load(colourPath, bitmap), fltSuccess);
    EXPECT_EQ(bitmap.width(), 4);
    EXPECT_EQ(bitmap.height(), 7);
    EXPECT_EQ(bitmap.bitsPerPixel(), 24);
    EXPECT_EQ(bitmap.descriptor.colourCount, 0);
    EXPECT_EQ(bitmap.descriptor.twoStateOption, 1);
    EXPECT_EQ(rowsOf(bitmap), joined(colour));

    EXPECT_EQ(filter.load(shortPath, bitmap), errRead);
    EXPECT_LT(bitmap.rowsDelivered(), grey.height);
    ASSERT_EQ(filter.load(previewPath, bitmap), fltSuccess);
    EXPECT_EQ(bitmap.width(), 6);
    EXPECT_EQ(rowsOf(bitmap), joined(preview));
    ASSERT_EQ(filter.load(greyPath, bitmap), fltSuccess);
    EXPECT_EQ(rowsOf(bitmap), joined(grey));

    bitmap.reset();
    EXPECT_FALSE(bitmap.hasStorage());
    EXPECT_EQ(bitmap.width(), 0);
    EXPECT_EQ(bitmap.descriptor.flags, 0u);
    EXPECT_EQ(bitmap.descriptor.twoStateOption, 0);
    ASSERT_EQ(filter.load(colourPath, bitmap), fltSuccess);
    EXPECT_EQ(rowsOf(bitmap), joined(colour));

    // A bitmap made for the load keeps its shape: an image of another is refused whole.
    krn::Bitmap prepared(9, 2, 8);
    EXPECT_EQ(filter.load(greyPath, prepared), errShapeMismatch);
    EXPECT_EQ(prepared.rowsDelivered(), 0);
    EXPECT_EQ(rowsOf(prepared), std::string(18, '\0'));
}

// Pixel storage that cannot be had (here: the kernel's allocation fault) ends a load as out of
// memory, through the filter's own rows and through the sibling's.
TEST(ApiMisuse, StorageThatCannotBeHadIsOutOfMemory) {
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter);
    krnTestFailAllocation(1);
    krn::Bitmap refused(4, 4, 8);
    krnTestResetFaults();
    EXPECT_FALSE(refused.hasStorage());

    const SampleImage samples[] = {testing_support::postScriptImage(9, 5, 8),
                                   testing_support::binaryEpsWithPreview(6, 3)};
    for (const SampleImage& sample : samples) {
        const std::string path = testing_support::writeScratchFile("storage.eps", sample.file);
        int64_t start = krnTestAllocationCount();
        {
            krn::Bitmap bitmap;
            ASSERT_EQ(filter.load(path, bitmap), fltSuccess);
        }
        const int64_t allocations = krnTestAllocationCount() - start;
        int32_t storageFailures = 0;
        for (int64_t n = 1; n <= allocations; ++n) {
            krn::Bitmap bitmap;
            krnTestFailAllocation(n);
            const int32_t status = filter.load(path, bitmap).code();
            krnTestResetFaults();
            // The filter marks the bitmap just before it asks for the storage.
            if ((bitmap.descriptor.flags & kFilterMark) != 0 && !bitmap.hasStorage()) {
                EXPECT_EQ(status, errNoMemory) << "allocation " << n;
                EXPECT_EQ(bitmap.rowsDelivered(), 0);
                ++storageFailures;
            }
        }
        EXPECT_EQ(storageFailures, 1) << "the pixel storage is one allocation of the load";
    }
}

}  // namespace
