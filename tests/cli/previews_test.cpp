// Pictures and previews: a file's picture comes before its preview, a preview given in its
// place is said to be one, --preview asks for it, and info names both.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cli/command.h"
#include "host/binary_eps.h"
#include "support/files.h"

namespace {

using cli_testing::Pixels;
using cli_testing::runEpsfilt;

const std::string kSource = EPSFILT_SOURCE_DIR;

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string le32(uint32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[size_t(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    return bytes;
}

// A binary EPS file: its PostScript section, then a Windows metafile or a TIFF preview.
std::string binaryEps(const std::string& postScript, const std::string& metafile,
                      const std::string& tiff) {
    uint32_t ps = static_cast<uint32_t>(postScript.size());
    uint32_t wmf = static_cast<uint32_t>(metafile.size());
    return std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes) + le32(30) + le32(ps) +
           le32(wmf ? 30 + ps : 0) + le32(wmf) + le32(tiff.empty() ? 0 : 30 + ps + wmf) +
           le32(static_cast<uint32_t>(tiff.size())) + std::string("\xFF\xFF", 2) + postScript +
           metafile + tiff;
}

// The TIFF preview of the bundled binary EPS sample, a picture of colorimage.eps.
std::string sampleTiffPreview() {
    std::string file = readWhole(kSource + "/examples/preview.eps");
    auto at = [&](size_t offset) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(file[offset + size_t(i)]);
        return v;
    };
    return file.substr(at(20), at(24));
}

Pixels converted(const std::string& input, const std::vector<std::string>& options = {}) {
    std::string output = testing_support::scratchFolder() + "/converted.ppm";
    std::vector<std::string> arguments = {"convert"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(input);
    arguments.push_back(output);
    auto run = runEpsfilt(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return cli_testing::decodePnm(output);
}

const char kVector[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 6\n0 0 moveto 8 6 lineto stroke\nshowpage\n";

TEST(Previews, APictureComesBeforeItsPreview) {
    std::string colorimage = kSource + "/examples/colorimage.eps";
    Pixels picture = converted(colorimage);
    ASSERT_EQ(picture.width, 8);
    // The bundled binary EPS file: its PostScript section's picture, not its TIFF preview, and
    // nothing said, since it is the picture.
    std::string sample = kSource + "/examples/preview.eps";
    std::string output = testing_support::scratchFolder() + "/a.ppm";
    auto run = runEpsfilt({"convert", sample, output});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(cli_testing::decodePnm(output), picture);
    // A Windows metafile preview: the PostScript section is read.
    std::string metafile = testing_support::writeScratchFile(
        "metafile.eps", binaryEps(readWhole(colorimage), std::string(64, '\x01'), ""));
    EXPECT_EQ(converted(metafile), picture);
    auto json = runEpsfilt({"info", "--json", metafile});
    EXPECT_NE(json.out.find("\"part\": \"PostScript section\""), std::string::npos) << json.out;
}

TEST(Previews, APreviewInThePicturesPlaceIsSaidToBeOne) {
    // Vector art with a TIFF preview: the preview is all there is to convert.
    std::string tiff = sampleTiffPreview();
    std::string vector =
        testing_support::writeScratchFile("vector.eps", binaryEps(kVector, "", tiff));
    std::string output = testing_support::scratchFolder() + "/vector.ppm";
    auto run = runEpsfilt({"convert", vector, output});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "epsfilt: " + vector + ": its preview, 8 x 6, not the picture\n");
    std::string alone = testing_support::writeScratchFile("preview.tif", tiff);
    EXPECT_EQ(cli_testing::decodePnm(output), converted(alone));

    // An EPSI file holding nothing but its preview: the preview, 1 black as the format says.
    std::string epsi = kSource + "/tests/epsraster/previews/pbmtoepsi.epsi";
    std::string pgm = testing_support::scratchFolder() + "/epsi.pgm";
    run = runEpsfilt({"convert", epsi, pgm});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "epsfilt: " + epsi + ": its preview, 13 x 7, not the picture\n");
    Pixels preview = cli_testing::decodePnm(pgm);
    std::string pbm = readWhole(kSource + "/tests/epsraster/previews/bilevel.pbm");
    Pixels source{13, 7, 1, {}};
    for (size_t at = pbm.find('\n', pbm.find('\n') + 1) + 1; at < pbm.size(); ++at)
        if (pbm[at] == '0' || pbm[at] == '1') source.samples.push_back(pbm[at] == '1' ? 0 : 255);
    EXPECT_EQ(preview, source);
    auto info = runEpsfilt({"info", epsi});
    EXPECT_EQ(info.out, epsi +
                            ": EPSI preview (read by the command): its preview, 13 x 7, not the "
                            "picture, 1-bit grey\n");
}

TEST(Previews, AskedForThePreviewGivesIt) {
    std::string sample = kSource + "/examples/preview.eps";
    std::string tiff = testing_support::writeScratchFile("sample.tif", sampleTiffPreview());
    std::string output = testing_support::scratchFolder() + "/p.ppm";
    auto run = runEpsfilt({"convert", "--preview", sample, output});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "asked for, the preview needs no note";
    EXPECT_EQ(cli_testing::decodePnm(output), converted(tiff));

    // A picture with an EPSI preview beside it: info names both, --preview takes the preview.
    std::string both = testing_support::writeScratchFile(
        "both.eps",
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 1\n%%BeginPreview: 8 2 1 2\n% F0\n% 0F\n"
        "%%EndPreview\n%%EndComments\n2 1 scale\n2 1 8 [2 0 0 -1 0 1] {<10E0>} image\nshowpage\n");
    auto info = runEpsfilt({"info", both});
    EXPECT_NE(info.out.find("2 x 1, 8-bit grey; and an EPSI preview, 8 x 2\n"), std::string::npos)
        << info.out;
    Pixels picture = converted(both);
    EXPECT_EQ(picture.width, 2);
    Pixels preview = converted(both, {"--preview"});
    EXPECT_EQ(preview.width, 8);
    EXPECT_EQ(preview.height, 2);

    // A file without a preview is refused when one is asked for, whatever it holds.
    for (const std::string& none :
         {kSource + "/examples/writer.eps", kSource + "/examples/sample.png"}) {
        run =
            runEpsfilt({"convert", "--preview", none, testing_support::scratchFolder() + "/n.ppm"});
        EXPECT_EQ(run.exitCode, 1) << none;
        EXPECT_NE(run.err.find("preview"), std::string::npos) << run.err;
    }
    run = runEpsfilt({"info", "--preview", kSource + "/examples/writer.eps"});
    EXPECT_EQ(run.err, "epsfilt: " + kSource + "/examples/writer.eps: it has no preview\n");
}

}  // namespace
