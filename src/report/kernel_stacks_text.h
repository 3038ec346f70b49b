#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/sleep_table.h"
#include "report/json_text.h"
#include "report/text_style.h"

namespace zarvel {

// "jbd2_log_wait_commit ← ext4_sync_file ← vfs_fsync_range": innermost first,
// each called by the next.
std::string FramesText(std::span<const std::string> frames);

// "24.1 ms in jbd2_log_wait_commit ← ext4_sync_file ← vfs_fsync_range", with
// "(3 sleeps)" where there were more than one.
std::string SleepRowText(const SleepRow& row, std::string_view decimalPoint = ".");

// A sample's places, longest first, each as SleepRowText, joined by "; ".
std::string SampleSleepsText(const SampleSleeps& sleeps, std::string_view decimalPoint = ".");

// The terminal's lines of where the run slept: a heading with the sleeps
// inside and outside the samples, then at most `shownRows` places by total
// time ("  1.2 s  412 sleeps  jbd2_log_wait_commit ← …, woken by jbd2/vda-8"),
// and the sleeps lost where there were some. Each line ends with '\n'; in
// the style's signs.
std::string KernelStacksText(const SleepTable& table, const TextStyle& style, std::size_t shownRows = 10);

// The places as JSON: a list of {"frames": [...], "seconds": s, "count": n,
// "waker": name or null}, longest in total first, at most `rows` of them.
std::string KernelStacksJson(const SleepTable& table, std::size_t rows = 100);
Json KernelStacksValue(const SleepTable& table, std::size_t rows = 100);

// The totals as JSON: {"sleeps", "seconds", "outside_sleeps", "outside_seconds", "lost"}.
std::string KernelSleepsJson(const SleepTable& table);
Json KernelSleepsValue(const SleepTable& table);

}  // namespace zarvel
