// The application API on several threads at once, as kernel/app.h promises: eight threads share
// one filter, or each loads its own, and every thread's describe, load, save, refusal and system
// error are what one thread alone would get. The tsan preset runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/app.hpp"
#include "support/files.h"
#include "support/samples.h"

namespace {

using testing_support::SampleImage;

enum : int { kThreads = 8, kRounds = 12 };

std::string rowsOf(const krn::Bitmap& bitmap) {
    std::string rows;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        const uint8_t* row = bitmap.row(y);
        if (row == nullptr) return "no row " + std::to_string(y);
        rows.append(reinterpret_cast<const char*>(row), static_cast<size_t>(bitmap.rowBytes()));
    }
    return rows;
}

std::string joined(const SampleImage& image) {
    std::string rows;
    for (const std::string& row : image.rows) rows += row;
    return rows;
}

struct Inputs {
    SampleImage grey = testing_support::postScriptImage(11, 7, 8);
    SampleImage colour = testing_support::postScriptImage(5, 4, 24);
    SampleImage preview = testing_support::binaryEpsWithPreview(9, 5);
    std::string greyPath = testing_support::writeScratchFile("threads-grey.eps", grey.file);
    std::string colourPath = testing_support::writeScratchFile("threads-colour.eps", colour.file);
    std::string previewPath =
        testing_support::writeScratchFile("threads-preview.eps", preview.file);
    std::string missing = testing_support::scratchFolder() + "/threads-missing.eps";
};

// One thread's rounds, saving to `output`; the first problem met, or "" when every call answered
// as it should. (The scratch folder is made before the threads start: making it is not a call
// of the API, and not meant for several threads.)
std::string runRounds(const krn::Filter& filter, const Inputs& in, const std::string& output,
                      int thread) {
    for (int round = 0; round < kRounds; ++round) {
        const std::string where =
            "thread " + std::to_string(thread) + ", round " + std::to_string(round) + ": ";
        FileDescription description;
        if (filter.describe(in.colourPath, description) != fltSuccess || description.width != 5 ||
            description.bitsPerPixel != 24) {
            return where + "describe";
        }
        krn::Bitmap bitmap;
        if (!filter.load(in.greyPath, bitmap) || rowsOf(bitmap) != joined(in.grey)) {
            return where + "grey load";
        }
        if (!filter.load(in.previewPath, bitmap) || rowsOf(bitmap) != joined(in.preview)) {
            return where + "preview load into the same bitmap";
        }
        if (!filter.save(output, bitmap, 8)) return where + "save";
        krn::Bitmap again;
        if (!filter.load(output, again) || again.width() != 9 || again.height() != 5) {
            return where + "load of the saved copy";
        }
        krn::Bitmap made(9, 5, 32);
        if (filter.load(in.previewPath, made) != errShapeMismatch || made.rowsDelivered() != 0) {
            return where + "a bitmap of another shape";
        }
        krn::Bitmap other;
        if (filter.load(in.missing, other) != errOpen || krn::lastSystemError() != ENOENT) {
            return where + "the missing file";
        }
        if (filter.describe(in.greyPath, description) != fltSuccess ||
            krn::lastSystemError() != 0) {
            return where + "the system error after a good call";
        }
    }
    return {};
}

enum class Sharing { oneFilter, oneEach };

class ApiThreads : public ::testing::TestWithParam<Sharing> {};

TEST_P(ApiThreads, EveryThreadGetsWhatOneThreadWould) {
    const Inputs inputs;
    krn::Filter shared(testing_support::filterModulePath());
    ASSERT_TRUE(shared.ok());
    const std::string folder = testing_support::scratchFolder();
    const std::string filterPath = testing_support::filterModulePath();
    ASSERT_EQ(runRounds(shared, inputs, folder + "/threads-alone.eps", -1), "")
        << "on one thread first";

    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        const std::string output = folder + "/threads-out-" + std::to_string(t) + ".eps";
        threads.emplace_back([&, t, output] {
            if (GetParam() == Sharing::oneFilter) {
                problems[t] = runRounds(shared, inputs, output, t);
                return;
            }
            krn::Filter own(filterPath);
            problems[t] = own.ok() ? runRounds(own, inputs, output, t) : "no filter";
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Sharing, ApiThreads,
                         ::testing::Values(Sharing::oneFilter, Sharing::oneEach),
                         [](const ::testing::TestParamInfo<Sharing>& sharing) {
                             return sharing.param == Sharing::oneFilter ? std::string("OneFilter")
                                                                        : std::string("OneEach");
                         });

}  // namespace
