// The C++ wrapper's results: a status reads as true for success alone and never turns into a
// number or a bool by itself, and a bitmap that could not be made says so.
#include <gtest/gtest.h>

#include <stdint.h>

#include <sstream>
#include <string>
#include <type_traits>

#include "kernel/app.hpp"
#include "support/files.h"
#include "support/samples.h"

namespace {

// `bool b = filter.load(...)` or `int32_t s = filter.load(...)` would let an error read as
// true: neither compiles.
static_assert(!std::is_convertible<krn::Status, bool>::value, "no implicit bool");
static_assert(!std::is_convertible<krn::Status, int32_t>::value, "no implicit number");
static_assert(std::is_constructible<bool, krn::Status>::value, "an explicit bool, for if ()");

TEST(Wrapper, StatusIsTrueForSuccessAlone) {
    struct Case {
        int32_t code;
        bool ok;
    };
    const Case cases[] = {{fltSuccess, true},   {2, true},          {fltNotRecognized, false},
                          {errNoMemory, false}, {errFormat, false}, {errOpen, false},
                          {errNoFilter, false}, {-12345, false}};
    for (const Case& c : cases) {
        const krn::Status status(c.code);
        EXPECT_EQ(static_cast<bool>(status), c.ok) << c.code;
        EXPECT_EQ(status.ok(), c.ok) << c.code;
        EXPECT_EQ(status.code(), c.code);
        EXPECT_TRUE(status == c.code && c.code == status);
        EXPECT_FALSE(status != c.code || c.code != status);
        EXPECT_STREQ(status.text(), krnAppStatusText(c.code));
        std::ostringstream out;
        out << status;
        EXPECT_EQ(out.str(), std::to_string(c.code) + " (" + krnAppStatusText(c.code) + ")");
    }
}

TEST(Wrapper, CallsAnswerStatusesThatReadAsTheyShould) {
    const testing_support::SampleImage image = testing_support::postScriptImage(5, 3, 8);
    const std::string path = testing_support::writeScratchFile("wrapper.eps", image.file);
    const std::string missing = testing_support::scratchFolder() + "/wrapper-missing.eps";
    krn::Filter filter(testing_support::filterModulePath());
    ASSERT_TRUE(filter.ok());

    krn::Bitmap bitmap;
    if (filter.load(path, bitmap)) {
        EXPECT_EQ(bitmap.rowsDelivered(), 3);
    } else {
        ADD_FAILURE() << "a sound file loads";
    }
    krn::Bitmap other;
    if (filter.load(missing, other)) ADD_FAILURE() << "a missing file read as a success";
    FileDescription description;
    EXPECT_TRUE(filter.describe(path, description));
    EXPECT_FALSE(filter.describe(missing, description));

    krn::Filter none;
    EXPECT_FALSE(none.ok());
    krn::Bitmap source(4, 3, 8);
    EXPECT_FALSE(none.save(missing, source));
    EXPECT_EQ(none.save(missing, source), errNoFilter);
}

// A bitmap whose storage cannot be had holds none and says so; a move carries what it says.
TEST(Wrapper, BitmapSaysWhetherItWasMade) {
    krn::Bitmap made(4, 3, 24);
    EXPECT_TRUE(made.ok());
    EXPECT_TRUE(made.status());
    EXPECT_TRUE(made.hasStorage());

    krn::Bitmap huge(70000, 70000, 24);
    EXPECT_FALSE(huge.ok());
    EXPECT_FALSE(huge.status());
    EXPECT_EQ(huge.status(), errNoMemory);
    EXPECT_FALSE(huge.hasStorage());

    krn::Bitmap moved(std::move(huge));
    EXPECT_FALSE(moved.ok());
    EXPECT_TRUE(huge.ok()) << "what is left is an empty bitmap";
    moved = std::move(made);
    EXPECT_TRUE(moved.ok());
    EXPECT_TRUE(moved.hasStorage());
    EXPECT_FALSE(made.ok()) << "the two swap";
    made.reset();
    EXPECT_TRUE(made.ok());

    EXPECT_TRUE(krn::Bitmap().ok());
}

}  // namespace
