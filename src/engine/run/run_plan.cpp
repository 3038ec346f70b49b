#include "engine/run/run_plan.h"

#include <optional>

#include "base/decimal_text.h"
#include "base/number.h"
#include "engine/files/test_files.h"

namespace zarvel {

std::string SettingRefusal::Message(std::string_view label) const {
    std::string message;
    for (std::string_view part :
         {std::string_view("\""), label, std::string_view("\" cannot be \""), std::string_view(text),
          std::string_view("\": it takes "), std::string_view(accepted), std::string_view(".")}) {
        message.append(part);
    }
    return message;
}

SettingRefusal SizeRefusal(std::string_view text) {
    return SettingRefusal{Setting::Size, std::string(text),
                          "a number of kilobytes from " + DecimalText(kMinSizeKilobytes) + " to " +
                              DecimalText(kMaxSizeKilobytes) + " (0 or less writes empty files)"};
}

SettingRefusal WidthRefusal(std::string_view text) {
    return SettingRefusal{Setting::Width, std::string(text),
                          "a number of samples from 0 to " + DecimalText(RowCount::kMaxRows - 1)};
}

std::variant<FilePlan, SettingRefusal> PlanFiles(std::string_view sizeText) {
    std::optional<std::int32_t> writes = WriteCount(sizeText);
    if (!writes) return SizeRefusal(sizeText);
    return FilePlan{*writes, ParseLeadingNumber(sizeText)};
}

std::variant<RunPlan, SettingRefusal> PlanRun(std::string_view sizeText, std::string_view widthText) {
    const double width = ParseLeadingNumber(widthText);
    std::optional<RowCount> rows = RowCount::ForWidth(width);
    if (!rows) return WidthRefusal(widthText);
    auto files = PlanFiles(sizeText);
    if (auto* refusal = std::get_if<SettingRefusal>(&files)) return *refusal;
    const FilePlan& plan = std::get<FilePlan>(files);
    return RunPlan{width, *rows, plan.writeCount, plan.sizeKilobytes};
}

}  // namespace zarvel
