// The command's writes cut off by a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored, so that the
// writes past it fail with EFBIG): the EPS output written by the filter's save, and the PNM
// written from an EPS file, while it loads or after. Wherever the limit falls (inside the
// EPS prologue, in the rows, one byte short), the conversion fails naming the output, the
// existing file stays as it was and no temporary file is left; a limit the whole file just
// fits in is no failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command.h"
#include "support/files.h"

using cli_testing::folderEntries;
using cli_testing::runEpsfilt;
using cli_testing::writeFile;
using testing_support::readFile;
using testing_support::scratchFolder;

namespace {

struct LimitCase {
    const char* name;
    const char* input;   // made from the noise picture: "grey.pgm", "grey.eps" or "colour.eps"
    const char* output;  // the output's name, whose extension picks its kind
    bool streamed;       // a PNM written while the EPS loads, however small
};

// Noise pictures, so that no writer can make them small, as PGM, PPM and EPS files.
struct Inputs {
    std::string folder;
    explicit Inputs(const std::string& where) : folder(where) {
        cli_testing::Pixels grey{150, 100, 1, cli_testing::noise(150 * 100, 2463534242u)};
        cli_testing::Pixels colour{120, 80, 3, cli_testing::noise(120 * 80 * 3, 88172645u)};
        writeFile(folder + "/grey.pgm", cli_testing::encodePnm(grey));
        writeFile(folder + "/colour.ppm", cli_testing::encodePnm(colour));
        // The PostScript inputs are the command's own EPS output; an EPS file written in colour
        // needs a colour image, made here by hand in the reader's layout.
        EXPECT_EQ(runEpsfilt({"convert", folder + "/grey.pgm", folder + "/grey.eps"}).exitCode, 0);
        std::string eps =
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 120 80\n"
            "/picstr 360 string def\n120 80 8 [120 0 0 -80 0 80]\n"
            "{currentfile picstr readhexstring pop} false 3 colorimage\n";
        const char* hex = "0123456789ABCDEF";
        for (size_t i = 0; i < colour.samples.size(); ++i) {
            eps += hex[colour.samples[i] >> 4];
            eps += hex[colour.samples[i] & 15];
            if (i % 39 == 38) eps += '\n';
        }
        writeFile(folder + "/colour.eps", eps + "\nshowpage\n");
    }
};

TEST(FileSizeLimit, CutsOffTheOutputAnywhereWithoutReplacingTheOldFile) {
    const LimitCase cases[] = {
        {"PGM saved as EPS", "grey.pgm", "out.eps", false},
        {"PPM saved as EPS", "colour.ppm", "out.eps", false},
        {"grey EPS to PGM", "grey.eps", "out.pgm", false},
        {"grey EPS streamed to PGM", "grey.eps", "out.pgm", true},
        {"colour EPS streamed to PPM", "colour.eps", "out.ppm", true},
        {"colour EPS streamed to PNM", "colour.eps", "out.pnm", true},
    };
    const std::string sources = scratchFolder();
    Inputs inputs(sources);
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = sources + "/" + c.input;
        const std::string folder = scratchFolder();
        const std::string path = folder + "/" + c.output;
        cli_testing::RunOptions options;
        if (c.streamed) options.environment.push_back("EPSFILT_STREAM_FROM_BYTES=0");
        ASSERT_EQ(runEpsfilt({"convert", input, path}, options).exitCode, 0);
        const std::string whole = readFile(path);
        ASSERT_GT(whole.size(), 8192u);

        // Early (inside the EPS prologue, in the PNM's first rows), in the middle, one byte
        // short. The limit binds the command's messages too, so none is set below their size.
        for (long limit : {long{200}, long{1000}, static_cast<long>(whole.size() / 2),
                           static_cast<long>(whole.size()) - 1}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            writeFile(path, "precious");
            options.fileSizeLimit = limit;
            auto run = runEpsfilt({"convert", input, path}, options);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "epsfilt: " + path + ": cannot write: File too large\n");
            EXPECT_EQ(readFile(path), "precious");
            EXPECT_EQ(folderEntries(folder), std::vector<std::string>{c.output})
                << "no temporary file left";
        }
        options.fileSizeLimit = static_cast<long>(whole.size());
        auto fits = runEpsfilt({"convert", input, path}, options);
        EXPECT_EQ(fits.exitCode, 0) << fits.err;
        EXPECT_EQ(readFile(path), whole);
    }
}

}  // namespace
