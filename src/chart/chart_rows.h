#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/row_count.h"
#include "base/sample.h"
#include "chart/stall_mark.h"

namespace zarvel {

// The width the chart is laid out for when the window loads: rows 0 to 300.
inline constexpr double kLoadWidth = 300.0;

// The data of the chart: one series of rows, each with a label and a value,
// both numbers. A row holds a sample or no sample at all (NaN): a row that was
// laid out and not yet reached by a sample is not a sample of 0 s, and a row
// may have no label (NaN). Beside its sample a row keeps the reference the run
// judged it by and its stall mark. The values are kept in a ring, so that a new sample
// shifts in with one write instead of a copy of every row. Texts are made only
// where a person reads them or a file or the clipboard takes them.
class ChartRows {
public:
    static constexpr int kMaxRows = zarvel::RowCount::kMaxRows;
    static constexpr int kDesignRows = static_cast<int>(kLoadWidth) + 1;
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

    ChartRows();

    int RowCount() const { return static_cast<int>(labels_.size()); }
    // 1 to kMaxRows. Rows kept keep their labels and values; new rows have no
    // label and no sample.
    void SetRowCount(int count);

    // Rows counted from 1.
    void SetLabel(int row, double label);
    void ClearValue(int row);

    // Every value moves one row towards row 1, the first row's value is
    // dropped and `value` goes into the last row, with its stamp, the reference
    // it was judged by (0 where it was not), its mark and, for an asleep
    // stall, the evidence its reason was judged from, and for a stall who
    // else was writing around it.
    void ShiftIn(double value, const SampleStamp& stamp = {}, double reference = 0.0,
                 StallMark mark = StallMark::None, std::shared_ptr<const std::string> evidence = {},
                 std::shared_ptr<const OtherWriters> others = {});

    // The delete time of `stamp`'s file onto the last row, when that row
    // holds the sample stamped so (same run and number); a row that has
    // moved on is left as it is.
    void NoteDelete(const SampleStamp& stamp);

    static bool IsSample(double value) { return !std::isnan(value); }
    double ValueAt(int row) const { return values_[Slot(row)]; }
    const SampleStamp& StampAt(int row) const { return stamps_[Slot(row)]; }
    double ReferenceAt(int row) const { return references_[Slot(row)]; }
    StallMark MarkAt(int row) const { return marks_[Slot(row)]; }
    // "vda busy 24 of 25 ms; 3 writes, 1 flush"; empty for a row without.
    std::string_view EvidenceAt(int row) const {
        const std::shared_ptr<const std::string>& evidence = evidence_[Slot(row)];
        return evidence ? std::string_view(*evidence) : std::string_view();
    }
    // Who else was writing around the stall at `row`; null for a row without.
    const std::shared_ptr<const OtherWriters>& OthersAt(int row) const { return others_[Slot(row)]; }
    // How many rows hold a mark.
    int MarkedRows() const { return marked_; }
    double LabelAt(int row) const { return labels_[Index(row)]; }
    // "0", "300"; empty for a row without a label.
    std::string LabelTextAt(int row) const;
    // The values of rows 1..RowCount in order, as two runs of the ring.
    std::pair<std::span<const double>, std::span<const double>> Values() const;

    // The width the rows were last laid out for (LayOutRows); none before.
    std::optional<double> LaidWidth() const { return laidWidth_; }
    void SetLaidWidth(double width) { laidWidth_ = width; }

    const std::string& Footnote() const { return footnote_; }
    void SetFootnote(std::string text) { footnote_ = std::move(text); }

    // Counts changes to the values and labels, so that a view redraws only
    // what changed.
    unsigned long long Revision() const { return revision_; }

private:
    std::size_t Index(int row) const;
    std::size_t Slot(int row) const {
        std::size_t slot = head_ + Index(row);
        return slot < values_.size() ? slot : slot - values_.size();
    }
    void Put(std::size_t slot, double value, const SampleStamp& stamp, double reference, StallMark mark,
             std::shared_ptr<const std::string> evidence, std::shared_ptr<const OtherWriters> others);

    std::vector<double> labels_;
    std::vector<double> values_;                                // ring: row 1 at head_
    std::vector<SampleStamp> stamps_;                           // the same ring
    std::vector<double> references_;                            // the same ring
    std::vector<StallMark> marks_;                              // the same ring
    std::vector<std::shared_ptr<const std::string>> evidence_;  // the same ring
    std::vector<std::shared_ptr<const OtherWriters>> others_;   // the same ring
    int marked_ = 0;
    std::size_t head_ = 0;
    std::optional<double> laidWidth_;
    std::string footnote_;
    unsigned long long revision_ = 0;
};

}  // namespace zarvel
