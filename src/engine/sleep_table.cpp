#include "engine/sleep_table.h"

#include <algorithm>
#include <array>

namespace zarvel {
namespace {

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// The scheduler's frames on the way to sleep, and the tracing's around the
// probe: each is on every sleeping stack and says nothing of why.
bool IsSchedulerFrame(std::string_view name) {
    static constexpr std::array<std::string_view, 14> kStarts = {"__schedule",
                                                                 "schedule",
                                                                 "io_schedule",
                                                                 "preempt_schedule",
                                                                 "__cond_resched",
                                                                 "bit_wait",
                                                                 "__bit_wait",
                                                                 "__traceiter",
                                                                 "bpf_",
                                                                 "__bpf",
                                                                 "finish_task_switch",
                                                                 "__wait_on_bit",
                                                                 "out_of_line_wait_on_bit",
                                                                 "trace_call_bpf"};
    return std::any_of(kStarts.begin(), kStarts.end(),
                       [&](std::string_view start) { return StartsWith(name, start); });
}

std::string Joined(std::span<const std::string> frames) {
    std::string key;
    for (const std::string& frame : frames) {
        key += frame;
        key += '\n';
    }
    return key;
}

}  // namespace

std::vector<std::string> PlaceFrames(std::span<const std::string> stack, std::size_t count) {
    std::size_t first = 0;
    while (first < stack.size() && IsSchedulerFrame(stack[first])) ++first;
    if (first == stack.size() && first > 0) first = stack.size() - 1;
    const std::size_t last = std::min(stack.size(), first + count);
    return {stack.begin() + static_cast<std::ptrdiff_t>(first),
            stack.begin() + static_cast<std::ptrdiff_t>(last)};
}

bool WokenInInterrupt(std::span<const std::string> wakerStack) {
    static constexpr std::array<std::string_view, 10> kStarts = {
        "asm_common_interrupt", "common_interrupt", "asm_sysvec_", "sysvec_",        "handle_softirqs",
        "__do_softirq",         "do_softirq",       "irq_exit",    "__irq_exit_rcu", "handle_irq_event"};
    return std::any_of(wakerStack.begin(), wakerStack.end(), [](const std::string& frame) {
        return std::any_of(kStarts.begin(), kStarts.end(),
                           [&](std::string_view start) { return StartsWith(frame, start); });
    });
}

std::string WakerName(unsigned pid, std::string_view name, bool inInterrupt) {
    if (name.empty()) return {};
    if (inInterrupt || pid == 0) return "an interrupt";
    return std::string(name);
}

void SleepTable::Clear() {
    places_.clear();
    samples_.clear();
    bySeconds_.clear();
    sleeps_ = 0;
    seconds_ = 0;
    outsideSleeps_ = 0;
    outsideSeconds_ = 0;
    lostSleeps_ = 0;
}

void SleepTable::AddSample(long long sample, double sampleSeconds, std::span<const SleptIn> sleeps) {
    if (sleeps.empty()) return;
    SampleSleeps mine{sample, sampleSeconds, 0, {}};
    std::map<std::string, std::size_t> rowOf;
    std::vector<double> longest;
    for (const SleptIn& sleep : sleeps) {
        ++sleeps_;
        seconds_ += sleep.seconds;
        mine.asleepSeconds += sleep.seconds;
        const std::string key = Joined(sleep.frames);

        auto [place, added] = places_.try_emplace(key);
        if (added) {
            place->second.row.frames = sleep.frames;
            place->second.order = places_.size();
        }
        Place& total = place->second;
        total.row.seconds += sleep.seconds;
        ++total.row.count;
        if (sleep.seconds >= total.longest) {
            total.longest = sleep.seconds;
            total.row.waker = sleep.waker;
        }

        auto [row, fresh] = rowOf.try_emplace(key, mine.rows.size());
        if (fresh) {
            mine.rows.push_back({sleep.frames, 0, 0, {}});
            longest.push_back(0);
        }
        SleepRow& own = mine.rows[row->second];
        own.seconds += sleep.seconds;
        ++own.count;
        if (sleep.seconds >= longest[row->second]) {
            longest[row->second] = sleep.seconds;
            own.waker = sleep.waker;
        }
    }
    if (keptSamples_ == 0) return;
    if (samples_.size() >= keptSamples_) {
        // Kept: the longest samples; a shorter one than all of them is not.
        auto shortest = bySeconds_.begin();
        if (sampleSeconds <= shortest->first) return;
        samples_.erase(shortest->second);
        bySeconds_.erase(shortest);
    }
    std::stable_sort(mine.rows.begin(), mine.rows.end(),
                     [](const SleepRow& a, const SleepRow& b) { return a.seconds > b.seconds; });
    if (mine.rows.size() > kRowsPerSample) mine.rows.resize(kRowsPerSample);
    bySeconds_.emplace(sampleSeconds, sample);
    samples_[sample] = std::move(mine);
}

void SleepTable::AddOutside(double seconds) {
    ++outsideSleeps_;
    outsideSeconds_ += seconds;
}

std::vector<SleepRow> SleepTable::Rows() const {
    std::vector<const Place*> places;
    places.reserve(places_.size());
    for (const auto& [key, place] : places_) places.push_back(&place);
    std::sort(places.begin(), places.end(), [](const Place* a, const Place* b) {
        if (a->row.seconds != b->row.seconds) return a->row.seconds > b->row.seconds;
        return a->order < b->order;
    });
    std::vector<SleepRow> rows;
    rows.reserve(places.size());
    for (const Place* place : places) rows.push_back(place->row);
    return rows;
}

const SampleSleeps* SleepTable::OfSample(long long sample) const {
    auto at = samples_.find(sample);
    return at == samples_.end() ? nullptr : &at->second;
}

}  // namespace zarvel
