// The first image alone: how the image of a file another reader decodes stands, found without
// reading on past its samples.
#include <gtest/gtest.h>

#include <string>

#include "epsraster/evaluator.h"
#include "epsraster/find_image.h"

namespace epsraster {
namespace {

// A grey image of `rows` rows of 64 samples, drawn bottom-up, its hex samples followed by
// whatever `after` paints.
std::string hexImage(int rows, const std::string& after) {
    std::string text = "%!PS-Adobe-3.0 EPSF-3.0\n/picstr 64 string def\n64 " +
                       std::to_string(rows) + " scale\n64 " + std::to_string(rows) + " 8 [64 0 0 " +
                       std::to_string(rows) +
                       " 0 0] {currentfile picstr readhexstring pop} image\n";
    for (int r = 0; r < rows; ++r) text += std::string(128, '7') + "\n";
    return text + after + "showpage\n";
}

const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

TEST(FirstImage, StopsAtTheImageWhateverFollows) {
    std::string text = hexImage(40, "0 0 moveto 10 10 lineto stroke\n");
    ImageCall call;
    // The whole page: the stroke after the samples refuses it.
    EXPECT_EQ(findImage(bytesOf(text), text.size(), 0, call),
              "it paints vector art or text beside its image");
    // The first image alone: its parameters and its placement, the rest not looked at.
    ASSERT_EQ(findFirstImage(bytesOf(text), text.size(), 0, call), "");
    EXPECT_EQ(call.width, 64);
    EXPECT_EQ(call.height, 40);
    EXPECT_EQ(call.imageMatrix.d, 40);  // rows stored bottom-up
    EXPECT_EQ(call.transform.d, 40);
    ASSERT_EQ(call.sources.size(), 1u);
    EXPECT_EQ(call.sources[0].kind, DataSource::Kind::ReadHex);
    // A problem of the image's own is still told.
    std::string bad = "%!PS\n4 2 3 [4 0 0 2 0 0] {<00>} image\n";
    EXPECT_NE(findFirstImage(bytesOf(bad), bad.size(), 0, call), "");
}

TEST(FirstImage, CostsThePrologueNotTheSamples) {
    // Ten times the samples: the full evaluation's steps grow with them, the first image's not.
    EvaluationCounts small, large, smallFirst, largeFirst;
    ImageCall call;
    std::string a = hexImage(100, ""), b = hexImage(1000, "");
    ASSERT_EQ(evaluateForImage(bytesOf(a), a.size(), 0, call, small), "");
    ASSERT_EQ(evaluateForImage(bytesOf(b), b.size(), 0, call, large), "");
    ASSERT_EQ(evaluateForImage(bytesOf(a), a.size(), 0, call, smallFirst, true), "");
    ASSERT_EQ(evaluateForImage(bytesOf(b), b.size(), 0, call, largeFirst, true), "");
    EXPECT_GT(large.steps, small.steps);
    EXPECT_EQ(largeFirst.steps, smallFirst.steps);
}

}  // namespace
}  // namespace epsraster
