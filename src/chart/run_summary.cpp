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

// The heatmap's bins: the low ends of bins 1 to kHeatBins - 1 as floats, so
// that a float's bin is the number of them at or below it; and a first guess
// of the bin from a positive float's top 13 bits (its exponent and 4 bits of
// its mantissa, a cell less than a bin wide), which the next bound corrects.
struct HeatTable {
    std::array<float, kHeatBins> bounds{};  // bounds[b]: low end of bin b; bounds[0] unused
    std::array<std::uint8_t, 1u << 12> guess{};
    HeatTable() {
        for (int b = 1; b < kHeatBins; ++b)
            bounds[static_cast<std::size_t>(b)] =
                static_cast<float>(std::pow(10.0, -6.0 + static_cast<double>(b - 1) / kHeatBinsPerDecade));
        for (std::uint32_t cell = 0; cell < guess.size(); ++cell) {
            const float low = std::bit_cast<float>(cell << 19);
            std::size_t bin = 0;
            while (bin + 1 < kHeatBins && low >= bounds[bin + 1]) ++bin;
            guess[cell] = static_cast<std::uint8_t>(bin);
        }
    }
};
const HeatTable& Heat() {
    static const HeatTable table;
    return table;
}
const HeatTable& kHeat = Heat();

}  // namespace

int HeatBinOf(float seconds) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(seconds);
    if ((bits >> 31) != 0 || !(seconds == seconds)) return 0;  // negative, or NaN
    if (bits >= 0x7f800000u) return kHeatBins - 1;             // infinity
    std::size_t bin = kHeat.guess[bits >> 19];
    if (bin + 1 < kHeatBins && seconds >= kHeat.bounds[bin + 1]) ++bin;
    return static_cast<int>(bin);
}

double HeatBinLow(int bin) {
    if (bin <= 0) return 0;
    return kHeat.bounds[static_cast<std::size_t>(std::min(bin, kHeatBins - 1))];
}

double HeatBinHigh(int bin) {
    if (bin + 1 >= kHeatBins) return std::numeric_limits<double>::infinity();
    return kHeat.bounds[static_cast<std::size_t>(std::max(bin + 1, 1))];
}

std::uint64_t HeatColumns::Most() const {
    std::uint64_t most = 0;
    for (std::uint64_t count : counts) most = std::max(most, count);
    return most;
}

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
    binnedFrom_ = BinnedFrom(capacity_);
    if (binnedFrom_ > 0)
        recentBinsCapacity_ =
            static_cast<long long>(capacity_.recentSamples >> (kFanOutShift * binnedFrom_)) + 2;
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
    std::vector<LevelBins>(levels_.size() - binnedFrom_).swap(bins_);
    std::vector<std::uint32_t>().swap(topBins_);
    recentBins_ = {};
    std::vector<Bucket>().swap(top_);
    topShift_ = levels_.back().shift;
    topEnd_ = 0;
    std::vector<Constants>().swap(constants_);
    constantsIndex_.clear();
    lastConstants_ = 0;
    std::vector<Listed>().swap(stalls_);
    std::vector<ListedPointers>().swap(listedPointers_);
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
            const SampleStamp& stamp = sample.stamp;
            Listed listed{.when = when,
                          .number = stamp.number,
                          .reference = static_cast<float>(judged.reference),
                          .seconds = sample.seconds,
                          .working = stamp.split.working,
                          .waiting = stamp.split.waiting,
                          .asleep = stamp.split.asleep,
                          .open = stamp.phases.open,
                          .write = stamp.phases.write,
                          .flush = stamp.phases.flush,
                          .close = stamp.phases.close,
                          .deleteSeconds = stamp.deleteSeconds,
                          .pointers = kNoPointers,
                          .constants = ConstantsOf(stamp, judged.floor),
                          .kinds = static_cast<std::uint8_t>(static_cast<unsigned>(stamp.split.kind) |
                                                             (stamp.phases.measured ? 4u : 0u)),
                          .reason = stamp.reason};
            if (sample.others || judged.evidence) {
                listed.pointers = static_cast<std::uint32_t>(listedPointers_.size());
                if (listedPointers_.size() == listedPointers_.capacity())
                    listedPointers_.reserve(std::min(capacity_.listedStalls,
                                                     std::max<std::size_t>(16, 2 * listedPointers_.size())));
                listedPointers_.push_back({sample.others, judged.evidence});
            }
            stalls_.push_back(listed);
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

    const auto bin = static_cast<std::size_t>(HeatBinOf(sample.seconds));
    ++bins_.front().open[bin];
    ++recentBins_.open[bin];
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
    const bool binned = l >= binnedFrom_;
    if (l + 1 == binnedFrom_) {
        const std::size_t at = static_cast<std::size_t>(level.closed % recentBinsCapacity_) * kHeatBins;
        std::vector<std::uint16_t>& ring = recentBins_.narrow;
        if (at >= ring.size()) {
            if (ring.capacity() == ring.size())
                ring.reserve(std::min(static_cast<std::size_t>(recentBinsCapacity_) * kHeatBins,
                                      std::max<std::size_t>(64 * kHeatBins, 2 * ring.size())));
            ring.resize(at + kHeatBins);
        }
        for (std::size_t b = 0; b < kHeatBins; ++b)
            ring[at + b] = static_cast<std::uint16_t>(recentBins_.open[b]);
        recentBins_.open.fill(0);
    }
    if (slot >= level.ring.size()) {
        if (level.ring.size() == level.ring.capacity())
            level.ring.reserve(std::min(static_cast<std::size_t>(level.capacity),
                                        std::max<std::size_t>(64, 2 * level.ring.size())));
        level.ring.push_back(level.open);
        if (binned) {
            LevelBins& bins = bins_[l - binnedFrom_];
            const std::size_t cells = static_cast<std::size_t>(level.capacity) * kHeatBins;
            auto grow = [&](auto& vector) {
                if (vector.size() == vector.capacity())
                    vector.reserve(std::min(cells, std::max<std::size_t>(64 * kHeatBins, 2 * vector.size())));
                vector.resize(vector.size() + kHeatBins);
            };
            if (WideBins(level.shift)) {
                grow(bins.wide);
            } else {
                grow(bins.narrow);
            }
        }
    } else {
        if (l + 1 == levels_.size()) {
            std::array<std::uint32_t, kHeatBins> leaving{};
            if (binned) AddBins(l, slot, leaving.data());
            AppendToTop(level.ring[slot], leaving.data());
        }
        level.ring[slot] = level.open;
    }
    if (binned) {
        LevelBins& bins = bins_[l - binnedFrom_];
        const std::size_t at = slot * kHeatBins;
        for (std::size_t b = 0; b < kHeatBins; ++b) {
            if (WideBins(level.shift)) {
                bins.wide[at + b] = bins.open[b];
            } else {
                bins.narrow[at + b] = static_cast<std::uint16_t>(bins.open[b]);
            }
        }
        if (l + 1 < levels_.size()) {
            std::array<std::uint32_t, kHeatBins>& coarser = bins_[l + 1 - binnedFrom_].open;
            for (std::size_t b = 0; b < kHeatBins; ++b) coarser[b] += bins.open[b];
        }
        bins.open.fill(0);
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

void RunSummary::AddBins(std::size_t l, std::size_t slot, std::uint32_t* into) const {
    const LevelBins& bins = bins_[l - binnedFrom_];
    const std::size_t at = slot * kHeatBins;
    if (WideBins(levels_[l].shift)) {
        for (std::size_t b = 0; b < kHeatBins; ++b) into[b] += bins.wide[at + b];
        return;
    }
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kHeatBins; ++b) {
        into[b] += bins.narrow[at + b];
        sum += bins.narrow[at + b];
    }
    // A bucket of 2^16 samples all in one bin: it wrapped to 0.
    const Bucket& bucket = levels_[l].ring[slot];
    if (static_cast<long long>(sum) != bucket.count)
        into[static_cast<std::size_t>(HeatBinOf(bucket.min))] +=
            static_cast<std::uint32_t>(bucket.count) - sum;
}

void RunSummary::AppendToTop(const Bucket& bucket, const std::uint32_t* bins) {
    const long long size = 1LL << topShift_;
    if (top_.empty() || top_.back().count == size) {
        if (top_.size() == capacity_.buckets) {
            for (std::size_t i = 0; i < top_.size() / 2; ++i) {
                Bucket merged = top_[2 * i];
                MergeInto(merged, top_[2 * i + 1]);
                top_[i] = merged;
                for (std::size_t b = 0; b < kHeatBins; ++b)
                    topBins_[i * kHeatBins + b] =
                        topBins_[2 * i * kHeatBins + b] + topBins_[(2 * i + 1) * kHeatBins + b];
            }
            top_.resize(top_.size() / 2);
            topBins_.resize(top_.size() * kHeatBins);
            ++topShift_;
        }
        if (top_.capacity() == top_.size()) {
            const std::size_t buckets =
                std::min(capacity_.buckets, std::max<std::size_t>(16, 2 * top_.size()));
            top_.reserve(buckets);
            topBins_.reserve(buckets * kHeatBins);
        }
        top_.push_back(bucket);
        topBins_.insert(topBins_.end(), bins, bins + kHeatBins);
    } else {
        MergeInto(top_.back(), bucket);
        for (std::size_t b = 0; b < kHeatBins; ++b) topBins_[(top_.size() - 1) * kHeatBins + b] += bins[b];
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
//
// From level `finest` on: the levels finer than it are left out, and the one
// it names reaches the samples kept one by one, as each level holds all that
// the finer ones hold.
std::vector<RunSummary::Region> RunSummary::Regions(std::size_t finest) const {
    std::vector<Region> regions;
    if (count_ == 0) return regions;
    const long long recentStart = RecentStart();
    // Each start rounded up to the next coarser bucket's edge, from the newest.
    std::vector<long long> starts(levels_.size() + 1, 0);
    const int finestShift = levels_[finest].shift;
    starts[finest] = recentStart == 0 ? 0 : (((recentStart - 1) >> finestShift) + 1) << finestShift;
    for (std::size_t l = 0; l < finest; ++l) starts[l] = starts[finest];
    for (std::size_t l = finest; l < levels_.size(); ++l) {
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
    for (std::size_t l = levels_.size(); l-- > finest;) {
        if (starts[l + 1] < starts[l]) regions.push_back({Region::Kind::Level, l, starts[l + 1], starts[l]});
    }
    if (starts[finest] < count_) regions.push_back({Region::Kind::Recent, 0, starts[finest], count_});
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

// The samples [from, to) into column `column` of `heat`, as Gather takes
// them, from the binned levels only.
void RunSummary::GatherHeat(long long from, long long to, HeatColumns& heat, int column) const {
    std::uint64_t* cells = heat.counts.data() + static_cast<std::size_t>(column) * kHeatBins;
    float& least = heat.min[static_cast<std::size_t>(column)];
    float& most = heat.max[static_cast<std::size_t>(column)];
    bool any = false;
    for (std::size_t b = 0; b < kHeatBins && !any; ++b) any = cells[b] != 0;
    auto range = [&](float min, float max) {
        least = any ? std::min(least, min) : min;
        most = any ? std::max(most, max) : max;
        any = true;
    };
    std::array<std::uint32_t, kHeatBins> bins{};
    auto flush = [&] {
        for (std::size_t b = 0; b < kHeatBins; ++b) cells[b] += bins[b];
        bins.fill(0);
    };
    const long long recentStart = RecentStart();
    long long at = from;
    int gathered = 0;  // buckets added into `bins` since it was flushed
    while (at < to) {
        if (at < topEnd_) {
            VERIFY((at & ((1LL << topShift_) - 1)) == 0);
            const std::size_t piece = static_cast<std::size_t>(at >> topShift_);
            const Bucket& bucket = top_[piece];
            for (std::size_t b = 0; b < kHeatBins; ++b) cells[b] += topBins_[piece * kHeatBins + b];
            range(bucket.min, bucket.max);
            at += bucket.count;
            VERIFY(at <= to);
            continue;
        }
        bool added = false;
        for (std::size_t l = levels_.size(); l-- > binnedFrom_;) {
            const Level& level = levels_[l];
            const long long size = 1LL << level.shift;
            if ((at & (size - 1)) != 0 || at + size > to || !level.Holds(at >> level.shift)) continue;
            const long long bucket = at >> level.shift;
            const std::size_t slot = static_cast<std::size_t>(bucket % level.capacity);
            // 32-bit sums hold 2^16 buckets of the widest narrow level; wide ones go straight in.
            if (WideBins(level.shift)) {
                std::array<std::uint32_t, kHeatBins> wide{};
                AddBins(l, slot, wide.data());
                for (std::size_t b = 0; b < kHeatBins; ++b) cells[b] += wide[b];
            } else {
                AddBins(l, slot, bins.data());
                if (++gathered == 1 << 15) {
                    flush();
                    gathered = 0;
                }
            }
            const Bucket& kept = level.At(bucket);
            range(kept.min, kept.max);
            at += size;
            added = true;
            break;
        }
        if (added) continue;
        if (binnedFrom_ > 0) {
            // A bucket of the finer level whose bins are kept.
            const Level& level = levels_[binnedFrom_ - 1];
            const long long size = 1LL << level.shift;
            const long long bucket = at >> level.shift;
            if ((at & (size - 1)) == 0 && at + size <= to && bucket < level.closed &&
                bucket >= level.closed - recentBinsCapacity_ && level.Holds(bucket)) {
                const std::size_t from = static_cast<std::size_t>(bucket % recentBinsCapacity_) * kHeatBins;
                for (std::size_t b = 0; b < kHeatBins; ++b) bins[b] += recentBins_.narrow[from + b];
                const Bucket& kept = level.At(bucket);
                range(kept.min, kept.max);
                at += size;
                continue;
            }
        }
        VERIFY(at >= recentStart);
        const float seconds = RecentAt(at).seconds;
        ++bins[static_cast<std::size_t>(HeatBinOf(seconds))];
        range(seconds, seconds);
        ++at;
    }
    flush();
}

HeatColumns RunSummary::Heat(TimePoint from, TimePoint to, int width) const {
    HeatColumns heat;
    heat.width = std::max(width, 0);
    heat.counts.assign(static_cast<std::size_t>(heat.width) * kHeatBins, 0);
    heat.min.assign(static_cast<std::size_t>(heat.width), 0);
    heat.max.assign(static_cast<std::size_t>(heat.width), 0);
    if (width <= 0 || to <= from || count_ == 0) return heat;
    // Where the span's samples are all kept one by one, from them alone (and
    // the buckets wholly among them), so that a bucket holding older samples
    // too brings none into the span.
    const long long recentStart = RecentStart();
    const bool kept = recentStart > 0 && KeptWhole(from, to);
    const std::vector<Region> regions =
        kept ? std::vector<Region>{{Region::Kind::Recent, 0, recentStart, count_}} : Regions(binnedFrom_);
    const long long least = kept ? recentStart : 0;
    const std::int64_t start = Ticks(from);
    const WideTicks span = Ticks(to) - start;
    long long begin = std::max(least, PieceBoundary(regions, start, true, 0));
    for (int i = 0; i < width; ++i) {
        const WideTicks scaled = (static_cast<WideTicks>(i + 1) * span + width - 1) / width;
        const long long end = std::max(
            least, i + 1 == width
                       ? PieceBoundary(regions, Ticks(to), false, begin)
                       : PieceBoundary(regions, start + static_cast<std::int64_t>(scaled), false, begin));
        if (end > begin) GatherHeat(begin, end, heat, i);
        begin = std::max(begin, end);
    }
    return heat;
}

void RunSummary::ValuesIn(TimePoint from, TimePoint to, std::vector<float>& values) const {
    values.clear();
    if (to <= from || count_ == 0) return;
    const std::int64_t end = Ticks(to);
    for (long long i = FirstRecentAtOrAfter(Ticks(from)); i < count_ && RecentTime(i) < end; ++i)
        values.push_back(RecentAt(i).seconds);
}

// The reference within a float's precision of the one the stall was judged
// by, still making it a stall.
double RunSummary::ListedReference(const Listed& kept, double floor) {
    double reference = kept.reference;
    if (!IsStall(kept.seconds, reference, floor)) {
        reference = std::min(reference, static_cast<double>(kept.seconds) / kStallFactor);
        for (int nudge = 0; nudge < 8 && !IsStall(kept.seconds, reference, floor); ++nudge)
            reference = std::nextafter(reference, 0.0);
    }
    return reference;
}

JudgedSample RunSummary::Stall(std::size_t index) const {
    const Listed& kept = stalls_[index];
    const Constants& constants = constants_[kept.constants];
    JudgedSample judged;
    judged.floor = constants.floor;
    judged.reference = ListedReference(kept, constants.floor);
    judged.sample.seconds = kept.seconds;
    SampleStamp& stamp = judged.sample.stamp;
    stamp.when = TimeOf(kept.when);
    stamp.run = constants.run;
    stamp.number = kept.number;
    stamp.sizeKilobytes = constants.sizeKilobytes;
    stamp.folder = constants.folder;
    stamp.sync = constants.sync;
    stamp.split = {kept.working, kept.waiting, kept.asleep, static_cast<SplitKind>(kept.kinds & 3u)};
    stamp.phases = {kept.open, kept.write, kept.flush, kept.close, (kept.kinds & 4u) != 0};
    stamp.deleteSeconds = kept.deleteSeconds;
    stamp.reason = kept.reason;
    if (kept.pointers != kNoPointers) {
        const ListedPointers& pointers = listedPointers_[kept.pointers];
        judged.sample.others = pointers.others;
        judged.evidence = pointers.evidence;
    }
    return judged;
}

std::vector<JudgedSample> RunSummary::Stalls() const {
    std::vector<JudgedSample> stalls;
    stalls.reserve(stalls_.size());
    for (std::size_t i = 0; i < stalls_.size(); ++i) stalls.push_back(Stall(i));
    return stalls;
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
    if (lastListed_) stalls_.back().deleteSeconds = stamp.deleteSeconds;
}

std::optional<JudgedSample> RunSummary::ListedStall(const SampleStamp& stamp) const {
    // By run and number, not by time: a sample's time is kept no earlier than
    // the one before it, where the clock was set back. One by one, as a
    // pointer asks once.
    for (std::size_t i = 0; i < stalls_.size(); ++i) {
        const Listed& kept = stalls_[i];
        if (kept.number == stamp.number && constants_[kept.constants].run == stamp.run) return Stall(i);
    }
    return std::nullopt;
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
    bytes += bins_.capacity() * sizeof(LevelBins);
    for (const LevelBins& bins : bins_)
        bytes +=
            bins.narrow.capacity() * sizeof(std::uint16_t) + bins.wide.capacity() * sizeof(std::uint32_t);
    bytes += topBins_.capacity() * sizeof(std::uint32_t);
    bytes += recentBins_.narrow.capacity() * sizeof(std::uint16_t);
    // A map's node: its value and about four pointers' worth of links and colour.
    bytes += constants_.capacity() * sizeof(Constants) +
             constantsIndex_.size() * (sizeof(decltype(constantsIndex_)::value_type) + 4 * sizeof(void*));
    bytes += stalls_.capacity() * sizeof(Listed) + listedPointers_.capacity() * sizeof(ListedPointers);
    return bytes;
}

std::size_t RunSummary::BinnedFrom(const SummaryCapacity& capacity) {
    // The finer levels go without bins, up to the third (of 4096 samples),
    // where the coarser one, which holds all they hold, can reach the samples
    // kept one by one on its own bucket edges.
    std::size_t from = 0;
    for (std::size_t l = 1; l <= 2 && l < static_cast<std::size_t>(capacity.levels); ++l) {
        if (capacity.recentSamples >= std::size_t{2} << (kFanOutShift * (l + 1))) from = l;
    }
    return from;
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
    const std::vector<long long> capacities = LevelCapacities(capacity);
    const std::size_t binnedFrom = BinnedFrom(capacity);
    bytes += capacities.size() * sizeof(LevelBins);
    for (std::size_t l = 0; l < capacities.size(); ++l) {
        const auto buckets = static_cast<std::size_t>(capacities[l]);
        bytes += buckets * sizeof(Bucket);
        if (l >= binnedFrom) {
            const int shift = kFanOutShift * static_cast<int>(l + 1);
            bytes += buckets * kHeatBins * (WideBins(shift) ? sizeof(std::uint32_t) : sizeof(std::uint16_t));
        }
    }
    bytes += capacity.buckets * (sizeof(Bucket) + kHeatBins * sizeof(std::uint32_t));  // the top
    if (binnedFrom > 0)
        bytes +=
            ((capacity.recentSamples >> (kFanOutShift * binnedFrom)) + 2) * kHeatBins * sizeof(std::uint16_t);
    bytes += kMaxConstants * sizeof(Constants) +
             kMaxConstants * (sizeof(decltype(constantsIndex_)::value_type) + 4 * sizeof(void*));
    // Each listed stall, and the pointers of each where every one has them.
    bytes += capacity.listedStalls * (sizeof(Listed) + sizeof(ListedPointers));
    return bytes;
}

}  // namespace zarvel
