// Which reader handles a file: fltInfo's header check and fltLoad's format dispatch, with the
// working buffer released and the caller's records left alone outside the fields they describe.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "host/binary_eps.h"
#include "host/kernel_services.h"
#include "host/status.h"
#include "kernel/testing.h"
#include "module/entries.h"
#include "support/files.h"

using testing_support::writeScratchFile;

namespace {

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        liveBefore = krnTestLiveAllocations();
        handlesBefore = krnTestOpenHandles();
    }
    void TearDown() override {
        krnTestResetFaults();
        EXPECT_EQ(krnTestLiveAllocations(), liveBefore) << "every allocation released";
        EXPECT_EQ(krnTestOpenHandles(), handlesBefore) << "no handle left open";
    }

    // Runs fltInfo on a file holding `content`, with the handle first moved to `position`.
    int32_t describe(const std::string& content, int32_t position = 0) {
        std::string path = writeScratchFile("dispatch.eps", content);
        int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
        EXPECT_GE(handle, 0);
        krnSeek(handle, position, kSeekStart);
        FileInfoRequest request;
        memset(&request, 0xAB, sizeof request);
        request.handle = handle;
        request.description = &description;
        memset(&description, 0xCD, sizeof description);
        int32_t status = fltInfo(&request);
        for (uint8_t byte : request.unused0) EXPECT_EQ(byte, 0xAB) << "unused bytes untouched";
        EXPECT_EQ(request.handle, handle);
        krnClose(handle);
        return status;
    }

    FileDescription description;
    int32_t liveBefore = 0;
    int32_t handlesBefore = 0;
};

TEST_F(Dispatch, FilesThatAreNotEpsAreNotRecognized) {
    const std::string cases[] = {
        "",
        "%!PS",
        std::string("%!PS-Adobe-3.0 EPSF-3.0\r\n100"),  // 29 bytes: shorter than the header
        std::string(200, 'x'),
        "GIF89a" + std::string(100, '\0'),
        "%!Ps-Adobe-3.0 EPSF-3.0\r\n" + std::string(100, 'a'),  // the test is case-exact
    };
    for (const std::string& content : cases) {
        EXPECT_EQ(describe(content), fltNotRecognized) << content.size() << " bytes";
        EXPECT_EQ(description.formatCode, static_cast<int32_t>(0xCDCDCDCD))
            << "nothing is written for an unrecognised file";
    }
}

TEST_F(Dispatch, BinaryHeaderWithoutPreviewIsNotRecognized) {
    std::string header = std::string(kBinaryEpsMagic, kBinaryEpsMagicBytes);
    header += std::string(26, '\0');  // every section offset and length 0: no TIFF preview
    header += "%!PS-Adobe-3.0 EPSF-3.0\r\n";
    EXPECT_EQ(describe(header, 17), fltNotRecognized);
}

TEST_F(Dispatch, NoMemoryForTheWorkingBuffer) {
    krnTestFailAllocation(1);
    EXPECT_EQ(describe("%!PS-Adobe-3.0 EPSF-3.0\r\n" + std::string(100, ' ')), errNoMemory);
}

struct LoadProbe {
    static int32_t answer;
    static int32_t formatCode;
    static const char* seenName;
    static bool sawZeroedDescription;

    static int32_t EPS_CALL getFileInfo(const char* fileName, FileDescription* out) {
        seenName = fileName;
        FileDescription zero;
        memset(&zero, 0, sizeof zero);
        sawZeroedDescription = memcmp(out, &zero, sizeof zero) == 0;
        out->formatCode = formatCode;
        return answer;
    }
};
int32_t LoadProbe::answer = 1;
int32_t LoadProbe::formatCode = 0;
const char* LoadProbe::seenName = nullptr;
bool LoadProbe::sawZeroedDescription = false;

TEST_F(Dispatch, LoadRefusesWhatItCannotDescribe) {
    struct Case {
        int32_t answer, formatCode;
    };
    const Case cases[] = {{0, formatEpsImage}, {-10, formatEpsImage}, {1, 0}, {1, 17}, {1, 62}};
    for (const Case& c : cases) {
        LoadRequest request;
        memset(&request, 0x5A, sizeof request);
        request.fileName = "picture.eps";
        request.getFileInfo = LoadProbe::getFileInfo;
        LoadProbe::answer = c.answer;
        LoadProbe::formatCode = c.formatCode;
        LoadProbe::seenName = nullptr;
        EXPECT_EQ(fltLoad(&request), errFormat) << c.answer << " " << c.formatCode;
        EXPECT_EQ(LoadProbe::seenName, request.fileName);
        EXPECT_TRUE(LoadProbe::sawZeroedDescription);
        for (uint8_t byte : request.unused16) ASSERT_EQ(byte, 0x5A);
        for (uint8_t byte : request.unused524) ASSERT_EQ(byte, 0x5A);
        EXPECT_EQ(request.readChunkSize, 0x5A5A5A5A);
    }
}

}  // namespace
