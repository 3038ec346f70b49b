#include "chart/run_summary.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/verify.h"
#include "chart/sample_chart.h"

namespace zarvel {

namespace {

constexpr int kFanOutShift = 4;
static_assert(kSummaryFanOut == 1 << kFanOutShift);
constexpr int kMaxBlockShift = 12;  // 4096 recent samples a block: no copy as the ring grows

std::int64_t Ticks(RunSummary::TimePoint when) { return when.time_since_epoch().count(); }
RunSummary::TimePoint TimeOf(std::int64_t ticks) {
    return RunSummary::TimePoint(RunSummary::TimePoint::duration(ticks));
}

std::uint8_t MarkBit(StallMark mark) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(mark)); }

// Wide enough for a span in ticks times a width.
__extension__ typedef __int128 WideTicks;

int Log2(std::size_t powerOfTwo) { return std::countr_zero(powerOfTwo); }

}  // namespace

// What a column of the query is cut from: [start, end) of the run's samples,
// as pieces of one level (`level` into levels_), of the top, or one by one.
struct RunSummary::Region {
    enum class Kind { Top, Level, Recent } kind = Kind::Recent;
    std::size_t level = 0;
    long long start = 0, end = 0;
};

RunSummary::RunSummary(const SummaryCapacity& capacity) : capacity_(capacity) {
    VERIFY(std::has_single_bit(capacity_.recentSamples) && capacity_.recentSamples >= 2 * kSummaryFanOut);
    VERIFY(std::has_single_bit(capacity_.buckets) && capacity_.buckets >= 2 * kSummaryFanOut);
    VERIFY(capacity_.levels >= 1 && capacity_.levels * kFanOutShift < 48);
    blockShift_ = std::min(kMaxBlockShift, Log2(capacity_.recentSamples));
    Clear();
}

void RunSummary::Clear() {
    count_ = 0;
    firstTime_ = lastTime_ = 0;
    std::vector<std::vector<Recent>>().swap(recent_);
    std::vector<std::vector<std::int64_t>>().swap(recentTimes_);
    std::vector<Level>(static_cast<std::size_t>(capacity_.levels)).swap(levels_);
    const std::vector<long long> capacities = LevelCapacities(capacity_);
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        levels_[l].shift = kFanOutShift * static_cast<int>(l + 1);
        levels_[l].capacity = capacities[l];
    }
    std::vector<Bucket>().swap(top_);
    topShift_ = levels_.back().shift;
    topEnd_ = 0;
    std::vector<Constants>().swap(constants_);
    constantsIndex_.clear();
    lastConstants_ = 0;
    std::vector<JudgedSample>().swap(stalls_);
    stallCount_ = 0;
    lastRun_ = lastNumber_ = 0;
    lastListed_ = false;
}

RunSummary::Recent& RunSummary::RecentAt(long long index) {
    const std::size_t slot = static_cast<std::size_t>(index) & (capacity_.recentSamples - 1);
    return recent_[slot >> blockShift_][slot & ((std::size_t{1} << blockShift_) - 1)];
}

const RunSummary::Recent& RunSummary::RecentAt(long long index) const {
    const std::size_t slot = static_cast<std::size_t>(index) & (capacity_.recentSamples - 1);
    return recent_[slot >> blockShift_][slot & ((std::size_t{1} << blockShift_) - 1)];
}

std::int64_t& RunSummary::RecentTime(long long index) {
    const std::size_t slot = static_cast<std::size_t>(index) & (capacity_.recentSamples - 1);
    return recentTimes_[slot >> blockShift_][slot & ((std::size_t{1} << blockShift_) - 1)];
}

std::int64_t RunSummary::RecentTime(long long index) const {
    const std::size_t slot = static_cast<std::size_t>(index) & (capacity_.recentSamples - 1);
    return recentTimes_[slot >> blockShift_][slot & ((std::size_t{1} << blockShift_) - 1)];
}

long long RunSummary::RecentStart() const {
    return std::max(0LL, count_ - static_cast<long long>(capacity_.recentSamples));
}

std::uint16_t RunSummary::ConstantsOf(const SampleStamp& stamp, double floor) {
    const Constants given{stamp.run, stamp.sizeKilobytes, stamp.folder, stamp.sync, floor};
    if (!constants_.empty() && constants_[lastConstants_].Key() == given.Key()) return lastConstants_;
    auto found = constantsIndex_.find(given.Key());
    if (found != constantsIndex_.end()) return lastConstants_ = found->second;
    // Past the last distinct set a run can hold, a new set is kept as the last one.
    if (constants_.size() == kMaxConstants)
        return lastConstants_ = static_cast<std::uint16_t>(kMaxConstants - 1);
    if (constants_.size() == constants_.capacity())
        constants_.reserve(std::min(kMaxConstants, std::max<std::size_t>(4, 2 * constants_.size())));
    constants_.push_back(given);
    lastConstants_ = static_cast<std::uint16_t>(constants_.size() - 1);
    constantsIndex_.emplace(given.Key(), lastConstants_);
    return lastConstants_;
}

namespace {

// `into` with the samples of `next` after its own.
template <class Bucket>
void MergeInto(Bucket& into, const Bucket& next) {
    if (into.count == 0) {
        into = next;
        return;
    }
    into.min = std::min(into.min, next.min);
    into.max = std::max(into.max, next.max);
    into.last = next.last;
    into.lastTime = next.lastTime;
    into.count += next.count;
    into.sum += next.sum;
    into.stalls += next.stalls;
    into.marks |= next.marks;
}

}  // namespace

void RunSummary::Add(const JudgedSample& judged) {
    const StampedSample& sample = judged.sample;
    std::int64_t when = Ticks(sample.stamp.when);
    if (count_ == 0) {
        firstTime_ = when;
    } else {
        when = std::max(when, lastTime_);
    }
    lastTime_ = when;

    const std::size_t slot = static_cast<std::size_t>(count_) & (capacity_.recentSamples - 1);
    if ((slot >> blockShift_) >= recent_.size()) {
        recent_.emplace_back(std::size_t{1} << blockShift_);
        recentTimes_.emplace_back(std::size_t{1} << blockShift_);
    }

    StallMark mark = StallMark::None;
    lastRun_ = sample.stamp.run;
    lastNumber_ = sample.stamp.number;
    lastListed_ = false;
    if (judged.IsStall()) {
        mark = MarkOf(judged);
        ++stallCount_;
        if (stalls_.size() < capacity_.listedStalls) {
            if (stalls_.size() == stalls_.capacity())
                stalls_.reserve(
                    std::min(capacity_.listedStalls, std::max<std::size_t>(64, 2 * stalls_.size())));
            stalls_.push_back(judged);
            lastListed_ = true;
        }
    }

    Recent& kept = RecentAt(count_);
    const SampleStamp& stamp = sample.stamp;
    RecentTime(count_) = when;
    kept.number = static_cast<std::uint32_t>(stamp.number);
    kept.reference = static_cast<float>(judged.reference);
    kept.seconds = sample.seconds;
    kept.working = stamp.split.working;
    kept.waiting = stamp.split.waiting;
    kept.asleep = stamp.split.asleep;
    kept.open = stamp.phases.open;
    kept.write = stamp.phases.write;
    kept.flush = stamp.phases.flush;
    kept.close = stamp.phases.close;
    kept.deleteSeconds = stamp.deleteSeconds;
    kept.constants = ConstantsOf(stamp, judged.floor);
    kept.kinds =
        static_cast<std::uint8_t>(static_cast<unsigned>(stamp.split.kind) |
                                  (stamp.phases.measured ? 4u : 0u) | (static_cast<unsigned>(mark) << 3));
    kept.reason = stamp.reason;

    Bucket& open = levels_.front().open;
    const float seconds = sample.seconds;
    if (open.count == 0) {
        open.firstTime = when;
        open.min = open.max = open.first = seconds;
        open.sum = 0;
        open.stalls = 0;
        open.marks = 0;
    } else {
        open.min = std::min(open.min, seconds);
        open.max = std::max(open.max, seconds);
    }
    open.last = seconds;
    open.lastTime = when;
    ++open.count;
    open.sum += seconds;
    if (mark != StallMark::None) {
        ++open.stalls;
        open.marks |= MarkBit(mark);
    }
    ++count_;
    if ((count_ & (kSummaryFanOut - 1)) == 0) CloseBucket(0);
}

void RunSummary::CloseBucket(std::size_t l) {
    Level& level = levels_[l];
    const std::size_t slot = static_cast<std::size_t>(level.closed % level.capacity);
    if (slot >= level.ring.size()) {
        if (level.ring.size() == level.ring.capacity())
            level.ring.reserve(std::min(static_cast<std::size_t>(level.capacity),
                                        std::max<std::size_t>(64, 2 * level.ring.size())));
        level.ring.push_back(level.open);
    } else {
        if (l + 1 == levels_.size()) AppendToTop(level.ring[slot]);
        level.ring[slot] = level.open;
    }
    ++level.closed;
    if (l + 1 < levels_.size()) {
        MergeInto(levels_[l + 1].open, level.open);
        if ((level.closed & (kSummaryFanOut - 1)) == 0) {
            level.open = {};
            CloseBucket(l + 1);
            return;
        }
    }
    level.open = {};
}

void RunSummary::AppendToTop(const Bucket& bucket) {
    const long long size = 1LL << topShift_;
    if (top_.empty() || top_.back().count == size) {
        if (top_.size() == capacity_.buckets) {
            for (std::size_t i = 0; i < top_.size() / 2; ++i) {
                Bucket merged = top_[2 * i];
                MergeInto(merged, top_[2 * i + 1]);
                top_[i] = merged;
            }
            top_.resize(top_.size() / 2);
            ++topShift_;
        }
        if (top_.capacity() == top_.size())
            top_.reserve(std::min(capacity_.buckets, std::max<std::size_t>(16, 2 * top_.size())));
        top_.push_back(bucket);
    } else {
        MergeInto(top_.back(), bucket);
    }
    topEnd_ += bucket.count;
}

std::optional<RunSummary::TimePoint> RunSummary::First() const {
    if (count_ == 0) return std::nullopt;
    return TimeOf(firstTime_);
}

std::optional<RunSummary::TimePoint> RunSummary::Last() const {
    if (count_ == 0) return std::nullopt;
    return TimeOf(lastTime_);
}

long long RunSummary::TopBucketSamples() const { return top_.empty() ? 0 : 1LL << topShift_; }

// The run from its first sample to its last as regions of the finest pieces
// kept, oldest first: the top, then each level from the coarsest, then the
// samples kept one by one. Each region starts where the one before ends, on a
// bucket edge of that one, so that the pieces tile the run.
std::vector<RunSummary::Region> RunSummary::Regions() const {
    std::vector<Region> regions;
    if (count_ == 0) return regions;
    const long long recentStart = RecentStart();
    // Each start rounded up to the next coarser bucket's edge, from the newest.
    std::vector<long long> starts(levels_.size() + 1);
    starts[0] = recentStart == 0 ? 0 : (((recentStart - 1) >> levels_[0].shift) + 1) << levels_[0].shift;
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const long long held = levels_[l].HeldFrom() << levels_[l].shift;
        long long start = 0;
        if (l + 1 == levels_.size()) {
            start = held;  // the top holds what went before, exactly
        } else if (held > 0) {
            const int coarser = levels_[l + 1].shift;
            start = (((held - 1) >> coarser) + 1) << coarser;
        }
        starts[l + 1] = std::min(start, starts[l]);
    }
    VERIFY(starts.back() == topEnd_);
    if (topEnd_ > 0) regions.push_back({Region::Kind::Top, 0, 0, topEnd_});
    for (std::size_t l = levels_.size(); l-- > 0;) {
        if (starts[l + 1] < starts[l]) regions.push_back({Region::Kind::Level, l, starts[l + 1], starts[l]});
    }
    if (starts[0] < count_) regions.push_back({Region::Kind::Recent, 0, starts[0], count_});
    return regions;
}

// The start of the first piece whose first time (or last time, byLast) is at
// or after `time`; the end of the run when there is none. `hint`, a piece's
// start, is known to be at or before it.
long long RunSummary::PieceBoundary(const std::vector<Region>& regions, std::int64_t time, bool byLast,
                                    long long hint) const {
    for (std::size_t r = regions.size(); r-- > 0;) {
        const Region& region = regions[r];
        long long first = 0, end = 0;  // pieces
        int shift = 0;
        switch (region.kind) {
            case Region::Kind::Top:
                shift = topShift_;
                end = static_cast<long long>(top_.size());
                break;
            case Region::Kind::Level:
                shift = levels_[region.level].shift;
                first = region.start >> shift;
                end = region.end >> shift;
                break;
            case Region::Kind::Recent:
                first = region.start;
                end = region.end;
                break;
        }
        auto keyOf = [&](long long piece) -> std::int64_t {
            switch (region.kind) {
                case Region::Kind::Top:
                    return byLast ? top_[static_cast<std::size_t>(piece)].lastTime
                                  : top_[static_cast<std::size_t>(piece)].firstTime;
                case Region::Kind::Level: {
                    const Bucket& bucket = levels_[region.level].At(piece);
                    return byLast ? bucket.lastTime : bucket.firstTime;
                }
                case Region::Kind::Recent:
                    break;
            }
            return RecentTime(piece);
        };
        if (keyOf(first) >= time) continue;
        long long low = first + 1, high = end;
        if (hint > region.start && hint < region.end) {
            // Gallop from the hint, close in memory to the answer before, then halve.
            long long at = hint >> shift, step = 1;
            if (keyOf(at) >= time) return at << shift;
            while (at + step < end && keyOf(at + step) < time) {
                at += step;
                step *= 2;
            }
            low = at + 1;
            high = std::min(at + step, end);
        }
        while (low < high) {
            const long long middle = low + (high - low) / 2;
            if (keyOf(middle) >= time) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low == end ? region.end : low << shift;
    }
    return 0;
}

// The samples [from, to) into `column`, both ends on edges of the pieces, in
// the largest whole buckets kept.
void RunSummary::Gather(long long from, long long to, SummaryColumn& column) const {
    auto add = [&column](float min, float max, float first, float last, long long count, double sum,
                         long long stalls, std::uint8_t marks) {
        if (column.count == 0) {
            column.min = min;
            column.max = max;
            column.first = first;
        } else {
            column.min = std::min(column.min, min);
            column.max = std::max(column.max, max);
        }
        column.last = last;
        column.count += count;
        column.sum += sum;
        column.stalls += stalls;
        column.marks |= marks;
    };
    auto addBucket = [&add](const Bucket& bucket) {
        add(bucket.min, bucket.max, bucket.first, bucket.last, bucket.count, bucket.sum, bucket.stalls,
            bucket.marks);
    };
    const long long recentStart = RecentStart();
    long long at = from;
    while (at < to) {
        if (at < topEnd_) {
            VERIFY((at & ((1LL << topShift_) - 1)) == 0);
            const Bucket& bucket = top_[static_cast<std::size_t>(at >> topShift_)];
            addBucket(bucket);
            at += bucket.count;
            VERIFY(at <= to);
            continue;
        }
        bool added = false;
        for (std::size_t l = levels_.size(); l-- > 0;) {
            const Level& level = levels_[l];
            const long long size = 1LL << level.shift;
            if ((at & (size - 1)) != 0 || at + size > to || !level.Holds(at >> level.shift)) continue;
            addBucket(level.At(at >> level.shift));
            at += size;
            added = true;
            break;
        }
        if (added) continue;
        VERIFY(at >= recentStart);
        const Recent& kept = RecentAt(at);
        const std::uint8_t mark = static_cast<std::uint8_t>(kept.kinds >> 3);
        add(kept.seconds, kept.seconds, kept.seconds, kept.seconds, 1, kept.seconds, mark != 0 ? 1 : 0,
            mark != 0 ? MarkBit(static_cast<StallMark>(mark)) : 0);
        ++at;
    }
}

std::vector<SummaryColumn> RunSummary::Columns(TimePoint from, TimePoint to, int width) const {
    std::vector<SummaryColumn> columns(static_cast<std::size_t>(std::max(width, 0)));
    if (width <= 0 || to <= from || count_ == 0) return columns;
    const std::vector<Region> regions = Regions();
    const std::int64_t start = Ticks(from);
    const WideTicks span = Ticks(to) - start;
    // Column i holds the times t with floor((t - from) * width / span) == i,
    // so its first time is from + ceil(i * span / width).
    long long begin = PieceBoundary(regions, start, true, 0);
    for (int i = 0; i < width; ++i) {
        const WideTicks scaled = (static_cast<WideTicks>(i + 1) * span + width - 1) / width;
        const long long end =
            i + 1 == width ? PieceBoundary(regions, Ticks(to), false, begin)
                           : PieceBoundary(regions, start + static_cast<std::int64_t>(scaled), false, begin);
        if (end > begin) Gather(begin, end, columns[static_cast<std::size_t>(i)]);
        begin = std::max(begin, end);
    }
    return columns;
}

std::optional<RunSummary::TimePoint> RunSummary::KeptFrom() const {
    if (count_ == 0) return std::nullopt;
    return TimeOf(RecentTime(RecentStart()));
}

bool RunSummary::KeptWhole(TimePoint from, TimePoint to) const {
    if (to <= from || count_ == 0 || RecentStart() == 0) return true;
    // What has left the ring is no later than the oldest sample in it.
    return RecentTime(RecentStart()) < Ticks(from) || Ticks(to) <= firstTime_;
}

long long RunSummary::FirstRecentAtOrAfter(std::int64_t time) const {
    long long low = RecentStart(), high = count_;
    while (low < high) {
        const long long middle = low + (high - low) / 2;
        if (RecentTime(middle) >= time) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

JudgedSample RunSummary::Rebuilt(long long index) const {
    const Recent& kept = RecentAt(index);
    const Constants& constants = constants_[kept.constants];
    JudgedSample judged;
    judged.floor = constants.floor;
    judged.sample.seconds = kept.seconds;
    // The reference within a float's precision of the one the sample was judged
    // by, on the same side of a tenth of it.
    const bool stall = (kept.kinds >> 3) != 0;
    double reference = kept.reference;
    if (stall != IsStall(kept.seconds, reference, constants.floor)) {
        const double tenth = static_cast<double>(kept.seconds) / kStallFactor;
        reference = stall ? std::min(reference, tenth) : std::max(reference, tenth);
        const double toward = stall ? 0.0 : std::numeric_limits<double>::infinity();
        for (int nudge = 0; nudge < 8 && stall != IsStall(kept.seconds, reference, constants.floor); ++nudge)
            reference = std::nextafter(reference, toward);
    }
    VERIFY(stall == IsStall(kept.seconds, reference, constants.floor));
    judged.reference = reference;
    SampleStamp& stamp = judged.sample.stamp;
    stamp.when = TimeOf(RecentTime(index));
    stamp.run = constants.run;
    // The number nearest the sample's place in the run with the low bits kept.
    const long long place = index + 1;
    stamp.number = place + static_cast<std::int32_t>(
                               kept.number - static_cast<std::uint32_t>(static_cast<std::uint64_t>(place)));
    stamp.sizeKilobytes = constants.sizeKilobytes;
    stamp.folder = constants.folder;
    stamp.sync = constants.sync;
    stamp.split = {kept.working, kept.waiting, kept.asleep, static_cast<SplitKind>(kept.kinds & 3u)};
    stamp.phases = {kept.open, kept.write, kept.flush, kept.close, (kept.kinds & 4u) != 0};
    stamp.deleteSeconds = kept.deleteSeconds;
    stamp.reason = kept.reason;
    return judged;
}

void RunSummary::NoteDelete(const SampleStamp& stamp) {
    if (count_ == 0 || stamp.run != lastRun_ || stamp.number != lastNumber_) return;
    RecentAt(count_ - 1).deleteSeconds = stamp.deleteSeconds;
    if (lastListed_) stalls_.back().sample.stamp.deleteSeconds = stamp.deleteSeconds;
}

const JudgedSample* RunSummary::ListedStall(const SampleStamp& stamp) const {
    // By run and number, not by time: a sample's time is kept no earlier than
    // the one before it, where the clock was set back. One by one, as a
    // pointer asks once.
    const auto found = std::find_if(stalls_.begin(), stalls_.end(), [&](const JudgedSample& stall) {
        return stall.sample.stamp.run == stamp.run && stall.sample.stamp.number == stamp.number;
    });
    return found == stalls_.end() ? nullptr : &*found;
}

std::vector<JudgedSample> RunSummary::SamplesIn(TimePoint from, TimePoint to) const {
    std::vector<JudgedSample> samples;
    if (to <= from) return samples;
    const std::int64_t end = Ticks(to);
    for (long long i = FirstRecentAtOrAfter(Ticks(from)); i < count_ && RecentTime(i) < end; ++i)
        samples.push_back(Rebuilt(i));
    return samples;
}

std::size_t RunSummary::MemoryBytes() const {
    std::size_t bytes = sizeof(*this);
    bytes += recent_.capacity() * sizeof(std::vector<Recent>);
    for (const std::vector<Recent>& block : recent_) bytes += block.capacity() * sizeof(Recent);
    bytes += recentTimes_.capacity() * sizeof(std::vector<std::int64_t>);
    for (const std::vector<std::int64_t>& block : recentTimes_)
        bytes += block.capacity() * sizeof(std::int64_t);
    bytes += levels_.capacity() * sizeof(Level);
    for (const Level& level : levels_) bytes += level.ring.capacity() * sizeof(Bucket);
    bytes += top_.capacity() * sizeof(Bucket);
    // A map's node: its value and about four pointers' worth of links and colour.
    bytes += constants_.capacity() * sizeof(Constants) +
             constantsIndex_.size() * (sizeof(decltype(constantsIndex_)::value_type) + 4 * sizeof(void*));
    bytes += stalls_.capacity() * sizeof(JudgedSample);
    return bytes;
}

std::vector<long long> RunSummary::LevelCapacities(const SummaryCapacity& capacity) {
    std::vector<long long> capacities;
    long long below = static_cast<long long>(capacity.recentSamples);  // samples the level below covers
    for (int l = 0; l < capacity.levels; ++l) {
        const int shift = kFanOutShift * (l + 1);
        const long long buckets =
            std::max(static_cast<long long>(capacity.buckets), (below >> shift) + 2 * kSummaryFanOut);
        capacities.push_back(buckets);
        below = buckets << shift;
    }
    return capacities;
}

std::size_t RunSummary::MaxMemoryBytes(const SummaryCapacity& capacity) {
    const std::size_t blocks =
        capacity.recentSamples >> std::min(kMaxBlockShift, Log2(capacity.recentSamples));
    std::size_t bytes = sizeof(RunSummary) + capacity.recentSamples * (sizeof(Recent) + sizeof(std::int64_t));
    // Vectors grown by doubling: the lists of blocks.
    bytes += 2 * blocks * (sizeof(std::vector<Recent>) + sizeof(std::vector<std::int64_t>));
    bytes += static_cast<std::size_t>(capacity.levels) * sizeof(Level);
    for (long long buckets : LevelCapacities(capacity))
        bytes += static_cast<std::size_t>(buckets) * sizeof(Bucket);
    bytes += capacity.buckets * sizeof(Bucket);  // the top
    bytes += kMaxConstants * sizeof(Constants) +
             kMaxConstants * (sizeof(decltype(constantsIndex_)::value_type) + 4 * sizeof(void*));
    bytes += capacity.listedStalls * sizeof(JudgedSample);
    return bytes;
}

}  // namespace zarvel
