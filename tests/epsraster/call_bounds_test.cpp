// The checks of a filled image call at the values they turn on: a Decode array of exactly two
// numbers a component is taken and one longer is not, and 16 channels passed over a pixel are
// taken and 17 are not.
#include <gtest/gtest.h>

#include "epsraster/epsraster.h"

namespace epsraster {
namespace {

// A 1 x 1 RGB `image` call drawn as stored, its sample in the call itself.
ImageCall rgbCall() {
    ImageCall c;
    c.width = 1;
    c.height = 1;
    c.bitsPerComponent = 8;
    c.space = ColourSpace::Rgb;
    c.imageMatrix = {1, 0, 0, -1, 0, 1};
    DataSource s;
    s.kind = DataSource::Kind::Literal;
    s.literal = {0, 0, 0};
    c.sources.push_back(s);
    return c;
}

TEST(CallBounds, DecodeArraysHoldTwoNumbersAComponentExactly) {
    Description d;
    ImageCall c = rgbCall();
    c.decode = {0, 1, 0, 1, 0, 1};
    EXPECT_EQ(describeImageCall(c, d), "");
    c.decode = {0, 1, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(describeImageCall(c, d),
              "its image's Decode array does not have two numbers a component");
}

TEST(CallBounds, AtMostSixteenChannelsArePassedOver) {
    Description d;
    ImageCall c = rgbCall();
    c.padChannels = 16;
    EXPECT_EQ(describeImageCall(c, d), "");
    c.padChannels = 17;
    EXPECT_EQ(describeImageCall(c, d), "its image has too many channels");
}

}  // namespace
}  // namespace epsraster
