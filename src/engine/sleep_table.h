#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvel {

// A place the measuring thread slept in: its top kernel frames, innermost
// first, how long it slept there and how often.
struct SleepRow {
    std::vector<std::string> frames;
    double seconds = 0;
    long long count = 0;
    std::string
        waker;  // who woke the longest of these sleeps (WakerName): a thread's name, "an interrupt" or empty
};

// One sleep, its frames named, as a sample's share of it.
struct SleptIn {
    std::vector<std::string> frames;
    double seconds = 0;
    std::string waker;
};

// How many frames name a place: enough to tell a journal's wait in an fsync
// from one in a rename, few enough to read on a line.
inline constexpr std::size_t kPlaceFrames = 3;

// The frames of a sleeping stack, innermost first, that say where it slept:
// the scheduler's own frames (__schedule, schedule, io_schedule,
// schedule_timeout, …) and the tracing's left out, then at most `count`.
// A stack of nothing else keeps its last frame.
std::vector<std::string> PlaceFrames(std::span<const std::string> stack, std::size_t count = kPlaceFrames);

// Whether a waker's stack, innermost first, ran in an interrupt (hard or
// soft), where the task that was current is only the one interrupted.
bool WokenInInterrupt(std::span<const std::string> wakerStack);

// Who woke a sleep, as the table names it: "an interrupt" where the waker's
// stack ran in one (`inInterrupt`) or the waker was a CPU's idle task (pid
// 0, which wakes a thread only from an interrupt), else the waking thread's
// `name` ("kworker/u8:2", "jbd2/vda-8"); empty where no waker was seen (no name).
std::string WakerName(unsigned pid, std::string_view name, bool inInterrupt);

// The sample's sleeps by place, for the samples it keeps.
struct SampleSleeps {
    long long sample = 0;
    double sampleSeconds = 0;
    double asleepSeconds = 0;    // all its sleeps
    std::vector<SleepRow> rows;  // longest first, at most kRowsPerSample
};

// Where a run slept: every sleep inside a sample by its place, in total, and
// the places of each of the longest samples. Memory is bounded: the places
// by the kernel's stack map (each of its stacks is one place at most), the
// samples to kKeptSamples, each with kRowsPerSample places.
class SleepTable {
public:
    static constexpr std::size_t kKeptSamples = 1000;
    static constexpr std::size_t kRowsPerSample = 3;

    explicit SleepTable(std::size_t keptSamples = kKeptSamples) : keptSamples_(keptSamples) {}

    void Clear();
    // The sleeps of sample `sample`, which took `sampleSeconds`, each as its share in it.
    void AddSample(long long sample, double sampleSeconds, std::span<const SleptIn> sleeps);
    // A sleep outside every sample: between the files, in the delete, the pumps.
    void AddOutside(double seconds);
    // Sleeps the kernel could not hand on (its buffer full), or whose stack it could not keep.
    void SetLost(long long sleeps) { lostSleeps_ = sleeps; }

    // The places, the longest in total first; of equal ones the first met first.
    std::vector<SleepRow> Rows() const;
    // The places of sample `sample` where it is kept; none else.
    const SampleSleeps* OfSample(long long sample) const;

    long long Sleeps() const { return sleeps_; }  // inside samples
    double Seconds() const { return seconds_; }   // inside samples
    long long OutsideSleeps() const { return outsideSleeps_; }
    double OutsideSeconds() const { return outsideSeconds_; }
    long long LostSleeps() const { return lostSleeps_; }
    std::size_t KeptSamples() const { return samples_.size(); }

private:
    struct Place {
        SleepRow row;
        double longest = 0;
        std::size_t order = 0;
    };
    std::size_t keptSamples_;
    std::map<std::string, Place> places_;         // by the frames, joined
    std::map<long long, SampleSleeps> samples_;   // by sample number
    std::multimap<double, long long> bySeconds_;  // the kept samples, shortest first
    long long sleeps_ = 0;
    double seconds_ = 0;
    long long outsideSleeps_ = 0;
    double outsideSeconds_ = 0;
    long long lostSleeps_ = 0;
};

}  // namespace zarvel
