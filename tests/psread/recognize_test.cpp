#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/status.h"
#include "kernel/testing.h"
#include "module/entries.h"
#include "psread/definitions.h"
#include "psread/psread.h"
#include "scratch_handle.h"
#include "writer_layout.h"

namespace {

struct Described {
    int32_t status;
    FileDescription description;
    std::string rest;  // what the file holds after the position fltInfo left it at
};

Described describeText(const std::string& text) {
    Described result;
    memset(&result.description, 0, sizeof result.description);
    ScratchHandle file("recognize.ps", text);
    EXPECT_GE(file.handle(), 0);
    FileInfoRequest request;
    memset(&request, 0, sizeof request);
    request.handle = file.handle();
    request.description = &result.description;
    result.status = fltInfo(&request);
    char buffer[64];
    int32_t count = krnRead(file.handle(), buffer, sizeof buffer);
    if (count > 0) result.rest.assign(buffer, static_cast<size_t>(count));
    return result;
}

struct RecognitionCase {
    const char* name;
    std::string text;
    int32_t status;
    int32_t width = 0, height = 0, bitsPerPixel = 0, imageSize = 0;
    const char* rest = "";  // checked when recognised
};

class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(Recognition, DescribesTheImage) {
    const RecognitionCase& c = GetParam();
    const int32_t allocations = krnTestLiveAllocations();
    const int32_t handles = krnTestOpenHandles();
    Described d = describeText(c.text);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(krnTestLiveAllocations(), allocations);
    EXPECT_EQ(krnTestOpenHandles(), handles);
    if (c.status != fltSuccess) return;
    EXPECT_EQ(d.description.formatCode, formatEpsImage);
    EXPECT_EQ(d.description.width, c.width);
    EXPECT_EQ(d.description.height, c.height);
    EXPECT_EQ(d.description.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(d.description.imageSize, c.imageSize);
    EXPECT_STREQ(d.description.compressionName, "None");
    EXPECT_EQ(d.rest.substr(0, strlen(c.rest)), c.rest);
}

const std::string kHead = "%!PS-Adobe-3.0 EPSF-3.0\n";
const std::string kLine = "100 50 8 [100 0 0 -50 0 50] {currentfile picstr readhexstring pop}";

std::string fillerDefinitions(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "/d" + std::to_string(i) + " 1 def\n";
    return text;
}

std::string fullTableCircle() {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        text += "/c" + std::to_string(i) + " pad c" + std::to_string((i + 1) % 500) + " def\n";
    }
    return text;
}

const std::string kLongName(120, 'n');

// 48 bytes of samples, as an 8 x 6 grey image takes them.
const std::string kSamples48 = std::string(96, 'A') + "\n";

// A definition whose name (its first token) is empty, and a line whose last token begins with
// a space: the two names differ, so the search moves on.
const std::string kEmptyName = "/ {4 2 8 [4 0 0 2 0 0] {x} image} def\n";
const std::string kSpacedToken = " aaa1\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Recognition,
    ::testing::Values(
        RecognitionCase{"writer_layout", writerLayout(10, 7, "00112233445566778899"), 1, 10, 7, 8,
                        84, "00112233445566778899\r\n"},
        RecognitionCase{"one_line_image", kHead + "/x 1 def\n" + kLine + " image\nFF00", 1, 100, 50,
                        8, 5000, "FF00"},
        RecognitionCase{"colorimage_three", kHead + kLine + " false 3 colorimage\nAB", 1, 100, 50,
                        24, 15000, "AB"},
        RecognitionCase{"colorimage_four", kHead + kLine + " false 4 colorimage\nAB", 1, 100, 50,
                        32, 20000, "AB"},
        RecognitionCase{"colorimage_four_bit_samples",
                        kHead + "100 50 4 [100 0 0 -50 0 50] {x} false 3 colorimage\n", 1, 100, 50,
                        4, 2600, ""},
        RecognitionCase{"one_bit", kHead + "10 10 1 [10 0 0 10 0 0] {x} image\nFFC0", 1, 10, 10, 1,
                        40, "FFC0"},
        RecognitionCase{"image_alone_on_its_line", kHead + kLine + "\nimage\n", 0},
        RecognitionCase{"width_from_matrix",
                        kHead + "0 50 8 [100 0 0 50 0 0] {currentfile} image\n", 1, 100, 50, 8,
                        5000, ""},
        RecognitionCase{"height_from_matrix",
                        kHead + "100 0 8 [100 0 0 -50 0 50] {currentfile} image\n", 1, 100, 50, 8,
                        5000, ""},
        RecognitionCase{"zero_fallback_zero_again",
                        kHead + "0 50 8 [0 0 0 50 0 0] {currentfile} image\n", 0},
        RecognitionCase{"zero_through_definition_falls_back",
                        kHead + "/w 0 def\nw 50 8 [100 0 0 50 0 0] {x} image\n", 1, 100, 50, 8,
                        5000, ""},
        RecognitionCase{"zero_bits_per_sample", kHead + "100 50 0 [100 0 0 50 0 0] {x} image\n", 0},
        RecognitionCase{
            "names_through_definitions",
            kHead + "/w 100 def\n/h 50 def\n/b 8 def\nw h b [w 0 0 h 0 0] {currentfile} image\nEE",
            1, 100, 50, 8, 5000, "EE"},
        RecognitionCase{"definition_chain",
                        kHead + "/w ww def\n/ww 100 def\nw 50 8 [w 0 0 50 0 0] {x} image\n", 1, 100,
                        50, 8, 5000, ""},
        RecognitionCase{"first_definition_wins",
                        kHead + "/w 10 def\n/w 20 def\nw 5 8 [w 0 0 5 0 0] {x} image\n", 1, 10, 5,
                        8, 60, ""},
        RecognitionCase{"unknown_name", kHead + "w 50 8 [w 0 0 50 0 0] {x} image\n", 0},
        RecognitionCase{"gsave_skips_a_token",
                        kHead + "gsave 100 50 8 [100 0 0 50 0 0] {x} image\n", 1, 100, 50, 8, 5000,
                        ""},
        RecognitionCase{"operator_through_definition",
                        kHead + "/draw {100 50 8 [100 0 0 50 0 0] {x} image} def\ndraw\nCD", 1, 100,
                        50, 8, 5000, "CD"},
        RecognitionCase{"abbreviation",
                        kHead + "/bd {bind def} bind def\n/x {exch} bd\n" + kLine + " image\nAB", 1,
                        100, 50, 8, 5000, "AB"},
        RecognitionCase{"load_def_abbreviation",
                        kHead + "/ld {load def} load def\n/x /y ld\n" + kLine + " image\nAB", 1,
                        100, 50, 8, 5000, "AB"},
        // "bind def" must end two characters before the end of the line cut of its " def": at
        // the last such place it makes "x" the abbreviation, one place later it does not, and
        // "/y {exch} x" then stays open and swallows the rest.
        RecognitionCase{"abbreviation_at_the_last_place",
                        kHead + "/x {bind def} q def\n/y {exch} x\n" + kLine + " image\nAB", 1, 100,
                        50, 8, 5000, "AB"},
        RecognitionCase{"abbreviation_one_place_too_late",
                        kHead + "/x {bind def}q def\n/y {exch} x\n" + kLine + " image\nAB", 0},
        RecognitionCase{"eleven_character_abbreviation",
                        kHead + "/abcxyzghijk {bind def} bind def\n/x {exch} abcxyzghijk\n" +
                            kLine + " image\n",
                        1, 100, 50, 8, 5000, ""},
        // Too long to be the abbreviation: "/x ... abcxyzghijkl" stays open and swallows the rest.
        RecognitionCase{"twelve_character_name_is_no_abbreviation",
                        kHead + "/abcxyzghijkl {bind def} bind def\n/x {exch} abcxyzghijkl\n" +
                            kLine + " image\n",
                        0},
        // A later abbreviation takes the place of the earlier one: "ld" closes "/x {exch} ld",
        // while "bd" no longer closes "/x {exch} bd", which then swallows the rest.
        RecognitionCase{"later_abbreviation_in_use",
                        kHead + "/bd {bind def} bind def\n/ld {load def} load def\n/x {exch} ld\n" +
                            kLine + " image\nAB",
                        1, 100, 50, 8, 5000, "AB"},
        RecognitionCase{"earlier_abbreviation_out_of_use",
                        kHead + "/bd {bind def} bind def\n/ld {load def} load def\n/x {exch} bd\n" +
                            kLine + " image\nAB",
                        0},
        // The abbreviation's entry reads "bd def": the width "bd" resolves through "def", which
        // the inner definition of "{/def 4 def} def" names (the braces keep "/def" open).
        RecognitionCase{"abbreviation_entry_reads_as_def",
                        kHead + "/bd {bind def} bind def\n{/def 4 def} def\n" +
                            "bd 2 8 [1 0 0 1 0 0] {x} image\n",
                        1, 4, 2, 8, 8, ""},
        // The cut drops "def" and the character before it, whatever that is.
        RecognitionCase{"cut_takes_the_character_before_def",
                        kHead + "/w 100xdef\nw 50 8 [1 0 0 1 0 0] {x} image\n", 1, 100, 50, 8, 5000,
                        ""},
        // The second definition of "/a 1 def /b 100 def" reaches the search as a line of its own
        // beginning with a space: not a definition, so "b" stays unknown.
        RecognitionCase{"definition_not_at_the_line_start_not_stored",
                        kHead + "/a 1 def /b 100 def\nb 50 8 [1 0 0 1 0 0] {x} image\n", 0},
        // p's value "a q" has two tokens: the search goes on with "q" alone, which names nothing,
        // and so never meets "a" and its image; the next line's image is the one described.
        RecognitionCase{"two_token_value_searched_as_its_second_token",
                        kHead + "/a {8 6 8 [8 0 0 -6 0 6] {x} image} def\n/p a q def\np\n" +
                            "4 2 8 [4 0 0 2 0 0] {x} image\nAB",
                        1, 4, 2, 8, 8, "AB"},
        RecognitionCase{"only_header", "%!PS", 0},
        RecognitionCase{"only_header_line", "%!PS-Adobe-3.0\n", 0},
        RecognitionCase{"lines_run_out", kHead + "100 50 8 [100 0 0 50 0 0] {x} pop\n", 0},
        RecognitionCase{"comment_line_skipped",
                        kHead + "% 1 2 8 [] {x} image\n" + kLine + " image\n", 1, 100, 50, 8, 5000,
                        ""},
        RecognitionCase{"colorimage_alone", kHead + "/a 1 def\ncolorimage\n", 0},
        RecognitionCase{"colorimage_digit_out_of_range", kHead + kLine + " false 5 colorimage\n",
                        0},
        RecognitionCase{"colorimage_no_digit", kHead + kLine + " falsex colorimage\n", 0},
        RecognitionCase{"image_size_overflow", kHead + "70000 70000 8 [1 0 0 1 0 0] {x} image\n",
                        0},
        RecognitionCase{"row_bits_overflow",
                        kHead + "300000000 1 8 [1 0 0 1 0 0] {x} false 4 colorimage\n", 0},
        RecognitionCase{"largest_row_bits", kHead + "268435455 1 8 [1 0 0 1 0 0] {x} image\n", 1,
                        268435455, 1, 8, 268435456, ""},
        RecognitionCase{"dimension_too_large_for_32_bits",
                        kHead + "99999999999 1 8 [1 0 0 1 0 0] {x} image\n", 0},
        RecognitionCase{"search_circle", kHead + "/p q def\n/q p def\np\n" + kLine + " image\n", 0},
        RecognitionCase{"resolution_circle",
                        kHead + "/w h def\n/h w def\nw h 8 [1 0 0 1 0 0] {x} image\n", 0},
        RecognitionCase{"self_definition", kHead + "/w w def\nw 5 8 [1 0 0 1 0 0] {x} image\n", 0},
        RecognitionCase{"entry_without_value", kHead + "/x def\nx\n" + kLine + " image\nAB", 1, 100,
                        50, 8, 5000, "AB"},
        RecognitionCase{"name_without_value_as_argument",
                        kHead + "/w def\nw 5 8 [1 0 0 1 0 0] {x} image\n", 0},
        RecognitionCase{"bare_def_line", kHead + "/def\n" + kLine + " image\nAB", 1, 100, 50, 8,
                        5000, "AB"},
        RecognitionCase{
            "long_names_cut_alike",
            kHead + "/" + kLongName + " 100 def\n" + kLongName + " 50 8 [1 0 0 1 0 0] {x} image\n",
            1, 100, 50, 8, 5000, ""},
        RecognitionCase{
            "five_hundredth_definition_stored",
            kHead + fillerDefinitions(499) + "/w 100 def\nw 50 8 [1 0 0 1 0 0] {x} image\n", 1, 100,
            50, 8, 5000, ""},
        RecognitionCase{
            "five_hundred_first_definition_dropped",
            kHead + fillerDefinitions(500) + "/w 100 def\nw 50 8 [1 0 0 1 0 0] {x} image\n", 0},
        // A NUL byte ends the line's text: what follows it is not searched.
        RecognitionCase{
            "line_ends_at_a_nul",
            kHead + "100 50 8 [1 0 0 1 0 0] {x} image" + std::string("\0 q\n", 4) + "AB", 1, 100,
            50, 8, 5000, "AB"},
        RecognitionCase{"definition_ends_at_a_nul",
                        kHead + "/w 100" + std::string("\0", 1) + "x def\n" +
                            "w 50 8 [1 0 0 1 0 0] {x} image\n",
                        0},
        // "p" leads nowhere until "q" is defined, and then to the image.
        RecognitionCase{"name_leading_nowhere_until_a_definition",
                        kHead + "/p q def\np\n/q {100 50 8 [1 0 0 1 0 0] {x} image} def\np\nAB", 1,
                        100, 50, 8, 5000, "AB"},
        // The search of "p" meets "image" inside p's replacement but ends in "nothing": the
        // token it would skip belongs to that line, not to the image line after it.
        RecognitionCase{"fruitless_search_leaves_no_skip",
                        kHead + "/p a b image z def\n/z nothing def\np\n" +
                            "8 6 8 [8 0 0 -6 0 6] {currentfile picstr readhexstring pop} image\n" +
                            kSamples48,
                        1, 8, 6, 8, 48, "AAAA"},
        // "image" as p's third value token skips a token of the line in which the search then
        // finds the operator ("image" as the height is a defined name).
        RecognitionCase{
            "skip_kept_where_the_operator_is_found",
            kHead + "/image 6 def\n/p {a 8 image 8 [8 0 0 -6 0 6] {x} image} def\np\n" + kSamples48,
            1, 8, 6, 8, 48, "AAAA"},
        RecognitionCase{"token_matches_an_empty_name_only_whole",
                        kHead + kEmptyName + kSpacedToken + "/x 1 def\n", 0},
        // Matched with the empty name, " aaa1" would lead to an unusable operator and end the
        // recognition before the writer's image.
        RecognitionCase{
            "spaced_token_does_not_end_the_search",
            writerLayout(10, 7, "00112233445566778899")
                .insert(25, "/ {1 2 8 [1 0 0 2 0 0] {x} false 7 colorimage} def\r\n aaa1\r\n"),
            1, 10, 7, 8, 84, "00112233445566778899\r\n"},
        // The chain a, b, c leads nowhere and is marked so; a definition of "nothing" then makes
        // every link of it lead to the image.
        RecognitionCase{"marked_chain_leads_on_after_a_definition",
                        kHead + "/a b def\n/b c def\n/c nothing def\na\nb\nc\n" +
                            "/nothing {8 6 8 [8 0 0 -6 0 6] {x} image} def\nb\nAB",
                        1, 8, 6, 8, 48, "AB"},
        // 500 definitions, each naming the next and the last the first: the table is full
        // and the search's walk holds exactly 500 entries before it knows it is a circle,
        // which ends the description even though an image follows.
        RecognitionCase{
            "circle_through_a_full_table",
            kHead + fullTableCircle() + "c0\n" + "8 6 8 [8 0 0 -6 0 6] {x} image\n" + kSamples48,
            0},
        RecognitionCase{"early_meaning_kept_past_the_table",
                        kHead + "/w 100 def\n" + fillerDefinitions(600) + "/w 9 def\n" +
                            "w 50 8 [1 0 0 1 0 0] {x} image\n",
                        1, 100, 50, 8, 5000, ""}),
    [](const ::testing::TestParamInfo<RecognitionCase>& param) {
        return std::string(param.param.name);
    });

// A chain of definitions c0, c1, ... whose last names nothing, each padded with tokens that
// name nothing either, then many lines naming the chain's head, then an image. Each line's
// search leads through the whole chain to nowhere; once that is known of every link, a line
// costs its own text, and the search walks less text than the file holds. When `growing`, the
// chain is defined from its end, each definition followed by a line naming it: a definition
// of a name no search passed over changes nothing that is known, so that too costs no walk
// again.
std::string chainedDrawing(int definitions, int pads, int lines, bool growing) {
    std::string text = kHead;
    for (int n = 0; n < definitions; ++n) {
        const int i = growing ? definitions - 1 - n : n;
        text += "/c" + std::to_string(i) +
                (i + 1 < definitions ? " c" + std::to_string(i + 1) : std::string(" nothing"));
        for (int k = 0; k < pads; ++k) text += " p" + std::to_string(k % 10);
        text += " def\n";
        if (growing) text += "c" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < lines; ++i) text += "c0\n";
    return text + "8 6 8 [8 0 0 -6 0 6] {x} image\n" + kSamples48;
}

// The chain's links (c0 ... c39 here) whose passed-name bit, under the key a describe drew
// from `keySeed`, is one of the names a search of the chain passes over ("nothing" and the
// pads p0 ... p9). Defined after such a search, each begins a new generation by chance, as if
// a search had passed over it, and the next line walks the chain once more.
int chanceSharesOfChain(uint64_t keySeed, int definitions) {
    DefinitionTable table;
    memset(&table, 0, sizeof table);
    keyDefinitions(&table, keySeed);
    auto bitOf = [&table](const std::string& name) {
        return hashDefinitionName(&table, name.data(), static_cast<uint32_t>(name.size())) %
               kPassedNameBits;
    };
    std::vector<uint32_t> passed = {bitOf("nothing")};
    for (int k = 0; k < 10; ++k) passed.push_back(bitOf("p" + std::to_string(k)));
    int shares = 0;
    for (int i = 0; i < definitions; ++i) {
        const uint32_t bit = bitOf("c" + std::to_string(i));
        for (uint32_t p : passed) {
            if (p == bit) {
                ++shares;
                break;
            }
        }
    }
    return shares;
}

// The characters of the chain's definition lines: more than one walk of the chain.
size_t chainText(const std::string& text) {
    size_t total = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, 2, "/c") == 0) total += end - start;
        start = end + 1;
    }
    return total;
}

TEST(RecognitionCost, SearchesEachDefinitionOnceWhileWhatItPassedStaysUndefined) {
    for (bool growing : {false, true}) {
        SCOPED_TRACE(growing ? "growing" : "defined first");
        const std::string text = chainedDrawing(40, 100, 2000, growing);
        ScratchHandle file("chain.ps", text);
        ASSERT_GE(file.handle(), 0);
        FileDescription description;
        memset(&description, 0, sizeof description);
        FileInfoRequest request;
        memset(&request, 0, sizeof request);
        request.handle = file.handle();
        request.description = &description;
        PostScriptLayout layout = {};
        ASSERT_EQ(describePostScriptFile(&request, &layout), fltSuccess);
        EXPECT_EQ(description.width, 8);
        EXPECT_EQ(description.height, 6);
        EXPECT_EQ(layout.components, 1);
        EXPECT_EQ(layout.bitsPerSample, 8);
        // The chain once and each line once; walking the chain again for every line would be some
        // 24 million characters, and for every definition of the growing chain some 240000. A
        // link of the growing chain that shares a passed name's bit by chance (some 5 in 100
        // keys have one) costs one walk more; no other may.
        const int shares = growing ? chanceSharesOfChain(layout.keySeed, 40) : 0;
        SCOPED_TRACE(testing::Message() << shares << " links sharing a bit by chance");
        EXPECT_GT(layout.searchedText, 40u * 100u * 3u);
        EXPECT_LE(layout.searchedText, text.size() + static_cast<size_t>(shares) * chainText(text));
    }
}

// The hash the definition index and the search's passed-name bits once kept names by: FNV-1a
// with no key. A name whose low 13 bits of it equal another's shared that name's index run
// (10 bits) and its passed-name bit (13 bits).
uint32_t unkeyedNameHash(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
    return hash;
}

// `count` names of `prefix` and eight digits whose unkeyed hash agrees with `target`'s in its
// low 13 bits (some 8192 tries each), from `first` on; `plain` takes the next numbers instead.
std::vector<std::string> namesLike(const std::string& target, char prefix, uint32_t first,
                                   size_t count, bool plain) {
    const uint32_t wanted = unkeyedNameHash(target.data(), target.size()) & 8191u;
    std::vector<std::string> names;
    char name[16];
    for (uint32_t n = first; names.size() < count && n < 99999999u; ++n) {
        snprintf(name, sizeof name, "%c%08u", prefix, n);
        if (plain || (unkeyedNameHash(name, 9) & 8191u) == wanted) names.emplace_back(name);
    }
    return names;
}

// The flood of chosen names: "/bc 1 def" makes every "bd" a word to look up; a chain of
// definitions each padded with 1650 "bd" leads nowhere; then pairs of a definition of a new
// name and a line naming the chain's head, and an image. With names chosen to collide with
// "bd", every look-up of "bd" probed the one run of index slots they all filled, and every new
// definition seemed to name something a search had passed over, so that each line walked the
// whole chain again.
std::string nameFlood(size_t links, size_t rounds, bool plain) {
    const std::vector<std::string> chain = namesLike("bd", 'A', 0, links, plain);
    const std::vector<std::string> fresh = namesLike("bd", 'T', 0, rounds, plain);
    std::string text = kHead + "/bc 1 def\n";
    for (size_t i = 0; i < chain.size(); ++i) {
        text += "/" + chain[i] + " " + (i + 1 < chain.size() ? chain[i + 1] : "nothing");
        for (int k = 0; k < 1650; ++k) text += " bd";
        text += " def\n";
    }
    for (const std::string& name : fresh) text += "/" + name + " 1 def\n" + chain[0] + "\n";
    return text + "8 6 8 [8 0 0 -6 0 6] {x} image\n" + kSamples48;
}

struct SearchWork {
    double perByte;  // characters walked and index slots looked at, for each byte of the file
    int32_t width, height;
};

SearchWork searchWorkOf(const std::string& text) {
    ScratchHandle file("flood.ps", text);
    EXPECT_GE(file.handle(), 0);
    FileDescription description;
    memset(&description, 0, sizeof description);
    FileInfoRequest request;
    memset(&request, 0, sizeof request);
    request.handle = file.handle();
    request.description = &description;
    PostScriptLayout layout = {};
    EXPECT_EQ(describePostScriptFile(&request, &layout), fltSuccess);
    return SearchWork{static_cast<double>(layout.searchedText + layout.indexProbes) /
                          static_cast<double>(text.size()),
                      description.width, description.height};
}

TEST(RecognitionCost, NamesChosenToCollideCostNoMoreThanOthers) {
    // About one unit a byte for chosen and plain names alike, at either size; a look-up of the
    // padding token that meets a longer run of slots by chance, or a new name whose bit falls
    // on a passed one, adds a little. With the unkeyed hash, 200 rounds over 4 links cost some
    // 5600 units a byte and 400 rounds some 17800.
    for (size_t rounds : {size_t{200}, size_t{400}}) {
        SCOPED_TRACE(rounds);
        for (bool plain : {false, true}) {
            const SearchWork work = searchWorkOf(nameFlood(4, rounds, plain));
            EXPECT_EQ(work.width, 8);
            EXPECT_EQ(work.height, 6);
            EXPECT_LE(work.perByte, 16.0) << (plain ? "plain" : "chosen");
        }
    }
}

TEST(ParseDimension, ReadsDigitsAndPassesOverBrackets) {
    const struct {
        const char* token;
        int32_t value;
    } cases[] = {
        {"", 0},           {"0", 0},        {"100", 100}, {"[100", 100}, {"50]", 50},
        {"[]", 0},         {"height]", -1}, {"-50", -1},  {"1.5", -1},   {"2147483647", 2147483647},
        {"2147483648", -1}};
    for (const auto& c : cases) EXPECT_EQ(parseDimension(c.token), c.value) << c.token;
}

// Every allocation in turn fails: a failed definition gives errNoMemory, a failed working buffer
// errNoMemory from the frame, and nothing is left allocated either way.
TEST(RecognitionResources, ReleaseEverythingWhenAnAllocationFails) {
    const std::string text = writerLayout(10, 7, "00112233445566778899");
    const int32_t allocations = krnTestLiveAllocations();
    bool reachedSuccess = false;
    for (int64_t n = 1; n < 20 && !reachedSuccess; ++n) {
        krnTestFailAllocation(n);
        Described d = describeText(text);
        krnTestResetFaults();
        EXPECT_EQ(krnTestLiveAllocations(), allocations) << n;
        if (d.status == fltSuccess) {
            reachedSuccess = true;
        } else {
            EXPECT_EQ(d.status, errNoMemory) << n;
        }
    }
    EXPECT_TRUE(reachedSuccess);
}

TEST(RecognitionResources, ShortDataIsNotRecognised) {
    const std::string text = writerLayout(10, 7, "00112233445566778899");
    const int32_t allocations = krnTestLiveAllocations();
    for (int64_t limit : {0, 30, 100, 200, 300}) {
        krnTestLimitReads(limit);
        Described d = describeText(text);
        krnTestResetFaults();
        EXPECT_EQ(d.status, fltNotRecognized) << limit;
        EXPECT_EQ(krnTestLiveAllocations(), allocations) << limit;
    }
}

}  // namespace
