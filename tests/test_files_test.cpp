#include "engine/files/test_files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "planted_files.h"
#include "temp_dir.h"
#include "write_calls.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

std::string SystemText(int code) { return std::strerror(code); }

TEST(TestFileName, IsTmpNumberRaw) {
    EXPECT_EQ(TestFileName(1), "tmp1.raw");
    EXPECT_EQ(TestFileName(2), "tmp2.raw");
    EXPECT_EQ(TestFileName(3000000000LL), "tmp3000000000.raw");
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
        EXPECT_TRUE(IsTestFileName(TestFileName(n)));
    }
}

TEST(ChunkText, IsSixteenLettersA) {
    EXPECT_EQ(kChunkText, "aaaaaaaaaaaaaaaa");
    EXPECT_EQ(kChunkBytes, 16);
}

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

bool AllA(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == 'a'; });
}

class TestFileWriting : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(folder.Open(dir.path()), std::nullopt); }

    TempDir dir;
    TestFolder folder;
    FileChannel channel;
};

TEST_F(TestFileWriting, WritesTheCountOfChunks) {
    constexpr std::int32_t kPerBuffer = FileChannel::kBufferSize / kChunkBytes;
    const std::int32_t counts[] = {
        1, 64, kPerBuffer - 1, kPerBuffer, kPerBuffer + 1, 128000, 2 * kPerBuffer + 1};
    for (std::int32_t count : counts) {
        const std::string name = "tmp" + std::to_string(count) + ".raw";
        fs::path path = dir / name;
        ASSERT_EQ(WriteTestFile(channel, folder, name, count), std::nullopt) << count;
        std::string contents = ReadFile(path);
        EXPECT_EQ(contents.size(), static_cast<std::size_t>(count) * 16) << count;
        EXPECT_TRUE(AllA(contents)) << count;
    }
}

// Buffered, the writes reach the system a full buffer at a time (a 2000 kB
// file: two calls, 1 MiB and 976 KiB); unbuffered, each 16-byte write is a
// call of its own, and a refused one ends the series. Counted by the kernel.
struct WriteCallCase {
    const char* name;
    bool unbuffered;
    std::int32_t writes;
    rlim_t sizeLimit;  // RLIM_INFINITY: every write goes through
    long long calls;   // as the kernel counts them
    std::uintmax_t bytes;
    int code;  // of the write's error; 0 for none
};

TEST_F(TestFileWriting, BufferedWritesGoAFullBufferAtATimeUnbufferedEachAtOnce) {
    if (kWriteCallsNotOurs) GTEST_SKIP() << kWriteCallsNotOurs;
    if (!WriteCallsSoFar()) GTEST_SKIP() << "this kernel counts no write calls (/proc/self/io)";
    constexpr std::int32_t kPerBuffer = FileChannel::kBufferSize / kChunkBytes;
    const WriteCallCase cases[] = {
        {"buffered, 2000 kB", false, 128000, RLIM_INFINITY, 2, 2048000, 0},
        {"buffered, one buffer", false, kPerBuffer, RLIM_INFINITY, 1, FileChannel::kBufferSize, 0},
        {"buffered, one write", false, 1, RLIM_INFINITY, 1, 16, 0},
        {"buffered, none", false, 0, RLIM_INFINITY, 0, 0, 0},
        {"unbuffered, 2000 kB", true, 128000, RLIM_INFINITY, 128000, 2048000, 0},
        {"unbuffered, one write", true, 1, RLIM_INFINITY, 1, 16, 0},
        {"unbuffered, none", true, 0, RLIM_INFINITY, 0, 0, 0},
        // 312 whole writes and half of one fit; the next call is refused.
        {"unbuffered, refused after 4 kB", true, 1000, 5000, 314, 5000, EFBIG},
        {"buffered, refused after 4 kB", false, 1000, 5000, 2, 5000, EFBIG},
    };
    for (const WriteCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "tmp1.raw");
        channel.SetUnbuffered(c.unbuffered);
        EXPECT_EQ(channel.Unbuffered(), c.unbuffered);
        std::optional<FileError> error;
        long long calls = 0;
        {
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit != RLIM_INFINITY) limit.emplace(c.sizeLimit);
            const long long before = *WriteCallsSoFar();
            error = WriteTestFile(channel, folder, "tmp1.raw", c.writes);
            calls = *WriteCallsSoFar() - before;
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(fs::file_size(dir / "tmp1.raw"), c.bytes);
        EXPECT_TRUE(AllA(ReadFile(dir / "tmp1.raw")));
        if (c.code == 0) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->operation, FileOperation::Write);
            EXPECT_EQ(error->code, c.code);
        }
    }
}

// The choice holds from the next open on: a file open when it changes keeps
// the way it was opened with.
TEST_F(TestFileWriting, TheUnbufferedChoiceTakesEffectAtTheNextOpen) {
    if (kWriteCallsNotOurs) GTEST_SKIP() << kWriteCallsNotOurs;
    if (!WriteCallsSoFar()) GTEST_SKIP() << "this kernel counts no write calls (/proc/self/io)";
    ASSERT_EQ(channel.Open(folder, "tmp1.raw"), std::nullopt);
    channel.SetUnbuffered(true);
    long long before = *WriteCallsSoFar();
    ASSERT_TRUE(channel.WriteRepeated16(kChunk, 100));
    ASSERT_EQ(channel.Close(), std::nullopt);
    EXPECT_EQ(*WriteCallsSoFar() - before, 1);

    ASSERT_EQ(channel.Open(folder, "tmp2.raw"), std::nullopt);
    channel.SetUnbuffered(false);
    before = *WriteCallsSoFar();
    ASSERT_TRUE(channel.WriteRepeated16(kChunk, 100));
    ASSERT_EQ(channel.Close(), std::nullopt);
    EXPECT_EQ(*WriteCallsSoFar() - before, 100);
    EXPECT_EQ(ReadFile(dir / "tmp2.raw"), std::string(1600, 'a'));
}

// The repeated writes go four to a turn of the loop with the rest one by
// one, from wherever the buffer's cursor stands, across full buffers: a small
// buffer puts every boundary within a few writes.
TEST_F(TestFileWriting, RepeatedWritesLandInOrderFromAnyCursorAcrossFullBuffers) {
    const char chunk[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    const char other[16] = {'-', '-', '-', '-', '-', '-', '-', '-', '-', '-', '-', '-', '-', '-', '-', '!'};
    const std::string_view chunkText(chunk, sizeof chunk);
    const std::string_view otherText(other, sizeof other);
    for (std::size_t bufferBytes : {16, 48, 64, 80, 1024}) {
        FileChannel small(bufferBytes);
        for (std::int64_t before : {0, 1, 3, 5}) {
            for (std::int64_t count = 0; count <= 13; ++count) {
                fs::path path = dir / "tmp1.raw";
                fs::remove(path);
                ASSERT_EQ(small.Open(folder, "tmp1.raw"), std::nullopt);
                ASSERT_TRUE(small.WriteRepeated16(other, before));
                ASSERT_TRUE(small.WriteRepeated16(chunk, count));
                ASSERT_TRUE(small.WriteRepeated16(other, 1));
                ASSERT_EQ(small.Close(), std::nullopt);
                std::string expected;
                for (std::int64_t i = 0; i < before; ++i) expected.append(otherText);
                for (std::int64_t i = 0; i < count; ++i) expected.append(chunkText);
                EXPECT_EQ(ReadFile(path), expected.append(otherText))
                    << "buffer " << bufferBytes << ", after " << before << " writes, " << count << " writes";
            }
        }
    }
}

TEST_F(TestFileWriting, ACountOfZeroOrLessCreatesAnEmptyFile) {
    for (std::int32_t count : {0, -1, -2147483647 - 1}) {
        fs::path path = dir / "tmp1.raw";
        fs::remove(path);
        ASSERT_EQ(WriteTestFile(channel, folder, "tmp1.raw", count), std::nullopt);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

TEST_F(TestFileWriting, TheNewFileIsOursWithTheUsualMode) {
    fs::path path = dir / "tmp1.raw";
    mode_t saved = ::umask(022);
    ASSERT_EQ(WriteTestFile(channel, folder, "tmp1.raw", 1), std::nullopt);
    ::umask(saved);
    struct stat made;
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0644u);
    EXPECT_EQ(made.st_uid, ::geteuid());
    EXPECT_EQ(made.st_nlink, 1u);
}

TEST_F(TestFileWriting, ALongerFileKeepsItsTailAndLength) {
    fs::path path = dir / "tmp1.raw";
    std::string old(3 * FileChannel::kBufferSize, 'x');
    old.back() = 'z';
    WriteFile(path, old);
    for (std::int32_t count : {64, static_cast<std::int32_t>(FileChannel::kBufferSize / 16 + 1)}) {
        ASSERT_EQ(WriteTestFile(channel, folder, "tmp1.raw", count), std::nullopt);
        std::string contents = ReadFile(path);
        std::size_t written = static_cast<std::size_t>(count) * 16;
        ASSERT_EQ(contents.size(), old.size()) << count;
        EXPECT_TRUE(AllA(contents.substr(0, written))) << count;
        EXPECT_EQ(contents.substr(written), old.substr(written)) << count;
        WriteFile(path, old);
    }
}

TEST_F(TestFileWriting, AShorterFileIsOverwrittenAndGrows) {
    fs::path path = dir / "tmp1.raw";
    WriteFile(path, "xyz");
    ASSERT_EQ(WriteTestFile(channel, folder, "tmp1.raw", 2), std::nullopt);
    EXPECT_EQ(ReadFile(path), std::string(32, 'a'));
}

TEST_F(TestFileWriting, AFileThatCannotBeCreatedIsReportedWithItsPath) {
    // A folder that has gone since it was opened takes no new file.
    const fs::path gone = dir / "gone";
    fs::create_directory(gone);
    TestFolder held;
    ASSERT_EQ(held.Open(gone), std::nullopt);
    fs::remove(gone);
    fs::path path = gone / "tmp1.raw";
    auto error = WriteTestFile(channel, held, "tmp1.raw", 64);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation, FileOperation::CreateOrOpen);
    EXPECT_EQ(error->path, path);
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_TRUE(error->refusal.empty());
    EXPECT_FALSE(error->Opened());
    EXPECT_EQ(error->Message(), "Could not create or open the test file " + path.string() + ": " +
                                    SystemText(ENOENT) + " (error 2).");
    EXPECT_FALSE(fs::exists(gone));
}

// The file goes where the folder opened is, whatever its path names by now.
TEST_F(TestFileWriting, TheFileGoesIntoTheFolderHeldNotWhereItsPathLeads) {
    TempDir other;
    ASSERT_EQ(::rename(dir.path().c_str(), (other / "moved").c_str()), 0);
    fs::create_directory(dir.path());
    ASSERT_EQ(WriteTestFile(channel, folder, "tmp1.raw", 4), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "tmp1.raw"));
    EXPECT_EQ(ReadFile(other / "moved" / "tmp1.raw"), std::string(64, 'a'));
    EXPECT_EQ(DeleteTestFile(folder, "tmp1.raw"), std::nullopt);
    EXPECT_FALSE(fs::exists(other / "moved" / "tmp1.raw"));
}

TEST_F(TestFileWriting, AReadOnlyFileOfOursIsNotOpenedByANormalUser) {
    if (IsRoot()) GTEST_SKIP() << "root opens a read-only file all the same";
    fs::path path = dir / "tmp1.raw";
    WriteFile(path, "kept");
    fs::permissions(path, fs::perms::owner_read);
    auto error = WriteTestFile(channel, folder, "tmp1.raw", 64);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation, FileOperation::CreateOrOpen);
    EXPECT_EQ(error->code, EACCES);
    EXPECT_TRUE(error->refusal.empty());
    EXPECT_EQ(ReadFile(path), "kept");
}

struct FailedWriteCase {
    const char* name;
    rlim_t sizeLimit;
    std::int32_t writeCount;
};

// A write the system refuses, wherever it falls: in the flush at the close,
// in a flush of a full buffer, or with nothing written at all.
TEST_F(TestFileWriting, AFailedWriteIsReportedAsAWrite) {
    const FailedWriteCase cases[] = {
        {"in the last flush", 1000, 64},
        {"in a flush of a full buffer", FileChannel::kBufferSize + 100, 3 * FileChannel::kBufferSize / 16},
        {"at the first byte", 0, 1},
    };
    for (const auto& c : cases) {
        fs::path path = dir / "tmp1.raw";
        fs::remove(path);
        std::optional<FileError> error;
        {
            FileSizeLimit limit(c.sizeLimit);
            error = WriteTestFile(channel, folder, "tmp1.raw", c.writeCount);
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->operation, FileOperation::Write) << c.name;
        EXPECT_EQ(error->code, EFBIG) << c.name;
        EXPECT_TRUE(error->Opened()) << c.name;
        EXPECT_EQ(error->Message(), "Could not write the test file " + path.string() + ": " +
                                        SystemText(EFBIG) + " (error " + std::to_string(EFBIG) + ").")
            << c.name;
        EXPECT_EQ(fs::file_size(path), c.sizeLimit) << c.name;
    }
    // The channel serves the next file as before.
    ASSERT_EQ(WriteTestFile(channel, folder, "tmp2.raw", 64), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "tmp2.raw"), std::string(1024, 'a'));
}

// On a disk that is really full: a tmpfs of 64 KiB, mounted in a child of
// our own with a mount namespace of its own, so that nothing outlives it.
TEST(TestFileOnAFullDisk, FailsTheWriteWithNoSpace) {
    if (!IsRoot()) GTEST_SKIP() << "mounting takes root";
    TempDir dir;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        int result[2] = {-1, 0};
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0) {
            FileChannel channel;
            TestFolder full;
            std::optional<FileError> error = full.Open(dir.path());
            if (!error) error = WriteTestFile(channel, full, "tmp1.raw", 128000);
            result[0] = error ? error->code : 0;
            result[1] = error && error->operation == FileOperation::Write;
        }
        [[maybe_unused]] auto sent = ::write(report[1], result, sizeof(result));
        ::_exit(0);
    }
    ::close(report[1]);
    int result[2] = {-1, 0};
    ssize_t got = ::read(report[0], result, sizeof(result));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(result)));
    if (result[0] == -1) GTEST_SKIP() << "no mount allowed here";
    EXPECT_EQ(result[0], ENOSPC);
    EXPECT_TRUE(result[1]);
    EXPECT_TRUE(fs::is_empty(dir.path()));  // the tmpfs went with the child
}

// The flush to the disk, watched through a SyncCall that records what the
// file held when it was called and answers as the case says.
struct SyncWatch {
    static inline int calls = 0;
    static inline off_t sizeAtCall = -1;
    static inline ino_t inodeAtCall = 0;
    static inline int failWith = 0;

    static int Sync(int fd) {
        ++calls;
        struct stat held;
        if (::fstat(fd, &held) == 0) {
            sizeAtCall = held.st_size;
            inodeAtCall = held.st_ino;
        }
        if (failWith != 0) {
            errno = failWith;
            return -1;
        }
        return 0;
    }
    static void Reset(int fail) {
        calls = 0;
        sizeAtCall = -1;
        inodeAtCall = 0;
        failWith = fail;
    }
};

struct SyncCase {
    const char* name;
    bool syncToDisk;
    int syncFailsWith;
    rlim_t sizeLimit;  // RLIM_INFINITY: every write goes through
    int calls;
    const char* operation;  // of the error; nullptr for none
    int code;
};

TEST_F(TestFileWriting, TheFlushToTheDiskComesOnceAfterTheLastWriteAndBeforeTheClose) {
    const std::int32_t writeCount = 2 * FileChannel::kBufferSize / 16 + 3;  // the last flush is a short one
    const off_t fileSize = static_cast<off_t>(writeCount) * 16;
    const SyncCase cases[] = {
        {"not asked for", false, 0, RLIM_INFINITY, 0, nullptr, 0},
        {"asked for", true, 0, RLIM_INFINITY, 1, nullptr, 0},
        {"failing", true, EIO, RLIM_INFINITY, 1, "flush to the disk", EIO},
        {"after a failed write", true, 0, 5000, 0, "write", EFBIG},
        {"failing after a failed write", true, EIO, 5000, 0, "write", EFBIG},
    };
    channel.SetSyncCall(&SyncWatch::Sync);
    for (const auto& c : cases) {
        for (const char* name : {"tmp1.raw", "tmp2.raw"}) {
            fs::path path = dir / name;
            fs::remove(path);
            SyncWatch::Reset(c.syncFailsWith);
            int descriptors = OpenDescriptors();
            std::optional<FileError> error;
            {
                std::optional<FileSizeLimit> limit;
                if (c.sizeLimit != RLIM_INFINITY) limit.emplace(c.sizeLimit);
                error = WriteTestFile(channel, folder, name, writeCount, c.syncToDisk);
            }
            EXPECT_EQ(SyncWatch::calls, c.calls) << c.name << ' ' << name;
            EXPECT_EQ(OpenDescriptors(), descriptors) << c.name << ' ' << name;
            if (c.calls > 0) {
                EXPECT_EQ(SyncWatch::sizeAtCall, fileSize) << c.name << ' ' << name;
                EXPECT_EQ(SyncWatch::inodeAtCall, StateOf(path).inode) << c.name << ' ' << name;
            }
            if (!c.operation) {
                EXPECT_EQ(error, std::nullopt) << c.name << ' ' << name;
                EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(fileSize));
                continue;
            }
            ASSERT_TRUE(error) << c.name << ' ' << name;
            EXPECT_EQ(OperationText(error->operation), c.operation) << c.name;
            EXPECT_EQ(error->code, c.code) << c.name;
            EXPECT_TRUE(error->Opened()) << c.name;
            EXPECT_EQ(error->Message(), "Could not " + std::string(c.operation) + " the test file " +
                                            path.string() + ": " + SystemText(c.code) + " (error " +
                                            std::to_string(c.code) + ").");
        }
    }
}

TEST_F(TestFileWriting, TheFlushToTheDiskIsFsyncUnlessSet) {
    ASSERT_EQ(WriteTestFile(channel, folder, "tmp1.raw", 64, true), std::nullopt);
    channel.SetSyncCall(&SyncWatch::Sync);
    SyncWatch::Reset(0);
    channel.SetSyncCall(nullptr);
    ASSERT_EQ(WriteTestFile(channel, folder, "tmp2.raw", 64, true), std::nullopt);
    EXPECT_EQ(SyncWatch::calls, 0);
    EXPECT_EQ(ReadFile(dir / "tmp2.raw"), std::string(1024, 'a'));
}

long MinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A first touch of a fresh page costs a minor fault; a buffer of 1 MiB has
// 256 pages of 4 KiB. Filling it must fault on none of them, whether Prepare
// was called or Open did it.
TEST_F(TestFileWriting, TheBufferIsTouchedBeforeTheFirstWrite) {
    const std::string full(FileChannel::kBufferSize, 'a');
    for (bool prepareFirst : {true, false}) {
        FileChannel fresh;
        if (prepareFirst) {
            fresh.Prepare();
            fresh.Prepare();
        }
        ASSERT_EQ(fresh.Open(folder, "tmp1.raw"), std::nullopt);
        long before = MinorFaults();
        EXPECT_TRUE(fresh.WriteRepeated16(kChunk, FileChannel::kBufferSize / kChunkBytes));  // fills it
        long faults = MinorFaults() - before;
        EXPECT_LT(faults, 8) << (prepareFirst ? "Prepare, then Open" : "Open alone");
        ASSERT_EQ(fresh.Close(), std::nullopt);
        EXPECT_EQ(ReadFile(dir / "tmp1.raw"), full);
    }
}

class SomethingElseAtTheTestFile : public PlantedTest {
protected:
    SomethingElseAtTheTestFile() : PlantedTest("tmp1.raw") {}
};

TEST_P(SomethingElseAtTheTestFile, IsRefusedAndLeftAsItIs) {
    const PlantCase& plantCase = std::get<0>(GetParam());
    FileChannel channel;
    std::optional<FileError> error;
    {
        TestFolder held;
        ASSERT_EQ(held.Open(folder.path()), std::nullopt);
        HangGuard guard;
        error = WriteTestFile(channel, held, at.filename().native(), 128000, true);
    }

    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation, FileOperation::CreateOrOpen);
    EXPECT_EQ(error->path, at);
    EXPECT_EQ(error->code, 0);
    EXPECT_EQ(error->refusal, plantCase.refusal);
    EXPECT_FALSE(error->Opened());
    EXPECT_EQ(error->Message(), "Could not use the test file " + at.string() + ": it " + plantCase.refusal +
                                    "; it was left as it is.");
    ExpectLeftAsItWas();
    EXPECT_EQ(ReadFile(outside / kNotes), "the user's notes\n");

    // The channel goes on with the next file.
    TestFolder held;
    ASSERT_EQ(held.Open(folder.path()), std::nullopt);
    ASSERT_EQ(WriteTestFile(channel, held, "tmp2.raw", 64), std::nullopt);
    EXPECT_EQ(ReadFile(folder / "tmp2.raw"), std::string(1024, 'a'));
}

INSTANTIATE_TEST_SUITE_P(Planted, SomethingElseAtTheTestFile,
                         ::testing::Combine(::testing::ValuesIn(kPlantCases),
                                            ::testing::Values(FolderKind::kPlain, FolderKind::kShared)),
                         PlantedName);

TEST_F(TestFileWriting, DeleteTestFileRemovesOneFileAndReportsFailure) {
    fs::path path = dir / "tmp1.raw";
    WriteFile(path, "a");
    WriteFile(dir / "tmp2.raw", "a");
    EXPECT_EQ(DeleteTestFile(folder, "tmp1.raw"), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(dir / "tmp2.raw"));

    auto error = DeleteTestFile(folder, "tmp1.raw");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation, FileOperation::Delete);
    EXPECT_EQ(error->path, path);
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_FALSE(error->Opened());
    EXPECT_EQ(error->Message(),
              "Could not delete the test file " + path.string() + ": " + SystemText(ENOENT) + " (error 2).");
}

TEST_F(TestFileWriting, DeleteTestFileRemovesALinkNotWhatItPointsTo) {
    TempDir outside;
    WriteFile(outside / kNotes, "the user's notes\n");
    fs::create_symlink(outside / kNotes, dir / "tmp1.raw");
    EXPECT_EQ(DeleteTestFile(folder, "tmp1.raw"), std::nullopt);
    EXPECT_FALSE(StateOf(dir / "tmp1.raw").exists);
    EXPECT_EQ(ReadFile(outside / kNotes), "the user's notes\n");
}

// The clean-up removes what a run may have written and nothing else: of the
// names of test files only regular files of ours with one name; links (never
// followed), pipes, folders and files with other names stay.
TEST_F(TestFileWriting, CleanUpRemovesOnlyTheRunsOwnFiles) {
    TempDir outside;
    WriteFile(outside / kNotes, "the user's notes\n");
    for (const char* name : {"tmp1.raw", "tmp2.raw", "tmp57.raw", "tmpnotes.raw", "tmp.raw", "tmp01.raw",
                             "tmp1.raw.bak", "tmp_recording.raw", "notes.txt"}) {
        WriteFile(dir / name, "keep?");
    }
    fs::create_directory(dir / "tmp5.raw");
    WriteFile(dir / "tmp5.raw" / "inside", "x");
    fs::create_directory(dir / "tmp7.raw");  // an empty folder is a folder all the same
    fs::create_symlink(outside / kNotes, dir / "tmp3.raw");
    fs::create_symlink(dir / "tmp5.raw", dir / "tmp4.raw");  // a link to a folder is still a link
    fs::create_symlink(outside / kNowhere, dir / "tmp8.raw");
    ASSERT_EQ(::mkfifo((dir / "tmp6.raw").c_str(), 0666), 0);
    fs::create_hard_link(dir / "notes.txt", dir / "tmp9.raw");  // both names stay
    const auto keptBefore = TreeState(dir.path());

    {
        HangGuard guard;
        DeleteAllTestFiles(folder);
    }

    const std::set<std::string> kept{
        "tmpnotes.raw", "tmp.raw",  "tmp01.raw", "tmp1.raw.bak", "tmp_recording.raw", "notes.txt", "tmp5.raw",
        "tmp7.raw",     "tmp3.raw", "tmp4.raw",  "tmp8.raw",     "tmp6.raw",          "tmp9.raw"};
    EXPECT_EQ(Names(dir.path()), kept);
    for (const auto& [path, state] : TreeState(dir.path())) {
        if (path == dir.path().string()) continue;  // the folder's own times change with each removal
        EXPECT_EQ(state, keptBefore.at(path)) << path;
    }
    EXPECT_EQ(ReadFile(outside / kNotes), "the user's notes\n");
    EXPECT_EQ(Names(outside.path()), (std::set<std::string>{kNotes}));
}

TEST_F(TestFileWriting, CleanUpWithNothingToDoIsFine) {
    WriteFile(dir / "plain", "not a folder");
    const int descriptors = OpenDescriptors();
    DeleteAllTestFiles(folder);
    DeleteAllTestFiles(TestFolder());  // none open
    const fs::path gone = dir / "gone";
    fs::create_directory(gone);
    TestFolder held;
    ASSERT_EQ(held.Open(gone), std::nullopt);
    fs::remove(gone);
    DeleteAllTestFiles(held);
    EXPECT_FALSE(DeleteOwnFile(held, "tmp1.raw"));
    held.Close();
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"plain"}));
    EXPECT_EQ(OpenDescriptors(), descriptors);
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
