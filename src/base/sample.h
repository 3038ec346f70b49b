#pragma once

#include <chrono>
#include <cstdint>

namespace zarvel {

// A measured write time in seconds: the difference of two clock readings.
using Sample = float;

// Where a sample came from: what the chart keeps beside it, the log writes
// and the saved samples carry.
struct SampleStamp {
    std::chrono::system_clock::time_point when{};  // wall clock when the sample was taken
    long long run = 0;                             // from 1 for each start of the program
    long long number = 0;                          // the sample's number in its run, from 1
    double sizeKilobytes = 0.0;                    // the size setting as read
    std::uint32_t folder = 0;                      // index into the list of test folders used
    bool sync = false;                             // each file flushed to the disk before its close
};

// One sample as the run hands it on.
struct StampedSample {
    Sample seconds = 0;
    SampleStamp stamp;
};

}  // namespace zarvel
