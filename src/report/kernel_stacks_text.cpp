#include "report/kernel_stacks_text.h"

#include <algorithm>

#include "base/counted.h"
#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "report/report_text.h"
#include "report/terminal_report.h"

namespace zarvel {

std::string FramesText(std::span<const std::string> frames) {
    std::string text;
    for (const std::string& frame : frames) {
        if (!text.empty()) text += " \xE2\x86\x90 ";
        text += frame;
    }
    return text;
}

std::string SleepRowText(const SleepRow& row, std::string_view decimalPoint) {
    std::string text = DurationText(row.seconds, decimalPoint) + " in " + FramesText(row.frames);
    if (row.count > 1) text += " (" + Counted(row.count, "sleep", "sleeps") + ")";
    return text;
}

std::string SampleSleepsText(const SampleSleeps& sleeps, std::string_view decimalPoint) {
    std::string text;
    for (const SleepRow& row : sleeps.rows) {
        if (!text.empty()) text += "; ";
        text += SleepRowText(row, decimalPoint);
    }
    return text;
}

std::string KernelStacksText(const SleepTable& table, const TextStyle& style, std::size_t shownRows) {
    std::string text = "where it slept (kernel stacks): " + style.Counted(table.Sleeps(), "sleep", "sleeps") +
                       ", " + DurationText(table.Seconds(), style.decimalPoint) + " inside the samples; " +
                       style.Counted(table.OutsideSleeps(), "sleep", "sleeps") + ", " +
                       DurationText(table.OutsideSeconds(), style.decimalPoint) + " between them\n";
    const std::vector<SleepRow> rows = table.Rows();
    const std::size_t shown = std::min(shownRows, rows.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const SleepRow& row = rows[i];
        text += "  " + DurationText(row.seconds, style.decimalPoint) + "  " +
                style.Counted(row.count, "sleep", "sleeps") + "  " + FramesText(row.frames);
        if (!row.waker.empty()) text += ", woken by " + row.waker;
        text += "\n";
    }
    if (rows.size() > shown)
        text += "  and " + style.Counted(static_cast<long long>(rows.size() - shown), "place", "places") +
                " more\n";
    if (table.LostSleeps() > 0)
        text += "  " + style.Counted(table.LostSleeps(), "sleep", "sleeps") +
                " lost: the kernel's buffer was full\n";
    return style.Signs(std::move(text));
}

Json KernelStacksValue(const SleepTable& table, std::size_t rows) {
    const std::vector<SleepRow> all = table.Rows();
    Json json = Json::array();
    for (std::size_t i = 0; i < std::min(rows, all.size()); ++i) {
        const SleepRow& row = all[i];
        Json place = Json::object();
        place["frames"] = Json::array();
        for (const std::string& frame : row.frames) place["frames"].push_back(frame);
        place["seconds"] = row.seconds;
        place["count"] = row.count;
        place["waker"] = row.waker.empty() ? Json(nullptr) : Json(row.waker);
        json.push_back(std::move(place));
    }
    return json;
}

std::string KernelStacksJson(const SleepTable& table, std::size_t rows) {
    return JsonText(KernelStacksValue(table, rows));
}

Json KernelSleepsValue(const SleepTable& table) {
    Json json = Json::object();
    json["sleeps"] = table.Sleeps();
    json["seconds"] = table.Seconds();
    json["outside_sleeps"] = table.OutsideSleeps();
    json["outside_seconds"] = table.OutsideSeconds();
    json["lost"] = table.LostSleeps();
    return json;
}

std::string KernelSleepsJson(const SleepTable& table) { return JsonText(KernelSleepsValue(table)); }

}  // namespace zarvel
