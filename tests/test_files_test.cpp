#include "measure/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

TEST(TestFilePath, IsTmpNumberRawInTheDirectory) {
    EXPECT_EQ(TestFilePath("/home/me", 1), fs::path("/home/me/tmp1.raw"));
    EXPECT_EQ(TestFilePath("/home/me", 2), fs::path("/home/me/tmp2.raw"));
    EXPECT_EQ(TestFilePath("/home/me", 3000000000LL), fs::path("/home/me/tmp3000000000.raw"));
}

TEST(TestFileName, MatchesExactlyTheNamesARunWrites) {
    for (const char* name : {"tmp1.raw", "tmp9.raw", "tmp10.raw", "tmp300.raw", "tmp3000000000.raw"}) {
        EXPECT_TRUE(IsTestFileName(name)) << name;
    }
    for (const char* name :
         {"tmp.raw", "tmp0.raw", "tmp01.raw", "tmpnotes.raw", "tmp_recording.raw", "tmp1.raw.bak", "tmp1.RAW",
          "TMP1.raw", "tmp-1.raw", "tmp1a.raw", "xtmp1.raw", "tmp1raw", ""}) {
        EXPECT_FALSE(IsTestFileName(name)) << name;
    }
    for (long long n : {1LL, 2LL, 99LL, 12345LL}) {
        EXPECT_TRUE(IsTestFileName(TestFilePath("/d", n).filename().native()));
    }
}

TEST(ChunkText, IsSixteenLettersA) { EXPECT_EQ(ChunkText(), "aaaaaaaaaaaaaaaa"); }

struct CountCase {
    const char* size;
    std::optional<std::int32_t> writes;
};

TEST(WriteCount, KilobytesTimes1024Over16HalvesToEven) {
    const CountCase cases[] = {
        {"2000", 128000},
        {"1", 64},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"0.0234375", 2},  // 1.5 writes
        {"0.0078125", 0},  // 0.5 writes
        {"0.0390625", 2},  // 2.5 writes
        {"-1", -64},
        {"1e3", 64000},
        {"33554431", 2147483584},
        {"33554431.99", 2147483647},
        {"33554432", {}},
        {"40000000", {}},
        {"-33554432", -2147483647 - 1},
        {"-40000000", {}},
        {"1e400", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WriteCount(c.size), c.writes) << '"' << c.size << '"';
    }
}

class TestFileWriting : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(TestFileWriting, WritesTheCountOfChunks) {
    const std::int32_t counts[] = {1, 64, 4095, 4096, 4097, 128000};  // around the 64 KiB buffer
    for (std::int32_t count : counts) {
        fs::path path = dir / ("tmp" + std::to_string(count) + ".raw");
        ASSERT_EQ(WriteTestFile(path, count, ChunkText()), std::nullopt);
        std::string contents = ReadFile(path);
        EXPECT_EQ(contents.size(), static_cast<std::size_t>(count) * 16) << count;
        EXPECT_TRUE(std::all_of(contents.begin(), contents.end(), [](char c) { return c == 'a'; })) << count;
    }
}

TEST_F(TestFileWriting, ACountOfZeroOrLessCreatesAnEmptyFile) {
    for (std::int32_t count : {0, -1, -2147483647 - 1}) {
        fs::path path = dir / "tmp1.raw";
        fs::remove(path);
        ASSERT_EQ(WriteTestFile(path, count, ChunkText()), std::nullopt);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

TEST_F(TestFileWriting, ALongerFileKeepsItsTailAndLength) {
    fs::path path = dir / "tmp1.raw";
    std::string old(100000, 'x');
    old[99999] = 'z';
    WriteFile(path, old);
    ASSERT_EQ(WriteTestFile(path, 64, ChunkText()), std::nullopt);
    std::string contents = ReadFile(path);
    ASSERT_EQ(contents.size(), old.size());
    EXPECT_EQ(contents.substr(0, 1024), std::string(1024, 'a'));
    EXPECT_EQ(contents.substr(1024), old.substr(1024));
}

TEST_F(TestFileWriting, AShorterFileIsOverwrittenAndGrows) {
    fs::path path = dir / "tmp1.raw";
    WriteFile(path, "xyz");
    ASSERT_EQ(WriteTestFile(path, 2, ChunkText()), std::nullopt);
    EXPECT_EQ(ReadFile(path), std::string(32, 'a'));
}

TEST_F(TestFileWriting, AFileThatCannotBeCreatedIsReportedWithItsPath) {
    WriteFile(dir / "plain", "not a folder");
    fs::path path = dir / "plain" / "tmp1.raw";
    auto error = WriteTestFile(path, 64, ChunkText());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation, "create or open");
    EXPECT_EQ(error->code, ENOTDIR);
    EXPECT_EQ(error->Message(),
              "Could not create or open the test file " + path.string() + ": Not a directory (error 20).");
}

TEST_F(TestFileWriting, AFullDeviceFailsTheWrite) {
    fs::path path = dir / "tmp1.raw";
    fs::create_symlink("/dev/full", path);
    auto error = WriteTestFile(path, 64, ChunkText());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation, "write");
    EXPECT_EQ(error->code, ENOSPC);
    EXPECT_NE(error->Message().find("No space left on device (error 28)"), std::string::npos);
}

TEST_F(TestFileWriting, DeleteTestFileRemovesOneFileAndReportsFailure) {
    fs::path path = dir / "tmp1.raw";
    WriteFile(path, "a");
    WriteFile(dir / "tmp2.raw", "a");
    EXPECT_EQ(DeleteTestFile(path), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(dir / "tmp2.raw"));

    auto error = DeleteTestFile(path);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation, "delete");
    EXPECT_EQ(error->code, ENOENT);
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

TEST_F(TestFileWriting, CleanUpRemovesOnlyTheRunsNames) {
    for (const char* name : {"tmp1.raw", "tmp2.raw", "tmp57.raw", "tmpnotes.raw", "tmp.raw", "tmp01.raw",
                             "tmp1.raw.bak", "tmp_recording.raw", "notes.txt"}) {
        WriteFile(dir / name, "keep?");
    }
    fs::create_directory(dir / "tmp5.raw");
    WriteFile(dir / "tmp5.raw" / "inside", "x");
    fs::create_symlink("/dev/full", dir / "tmp3.raw");
    fs::create_symlink(dir / "tmp5.raw", dir / "tmp4.raw");  // a link to a folder is still a link

    DeleteAllTestFiles(dir.path());

    EXPECT_EQ(Names(dir.path()),
              (std::set<std::string>{"tmpnotes.raw", "tmp.raw", "tmp01.raw", "tmp1.raw.bak",
                                     "tmp_recording.raw", "notes.txt", "tmp5.raw"}));
    EXPECT_TRUE(fs::exists(dir / "tmp5.raw" / "inside"));
    EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(TestFileWriting, CleanUpWithNothingToDoIsFine) {
    DeleteAllTestFiles(dir.path());
    DeleteAllTestFiles(dir / "missing");
    DeleteAllTestFiles("");
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(TestFileDirectory, IsTheHomeDirectory) {
    const char* saved = std::getenv("HOME");
    std::string home = saved ? saved : "";
    ::setenv("HOME", "/some/home", 1);
    EXPECT_EQ(TestFileDirectory(), fs::path("/some/home"));
    ::unsetenv("HOME");
    EXPECT_FALSE(TestFileDirectory().empty());  // from the password database
    if (saved) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace zarvel
