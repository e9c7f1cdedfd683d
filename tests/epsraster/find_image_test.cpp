// The evaluator that finds a PostScript program's one image: the layouts producers write, the
// image operators' forms and sources, the transform, and the programs it must refuse.
#include <gtest/gtest.h>
#include <stdio.h>
#include <zlib.h>

#include <jpeglib.h>

#include <string>
#include <vector>

#include "epsraster/evaluator.h"
#include "epsraster/find_image.h"

namespace epsraster {
namespace {

template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += part;
    return out;
}

std::string filterNames(const DataSource& source) {
    static const char* const names[] = {"AHx", "A85", "RL", "LZW", "Fl", "DCT", "Sub"};
    std::string out;
    for (const auto& filter : source.filters)
        out += (out.empty() ? "" : ",") + std::string(names[static_cast<int>(filter.first)]);
    return out;
}

std::string find(const std::string& text, ImageCall& call, uint64_t offset = 0) {
    return findImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), offset, call);
}

// --- Producers' layouts, condensed to what their programs do --------------------------------

const std::string kPillowGrey =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: PIL 0.1 EpsEncode\n%%BoundingBox: 0 0 4 2\n"
    "%%Pages: 1\n%%EndComments\n%%Page: 1 1\n%ImageData: 4 2 8 1 0 1 1 \"image\"\n"
    "gsave\n10 dict begin\n/buf 4 string def\n4 2 scale\n4 2 8\n[4 0 0 -2 0 2]\n"
    "{ currentfile buf readhexstring pop } bind\nimage\n0b141d26\n2f38414a\n%%%%EndBinary\n"
    "grestore end\n";

const std::string kPillowRgb =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 1\n%%EndComments\n%%Page: 1 1\n"
    "gsave\n10 dict begin\n/buf 6 string def\n2 1 scale\n2 1 8\n[2 0 0 -1 0 1]\n"
    "{ currentfile buf readhexstring pop } bind\nfalse 3 colorimage\n000064 1e0064\n"
    "%%%%EndBinary\ngrestore end\n";

// pnmtops redefines readstring as a procedure that reads hexadecimal digits.
const std::string kPnmtopsPlain =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: pnmtops\n%%BoundingBox: 303 392 309 400\n"
    "%%EndComments\n%%BeginSetup\n/readstring {\n  currentfile exch readhexstring pop\n} bind def\n"
    "/rpicstr 2 string def\n/gpicstr 2 string def\n/bpicstr 2 string def\n%%EndSetup\n"
    "%%Page: 1 1\ngsave\n303.12 392.16 translate\n5.76 7.68 scale\n"
    "0.5 0.5 translate  90 rotate  -0.5 -0.5 translate\n2 1 8\n[ 2 0 0 -1 0 1 ]\n"
    "{ rpicstr readstring }\n{ gpicstr readstring }\n{ bpicstr readstring }\ntrue 3\n"
    "colorimage\n001e00006464\ncurrentdict /rpicstr undef\ngrestore\nshowpage\n%%Trailer\n";

const std::string kPnmtopsFlate =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%LanguageLevel: 3\n%%Creator: pnmtops\n%%EndComments\n"
    "%%BeginSetup\n%%EndSetup\n%%Page: 1 1\ngsave\n303.12 392.16 translate\n5.76 7.68 scale\n"
    "8 6 8\n[ 8 0 0 -6 0 6 ]\n"
    "{ currentfile /ASCII85Decode filter /FlateDecode filter false 3\ncolorimage } exec\n"
    "GhN>;0`_7s$j<h:_fill~>\ngrestore\nshowpage\n%%Trailer\n";

const std::string kTiff2psLevel1 =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: tiff2ps\n%%BoundingBox: 0 0 3 2\n%%LanguageLevel: 1\n"
    "%%EndComments\n%%Page: 1 1\ngsave\n100 dict begin\n3.000000 2.000000 scale\n"
    "%ImageData: 3 2 8 1 0 1 2 \"image\"\n/scanLine 3 string def\n3 2 8\n[3 0 0 -2 0 2]\n"
    "{currentfile scanLine readhexstring pop} bind\nimage\n0b141d\n262f38\nend\ngrestore\n"
    "showpage\n%%Trailer\n%%EOF\n";

const std::string kTiff2psLevel2 =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: tiff2ps\n%%LanguageLevel: 2\n%%EndComments\n"
    "%%Page: 1 1\ngsave\n100 dict begin\n8.000000 6.000000 scale\n% PostScript Level 2 only.\n"
    "/DeviceRGB setcolorspace\n{ % exec\n /im_stream currentfile /ASCII85Decode filter def\n"
    " <<\n  /ImageType 1\n  /Width 8\n  /Height 6\n  /ImageMatrix [ 8 0 0 -6 0 6 ]\n"
    "  /BitsPerComponent 8\n  /Interpolate true\n  /Decode [0 1 0 1 0 1]\n"
    "  /DataSource im_stream\n >> image\n im_stream status { im_stream flushfile } if\n}\nexec\n"
    "!!$ON!+\\1lA6JtDGQ;9?!+`G:AC:Hg~>\nend\ngrestore\nshowpage\n%%Trailer\n%%EOF\n";

// ImageMagick's prologue reads the image's parameters from the lines after its call.
const std::string kImageMagickProlog =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: (ImageMagick)\n%%BoundingBox: -0 -0 2 1\n"
    "%%LanguageLevel: 2\n%%EndComments\n%%BeginProlog\n"
    "/DirectClassImage\n{\n  colorspace 0 eq\n  {\n    /DeviceRGB setcolorspace\n    <<\n"
    "      /ImageType 1\n      /Width columns\n      /Height rows\n      /BitsPerComponent 8\n"
    "      /Decode [0 1 0 1 0 1]\n      /ImageMatrix [columns 0 0 rows neg 0 rows]\n"
    "      compression 0 gt\n      { /DataSource pixel_stream /RunLengthDecode filter }\n"
    "      { /DataSource pixel_stream /RunLengthDecode filter } ifelse\n    >> image\n  }\n"
    "  {\n    /DeviceCMYK setcolorspace\n    <<\n      /ImageType 1\n      /Width columns\n"
    "      /Height rows\n      /BitsPerComponent 8\n      /Decode [1 0 1 0 1 0 1 0]\n"
    "      /ImageMatrix [columns 0 0 rows neg 0 rows]\n"
    "      /DataSource pixel_stream /RunLengthDecode filter\n    >> image\n  } ifelse\n"
    "} bind def\n"
    "/PseudoClassImage\n{\n  currentfile buffer readline pop\n"
    "  token pop /colors exch def pop\n  colors 0 eq\n  {\n    currentfile buffer readline pop\n"
    "    token pop /bits exch def pop\n    /DeviceGray setcolorspace\n    <<\n"
    "      /ImageType 1\n      /Width columns\n      /Height rows\n"
    "      /BitsPerComponent bits\n      /Decode [0 1]\n"
    "      /ImageMatrix [columns 0 0 rows neg 0 rows]\n"
    "      /DataSource pixel_stream /RunLengthDecode filter\n    >> image\n  }\n  {\n"
    "    /colormap colors 3 mul string def\n    currentfile colormap readhexstring pop pop\n"
    "    currentfile buffer readline pop\n"
    "    [ /Indexed /DeviceRGB colors 1 sub colormap ] setcolorspace\n    <<\n"
    "      /ImageType 1\n      /Width columns\n      /Height rows\n      /BitsPerComponent 8\n"
    "      /Decode [0 255]\n      /ImageMatrix [columns 0 0 rows neg 0 rows]\n"
    "      /DataSource pixel_stream /RunLengthDecode filter\n    >> image\n  } ifelse\n"
    "} bind def\n"
    "/DisplayImage\n{\n  gsave\n  /buffer 512 string def\n  /pixel_stream currentfile def\n"
    "  currentfile buffer readline pop\n  token pop /x exch def\n  token pop /y exch def pop\n"
    "  x y translate\n  currentfile buffer readline pop\n  token pop /x exch def\n"
    "  token pop /y exch def pop\n  currentfile buffer readline pop\n"
    "  token pop /pointsize exch def pop\n  x y scale\n  currentfile buffer readline pop\n"
    "  token pop /columns exch def\n  token pop /rows exch def pop\n"
    "  currentfile buffer readline pop\n  token pop /class exch def pop\n"
    "  currentfile buffer readline pop\n  token pop /colorspace exch def pop\n"
    "  currentfile buffer readline pop\n  token pop /compression exch def pop\n"
    "  class 0 gt { PseudoClassImage } { DirectClassImage } ifelse\n  grestore\n} bind def\n"
    "%%EndProlog\n%%Page:  1 1\nuserdict begin\n";

// Two RGB pixels, run-length coded, binary: a literal run of 6 bytes and the end code.
const std::string kImageMagickDirect =
    kImageMagickProlog +
    bytes(
        "%%BeginData:           43 Binary Bytes\nDisplayImage\n0 0\n2 1\n12\n2 1\n0\n0\n0\n"
        "\x05\x00\x01\x02\x0a\x0b\x0c\x80\n%%EndData\nend\n%%PageTrailer\n%%Trailer\n%%EOF\n");

const std::string kImageMagickPalette =
    kImageMagickProlog +
    bytes(
        "%%BeginData:           55 Binary Bytes\nDisplayImage\n0 0\n2 1\n12\n2 1\n1\n0\n0\n2\n"
        "ff0000\n0000ff\n\x01\x00\x01\x80\n%%EndData\nend\n%%EOF\n");

// cairo's prologue draws its image through procedures of its own and flushes the filter after.
const std::string kCairo =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: cairo 1.16.0 (https://cairographics.org)\n"
    "%%BoundingBox: 0 0 8 6\n%%EndComments\n%%BeginProlog\n50 dict begin\n"
    "/q { gsave } bind def\n/Q { grestore } bind def\n/cm { 6 array astore concat } bind def\n"
    "/re { exch dup neg 3 1 roll 5 3 roll moveto 0 rlineto\n"
    "      0 exch rlineto 0 rlineto closepath } bind def\n/S { stroke } bind def\n"
    "/f { fill } bind def\n/n { newpath } bind def\n/W { clip } bind def\n"
    "/Tj { show currentpoint cairo_store_point } bind def\n"
    "/cairo_flush_ascii85_file { cairo_ascii85_file status { cairo_ascii85_file flushfile } "
    "if } def\n/cairo_image { image cairo_flush_ascii85_file } def\n%%EndProlog\n"
    "%%BeginSetup\n%%EndSetup\n%%Page: 1 1\n%%BeginPageSetup\n%%PageBoundingBox: 0 0 8 6\n"
    "%%EndPageSetup\nq 0 0 8 6 rectclip\n1 0 0 -1 0 6 cm q\nq\n0 0 8 6 re W n\n"
    "[ 8 0 0 -6 0 6 ] concat\n/cairo_ascii85_file currentfile /ASCII85Decode filter def\n"
    "/DeviceRGB setcolorspace\n<<\n  /ImageType 1\n  /Width 8\n  /Height 6\n"
    "  /Interpolate true\n  /BitsPerComponent 8\n  /Decode [ 0 1 0 1 0 1 ]\n"
    "  /DataSource cairo_ascii85_file /FlateDecode filter\n  /ImageMatrix [ 8 0 0 -6 0 6 ]\n"
    ">>\ncairo_image\n GanrR0`_7s$j<h:_H[\\/kfeDu?:j=;5X]6!O~>\nQ\nQ Q\nshowpage\n"
    "%%Trailer\nend\n%%EOF\n";

// pdftops: its page procedures, and a loop reading lines to the marker after the data.
const std::string kPdftops =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: pdftops\n%%LanguageLevel: 2\n%%BoundingBox: 0 0 8 6\n"
    "%%EndComments\n%%BeginProlog\n/xpdf 75 dict def xpdf begin\n/pdfDictSize 15 def\n"
    "/pdfStartPage {\n  pdfDictSize dict begin\n  /pdfFillCS [] def\n  /pdfLastFill false def\n"
    "} def\n/cs { /pdfFillXform exch def dup /pdfFillCS exch def\n      setcolorspace } def\n"
    "/sc { pdfLastFill not { pdfFillCS setcolorspace } if\n"
    "      dup /pdfFill exch def aload pop pdfFillXform setcolor\n"
    "     /pdfLastFill true def } def\n/q { gsave pdfDictSize dict begin } def\n"
    "/Q {\n  end grestore\n} def\n/cm { concat } def\n/d { setdash } def\n/w { setlinewidth } def\n"
    "/re { 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto\n      neg 0 rlineto closepath } def\n"
    "/f { fCol fill } def\n/W { clip newpath } def\n/pdfImBuf 100 string def\n"
    "/skipEOD {\n  { currentfile pdfImBuf readline\n    not { pop exit } if\n"
    "    (%-EOD-) eq { exit } if } loop\n} def\n/pdfIm { image skipEOD } def\nend\n"
    "%%EndProlog\n%%BeginSetup\nxpdf begin\n%%EndSetup\n%%Page: 1 1\n%%BeginPageSetup\n"
    "pdfStartPage\n%%EndPageSetup\n[] 0 d\n1 w\n/DeviceGray {} cs\n[0] sc\n{} settransfer\n"
    "0 0 8 6 re\nW\nq\n[1 0 0 -1 0 6] cm\nq\n[8 0 0 -6 0 6] cm\n/DeviceRGB setcolorspace\n<<\n"
    "  /ImageType 1\n  /Width 8\n  /Height 6\n  /ImageMatrix [8 0 0 -6 0 6]\n"
    "  /BitsPerComponent 8\n  /Decode [0 1 0 1 0 1]\n  /DataSource currentfile\n"
    "    /ASCII85Decode filter\n    /LZWDecode filter\n>>\npdfIm\n"
    "J,fQR5kGJ1\"\"cda&2^a'B`i'7^]K<;:jEa,71TtuZr(NOBgi\"*#~>\n%-EOD-\nQ\nQ\nshowpage\n"
    "%%PageTrailer\n%%Trailer\nend\n%%EOF\n";

// GIMP's level 1 output: one hexadecimal procedure a component.
const std::string kGimpLevel1 =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: GIMP PostScript file plugin V 1.17\n"
    "%%BoundingBox: 14 14 16 15\n%%EndComments\n%%BeginProlog\n10 dict begin\n%%EndProlog\n"
    "%%Page: 1 1\n14.17 14.17 translate\n0 1 translate\n2 -1 scale\n2 1 8\n[ 2 0 0 1 0 0 ]\n"
    "/rstr 2 string def\n/gstr 2 string def\n/bstr 2 string def\n"
    "{currentfile rstr readhexstring pop}\n{currentfile gstr readhexstring pop}\n"
    "{currentfile bstr readhexstring pop}\ntrue 3\n%%BeginData:           26 ASCII Bytes\n"
    "colorimage\nff00\n00ff\n0000\n%%EndData\nshowpage\n%%Trailer\nend\n%%EOF\n";

// GIMP's level 2 output: each call makes its filters anew and reads a stream of its own.
const std::string kGimpLevel2 =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: GIMP PostScript file plug-in V 1.17\n"
    "%%LanguageLevel: 2\n%%BoundingBox: 0 0 2 1\n%%EndComments\n%%BeginProlog\n"
    "10 dict begin\n%%EndProlog\n%%Page: 1 1\n0 0 translate\n0 1 translate\n2 -1 scale\n"
    "2 1 8\n[ 2 0 0 1 0 0 ]\n/rstr 2 string def\n/gstr 2 string def\n/bstr 2 string def\n"
    "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}\n"
    "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}\n"
    "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}\n"
    "true 3\n%%BeginData:           33 ASCII Bytes\ncolorimage\n!WN.M~>\n!<E.M~>\n!<<+M~>\n"
    "%%EndData\nshowpage\n%%Trailer\nend\n%%EOF\n";

struct LayoutCase {
    const char* what;
    std::string text;
    ImageCall::Form form;
    int32_t width, height, bits;
    ColourSpace space;
    DataSource::Kind kind;
    size_t sources;
    std::string filters;
    std::string dataStart;  // the text at the first source's offset
};

TEST(FindImage, ReadsTheLayoutsProducersWrite) {
    using F = ImageCall::Form;
    using K = DataSource::Kind;
    const LayoutCase cases[] = {
        {"Pillow grey", kPillowGrey, F::Image, 4, 2, 8, ColourSpace::Grey, K::ReadHex, 1, "",
         "0b141d26"},
        {"Pillow RGB", kPillowRgb, F::ColorImage, 2, 1, 8, ColourSpace::Rgb, K::ReadHex, 1, "",
         "000064"},
        {"pnmtops", kPnmtopsPlain, F::ColorImage, 2, 1, 8, ColourSpace::Rgb, K::ReadHex, 3, "",
         "001e00"},
        {"pnmtops -flate -ascii85", kPnmtopsFlate, F::ColorImage, 8, 6, 8, ColourSpace::Rgb,
         K::File, 1, "A85,Fl", "GhN>"},
        {"tiff2ps level 1", kTiff2psLevel1, F::Image, 3, 2, 8, ColourSpace::Grey, K::ReadHex, 1, "",
         "0b141d"},
        {"tiff2ps level 2", kTiff2psLevel2, F::DictionaryImage, 8, 6, 8, ColourSpace::Rgb, K::File,
         1, "A85", "!!$ON"},
        {"ImageMagick eps2, RGB", kImageMagickDirect, F::DictionaryImage, 2, 1, 8, ColourSpace::Rgb,
         K::File, 1, "RL", "\x05"},
        {"ImageMagick eps2, palette", kImageMagickPalette, F::DictionaryImage, 2, 1, 8,
         ColourSpace::Indexed, K::File, 1, "RL", "\x01"},
        {"cairo", kCairo, F::DictionaryImage, 8, 6, 8, ColourSpace::Rgb, K::File, 1, "A85,Fl",
         " GanrR"},
        {"pdftops", kPdftops, F::DictionaryImage, 8, 6, 8, ColourSpace::Rgb, K::File, 1, "A85,LZW",
         "J,fQR"},
        {"GIMP level 2", kGimpLevel2, F::ColorImage, 2, 1, 8, ColourSpace::Rgb, K::ReadString, 3,
         "A85,RL", "!WN.M~>"},
        {"GIMP level 1", kGimpLevel1, F::ColorImage, 2, 1, 8, ColourSpace::Rgb, K::ReadHex, 3, "",
         "ff00"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImageCall call;
        ASSERT_EQ(find(c.text, call, 1000), "");
        EXPECT_EQ(call.form, c.form);
        EXPECT_EQ(call.width, c.width);
        EXPECT_EQ(call.height, c.height);
        EXPECT_EQ(call.bitsPerComponent, c.bits);
        EXPECT_EQ(call.space, c.space);
        ASSERT_EQ(call.sources.size(), c.sources);
        EXPECT_EQ(call.multipleSources, c.sources > 1);
        for (const DataSource& source : call.sources) {
            EXPECT_EQ(source.kind, c.kind);
            EXPECT_EQ(filterNames(source), c.filters);
            ASSERT_GE(source.fileOffset, 1000u);
            EXPECT_EQ(c.text.substr(source.fileOffset - 1000, c.dataStart.size()), c.dataStart);
        }
    }
}

TEST(FindImage, GivesWhatTheLayoutsLeaveToTheDecoder) {
    ImageCall call;
    ASSERT_EQ(find(kPnmtopsPlain, call), "");
    for (const DataSource& source : call.sources) EXPECT_EQ(source.bytesPerCall, 2);
    // 303.12 392.16 translate 5.76 7.68 scale, then a quarter turn about the middle.
    EXPECT_DOUBLE_EQ(call.transform.a, 0);
    EXPECT_DOUBLE_EQ(call.transform.b, 7.68);
    EXPECT_DOUBLE_EQ(call.transform.c, -5.76);
    EXPECT_DOUBLE_EQ(call.transform.d, 0);
    EXPECT_NEAR(call.transform.tx, 303.12 + 5.76, 1e-9);
    EXPECT_NEAR(call.transform.ty, 392.16, 1e-9);
    EXPECT_DOUBLE_EQ(call.imageMatrix.d, -1);

    for (const DataSource& source : call.sources) EXPECT_FALSE(source.filtersEachCall);

    ASSERT_EQ(find(kGimpLevel2, call), "");
    for (const DataSource& source : call.sources) {
        EXPECT_TRUE(source.filtersEachCall);
        EXPECT_EQ(source.bytesPerCall, 2);
    }
    // The text resumes after the third stream, so that painting after it is seen.
    std::string painted = kGimpLevel2;
    painted.insert(painted.find("%%EndData"), "0 0 1 1 rectfill\n");
    EXPECT_EQ(find(painted, call), "it paints vector art or text beside its image");

    ASSERT_EQ(find(kImageMagickPalette, call), "");
    EXPECT_EQ(call.base, ColourSpace::Rgb);
    EXPECT_EQ(call.highestIndex, 1);
    EXPECT_EQ(call.lookup, (std::vector<uint8_t>{0xff, 0, 0, 0, 0, 0xff}));
    EXPECT_TRUE(call.decode.empty());       // [0 255] is the default of an 8-bit palette image
    EXPECT_DOUBLE_EQ(call.transform.a, 2);  // "2 1" scale read from the file's lines
    EXPECT_DOUBLE_EQ(call.transform.d, 1);

    ASSERT_EQ(find(kImageMagickDirect, call), "");
    EXPECT_TRUE(call.decode.empty());
    EXPECT_EQ(call.formText, "dictionary image");

    ASSERT_EQ(find(kPdftops, call), "");
    EXPECT_DOUBLE_EQ(call.transform.a, 8);
    EXPECT_DOUBLE_EQ(call.transform.d, 6);
    EXPECT_DOUBLE_EQ(call.transform.ty, 0);  // [8 0 0 -6 0 6] on [1 0 0 -1 0 6]
}

// --- The operators' forms -------------------------------------------------------------------

struct FormCase {
    const char* what;
    std::string text;
    std::string check;  // what the call must show, in the notation of describe() below
};

std::string describe(const ImageCall& call) {
    std::string out = call.formText + " " + std::to_string(call.width) + "x" +
                      std::to_string(call.height) + "x" + std::to_string(call.bitsPerComponent);
    static const char* const spaces[] = {"grey", "rgb", "cmyk", "indexed"};
    out += std::string(" ") + spaces[static_cast<int>(call.space)];
    if (call.space == ColourSpace::Indexed)
        out += std::string("/") + spaces[static_cast<int>(call.base)] + "/" +
               std::to_string(call.highestIndex) + "/" + std::to_string(call.lookup.size());
    if (!call.decode.empty()) {
        out += " decode";
        for (double d : call.decode) out += " " + std::to_string(static_cast<int>(d));
    }
    if (call.form == ImageCall::Form::ImageMask ||
        call.formText.find("imagemask") != std::string::npos)
        out += call.maskPaintsOnes ? " ones-paint" : " zeros-paint";
    static const char* const kinds[] = {"file", "literal", "hex", "string"};
    for (const DataSource& source : call.sources) {
        out += std::string(" ") + kinds[static_cast<int>(source.kind)];
        if (!source.filters.empty()) out += "(" + filterNames(source) + ")";
        if (source.kind == DataSource::Kind::Literal)
            out += ":" + std::to_string(source.literal.size()) + (source.literalRepeats ? "r" : "");
    }
    return out;
}

TEST(FindImage, ReadsEachFormOfTheImageOperators) {
    const FormCase cases[] = {
        {"restore undoes definitions made since its save",
         "/w 1 def save /w 2 def /h 3 def restore w /h where {pop 9} {1} ifelse 8 "
         "[1 0 0 1 0 0] <ff> image",
         "image 1x1x8 grey literal:1"},
        {"an operator the reader does not follow leaves the stack below it",
         "1 currentpacking pop 1 8 [1 0 0 1 0 0] <ff> image", "image 1x1x8 grey literal:1"},
        {"names found past a dictionary the program filled under computed names",
         "/w 1 def rand 5 def w 1 8 [1 0 0 1 0 0] <ff> image", "image 1x1x8 grey literal:1"},
        {"image with a string", "2 2 8 [2 0 0 2 0 0] <00ff00ff> image",
         "image 2x2x8 grey literal:4"},
        {"image with a procedure giving one string", "2 2 8 [2 0 0 2 0 0] {<00ff>} image",
         "image 2x2x8 grey literal:2r"},
        {"image from the file", "2 2 4 [2 0 0 2 0 0] currentfile image\n\x12\x34\nshowpage",
         "image 2x2x4 grey file"},
        {"imagemask, true paints the ones", "0 setgray 8 2 true [8 0 0 -2 0 2] {<ff00>} imagemask",
         "imagemask 8x2x1 grey ones-paint literal:2r"},
        {"imagemask, false the zeros", "8 2 false [8 0 0 -2 0 2] <ff00> imagemask",
         "imagemask 8x2x1 grey zeros-paint literal:2"},
        {"dictionary imagemask",
         "<< /ImageType 1 /Width 8 /Height 1 /ImageMatrix [8 0 0 1 0 0] "
         "/Decode [1 0] /DataSource <ff> >> imagemask",
         "dictionary imagemask 8x1x1 grey ones-paint literal:1"},
        {"colorimage CMYK", "1 1 8 [1 0 0 1 0 0] <00112233> false 4 colorimage",
         "colorimage 1x1x8 cmyk literal:4"},
        {"colorimage one source a component",
         "1 1 8 [1 0 0 1 0 0] <ff> <00> <80> true 3 colorimage",
         "colorimage 1x1x8 rgb literal:1 literal:1 literal:1"},
        {"colorimage of one component", "1 1 8 [1 0 0 1 0 0] <ff> false 1 colorimage",
         "colorimage 1x1x8 grey literal:1"},
        {"a dictionary image in CMYK with its Decode inverted",
         "/DeviceCMYK setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 "
         "/ImageMatrix [1 0 0 1 0 0] /Decode [1 0 1 0 1 0 1 0] /DataSource <00112233> >> image",
         "dictionary image 1x1x8 cmyk decode 1 0 1 0 1 0 1 0 literal:4"},
        {"a grey image inverted",
         "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 1 "
         "/ImageMatrix [1 0 0 1 0 0] /Decode [1 0] /DataSource <80> >> image",
         "dictionary image 1x1x1 grey decode 1 0 literal:1"},
        {"the default colour space is grey",
         "<< /ImageType 1 /Width 1 /Height 1 "
         "/BitsPerComponent 16 /ImageMatrix [1 0 0 1 0 0] /Decode [0 1] /DataSource <8000> >> "
         "image",
         "dictionary image 1x1x16 grey literal:2"},
        {"several sources in a dictionary",
         "/DeviceRGB setcolorspace << /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 "
         "/ImageMatrix [1 0 0 1 0 0] /Decode [0 1 0 1 0 1] /MultipleDataSources true "
         "/DataSource [<ff> <00> <80>] >> image",
         "dictionary image 1x1x8 rgb literal:1 literal:1 literal:1"},
        {"Indexed over RGB with a hex table",
         "[/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace << /ImageType 1 /Width 2 "
         "/Height 1 /BitsPerComponent 1 /ImageMatrix [2 0 0 1 0 0] /Decode [0 1] "
         "/DataSource <40> >> image",
         "dictionary image 2x1x1 indexed/rgb/1/6 literal:1"},
        {"Indexed over grey with a literal table, base in an array",
         "[/Indexed [/DeviceGray] 2 (\\000\\177\\377)] setcolorspace << /ImageType 1 /Width 3 "
         "/Height 1 /BitsPerComponent 2 /ImageMatrix [3 0 0 1 0 0] /Decode [0 3] "
         "/DataSource <18> >> image",
         "dictionary image 3x1x2 indexed/grey/2/3 literal:1"},
        {"a longer table is cut to the colours",
         "[/Indexed /DeviceCMYK 0 <0102030405>] setcolorspace << /ImageType 1 /Width 1 "
         "/Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /Decode [0 255] "
         "/DataSource <00> >> image",
         "dictionary image 1x1x8 indexed/cmyk/0/4 literal:1"},
        {"setrgbcolor sets the space",
         "1 0 0 setrgbcolor << /ImageType 1 /Width 1 /Height 1 "
         "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /Decode [0 1 0 1 0 1] "
         "/DataSource <ff0000> >> image",
         "dictionary image 1x1x8 rgb literal:3"},
        {"grestore brings the space back",
         "gsave /DeviceRGB setcolorspace grestore << /ImageType 1 /Width 1 /Height 1 "
         "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /Decode [0 1] /DataSource <ff> >> "
         "image",
         "dictionary image 1x1x8 grey literal:1"},
        {"abbreviated filter names",
         "2 1 8 [2 0 0 1 0 0] currentfile /AHx filter /RL filter image\n01ffff80>\n",
         "image 2x1x8 grey file(AHx,RL)"},
        {"SubFileDecode over the file",
         "1 1 8 [1 0 0 1 0 0] currentfile 0 (%EOD) /SubFileDecode filter image\nx%EOD\n",
         "image 1x1x8 grey file(Sub)"},
        {"a filter with parameters",
         "1 1 8 [1 0 0 1 0 0] currentfile /ASCII85Decode filter << /Predictor 15 /Columns 1 >> "
         "/FlateDecode filter image\nGhN>~>\n",
         "image 1x1x8 grey file(A85,Fl)"},
        {"readstring of binary data, whose bytes may spell anything",
         bytes("/s 4 string def 4 1 8 [4 0 0 1 0 0] {currentfile s readstring pop} image\n"
               "fill\nshowpage\n"),
         "image 4x1x8 grey string"},
        {"a procedure reading a filter of the file",
         "/F currentfile /ASCII85Decode filter def /s 3 string def "
         "1 1 8 [1 0 0 1 0 0] {F s readstring pop} false 3 colorimage\n8Q.Ge~>\n",
         "colorimage 1x1x8 rgb string(A85)"},
    };
    for (const FormCase& c : cases) {
        ImageCall call;
        std::string reason = find(c.text, call);
        EXPECT_EQ(reason, "") << c.what;
        if (reason.empty()) {
            EXPECT_EQ(describe(call), c.check) << c.what;
        }
    }
}

TEST(FindImage, FollowsTheTransformToTheImage) {
    struct {
        const char* what;
        const char* program;
        Matrix ctm;
    } cases[] = {
        {"translate, scale and a quarter turn",
         "10 20 translate 2 3 scale 90 rotate",
         {0, 3, -2, 0, 10, 20}},
        {"a half turn", "180 rotate", {-1, 0, 0, -1, 0, 0}},
        {"concat", "[1 0 0 -1 0 6] concat 2 2 scale", {2, 0, 0, -2, 0, 6}},
        {"gsave and grestore", "5 5 scale gsave 9 9 translate grestore", {5, 0, 0, 5, 0, 0}},
        {"save and restore", "save 3 3 scale restore 1 2 translate", {1, 0, 0, 1, 1, 2}},
        {"setmatrix and currentmatrix",
         "/m matrix currentmatrix def 4 4 scale m setmatrix",
         {1, 0, 0, 1, 0, 0}},
        {"a matrix operand is changed, not the transform",
         "/m 7 7 matrix scale def m concat 0.5 0.5 matrix translate pop",
         {7, 0, 0, 7, 0, 0}},
        {"concatmatrix",
         "[2 0 0 2 0 0] [1 0 0 1 3 4] matrix concatmatrix concat",
         {2, 0, 0, 2, 3, 4}},
        {"initmatrix", "6 6 scale initmatrix", {1, 0, 0, 1, 0, 0}},
        {"numbers computed on the way", "16#10 2 div 3 -1 mul neg translate", {1, 0, 0, 1, 8, 3}},
    };
    for (const auto& c : cases) {
        ImageCall call;
        std::string text = std::string(c.program) + " 1 1 8 [1 0 0 1 0 0] <ff> image";
        ASSERT_EQ(find(text, call), "") << c.what;
        const Matrix& m = call.transform;
        EXPECT_NEAR(m.a, c.ctm.a, 1e-12) << c.what;
        EXPECT_NEAR(m.b, c.ctm.b, 1e-12) << c.what;
        EXPECT_NEAR(m.c, c.ctm.c, 1e-12) << c.what;
        EXPECT_NEAR(m.d, c.ctm.d, 1e-12) << c.what;
        EXPECT_NEAR(m.tx, c.ctm.tx, 1e-12) << c.what;
        EXPECT_NEAR(m.ty, c.ctm.ty, 1e-12) << c.what;
    }
}

// Programs that pass, because what they do besides the image paints nothing.
TEST(FindImage, AcceptsWhatPaintsNothing) {
    const char* const image = " 1 1 8 [1 0 0 1 0 0] <ff> image ";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a clip before", std::string("0 0 moveto 1 0 lineto 1 1 lineto closepath clip") + image},
        {"rectclip", std::string("0 0 8 6 rectclip") + image + "showpage"},
        {"fill redefined as nothing", std::string("/fill {} def") + image + "fill"},
        {"a painting procedure defined and never called",
         std::string("/box {0 0 1 1 rectfill} bind def") + image},
        {"a level test an interpreter passes",
         std::string("/languagelevel where {pop languagelevel} {1} ifelse 2 lt "
                     "{/Helvetica findfont 12 scalefont setfont 0 0 moveto (Level 2) show} if") +
             image},
        {"a test of an operator the interpreter has",
         std::string("systemdict /setpagedevice known {<< /PageSize [1 1] >> setpagedevice} if") +
             image},
        {"painting in a branch not taken", std::string("false {0 0 1 1 rectfill} if") + image},
        {"painting in a loop run no times",
         std::string("0 {fill} repeat 1 1 0 {stroke} for") + image},
        {"operators the reader does not know, counted and passed over",
         std::string("{} settransfer currentscreen pop pop pop") + image},
        {"a name nothing defines, caught by stopped", std::string("{ foo } stopped pop") + image},
        {"stopped", std::string("{ 1 2 add pop } stopped pop") + image},
        {"a string run as a program",
         std::string("(/w 1 def) cvx exec w 1 8 [1 0 0 1 0 0] <ff> image")},
        {"a loop left by exit", std::string("0 { 1 add dup 5 eq {exit} if } loop pop") + image},
        {"a binary block of something else",
         std::string(bytes("%%BeginBinary: 5\n\x01\x02\x03\x04\x05\n")) + image},
        {"a control-D and a file appended after the end-of-file comment",
         std::string(image) + bytes("\n%%EOF\n\x04II*\x00\x08\x00(0 0 1 1 rectfill")},
        {"text that cannot be read after the end-of-file comment",
         std::string(image) + "\n%%EOF\n} ) (0 0 1 1 rectfill"},
        {"a CMap built with the CIDInit procedure set, as pdftops -level3 writes",
         std::string("/CIDInit /ProcSet findresource begin 10 dict begin begincmap "
                     "/CMapName /Identity-H def 1 begincodespacerange <0000> <ffff> "
                     "endcodespacerange 0 usefont 1 begincidrange <0000> <ffff> 0 endcidrange "
                     "endcmap currentdict CMapName exch /CMap defineresource pop end end") +
             image},
        {"the image's operands under each block of a CMap, which takes its own entries",
         std::string("/CIDInit /ProcSet findresource begin 12 dict begin 1 1 8 [1 0 0 1 0 0] <ff> "
                     "begincmap /Base usecmap 2 begincodespacerange <00> <7f> <8000> <ffff> "
                     "endcodespacerange 1 begincidchar <20> 1 endcidchar 2 begincidrange "
                     "<21> <7e> 2 <8000> <80ff> 100 endcidrange 1 beginbfchar <01> <0041> "
                     "endbfchar 1 beginbfrange <02> <03> [<0042> <0043>] endbfrange "
                     "1 beginnotdefchar <00> 1 endnotdefchar 1 beginnotdefrange <04> <05> 1 "
                     "endnotdefrange 0 usefont 0 beginusematrix [1 0 0 1 0 0] endusematrix "
                     "endcmap image end end")},
    };
    for (const auto& c : cases) {
        ImageCall call;
        EXPECT_EQ(find(c.text, call), "") << c.what;
    }
}

TEST(FindImage, CountsUnknownNamesWithoutRunningThem) {
    std::string text = "{} settransfer vmstatus usertime 1 1 8 [1 0 0 1 0 0] <ff> image";
    ImageCall call;
    EvaluationCounts counts;
    EXPECT_EQ(evaluateForImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, call,
                               counts),
              "");
    EXPECT_EQ(counts.unknownNames, 3u);
    EXPECT_GT(counts.steps, 0u);
}

// --- Binary data of no announced length ---------------------------------------------------

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(
        compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9),
        Z_OK);
    out.resize(size);
    return out;
}

// A grey JPEG of one value, written by libjpeg.
std::string jpegOf(int width, int height) {
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = static_cast<JDIMENSION>(width);
    compressor.image_height = static_cast<JDIMENSION>(height);
    compressor.input_components = 1;
    compressor.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width), 128);
    JSAMPROW rows[1] = {row.data()};
    while (compressor.next_scanline < compressor.image_height)
        jpeg_write_scanlines(&compressor, rows, 1);
    jpeg_finish_compress(&compressor);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&compressor);
    free(buffer);
    return out;
}

// The text resumes right after binary data that no block announces, found by decoding them
// (or, for JPEG, by its markers): painting after them is seen, painting spelt by their bytes
// is not.
TEST(FindImage, FindsWhereBinaryDataEndByTheirOwnEnd) {
    const std::string head = "16 16 8 [16 0 0 -16 0 16] currentfile ";
    const std::string samples(256, 'f');  // "ffff...": the bytes spell painting names
    const std::string runs =
        std::string("\x7f") + std::string(128, 'f') + "\x7f" + std::string(128, 'l') + "\x80";
    const struct {
        const char* what;
        std::string program;
    } cases[] = {
        {"Flate", head + "/FlateDecode filter image\n" + deflated(samples)},
        {"Flate with a predictor",
         head + "<< /Predictor 2 /Columns 16 >> /FlateDecode filter image\n" + deflated(samples)},
        {"RunLength", head + "/RunLengthDecode filter image\n" + runs},
        {"DCT", head + "/DCTDecode filter image\n" + jpegOf(16, 16)},
    };
    for (const auto& c : cases) {
        ImageCall call;
        EXPECT_EQ(find(c.program + "\nshowpage\n", call), "") << c.what;
        EXPECT_EQ(find(c.program + "\nfill\n", call),
                  "it paints vector art or text beside its image")
            << c.what;
        EXPECT_EQ(find(c.program + "\n" + c.program + "\n", call), "it draws 2 images") << c.what;
    }
}

// ImageMagick's palette images without compression read their colour table through an
// ASCII85 filter before the image, then the rest of the line the filter stopped in.
TEST(FindImage, ReadsAStringThroughAFilterBeforeTheImage) {
    const std::string text =
        "/colormap 6 string def /buffer 16 string def\n"
        "/colours { currentfile /ASCII85Decode filter colormap readstring pop pop\n"
        "           currentfile buffer readline pop pop } def\n"
        "colours\n"
        "rr<$!!<3~>\n"
        "[ /Indexed /DeviceRGB 1 colormap ] setcolorspace\n"
        "<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 255]\n"
        "   /ImageMatrix [2 0 0 -1 0 1] /DataSource currentfile /ASCII85Decode filter >> image\n"
        "!<<~>\nshowpage\n";
    ImageCall call;
    ASSERT_EQ(find(text, call), "");
    EXPECT_EQ(call.space, ColourSpace::Indexed);
    EXPECT_EQ(call.lookup, (std::vector<uint8_t>{0xff, 0, 0, 0, 0, 0xff}));
    ASSERT_EQ(call.sources.size(), 1u);
    EXPECT_EQ(text.substr(call.sources[0].fileOffset, 5), "!<<~>");
}

// pdftops reads lines after an image until its end marker; an empty line is a line.
TEST(FindImage, ReadsEmptyLinesToAMarkerAfterTheImage) {
    const std::string head =
        "/buf 100 string def\n"
        "/skipEOD { { currentfile buf readline not { pop exit } if (%-EOD-) eq { exit } if }"
        " loop } def\n"
        "/pdfIm { image skipEOD } def\n"
        "<< /ImageType 1 /Width 1 /Height 1 /ImageMatrix [1 0 0 -1 0 1] /BitsPerComponent 8\n"
        "   /Decode [0 1] /DataSource currentfile /ASCII85Decode filter >>\n"
        "pdfIm\n";
    for (const char* ending : {"\n\n", "\r\n\r\n", "\r\r", "\n\n\n"}) {
        const std::string data = std::string("!!~>") + ending + "%-EOD-\n";
        ImageCall call;
        EXPECT_EQ(find(head + data + "showpage\n", call), "") << ending[0];
        EXPECT_EQ(find(head + data + "0 0 1 1 rectfill\n", call),
                  "it paints vector art or text beside its image")
            << ending[0];
    }
}

// --- Refusals -------------------------------------------------------------------------------

struct RefusalCase {
    const char* what;
    std::string text;
    std::string reason;
};

TEST(FindImage, RefusesWhatOnlyAnInterpreterCouldDraw) {
    const std::string image = " 1 1 8 [1 0 0 1 0 0] <ff> image ";
    const std::string paints = "it paints vector art or text beside its image";
    const std::string computed = "its image's parameters are computed by the program";
    const RefusalCase cases[] = {
        {"a stroke after the image", image + "0 0 moveto 1 1 lineto stroke", paints},
        {"a fill before it", "0 0 moveto 1 1 lineto fill" + image, paints},
        {"painting through a definition", "/f {fill} bind def" + image + "f", paints},
        {"painting through a definition made before fill was redefined",
         "/f {fill} bind def /fill {} def f" + image, paints},
        {"painting by an operator whose redefinition restore undid",
         "save /fill {} def restore" + image + "fill", paints},
        {"painting in a string run as a program", "(0 0 1 1 rectfill) cvx exec" + image, paints},
        {"painting in a string a branch the reader cannot decide may run",
         image + "rand 0 gt { (0 0 1 1 rectfill) cvx exec } if", paints},
        {"a program held in encoded data",
         image + "currentfile /ASCII85Decode filter cvx exec\n0d&.m0JG170d&/~>\n",
         "it runs a program held in encoded data, which the reader does not follow"},
        {"painting through load", "/p /fill load def p" + image, paints},
        {"painting through an immediate name", "/q {//rectfill} def 0 0 1 1 q" + image, paints},
        {"painting in a procedure run by repeat", image + "2 {0 0 1 1 rectfill} repeat", paints},
        {"text", "/Helvetica findfont 12 scalefont setfont 0 0 moveto (Hi) show" + image, paints},
        {"painting in a branch the reader cannot decide", image + "rand 2 mod 0 eq {fill} if",
         paints},
        {"painting after hexadecimal data, found where the data end",
         "/s 1 string def 1 1 8 [1 0 0 1 0 0] {currentfile s readhexstring pop} image\nff\nfill",
         paints},
        {"painting after binary data", bytes("1 1 8 [1 0 0 1 0 0] currentfile image\n\x00\nfill"),
         paints},
        {"painting after ASCII85 data",
         "1 1 8 [1 0 0 1 0 0] currentfile /A85 filter image "
         "\n8Q~>\nstroke",
         paints},
        {"a name nothing defines", "foo" + image,
         "it calls foo, which it does not define: an interpreter that has it may paint with it"},
        {"procedures a resident procedure set would give", image + "0 0 m 1 1 L F",
         "it calls m, which it does not define: an interpreter that "
         "has it may paint with it"},
        {"a name outside the CMap operators, called through the CIDInit procedure set",
         "/CIDInit /ProcSet findresource begin 10 dict begin begincmap beginfoo endcmap end end" +
             image,
         "it calls beginfoo, which it does not define: an interpreter that has it may paint "
         "with it"},
        {"a CMap operator outside the CIDInit procedure set", "10 dict begin begincmap end" + image,
         "it calls begincmap, which it does not define: an interpreter that has it may paint "
         "with it"},
        {"a CMap operator in another resource",
         "/Other /ProcSet findresource begin begincmap end" + image,
         "it calls begincmap, which it does not define: an interpreter that has it may paint "
         "with it"},
        {"a CMap block that ends with fewer entries than it announced",
         "/CIDInit /ProcSet findresource begin 1 1 8 [1 0 0 1 0 0] <ff> 2 begincidrange "
         "<00> <ff> 0 endcidrange image end",
         computed},
        {"a name perhaps defined under a name the program computed", "rand 5 def" + image + "f",
         "it calls f, which it does not define: an interpreter that has it may paint with it"},
        {"painting through a definition past such a dictionary",
         "/g {fill} def rand 5 def" + image + "g", paints},
        {"painting after the end-of-file comment, which an interpreter runs",
         image + "\n%%EOF\n0 0 1 1 rectfill\n", paints},
        {"three images", image + image + image, "it draws 3 images"},
        {"two images, each through a procedure", "/i {" + image + "} def i i", "it draws 2 images"},
        {"a second image in a branch the reader cannot decide",
         image + "rand 0 gt {" + image + "} if",
         "it may draw a second image, under a condition the program computes"},
        {"the image under a condition the program computes", "rand 0 gt {" + image + "} if",
         "its image is drawn only under a condition the program computes"},
        {"a width the program computes", "rand 1 8 [1 0 0 1 0 0] <ff> image", computed},
        {"a width named but never defined", "W 1 8 [1 0 0 1 0 0] <ff> image", computed},
        {"a matrix with an unknown number", "1 1 8 [1 0 0 1 0 x] <ff> image", computed},
        {"a dictionary without its Decode",
         "<< /ImageType 1 /Width 1 /Height 1 "
         "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /DataSource <ff> >> image",
         "its image dictionary has no Decode"},
        {"a dictionary without its bits",
         "<< /ImageType 1 /Width 1 /Height 1 /Decode [0 1] "
         "/ImageMatrix [1 0 0 1 0 0] /DataSource <ff> >> image",
         "its image dictionary has no BitsPerComponent"},
        {"a value the program lost in a branch",
         "rand 0 gt {/w 2 def} if /w 1 def"
         " rand 0 gt {/w 3 def} if w 1 8 [1 0 0 1 0 0] <ff> image",
         computed},
        {"a transform the program computes", "rand rand translate" + image,
         "its image's placement is computed by the program"},
        {"data a procedure computes", "/s 1 string def 1 1 8 [1 0 0 1 0 0] {s 0 rand put s} image",
         "its image's data are computed by the program"},
        {"the run-length procedure of pnmtops",
         "/rlestr1 1 string def /readrlestring { /rlestr exch def currentfile rlestr1 "
         "readhexstring pop 0 get dup 127 le { currentfile rlestr 0 4 3 roll 1 add getinterval "
         "readhexstring pop length } { pop 0 } ifelse } bind def /s 1 string def "
         "1 1 8 [1 0 0 1 0 0] { s readrlestring } image\n00ff\n",
         "its image's data are computed by the program"},
        {"a separation colour space",
         "[/Separation /Black /DeviceGray {}] setcolorspace "
         "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
         "/Decode [0 1] /DataSource <ff> >> image",
         "its image's colour space Separation is not one the reader reads"},
        {"an Indexed table given by a procedure",
         "[/Indexed /DeviceRGB 1 {pop 0 0 0}] setcolorspace << /ImageType 1 /Width 1 /Height 1 "
         "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] /Decode [0 255] /DataSource <00> >> "
         "image",
         "its image's colour space Indexed (with a procedure for its table) is not one the reader "
         "reads"},
        {"an Indexed table too short",
         "[/Indexed /DeviceRGB 1 <000000>] setcolorspace "
         "<< /ImageType 1 /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
         "/Decode [0 255] /DataSource <00> >> image",
         "its image's colour table is shorter than its colours"},
        {"a masked image", "<< /ImageType 3 /DataDict 1 /MaskDict 2 >> image",
         "its image is of type 3 (masked or chroma-keyed), which the reader does not read"},
        {"a fax-coded image", "1 1 1 [1 0 0 1 0 0] currentfile /CCITTFaxDecode filter image\nx",
         "its image data pass through the CCITTFax filter, which the reader does not decode"},
        {"3 bits a sample", "1 1 3 [1 0 0 1 0 0] <ff> image",
         "its image has 3 bits a sample, which PostScript does not draw"},
        {"damaged binary data outside a block of known length",
         "1 1 8 [1 0 0 1 0 0] currentfile /FlateDecode filter image\nxyz",
         "the reader cannot tell where its image data end: the Flate data are damaged "
         "(incorrect header check)"},
        {"nothing drawn", "%!PS\n0 0 moveto\nshowpage\n", "it holds no raster image"},
        {"empty", "", "it holds no raster image"},
        {"only vector art", "0 0 1 1 rectfill",
         "it holds no raster image: it paints vector art "
         "or text"},
        {"a procedure calling itself", "/a {a} def a" + image,
         "its procedures call one another deeper than the reader follows"},
        {"a name defined as itself", "/a /a cvx def a" + image,
         "its procedures call one another deeper than the reader follows"},
        {"Indexed spaces nested deep",
         repeated("[/Indexed ", 20000) + "/DeviceRGB" + repeated(" 0 <000000>]", 20000) +
             " setcolorspace << /ImageType 1 /Width 1 /Height 1 "
             "/BitsPerComponent 8 /ImageMatrix [1 0 0 1 0 0] "
             "/Decode [0 255] /DataSource <00> >> image",
         "its image's colour space Indexed over Indexed is not one the reader reads"},
        {"exec given exec again and again", repeated("/exec load ", 20000) + "exec" + image,
         "its procedures call one another deeper than the reader follows"},
        {"an unclosed procedure", "{ 1 2" + image, "a procedure of its program is not closed"},
        {"a stray closing brace", "} " + image,
         "its program closes a procedure it did not open, at byte 0"},
        {"text PostScript cannot read", "(open" + image,
         "its program text cannot be read at byte 0: a string is not closed"},
    };
    for (const RefusalCase& c : cases) {
        ImageCall call;
        EXPECT_EQ(find(c.text, call), c.reason) << c.what;
    }
}

}  // namespace
}  // namespace epsraster
