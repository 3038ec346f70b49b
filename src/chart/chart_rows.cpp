/*
 * Keeps the chart's rows: labels in a plain vector, and values with their stamps, references,
 * marks, evidence and other writers in parallel rings whose row 1 sits at head_. Slot maps a row
 * number to its ring position. ShiftIn writes at head_ and advances it, and SetRowCount unrolls
 * every ring back to head_ 0 before resizing. Put keeps marked_ equal to the count of set marks,
 * and SetRowCount, SetLabel, ClearValue and ShiftIn bump revision_ so a view can skip an unchanged
 * redraw.
 */
#include "chart/chart_rows.h"

#include <algorithm>

#include "base/decimal_text.h"
#include "base/verify.h"

namespace zarvel {

// Starts with kDesignRows rows, none with a label or a sample (NaN), and head_ at 0.
ChartRows::ChartRows()
    : labels_(kDesignRows, kNone),
      values_(kDesignRows, kNone),
      stamps_(kDesignRows),
      references_(kDesignRows, 0.0),
      marks_(kDesignRows, StallMark::None),
      evidence_(kDesignRows),
      others_(kDesignRows) {}

std::size_t ChartRows::Index(int row) const {
    VERIFY(row >= 1 && row <= RowCount());
    return static_cast<std::size_t>(row - 1);
}

void ChartRows::SetRowCount(int count) {
    VERIFY(count >= 1 && count <= kMaxRows);
    if (count == RowCount()) return;
    const auto head = static_cast<std::ptrdiff_t>(head_);
    const auto size = static_cast<std::size_t>(count);
    // Rotating first puts row 1 at index 0, so resizing keeps rows from 1 on and adds or drops
    // rows at the end: with head_ 2 of 5, slots 2, 3, 4, 0, 1 become rows 1 to 5.
    auto unroll = [&](auto& ring, auto fill) {
        std::rotate(ring.begin(), ring.begin() + head, ring.end());
        ring.resize(size, fill);
    };
    unroll(values_, kNone);
    unroll(stamps_, SampleStamp{});
    unroll(references_, 0.0);
    unroll(marks_, StallMark::None);
    unroll(evidence_, nullptr);
    unroll(others_, nullptr);
    head_ = 0;
    labels_.resize(size, kNone);
    // Dropped rows may have held marks, so the count is recomputed instead of adjusted.
    marked_ = static_cast<int>(
        std::ranges::count_if(marks_, [](StallMark mark) { return mark != StallMark::None; }));
    ++revision_;
}

void ChartRows::SetLabel(int row, double label) {
    labels_[Index(row)] = label;
    ++revision_;
}

void ChartRows::ClearValue(int row) {
    const std::size_t slot = Slot(row);
    Put(slot, kNone, SampleStamp{}, 0.0, StallMark::None, nullptr, nullptr);
    ++revision_;
}

void ChartRows::NoteDelete(const SampleStamp& stamp) {
    if (RowCount() == 0 || !IsSample(ValueAt(RowCount()))) return;
    SampleStamp& last = stamps_[Slot(RowCount())];
    if (last.run == stamp.run && last.number == stamp.number) last.deleteSeconds = stamp.deleteSeconds;
}

void ChartRows::ShiftIn(double value, const SampleStamp& stamp, double reference, StallMark mark,
                        std::shared_ptr<const std::string> evidence,
                        std::shared_ptr<const OtherWriters> others) {
    // The slot of row 1 becomes the last row.
    Put(head_, value, stamp, reference, mark, std::move(evidence), std::move(others));
    head_ = head_ + 1 == values_.size() ? 0 : head_ + 1;
    ++revision_;
}

void ChartRows::Put(std::size_t slot, double value, const SampleStamp& stamp, double reference,
                    StallMark mark, std::shared_ptr<const std::string> evidence,
                    std::shared_ptr<const OtherWriters> others) {
    // Adds one for a new mark and takes one away for the mark being overwritten, so marked_ needs
    // no recount.
    marked_ += (mark != StallMark::None) - (marks_[slot] != StallMark::None);
    values_[slot] = value;
    stamps_[slot] = stamp;
    references_[slot] = reference;
    marks_[slot] = mark;
    evidence_[slot] = std::move(evidence);
    others_[slot] = std::move(others);
}

std::string ChartRows::LabelTextAt(int row) const {
    const double label = LabelAt(row);
    return std::isnan(label) ? std::string() : ValueText(label);
}

std::pair<std::span<const double>, std::span<const double>> ChartRows::Values() const {
    std::span<const double> all(values_);
    // Rows 1 onward run from head_ to the end, then the rest wrap from index 0; with head_ 0 the
    // second span is empty.
    return {all.subspan(head_), all.first(head_)};
}

}  // namespace zarvel
