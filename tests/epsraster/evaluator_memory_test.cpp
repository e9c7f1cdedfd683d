// The evaluator's memory stays proportional to the text, whatever the program asks for: the
// bytes it holds at most at once, counted by the test program's allocator.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "allocation_counter.h"
#include "epsraster/evaluator.h"

namespace epsraster {
namespace {

std::string repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += part;
    return out;
}

std::string distinctNames(int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += "n" + std::to_string(i) + " ";
    return out;
}

// What a text of `size` bytes may hold: the evaluator's base allowance and a constant a byte,
// with room for the names and values the text spells (which the allowance does not count).
constexpr int64_t kBaseBytes = int64_t{12} << 20;
constexpr int64_t kBytesPerTextByte = 160;

TEST(EvaluatorMemory, StaysProportionalToTheText) {
    const struct {
        const char* what;
        std::function<std::string(int)> program;
    } families[] = {
        {"large strings", [](int n) { return repeated("/s 1000000 string def\n", n); }},
        {"large arrays", [](int n) { return repeated("/a 100000 array def\n", n); }},
        {"long procedures", [](int n) { return "{" + repeated("1 ", n * 8) + "} pop"; }},
        {"many definitions",
         [](int n) {
             return repeated("/x" + std::to_string(n) + " 1 def ", 1) + distinctNames(n * 2);
         }},
        {"a deep operand stack", [](int n) { return repeated("1 ", n * 8); }},
        {"dictionaries in dictionaries",
         [](int n) { return repeated("<< /a 1 /b 2 /c 3 /d 4 >> ", n); }},
        {"definitions under a save", [](int n) { return "save " + repeated("/x 1 def ", n); }},
        {"many strings built from the text",
         [](int n) { return repeated("(abcdefghijklmnopqrstuvwxyz) ", n); }},
    };
    for (const auto& family : families) {
        SCOPED_TRACE(family.what);
        for (int n = 256; n <= 256 * 16; n *= 4) {
            std::string text = family.program(n);
            ImageCall call;
            EvaluationCounts counts;
            int64_t peak = 0;
            {
                allocation_counter::Watch watch;
                evaluateForImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0,
                                 call, counts);
                peak = watch.peakBytes();
            }
            EXPECT_LE(peak, kBaseBytes + kBytesPerTextByte * static_cast<int64_t>(text.size()))
                << text.size() << " bytes of text";
        }
    }
}

// Each allocation of an evaluation failing in turn: every one gives "out of memory", frees what
// was held (the sanitizers' leak check sees the rest), and the walk ends with the image found.
TEST(EvaluatorMemory, EachFailedAllocationGivesOutOfMemory) {
    const std::string text =
        "%!PS-Adobe-3.0 EPSF-3.0\n/buffer 64 string def /colormap 6 string def\n"
        "/P { currentfile buffer readline pop token pop /w exch def pop\n"
        "     currentfile /ASCII85Decode filter colormap readstring pop pop\n"
        "     currentfile buffer readline pop pop } bind def\n"
        "save /x 1 def restore gsave 2 1 scale\nP\n2\nrr<$!!<3~>\n"
        "[ /Indexed /DeviceRGB 1 colormap ] setcolorspace\n"
        "<< /ImageType 1 /Width w /Height 1 /BitsPerComponent 8 /Decode [0 255]\n"
        "   /ImageMatrix [w 0 0 -1 0 1] /DataSource currentfile /ASCII85Decode filter >> image\n"
        "!<<~>\ngrestore showpage\n";
    bool completed = false;
    int64_t failures = 0;
    for (int64_t n = 1; n < 100000 && !completed; n++) {
        ImageCall call;
        EvaluationCounts counts;
        allocation_counter::Watch watch(n, true);
        std::string reason = evaluateForImage(reinterpret_cast<const uint8_t*>(text.data()),
                                              text.size(), 0, call, counts);
        if (watch.failed()) {
            ASSERT_EQ(reason, "out of memory") << "allocation " << n;
            failures++;
        } else {
            EXPECT_EQ(reason, "");
            EXPECT_EQ(call.width, 2);
            completed = true;
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 100);  // the walk met the evaluation's allocations
}

}  // namespace
}  // namespace epsraster
