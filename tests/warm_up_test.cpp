#include "engine/run/warm_up.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zarvel {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
const WarmUpLimits kLimits{.maxFileBytes = 64 * kMiB};

// Hands out the scripted times one call at a time, and counts the calls.
struct ScriptedFiles {
    std::vector<double> seconds;
    std::size_t failAt = SIZE_MAX;  // the call (from 0) that fails
    std::size_t calls = 0;

    WarmUpFile operator()() {
        const std::size_t call = calls++;
        if (call == failAt)
            return {0.0, FileError{FileOperation::Write, "/f/.zarvel-warm-up.raw", ENOSPC, {}}};
        return {seconds.at(call), std::nullopt};
    }
};

WarmUpOutcome WarmUp(ScriptedFiles& files, std::int64_t fileBytes = 2048000,
                     const WarmUpLimits& limits = kLimits) {
    return WarmUpUntilSteady(
        fileBytes, [&] { return files(); }, limits);
}

TEST(WarmUp, TwoFilesThatAgreeAtOnceAreEnough) {
    ScriptedFiles files{{1.0e-3, 1.1e-3}};
    WarmUpOutcome outcome = WarmUp(files);
    EXPECT_TRUE(outcome.steady);
    EXPECT_EQ(outcome.seconds, (std::vector<double>{1.0e-3, 1.1e-3}));
    EXPECT_EQ(files.calls, 2u);
    EXPECT_FALSE(outcome.error);
}

TEST(WarmUp, GoesOnUntilTheLastTwoAgreeWhicheverIsLonger) {
    struct Case {
        const char* what;
        std::vector<double> seconds;
        std::size_t files;
    };
    const Case cases[] = {
        {"a cold start that fades", {9.0, 3.0, 1.5, 1.2, 1.1}, 5},  // 1.5 / 1.2 = 1.25 is too far apart
        {"a fall within the share", {2.0, 1.0, 0.85}, 3},
        {"a rise within the share", {2.0, 1.0, 1.19}, 3},
        {"just beyond the share, then the same", {1.0, 1.21, 1.0, 1.0}, 4},
        {"apart, then together", {1.0, 2.0, 1.0, 2.0, 2.3}, 5},
    };
    for (const Case& c : cases) {
        ScriptedFiles files{c.seconds};
        WarmUpOutcome outcome = WarmUp(files);
        EXPECT_TRUE(outcome.steady) << c.what;
        EXPECT_EQ(outcome.seconds.size(), c.files) << c.what;
        EXPECT_EQ(files.calls, c.files) << c.what;
    }
}

TEST(WarmUp, NeverSteadyEndsAtTheBoundInFilesOrInBytes) {
    struct Case {
        const char* what;
        std::int64_t fileBytes;
        std::size_t files;
    };
    const Case cases[] = {
        {"the default size: eight files", 2048000, 8},
        {"32 MiB: eight files, 256 MiB in all", 32 * kMiB, 8},
        {"a little over 32 MiB: seven", 32 * kMiB + 1024, 7},
        {"64 MiB: four", 64 * kMiB, 4},
        {"empty files: eight", 0, 8},
        {"a negative size writes empty files: eight", -1024, 8},
    };
    for (const Case& c : cases) {
        ScriptedFiles files{{1, 2, 1, 2, 1, 2, 1, 2, 1, 2}};
        WarmUpOutcome outcome = WarmUp(files, c.fileBytes);
        EXPECT_FALSE(outcome.steady) << c.what;
        EXPECT_EQ(outcome.seconds.size(), c.files) << c.what;
        EXPECT_EQ(files.calls, c.files) << c.what;
        EXPECT_FALSE(outcome.error) << c.what;
    }
}

TEST(WarmUp, AFileOverTheBoundIsNotWarmedUpAtAll) {
    ScriptedFiles files{{1.0, 1.0}};
    WarmUpOutcome outcome = WarmUp(files, 64 * kMiB + 1024);
    EXPECT_EQ(files.calls, 0u);
    EXPECT_TRUE(outcome.seconds.empty());
    EXPECT_FALSE(outcome.steady);
    EXPECT_FALSE(outcome.error);
}

TEST(WarmUp, TheFirstFailureEndsItAndIsHandedBack) {
    for (std::size_t failAt : {0u, 1u, 3u}) {
        ScriptedFiles files{{9.0, 3.0, 1.5, 1.0, 1.0}, failAt};
        WarmUpOutcome outcome = WarmUp(files);
        EXPECT_EQ(files.calls, failAt + 1) << failAt;
        EXPECT_EQ(outcome.seconds.size(), failAt) << failAt;
        EXPECT_FALSE(outcome.steady) << failAt;
        ASSERT_TRUE(outcome.error) << failAt;
        EXPECT_EQ(outcome.error->Message(), "Could not write the test file /f/.zarvel-warm-up.raw: " +
                                                std::string(std::strerror(ENOSPC)) + " (error 28).");
    }
}

TEST(WarmUp, TheLimitsAreThoseGiven) {
    ScriptedFiles files{{1, 2, 1, 2, 1, 2}};
    WarmUpOutcome outcome = WarmUp(files, 1000, {.maxFileBytes = 1000, .maxFiles = 3, .agreement = 0.2});
    EXPECT_EQ(outcome.seconds.size(), 3u);

    ScriptedFiles looser{{1.0, 1.9}};
    outcome = WarmUp(looser, 1000, {.maxFileBytes = 1000, .agreement = 1.0});
    EXPECT_TRUE(outcome.steady);
    EXPECT_EQ(outcome.seconds.size(), 2u);

    ScriptedFiles byBytes{{1, 2, 1, 2, 1, 2}};
    outcome = WarmUp(byBytes, 1000, {.maxFileBytes = 1000, .maxTotalBytes = 2500});
    EXPECT_EQ(outcome.seconds.size(), 2u);
}

}  // namespace
}  // namespace zarvel
