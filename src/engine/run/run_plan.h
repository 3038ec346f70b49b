#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/row_count.h"

namespace zarvel {

// The two settings a run reads from their boxes.
enum class Setting { Size, Width };

// A setting whose value a run cannot take: which one, as typed, and what it takes.
struct SettingRefusal {
    Setting setting;
    std::string text;
    std::string accepted;

    // "\"Label\" cannot be \"40000\": it takes a number of samples from 0 to 32766."
    std::string Message(std::string_view label) const;
};

// What the size and the width take, for `text` that is not one of them.
SettingRefusal SizeRefusal(std::string_view text);
SettingRefusal WidthRefusal(std::string_view text);

// The test files of a run, worked out from the size setting.
struct FilePlan {
    std::int32_t writeCount = 0;
    double sizeKilobytes = 0.0;  // the setting as read
};

// The size setting read as kilobytes and turned into a number of writes.
std::variant<FilePlan, SettingRefusal> PlanFiles(std::string_view sizeText);

// A run worked out from the size and the width (samples in view) before anything changes.
struct RunPlan {
    double width = 0.0;  // unrounded, for the lay-out
    RowCount rows;
    std::int32_t writeCount = 0;
    double sizeKilobytes = 0.0;
};

// The width first, then the size: the first refused is the one reported.
std::variant<RunPlan, SettingRefusal> PlanRun(std::string_view sizeText, std::string_view widthText);

}  // namespace zarvel
