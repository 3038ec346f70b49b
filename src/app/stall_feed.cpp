#include "app/stall_feed.h"

#include <algorithm>
#include <vector>

#include "base/local_time.h"
#include "engine/tally/sleep_reason.h"
#include "report/json_text.h"
#include "report/others_text.h"

namespace zarvel {
namespace {}  // namespace

void StallFeed::Add(const std::string& folder, const JudgedSample& stall) {
    Kept kept{nullptr,        stall.sample.stamp.when,   stall.sample.seconds, stall.TimesReference(),
              CauseOf(stall), stall.sample.stamp.reason, stall.evidence,       stall.sample.others};
    // The folders' names are the measuring thread's alone.
    for (const std::shared_ptr<const std::string>& name : folders_) {
        if (*name == folder) kept.folder = name;
    }
    if (!kept.folder) kept.folder = folders_.emplace_back(std::make_shared<const std::string>(folder));
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() == kKept) kept_.pop_front();
    kept_.push_back(std::move(kept));
}

std::string StallFeed::Text() const {
    std::vector<Kept> copy;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        copy.assign(kept_.begin(), kept_.end());
    }
    Json stalls = Json::array();
    for (const Kept& kept : copy) {
        Json one = Json::object();
        one["folder"] = *kept.folder;
        one["time"] = LocalTimeText(kept.when);
        one["seconds"] = JsonSample(kept.seconds);
        one["times_reference"] = kept.timesReference;
        one["cause"] = std::string(CauseText(kept.cause));
        const bool asleep = kept.reason != SleepReason::None;
        one["reason"] = asleep ? Json(std::string(ReasonId(kept.reason))) : Json(nullptr);
        one["evidence"] = asleep ? Json(kept.evidence ? *kept.evidence : std::string()) : Json(nullptr);
        one["others"] = kept.others ? OthersJson(*kept.others) : Json(nullptr);
        stalls.push_back(std::move(one));
    }
    Json json = Json::object();
    json["stalls"] = std::move(stalls);
    json["kept"] = static_cast<long long>(kKept);
    return JsonText(json) + "\n";
}

}  // namespace zarvel
