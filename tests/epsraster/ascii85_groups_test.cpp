// The run of whole ASCII85 groups, in every form the processor has, against text the test
// encodes itself from known bytes: groups and 'z's with white space of every kind between them
// (lines of any length, which break the eight-group blocks anywhere), groups that only just fit
// in 32 bits, then what ends a run (the marker, a byte that is no digit, a group cut by white
// space, a group past 2^32) after any group, in rooms of any size.
#include "epsraster/ascii85_groups.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace epsraster {
namespace {

const Ascii85Form kForms[] = {Ascii85Form::Plain, Ascii85Form::Avx2};

struct Encoded {
    std::string text;
    std::vector<uint8_t> bytes;    // what the groups hold, four a group
    std::vector<size_t> groupEnd;  // where each group's text ends
};

// `groups` groups of random words (a tenth of them zero, written 'z'; some from 0xFF000000 up,
// whose groups begin with 's'), white space after one group in `spread`.
Encoded encode(size_t groups, unsigned spread, unsigned seed) {
    std::mt19937 random(seed);
    const char* spaces[] = {" ", "\n", "\r\n", "\t", "\f", "  \n"};
    Encoded e;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t word = static_cast<uint32_t>(random());
        if (random() % 10 == 0) word = 0;
        if (random() % 10 == 1) word |= 0xFF000000u;
        for (int shift = 24; shift >= 0; shift -= 8) e.bytes.push_back(uint8_t(word >> shift));
        if (word == 0) {
            e.text += 'z';
        } else {
            char digits[5];
            for (int i = 4; i >= 0; --i, word /= 85) digits[i] = static_cast<char>('!' + word % 85);
            e.text.append(digits, 5);
        }
        e.groupEnd.push_back(e.text.size());
        if (random() % spread == 0) {
            const char* space = spaces[random() % 6];
            e.text += space[0] == '\0' ? std::string(1, '\0') : std::string(space);
        }
    }
    return e;
}

// The text in a buffer of its own size, so that a read past it is caught where the build checks
// memory.
struct Exact {
    explicit Exact(const std::string& text) : bytes(text.begin(), text.end()) {}
    std::vector<uint8_t> bytes;
};

const uint8_t* bytesOf(const Exact& text) { return text.bytes.data(); }

TEST(Ascii85Groups, DecodesRunsOfGroupsAndTheSpaceBetweenThem) {
    for (unsigned spread : {1u, 3u, 15u, 16u, 1000000u}) {
        Encoded e = encode(600, spread, spread + 1);
        for (Ascii85Form form : kForms) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(form) << " spread " << spread);
            std::vector<uint8_t> out(e.bytes.size() + 64, 0xAA);
            size_t used = 0;
            size_t given = decodeAscii85GroupsWith(form, bytesOf(Exact(e.text)), e.text.size(),
                                                   out.data(), e.bytes.size() + 4, used);
            EXPECT_EQ(used, e.text.size());
            ASSERT_EQ(given, e.bytes.size());
            EXPECT_EQ(out[given], 0xAA);  // nothing past the groups
            out.resize(given);
            EXPECT_EQ(out, e.bytes);
        }
    }
}

TEST(Ascii85Groups, StopsAtWhatEndsARunAfterAnyGroup) {
    const char* stops[] = {"~>", "v", "{", "\x80", "87c\nUR", "s8W-\"", "uuuuu", "87z"};
    Encoded e = encode(120, 4, 7);
    for (Ascii85Form form : kForms) {
        for (const char* stop : stops) {
            for (size_t g = 0; g < 120; ++g) {
                SCOPED_TRACE(::testing::Message()
                             << static_cast<int>(form) << " '" << stop << "' after group " << g);
                // The stop after group g and the white space that follows it.
                size_t at = g + 1 < 120
                                ? e.groupEnd[g + 1] - (e.text[e.groupEnd[g + 1] - 1] == 'z' ? 1 : 5)
                                : e.text.size();
                std::string text = e.text.substr(0, at) + stop + e.text.substr(at);
                std::vector<uint8_t> out(text.size());
                size_t used = 0;
                size_t given = decodeAscii85GroupsWith(form, bytesOf(Exact(text)), text.size(),
                                                       out.data(), out.size(), used);
                ASSERT_EQ(used, at);
                ASSERT_EQ(given, (g + 1) * 4);
                out.resize(given);
                ASSERT_EQ(out,
                          std::vector<uint8_t>(e.bytes.begin(),
                                               e.bytes.begin() + static_cast<ptrdiff_t>(given)));
            }
        }
    }
}

// A room of any size takes as many whole groups as it holds, the text up to the last of them.
TEST(Ascii85Groups, FillsAnyRoomWithWholeGroups) {
    Encoded e = encode(300, 5, 11);
    for (Ascii85Form form : kForms) {
        for (size_t room : {0u, 3u, 4u, 7u, 31u, 32u, 33u, 36u, 100u, 1199u}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(form) << " room " << room);
            std::vector<uint8_t> out(room + 1, 0xAA);
            size_t used = 0;
            size_t given = decodeAscii85GroupsWith(form, bytesOf(Exact(e.text)), e.text.size(),
                                                   out.data(), room, used);
            ASSERT_EQ(given, room / 4 * 4);
            EXPECT_EQ(out[room], 0xAA);
            EXPECT_EQ(used, given == 0 ? 0 : e.groupEnd[given / 4 - 1]);
            out.resize(given);
            EXPECT_EQ(out, std::vector<uint8_t>(e.bytes.begin(),
                                                e.bytes.begin() + static_cast<ptrdiff_t>(given)));
        }
    }
}

}  // namespace
}  // namespace epsraster
