#include "engine/tally/sleep_rule.h"

#include <cmath>
#include <cstdint>

#include "base/counted.h"
#include "base/decimal_text.h"

namespace zarvel {
namespace {

// The unit of a stall's evidence: ms from 10 ms on, else µs.
struct Unit {
    double perSecond;
    const char* symbol;
};
Unit UnitFor(double asleepSeconds) {
    return asleepSeconds >= 0.01 ? Unit{1e3, " ms"} : Unit{1e6, " \xC2\xB5s"};
}
std::string Whole(double seconds, const Unit& unit) {
    return DecimalText(std::llround(std::max(0.0, seconds) * unit.perSecond));
}

std::string Bytes(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    if (bytes >= 10 * kMiB) return DecimalText(static_cast<long long>((bytes + kMiB / 2) / kMiB)) + " MiB";
    return DecimalText(static_cast<long long>((bytes + 512) / 1024)) + " KiB";
}

// What the facts of one stall come to, for the rules.
struct Facts {
    const EvidenceDelta* delta;
    double asleep;
    double busiestSeconds = 0;
    std::uint64_t writes = 0, flushes = 0;
};

bool Writeback(const Facts& f) { return f.delta->dirty && f.delta->dirty->Throttled(); }
bool Memory(const Facts& f) {
    return f.delta->memoryPressureSeconds && 2 * *f.delta->memoryPressureSeconds >= f.asleep;
}
bool DeviceBusy(const Facts& f) { return f.delta->diskCount > 0 && 2 * f.busiestSeconds >= f.asleep; }
bool Device(const Facts& f) { return DeviceBusy(f) || f.flushes > 0; }
bool Journal(const Facts& f) { return f.delta->journalCommits && *f.delta->journalCommits > 0; }
bool Server(const Facts& f) { return !f.delta->servedBy.empty(); }

struct Rule {
    SleepReason reason;
    bool (*holds)(const Facts&);
};
// In order: the first that holds is the reason.
constexpr Rule kRules[] = {
    {SleepReason::Writeback, Writeback}, {SleepReason::Memory, Memory}, {SleepReason::Device, Device},
    {SleepReason::Journal, Journal},     {SleepReason::Server, Server},
};

// "vda busy 24 of 25 ms; 3 writes, 1 flush", each disk's busy time; empty
// without disks.
std::string DisksText(const Facts& f, const Unit& unit) {
    const EvidenceDelta& delta = *f.delta;
    if (delta.diskCount == 0) return {};
    std::string text;
    for (std::size_t i = 0; i < delta.diskCount; ++i) {
        const DiskDelta& disk = delta.disks[i];
        if (i > 0) text += ", ";
        text += std::string(disk.name) + " busy " + Whole(static_cast<double>(disk.busyMs) * 1e-3, unit) +
                " of " + Whole(f.asleep, unit) + unit.symbol;
    }
    text += "; " + Counted(static_cast<long long>(f.writes), "write", "writes");
    bool flushesKnown = false;
    std::uint64_t inFlight = 0;
    for (std::size_t i = 0; i < delta.diskCount; ++i) {
        flushesKnown = flushesKnown || delta.disks[i].flushesKnown;
        inFlight += delta.disks[i].inFlight;
    }
    if (flushesKnown) text += ", " + Counted(static_cast<long long>(f.flushes), "flush", "flushes");
    if (inFlight > 0) text += ", " + DecimalText(static_cast<long long>(inFlight)) + " in flight";
    return text;
}

std::string DirtyText(const EvidenceDelta& delta) {
    const DirtyPages& dirty = *delta.dirty;
    return "dirty " + Bytes(dirty.dirty * delta.pageBytes) + " and " +
           Bytes(dirty.writeback * delta.pageBytes) + " in write-back, throttling from " +
           Bytes(dirty.ThrottlePoint() * delta.pageBytes) + " (limit " +
           Bytes(dirty.threshold * delta.pageBytes) +
           (dirty.slack > 0 ? "; counted to within " + Bytes(dirty.slack * delta.pageBytes) : std::string()) +
           ")";
}

std::string PressureText(const char* what, const std::optional<double>& seconds, const Facts& f,
                         const Unit& unit) {
    return std::string(what) + " pressure " + Whole(seconds.value_or(0), unit) + " of " +
           Whole(f.asleep, unit) + unit.symbol;
}

std::string CommitsText(const EvidenceDelta& delta) {
    return Counted(static_cast<long long>(delta.journalCommits.value_or(0)), "journal commit",
                   "journal commits");
}

std::string ServerText(const EvidenceDelta& delta) {
    std::string text = "served by " + std::string(delta.servedBy);
    if (delta.nfs) {
        text += "; " + Counted(static_cast<long long>(delta.nfs->calls), "call", "calls") + ", round trips " +
                DecimalText(static_cast<long long>(delta.nfs->roundTripMs)) + " ms, executed in " +
                DecimalText(static_cast<long long>(delta.nfs->executeMs)) + " ms";
    }
    return text;
}

// The parts of the evidence, joined by "; ", the reason's own first.
void Join(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += "; ";
    text += part;
}

}  // namespace

SleepVerdict JudgeSleep(const EvidenceDelta* delta, double asleepSeconds) {
    if (!delta) return {SleepReason::Unexplained, "no evidence read"};
    Facts facts{delta, std::max(asleepSeconds, 0.0)};
    for (std::size_t i = 0; i < delta->diskCount; ++i) {
        const DiskDelta& disk = delta->disks[i];
        facts.busiestSeconds = std::max(facts.busiestSeconds, static_cast<double>(disk.busyMs) * 1e-3);
        facts.writes += disk.writes;
        facts.flushes += disk.flushes;
    }
    SleepReason reason = SleepReason::Unexplained;
    for (const Rule& rule : kRules) {
        if (rule.holds(facts)) {
            reason = rule.reason;
            break;
        }
    }

    const Unit unit = UnitFor(facts.asleep);
    const std::string disks = DisksText(facts, unit);
    std::string text;
    switch (reason) {
        case SleepReason::Writeback:
            Join(text, DirtyText(*delta));
            Join(text, disks);
            break;
        case SleepReason::Memory:
            Join(text, PressureText("memory", delta->memoryPressureSeconds, facts, unit));
            Join(text, disks);
            break;
        case SleepReason::Device:
            Join(text, disks);
            break;
        case SleepReason::Journal:
            Join(text, CommitsText(*delta));
            Join(text, disks);
            break;
        case SleepReason::Server:
            Join(text, ServerText(*delta));
            Join(text, disks);
            break;
        case SleepReason::None:
        case SleepReason::Unexplained:
            Join(text, disks.empty() ? std::string("no disk") : disks);
            if (delta->journalCommits) Join(text, CommitsText(*delta));
            if (delta->memoryPressureSeconds)
                Join(text, PressureText("memory", delta->memoryPressureSeconds, facts, unit));
            if (delta->ioPressureSeconds)
                Join(text, PressureText("I/O", delta->ioPressureSeconds, facts, unit));
            if (delta->dirty) Join(text, DirtyText(*delta));
            break;
    }
    return {reason, std::move(text)};
}

}  // namespace zarvel
