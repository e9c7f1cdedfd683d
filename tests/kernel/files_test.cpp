// The kernel stand-in's file services: buffered reads that stay coherent with seeks, writes that
// report what they wrote, handles that are counted and closed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/kernel_services.h"
#include "kernel/testing.h"
#include "support/files.h"

using testing_support::readFile;
using testing_support::writeScratchFile;

namespace {

std::string numberedBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override { handlesBefore = krnTestOpenHandles(); }
    void TearDown() override {
        krnTestResetFaults();
        EXPECT_EQ(krnTestOpenHandles(), handlesBefore);
    }
    int32_t handlesBefore = 0;
};

TEST_F(KernelFiles, OneByteReadsAndStepsBackFollowTheFile) {
    const std::string content = numberedBytes(200000);  // spans several read buffers
    std::string path = writeScratchFile("bytes.bin", content);
    int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    ASSERT_GE(handle, 0);
    std::string seen;
    uint8_t byte = 0;
    for (size_t i = 0; i < content.size(); ++i) {
        ASSERT_EQ(krnRead(handle, &byte, 1), 1) << i;
        if (i % 997 == 0) {  // peek and step back as the line reader does
            ASSERT_EQ(krnSeek(handle, -1, kSeekCurrent), static_cast<int32_t>(i));
            ASSERT_EQ(krnRead(handle, &byte, 1), 1);
        }
        seen.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(seen, content);
    EXPECT_EQ(krnRead(handle, &byte, 1), 0) << "end of file";
    krnClose(handle);
}

TEST_F(KernelFiles, SeeksReportPositionsFromTheStart) {
    const std::string content = numberedBytes(150000);
    std::string path = writeScratchFile("seek.bin", content);
    int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    ASSERT_GE(handle, 0);
    struct Step {
        int32_t offset, origin, position;
    };
    const Step steps[] = {{10, kSeekStart, 10},        {5, kSeekCurrent, 15},
                          {-1, kSeekCurrent, 14},      {0, kSeekEnd, 150000},
                          {-100, kSeekEnd, 149900},    {70000, kSeekStart, 70000},
                          {-69000, kSeekCurrent, 1000}};
    for (const Step& step : steps) {
        ASSERT_EQ(krnSeek(handle, step.offset, step.origin), step.position);
        uint8_t chunk[300];
        int32_t expected = std::min<int32_t>(300, 150000 - step.position);
        ASSERT_EQ(krnRead(handle, chunk, sizeof chunk), expected);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk), expected),
                  content.substr(step.position, expected));
        ASSERT_EQ(krnSeek(handle, step.position, kSeekStart), step.position);
    }
    EXPECT_LT(krnSeek(handle, -1, kSeekStart), 0) << "no position before the start";
    krnClose(handle);
}

TEST_F(KernelFiles, LargeReadsAndShortReadsAtTheEnd) {
    const std::string content = numberedBytes(300001);
    std::string path = writeScratchFile("large.bin", content);
    int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> buffer(content.size() + 10);
    uint8_t first = 0;
    ASSERT_EQ(krnRead(handle, &first, 1), 1);
    ASSERT_EQ(krnRead(handle, buffer.data(), 200000), 200000);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 200000), content.substr(1, 200000));
    EXPECT_EQ(krnRead(handle, buffer.data(), 200000), 100000) << "fewer bytes at the end";
    EXPECT_EQ(krnRead(handle, buffer.data(), 10), 0);
    krnClose(handle);
}

TEST_F(KernelFiles, CreateTruncatesAndWritesReportTheirCount) {
    std::string path = writeScratchFile("out.bin", "old content that must go");
    int32_t handle = krnOpen(path.c_str(), kOpenCreateFlags, kOpenCreatePermission);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(krnWrite(handle, "hello ", 6), 6);
    krnTestLimitWrites(3);
    EXPECT_EQ(krnWrite(handle, "world", 5), 3) << "a short write says how much it wrote";
    EXPECT_EQ(krnWrite(handle, "!", 1), 0);
    krnTestLimitWrites(-1);
    krnClose(handle);
    EXPECT_EQ(readFile(path), "hello wor");
}

// Only a file that holds something is truncated by the create flags (an empty one is left as it
// is): whatever the file was before, it then holds exactly what was written, from its start.
TEST_F(KernelFiles, CreateGivesAnEmptyFileWhateverWasThere) {
    struct Case {
        const char* name;
        bool exists;
        const char* before;
    };
    const Case cases[] = {{"missing", false, ""},
                          {"empty", true, ""},
                          {"shorter", true, "ab"},
                          {"longer", true, "a much longer content than the new one"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeScratchFile(std::string("create-") + c.name + ".bin", c.before);
        if (!c.exists) std::remove(path.c_str());
        int32_t handle = krnOpen(path.c_str(), kOpenCreateFlags, kOpenCreatePermission);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(krnSeek(handle, 0, kSeekCurrent), 0);
        EXPECT_EQ(krnWrite(handle, "new", 3), 3);
        krnClose(handle);
        EXPECT_EQ(readFile(path), "new");
    }
}

TEST_F(KernelFiles, FailuresGiveNegativeResults) {
    EXPECT_LT(krnOpen("/no/such/folder/file", kOpenReadFlags, kOpenReadPermission), 0);
    std::string path = writeScratchFile("fail.bin", "x");
    krnTestFailOpen(1);
    EXPECT_LT(krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission), 0);
    int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    EXPECT_GE(handle, 0) << "only the one open fails";
    krnClose(handle);
    uint8_t byte;
    EXPECT_LT(krnRead(handle, &byte, 1), 0) << "a closed handle";
    EXPECT_LT(krnRead(-1, &byte, 1), 0);
    EXPECT_LT(krnSeek(123456, 0, kSeekStart), 0);
    EXPECT_LT(krnClose(handle), 0);
}

TEST_F(KernelFiles, ReadsCanBeLimited) {
    std::string path = writeScratchFile("limit.bin", "0123456789");
    int32_t handle = krnOpen(path.c_str(), kOpenReadFlags, kOpenReadPermission);
    ASSERT_GE(handle, 0);
    krnTestLimitReads(4);
    char buffer[10];
    EXPECT_EQ(krnRead(handle, buffer, 3), 3);
    EXPECT_EQ(krnRead(handle, buffer, 3), 1);
    EXPECT_EQ(krnRead(handle, buffer, 3), 0);
    krnTestLimitReads(-1);
    EXPECT_EQ(krnRead(handle, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    krnClose(handle);
}

}  // namespace
