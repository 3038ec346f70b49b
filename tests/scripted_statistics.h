#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/machine/split_clock.h"

namespace zarvel {

// A thread's times from a script: each reading is answered by the next of
// `readings`, each of its calls (the clock, the CPU clock, schedstat) from its
// fields. A reading makes each call at most once, so a call made a second time
// begins the next reading, in whatever order the reader makes them. Past the
// script every reading is the last one again.
class ScriptedStatistics : public ThreadStatistics {
public:
    struct Reading {
        std::int64_t now = 0;
        std::optional<std::int64_t> cpu = 0;  // nullopt: the CPU clock fails
        std::optional<SchedStat> stat;
    };

    explicit ScriptedStatistics(std::vector<Reading> readings) : readings_(std::move(readings)) {}

    std::vector<std::string> calls;           // "now", "cpu", "stat", in the order made
    std::function<void(std::size_t)> onRead;  // at the first call of each reading, with its index

    std::int64_t NowNanoseconds() override { return Next("now").now; }
    std::optional<std::int64_t> CpuNanoseconds() override { return Next("cpu").cpu; }
    std::optional<SchedStat> SchedStatNow() override { return Next("stat").stat; }

private:
    const Reading& Next(const std::string& call) {
        if (calls.empty() || made_.count(call)) {
            if (!calls.empty()) ++reading_;
            made_.clear();
            if (onRead) onRead(reading_);
        }
        made_.insert(call);
        calls.push_back(call);
        return readings_[std::min(reading_, readings_.size() - 1)];
    }

    std::vector<Reading> readings_;
    std::size_t reading_ = 0;
    std::set<std::string> made_;
};

}  // namespace zarvel
