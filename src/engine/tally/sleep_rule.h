#pragma once

#include <string>

#include "base/sample.h"
#include "engine/machine/evidence_reading.h"

namespace zarvel {

// An asleep stall's reason and the evidence it was judged from, for people:
// "vda busy 24 of 25 ms; 3 writes, 1 flush".
struct SleepVerdict {
    SleepReason reason = SleepReason::Unexplained;
    std::string evidence;
};

// What an asleep stall waited for, from what changed around it and its time
// asleep (> 0), the first rule of these that holds:
//   writeback    the dirty pages, with those in write-back, were above the
//                point where the kernel throttles writers
//                (DirtyPages::Throttled), before or after;
//   memory       the memory pressure (some) grew by half the time asleep or more;
//   device       a disk was busy for half the time asleep or more, or
//                completed a flush;
//   journal      the file system's journal completed a commit, the disk
//                otherwise idle;
//   server       a process or a server serves the file system, the disk idle;
//   unexplained  none of these; also without evidence (`delta` nullptr).
// The evidence is in whole ms from 10 ms asleep on, in whole µs below, so
// that it reads the same in every locale.
SleepVerdict JudgeSleep(const EvidenceDelta* delta, double asleepSeconds);

}  // namespace zarvel
