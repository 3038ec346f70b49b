#include "engine/run/warm_up.h"

#include <algorithm>

namespace zarvel {

WarmUpOutcome WarmUpUntilSteady(std::int64_t fileBytes, const std::function<WarmUpFile()>& writeFile,
                                const WarmUpLimits& limits) {
    WarmUpOutcome outcome;
    if (fileBytes > limits.maxFileBytes) return outcome;
    std::int64_t files = limits.maxFiles;
    if (fileBytes > 0) files = std::min(files, limits.maxTotalBytes / fileBytes);
    while (static_cast<std::int64_t>(outcome.seconds.size()) < files) {
        WarmUpFile file = writeFile();
        if (file.error) {
            outcome.error = std::move(file.error);
            return outcome;
        }
        outcome.seconds.push_back(file.seconds);
        const std::size_t n = outcome.seconds.size();
        if (n >= 2) {
            const auto [shorter, longer] = std::minmax(outcome.seconds[n - 2], outcome.seconds[n - 1]);
            if (longer <= (1.0 + limits.agreement) * shorter) {
                outcome.steady = true;
                return outcome;
            }
        }
    }
    return outcome;
}

}  // namespace zarvel
