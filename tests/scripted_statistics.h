#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measure/thread_times.h"

namespace zarvel {

// A thread's times from a script: reading r is answered by readings[r], each
// of its three calls (the clock, the CPU clock, the wait) from its fields; a
// reading is three calls, in whatever order the reader makes them. Past the
// script every reading is the last one again.
class ScriptedStatistics : public ThreadStatistics {
public:
    struct Reading {
        std::int64_t now = 0, cpu = 0;
        std::optional<std::int64_t> wait;
    };

    explicit ScriptedStatistics(std::vector<Reading> readings) : readings_(std::move(readings)) {}

    std::vector<std::string> calls;           // "now", "cpu", "wait", in the order made
    std::function<void(std::size_t)> onRead;  // at the first call of each reading, with its index

    std::int64_t NowNanoseconds() override { return Next("now").now; }
    std::int64_t CpuNanoseconds() override { return Next("cpu").cpu; }
    std::optional<std::int64_t> WaitNanoseconds() override { return Next("wait").wait; }

private:
    const Reading& Next(const char* call) {
        const std::size_t reading = calls.size() / 3;
        if (calls.size() % 3 == 0 && onRead) onRead(reading);
        calls.push_back(call);
        return readings_[std::min(reading, readings_.size() - 1)];
    }

    std::vector<Reading> readings_;
};

}  // namespace zarvel
