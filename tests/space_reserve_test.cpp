#include "engine/files/space_reserve.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/run/cycle_loop.h"
#include "engine/run/run_session.h"
#include "engine/tally/run_tally.h"
#include "small_tmpfs.h"
#include "temp_dir.h"

// The reserve of free space that kept test files leave to the other
// programs: its size, the check with a scripted file system, and a real
// small tmpfs that the run would fill.
namespace zarvel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(ReserveBytes, IsFivePercentUpToOneGibibyte) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},
        {19, 0},
        {20, 1},
        {8 * kMiB, 419430},
        {512 * kMiB, 512 * kMiB / 20},
        {20 * kGiB, kGiB},
        {20 * kGiB - 20, kGiB - 1},
        {4096 * kGiB, kGiB},
    };
    for (auto [size, reserve] : cases) EXPECT_EQ(ReserveBytes(size), reserve) << size;
}

TEST(RoomOf, CountsWholeBlocks) {
    struct Case {
        std::int64_t bytes;
        std::uint64_t block;
        std::uint64_t room;
    };
    const Case cases[] = {
        {0, 4096, 0},       {-64, 4096, 0}, {1, 4096, 4096},          {4096, 4096, 4096},
        {4097, 4096, 8192}, {10, 0, 10},    {2048000, 4096, 2048000}, {1024, 1024, 1024},
    };
    for (const Case& c : cases) EXPECT_EQ(RoomOf(c.bytes, c.block), c.room) << c.bytes << " in " << c.block;
}

TEST(ReserveRefusal, LetsAFileGoOnlyWhenTheReserveStaysFreeAfterIt) {
    const std::uint64_t size = 100 * 1000 * 1000;  // a reserve of 5 MB
    const std::uint64_t reserve = 5 * 1000 * 1000;
    struct Case {
        const char* what;
        std::uint64_t free;
        std::int64_t file;
        bool refused;
    };
    const Case cases[] = {
        {"room to spare", 50 * 1000 * 1000, 2048000, false},
        {"exactly the reserve left after it", reserve + 2048000, 2048000, false},
        {"a byte short", reserve + 2048000 - 1, 2048000, true},
        {"a block's rounding short", reserve + 4096, 1, false},
        {"less than the reserve free", reserve - 1, 0, true},
        {"an empty file at the reserve", reserve, 0, false},
        {"a file larger than all that is free", 40 * 1000 * 1000, 60 * 1000 * 1000, true},
        {"nothing free", 0, 0, true},
    };
    for (const Case& c : cases) {
        const std::optional<RunError> refusal = ReserveRefusal({size, c.free, 4096}, c.file, "/x");
        EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
        if (refusal) {
            EXPECT_EQ(refusal->kind, RunErrorKind::Reserve) << c.what;
            EXPECT_EQ(refusal->path, fs::path("/x"));
            EXPECT_EQ(refusal->errorNumber, 0);
        }
    }
    EXPECT_EQ(
        ReserveRefusal({size, 6 * 1000 * 1000, 4096}, 2048000, "/media/stick")->message,
        "Stopped before the next test file (1.95 MiB) would take the last free space of the file system of "
        "/media/stick: 5.72 MiB are free, and Zarvel leaves 4.77 MiB (5 % of its 95.4 MiB) to the other "
        "programs. Let the run delete each test file, use smaller files, make room there, or test a "
        "folder on another file system.");
    EXPECT_NE(ReserveRefusal({100 * kGiB, kGiB, 4096}, 2048000, "/big")
                  ->message.find("leaves 1 GiB (the most it keeps)"),
              std::string::npos);
}

// A run that keeps its files, stopped after `stopAt` cycles at the latest.
class Consumer : public RunObserver {
public:
    bool deleteTicked = false;
    long long stopAt = 1000000;
    CycleLoop* loop = nullptr;
    long long cycles = 0;
    bool DeleteTicked() const override { return deleteTicked; }
    void PumpEvents(PumpPoint at) override {
        cycles = at.cycle;
        if (at.cycle >= stopAt && at.pump == 4) loop->Stop();
    }
    std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }
};

// The file system as the loop reads it: scripted, each read noted.
TEST(CycleLoop, ChecksTheReserveBeforeEachFileOutsideTheTimedInterval) {
    struct Case {
        const char* what;
        bool deleteTicked;
        std::uint64_t free;  // before the first file
        long long files;     // written before the refusal
    };
    // 1 kB files in 4 kB blocks on 1 MB, a reserve of 50,000 bytes: each kept
    // file takes a block.
    const Case cases[] = {
        {"kept files until the reserve", false, 50000 + 3 * 4096 + 100, 3},
        {"kept files, none fits", false, 50000 + 4095, 0},
        {"deleted files go on while each fits", true, 50000 + 4096, -1},
        {"a file that does not fit is refused even when it would be deleted", true, 50000 + 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TestFolder folder;
        ASSERT_EQ(folder.Open(dir.path()), std::nullopt);
        CycleLoop loop;
        std::vector<std::uint64_t> reads;
        Consumer consumer;
        consumer.loop = &loop;
        consumer.deleteTicked = c.deleteTicked;
        consumer.stopAt = 5;
        loop.SetSpaceReader([&](int fd) -> std::optional<FreeSpace> {
            EXPECT_EQ(fd, folder.Descriptor());
            // Each file kept so far has taken its block.
            const std::uint64_t taken = 4096 * static_cast<std::uint64_t>(Names(dir.path()).size());
            reads.push_back(c.free - taken);
            return FreeSpace{1000 * 1000, c.free - taken, 4096};
        });
        RunTally tally;
        loop.Prepare(folder, 64);
        const std::optional<RunError> ended =
            loop.RunCycles(folder, nullptr, {64, 1.0, false, 1, 0}, consumer, {&tally, {}});
        if (c.files < 0) {
            EXPECT_EQ(ended, std::nullopt);
            EXPECT_EQ(tally.Histogram().Count(), 5);
            EXPECT_EQ(reads.size(), 5u);
            EXPECT_TRUE(Names(dir.path()).empty());
            continue;
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->kind, RunErrorKind::Reserve);
        EXPECT_EQ(ended->path, dir.path());
        EXPECT_FALSE(loop.Running());
        // The refused file was never opened, and had no sample.
        EXPECT_EQ(tally.Histogram().Count(), c.files);
        EXPECT_EQ(static_cast<long long>(Names(dir.path()).size()), c.deleteTicked ? 0 : c.files);
        EXPECT_EQ(static_cast<long long>(reads.size()), c.files + 1);
        EXPECT_EQ(loop.Kept().files, c.deleteTicked ? 0 : c.files);
        EXPECT_EQ(loop.Kept().bytes, c.deleteTicked ? 0 : c.files * 1024);
    }
}

TEST(CycleLoop, AFileSystemThatCannotBeReadLetsTheRunGo) {
    TempDir dir;
    TestFolder folder;
    ASSERT_EQ(folder.Open(dir.path()), std::nullopt);
    CycleLoop loop;
    loop.SetSpaceReader([](int) { return std::nullopt; });
    Consumer consumer;
    consumer.loop = &loop;
    consumer.stopAt = 3;
    loop.Prepare(folder, 64);
    EXPECT_EQ(loop.RunCycles(folder, nullptr, {64, 1.0, false, 1, 0}, consumer, {nullptr, {}}), std::nullopt);
    EXPECT_EQ(loop.Kept().files, 3);
    EXPECT_EQ(loop.Kept().bytes, 3 * 1024);
}

// A real small file system, with a file of someone else's in it: the run that
// keeps its files stops with free space still above the reserve.
TEST(RunSession, KeptFilesStopBeforeTheReserveOfARealFileSystem) {
    SmallTmpfs disk("size=4m");
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs takes root and a mount namespace";
    WriteFile(disk / "theirs.txt", "theirs");
    RunSession session(disk.path());
    // Stopped anyway after 1000 cycles, far more than 4 MB hold, so that no fault can hang the test.
    class Observer : public RunObserver {
    public:
        RunSession* session = nullptr;
        bool DeleteTicked() const override { return false; }
        void PumpEvents(PumpPoint at) override {
            if (at.cycle >= 1000) session->Stop();
        }
        std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }
    } observer;
    observer.session = &session;
    ASSERT_EQ(session.Open({"100", "--size"}), std::nullopt);
    session.WarmUp();
    std::optional<RunError> ended = session.RunCycles(observer);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, RunErrorKind::Reserve) << ended->message;
    EXPECT_NE(ended->message.find("of the file system of " + disk.path().string() + ": "), std::string::npos)
        << ended->message;

    const int fd = ::open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<FreeSpace> space = ReadFreeSpace(fd);
    ::close(fd);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->sizeBytes, 4 * kMiB);
    EXPECT_GE(space->freeBytes, ReserveBytes(space->sizeBytes));
    // The next file would not have fitted above it.
    EXPECT_LT(space->freeBytes, ReserveBytes(space->sizeBytes) + 102400);

    const long long kept = static_cast<long long>(Names(disk.path()).size()) - 1;
    EXPECT_GT(kept, 0);
    EXPECT_EQ(session.Kept().files, kept);
    EXPECT_EQ(session.Kept().bytes, kept * 102400);
    const RunOutcome outcome = session.Finish(std::move(ended));
    EXPECT_EQ(outcome.ended, EndReason::Error);
    const CleanUpReport cleanUp = session.CleanUp();
    EXPECT_EQ(cleanUp.removed, kept);
    EXPECT_EQ(cleanUp.left, 0);
    EXPECT_EQ(Names(disk.path()), std::set<std::string>{"theirs.txt"});
    EXPECT_EQ(ReadFile(disk / "theirs.txt"), "theirs");
}

}  // namespace
}  // namespace zarvel
