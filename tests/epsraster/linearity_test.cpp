// The evaluator's work grows with the text, not with what the program asks for: counted in
// steps, for programs written to make an interpreter work without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "epsraster/evaluator.h"

namespace epsraster {
namespace {

struct Family {
    const char* what;
    std::function<std::string(int)> program;  // grows with its argument
    std::vector<std::string> reasons;         // what the sizes may give
};

std::string repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += part;
    return out;
}

std::string doublingProcedures(int n) {
    // p1 calls p0 twice, p2 calls p1 twice, ...: 2^k calls from k definitions.
    std::string text;
    for (int block = 0; block < n / 16; block++) {
        std::string prefix = "b" + std::to_string(block) + "_";
        text += "/" + prefix + "0 {1 pop} def\n";
        for (int i = 1; i <= 40; i++)
            text += "/" + prefix + std::to_string(i) + " {" + prefix + std::to_string(i - 1) + " " +
                    prefix + std::to_string(i - 1) + "} def\n";
        text += prefix + "40\n";
    }
    return text;
}

std::string definitionChain(int n) {
    std::string text = "/c0 {1 pop} def\n";
    for (int i = 1; i <= 60; i++)
        text += "/c" + std::to_string(i) + " {c" + std::to_string(i - 1) + "} def\n";
    return text + repeated("c60 ", n);
}

const char* const kBudget = "its program takes more steps than the reader follows";
const char* const kNoImage = "it holds no raster image";

TEST(Linearity, StepsPerByteDoNotGrowWithTheText) {
    const Family families[] = {
        {"procedures that double at each level", doublingProcedures, {kBudget}},
        {"large repeat counts",
         [](int n) { return repeated("1048576 {1 pop} repeat\n", n); },
         {kBudget}},
        {"nested loops",
         [](int n) { return repeated("1000 {1000 {1000 {} repeat} repeat} repeat\n", n); },
         {kBudget}},
        {"a loop that never exits",
         [](int n) { return repeated("% pad\n", n) + "{} loop"; },
         {kBudget}},
        {"a long chain of definitions", definitionChain, {kNoImage}},
        {"deeply nested procedures",
         [](int n) { return repeated(repeated("{", 200) + repeated("}", 200) + " pop\n", n); },
         {kNoImage}},
        {"counting a deep stack again and again",
         [](int n) { return repeated("1 ", n) + repeated("counttomark pop ", n); },
         {kBudget, kNoImage}},
        {"unknown names over a deep stack",
         [](int n) { return repeated("1 ", n) + repeated("foo 1 ", n); },
         {kNoImage}},
        {"copying a large string again and again",
         [](int n) { return "/s 1000000 string def\n" + repeated("s s copy pop\n", n); },
         {kBudget}},
        {"reading the text's lines as data",
         [](int n) {
             return "/b 100 string def {currentfile b readline not {exit} if pop} loop\n" +
                    repeated("0 0 1 1 rectfill\n", n);
         },
         {kNoImage}},
        {"arrays built and taken apart",
         [](int n) {
             return repeated("[1 2 3 4 5 6 7 8] aload pop pop pop pop pop pop pop pop pop\n", n);
         },
         {kNoImage}},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.what);
        double previous = 0, last = 0;
        for (int n = 16; n <= 16 * 64 * 4; n *= 4) {
            std::string text = family.program(n);
            ImageCall call;
            EvaluationCounts counts;
            std::string reason = evaluateForImage(reinterpret_cast<const uint8_t*>(text.data()),
                                                  text.size(), 0, call, counts);
            EXPECT_NE(std::find(family.reasons.begin(), family.reasons.end(), reason),
                      family.reasons.end())
                << reason << " at " << text.size() << " bytes";
            double perByte = static_cast<double>(counts.steps) / static_cast<double>(text.size());
            // The budget's constant and its base, spread over the text, bound every size.
            EXPECT_LE(counts.steps, counts.budget + 1000000) << "at " << text.size() << " bytes";
            EXPECT_EQ(counts.budget, kBaseSteps + kStepsPerByte * text.size());
            previous = last;
            last = perByte;
        }
        // Work that grows faster than the text meets the budget, after which the steps a byte
        // stay where they are; work that grows with the text stays near its constant.
        EXPECT_LE(last, previous * 1.25 + 1) << "steps per byte " << previous << " then " << last;
        EXPECT_LE(last, static_cast<double>(kStepsPerByte) * 1.25);
    }
}

}  // namespace
}  // namespace epsraster
