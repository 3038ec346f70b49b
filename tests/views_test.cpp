#include <qcustomplot.h>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "app/main_window.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "chart/sample_chart.h"
#include "dark_palette.h"
#include "report/largest_table.h"
#include "svg_picture.h"
#include "temp_dir.h"
#include "widgets/distribution_dialog.h"
#include "widgets/plot_colours.h"
#include "widgets/qt_text.h"
#include "widgets/stalls_dialog.h"
#include "widgets/view_hooks.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

// A tally fed with samples we choose: mostly 1 ms, with spikes planted.
class KnownTally {
public:
    KnownTally(int count, unsigned seed) {
        std::mt19937 random(seed);
        std::lognormal_distribution<float> usual(-6.9f, 0.2f);
        std::bernoulli_distribution planted(0.03);
        const auto start = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56));
        for (int i = 1; i <= count; ++i) {
            StampedSample sample;
            sample.seconds = usual(random) * (planted(random) ? 30.0f : 1.0f);
            // Not in the order of size: later samples are not larger.
            sample.stamp.when = start + std::chrono::milliseconds((i * 7919) % 100000);
            sample.stamp.run = 1 + i % 3;
            sample.stamp.number = i;
            EXPECT_FALSE(tally.Take(sample));
        }
    }
    RunTally tally;
};

// What the views ask of a window, kept by the test.
struct TestHooks {
    ViewHooks Hooks() {
        return {[this](const QString&, const fs::path& start) {
                    starts.push_back(start);
                    return chosen;
                },
                [this](const std::string& message) { errors.push_back(message); },
                [] { return fs::path("/tmp"); }, [] { return QStringLiteral("1 KiB test files in /tmp"); }};
    }
    fs::path chosen;
    std::vector<fs::path> starts;
    std::vector<std::string> errors;
};

std::vector<double> Keys(const std::vector<JudgedSample>& samples, int column) {
    std::vector<double> keys;
    keys.reserve(samples.size());
    for (const JudgedSample& judged : samples) keys.push_back(LargestColumns()[column].key(judged));
    return keys;
}

void ClickHeading(QTableView* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                             header->height() / 2));
}

int ColumnTitled(const char* title) {
    for (std::size_t c = 0; c < LargestColumns().size(); ++c)
        if (LargestColumns()[c].title == title) return static_cast<int>(c);
    ADD_FAILURE() << "no column " << title;
    return 0;
}

TEST(StallsDialog, ListsTheLargestSortedByTheirNumbersWithTheStallsInBold) {
    KnownTally known(500, 3);
    TestHooks hooks;
    StallsDialog dialog(known.tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableView*>("Samples");
    ASSERT_NE(table, nullptr);

    // At first the largest first, as the tally keeps them.
    const std::vector<JudgedSample> largest = known.tally.Stalls().Largest();
    ASSERT_EQ(largest.size(), StallWatch::kKept);
    ASSERT_EQ(table->model()->rowCount(), static_cast<int>(largest.size()));
    ASSERT_EQ(table->model()->columnCount(), static_cast<int>(LargestColumns().size()));
    const int value = ColumnTitled("Value");
    EXPECT_EQ(Keys(dialog.ShownSamples(), value), Keys(largest, value));
    long long bold = 0;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            const QModelIndex index = table->model()->index(row, column);
            EXPECT_EQ(index.data().toString().toStdString(),
                      LargestColumns()[column].shown(largest[row], LocaleDecimalPoint()));
        }
        const bool isBold = table->model()->index(row, 0).data(Qt::FontRole).value<QFont>().bold();
        EXPECT_EQ(isBold, largest[row].IsStall()) << "row " << row;
        bold += isBold;
    }
    EXPECT_GT(bold, 0);
    EXPECT_EQ(table->model()->headerData(value, Qt::Horizontal).toString(), "Value");
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), value);
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    const QString heading = dialog.findChild<QLabel*>("Heading")->text();
    EXPECT_TRUE(heading.startsWith(
        QStringLiteral("The 100 largest of 500 samples since Start; the %1 in bold").arg(bold)))
        << heading.toStdString();

    // A click on a heading sorts by that column's numbers, a second click the other way.
    for (const char* title : {"Time of day", "Sample", "Value", "× p25", "Run"}) {
        SCOPED_TRACE(title);
        const int column = ColumnTitled(title);
        for (int click = 0; click < 2; ++click) {
            ClickHeading(table, column);
            ASSERT_EQ(table->horizontalHeader()->sortIndicatorSection(), column);
            std::vector<double> keys = Keys(dialog.ShownSamples(), column);
            if (table->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder)
                std::reverse(keys.begin(), keys.end());
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "click " << click;
            std::vector<double> all = Keys(largest, column);
            std::sort(all.begin(), all.end());
            EXPECT_EQ(keys, all);
        }
    }
}

// A run of 939 stalls lists them all, beyond the 100 largest samples, in
// columns as wide as their contents that fit the window without scrolling.
TEST(StallsDialog, ListsEveryStallInColumnsThatFitWithoutScrolling) {
    RunTally tally;
    long long number = 0;
    for (int stall = 0; stall < 939; ++stall) {
        for (int usual = 0; usual < 60; ++usual) {
            StampedSample sample;
            sample.seconds = 0.001f;
            sample.stamp.run = 1;
            sample.stamp.number = ++number;
            sample.stamp.split = {0.0005f, 0.0003f, 0.0002f, SplitKind::Full};
            EXPECT_FALSE(tally.Take(sample));
        }
        StampedSample spike;
        spike.seconds = 0.02f + 0.0001f * static_cast<float>(stall % 300);
        spike.stamp.run = 1;
        spike.stamp.number = ++number;
        spike.stamp.split = {0.0005f, 0.0003f, spike.seconds - 0.0008f, SplitKind::Full};
        EXPECT_FALSE(tally.Take(spike));
    }
    ASSERT_EQ(tally.Stalls().Stalls(), 939);
    TestHooks hooks;
    StallsDialog dialog(tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableView*>("Samples");
    ASSERT_NE(table, nullptr);
    long long stalls = 0;
    for (const JudgedSample& judged : dialog.ShownSamples()) stalls += judged.IsStall();
    EXPECT_EQ(stalls, 939);
    const QString heading = dialog.findChild<QLabel*>("Heading")->text();
    EXPECT_TRUE(
        heading.startsWith(QStringLiteral("Every stall and the largest samples, %1 of %2 samples")
                               .arg(QLocale().toString(static_cast<long long>(dialog.ShownSamples().size())),
                                    QLocale().toString(939LL * 61))))
        << heading.toStdString();
    // Every column shows its widest text and its heading whole, and the
    // table needs no scrolling sideways.
    QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column + 1 < table->model()->columnCount(); ++column) {
        QFont bold = table->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        int widest = 0;
        for (int row = 0; row < std::min(50, table->model()->rowCount()); ++row)
            widest = std::max(
                widest, metrics.horizontalAdvance(table->model()->index(row, column).data().toString()));
        EXPECT_GE(table->columnWidth(column), widest) << column;
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
    }
    // Offscreen's screen is 800 pixels wide: a wider table takes all the
    // screen gives, and scrolls only then.
    const int most = dialog.screen()->availableGeometry().width() - 40;
    if (dialog.width() < most) {
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << dialog.width();
    } else {
        EXPECT_EQ(dialog.width(), most);
    }
}

// A stall that carries who else was writing around it shows them in a
// column of their own, drawn in its cell; the other samples' cells stay
// empty.
TEST(StallsDialog, AStallsRowShowsWhoElseWasWriting) {
    RunTally tally;
    auto others = std::make_shared<OtherWriters>();
    others->writers = {{4242, "nightly-backup", "", 480u << 20, 0.93}};
    long long number = 0;
    for (int i = 0; i < 200; ++i) {
        StampedSample sample;
        sample.seconds = 0.001f;
        sample.stamp.run = 1;
        sample.stamp.number = ++number;
        if (i == 150) {
            sample.seconds = 0.05f;
            sample.others = others;
        }
        EXPECT_FALSE(tally.Take(sample));
    }
    TestHooks hooks;
    StallsDialog dialog(tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableView*>("Samples");
    ASSERT_NE(table, nullptr);
    const int column = ColumnTitled("Others writing");
    EXPECT_EQ(table->model()->headerData(column, Qt::Horizontal).toString(), "Others writing");
    // The largest first: the stall is the first row.
    const QModelIndex cell = table->model()->index(0, column);
    ASSERT_EQ(cell.data().toString(), QStringLiteral("nightly-backup[4242] 480 MiB 93 %"));
    EXPECT_EQ(table->model()->index(1, column).data().toString(), QString());
    table->scrollTo(cell);
    QApplication::processEvents();
    const QRect drawn = table->visualRect(cell);
    ASSERT_TRUE(table->viewport()->rect().contains(drawn.center())) << "the cell is not in view";
    const QImage image = table->viewport()->grab().toImage();
    const QRect empty = table->visualRect(table->model()->index(1, column));
    auto inked = [&](QRect area) {
        const QColor background = image.pixelColor(area.right() - 1, area.bottom() - 1);
        int count = 0;
        area &= image.rect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) count += image.pixelColor(x, y) != background;
        return count;
    };
    const int width = QFontMetrics(table->font()).horizontalAdvance(cell.data().toString());
    EXPECT_GT(inked(drawn), width / 2) << "the others are not drawn";
    EXPECT_LT(inked(empty), 4) << "an empty cell is inked";
}

TEST(StallsDialog, CopyPutsTheListAsSortedOnTheClipboard) {
    KnownTally known(60, 4);
    TestHooks hooks;
    StallsDialog dialog(known.tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ClickHeading(dialog.findChild<QTableView*>("Samples"), ColumnTitled("Time of day"));
    QApplication::clipboard()->clear();
    dialog.findChild<QPushButton*>("Copy")->click();

    const std::vector<JudgedSample> shown = dialog.ShownSamples();
    ASSERT_EQ(shown.size(), 60u);
    const int time = ColumnTitled("Time of day");
    EXPECT_FALSE(Keys(shown, time) == Keys(known.tally.Stalls().Largest(), time));  // not by size
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text().toStdString(), LargestText(shown, LocaleDecimalPoint()));
    EXPECT_TRUE(mime->text().startsWith("Time\tRun\tSample\tSeconds\t"));
    EXPECT_EQ(mime->text().count('\n'), 61);
    EXPECT_TRUE(mime->html().startsWith("<table><tr><th>Time</th>")) << mime->html().toStdString();
    EXPECT_EQ(mime->html().count("<tr>"), 61);
    const QString heading = dialog.findChild<QLabel*>("Heading")->text();
    EXPECT_TRUE(heading.startsWith("All 60 samples since Start; ")) << heading.toStdString();
}

TEST(StallsDialog, SavesTheListAsCsvAndTellsWhyASaveFailed) {
    KnownTally known(150, 5);
    TestHooks hooks;
    StallsDialog dialog(known.tally, hooks.Hooks());
    TempDir dir;
    hooks.chosen = dir / "stalls.csv";
    dialog.findChild<QPushButton*>("SaveCsv")->click();
    EXPECT_TRUE(hooks.errors.empty());
    ASSERT_EQ(hooks.starts.size(), 1u);
    EXPECT_EQ(hooks.starts.front(), fs::path("/tmp/zarvel-stalls.csv"));
    EXPECT_EQ(ReadFile(dir / "stalls.csv"), LargestCsv(dialog.ShownSamples()));
    EXPECT_TRUE(ReadFile(dir / "stalls.csv")
                    .starts_with("time,run,sample,seconds,reference_seconds,times_reference"));

    // Cancelled: nothing written, nothing said.
    hooks.chosen.clear();
    dialog.SaveCsv();
    EXPECT_TRUE(hooks.errors.empty());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"stalls.csv"});

    TempDir places;
    for (const Unopenable& place : UnopenablePlaces(places.path())) {
        SCOPED_TRACE(place.path.string());
        hooks.errors.clear();
        hooks.chosen = place.path;
        dialog.SaveCsv();
        ASSERT_EQ(hooks.errors.size(), 1u);
        EXPECT_EQ(hooks.errors.front(), SaveMessage(place.path, place.code));
    }
    // A folder we may not write in; root may write in any, whatever its mode.
    if (::geteuid() != 0) {
        TempDir readOnly;
        ASSERT_EQ(::chmod(readOnly.path().c_str(), 0555), 0);
        hooks.errors.clear();
        hooks.chosen = readOnly / "stalls.csv";
        dialog.SaveCsv();
        ASSERT_EQ(hooks.errors.size(), 1u);
        EXPECT_EQ(hooks.errors.front(), SaveMessage(hooks.chosen, EACCES));
        EXPECT_TRUE(fs::is_empty(readOnly.path()));
        ::chmod(readOnly.path().c_str(), 0755);
    }
}

TEST(StallsDialog, WithNoSamplesSaysSo) {
    RunTally tally;
    TestHooks hooks;
    StallsDialog dialog(tally, hooks.Hooks());
    EXPECT_EQ(dialog.findChild<QLabel*>("Heading")->text(), "No samples yet");
    EXPECT_EQ(dialog.findChild<QTableView*>("Samples")->model()->rowCount(), 0);
}

// One stall among the largest is "a stall", not "a stalls".
TEST(StallsDialog, OneStallIsSaidInTheSingular) {
    RunTally tally;
    for (int i = 1; i <= 10; ++i) {
        StampedSample sample{i == 10 ? 0.02f : 0.001f, {}};
        sample.stamp.number = i;
        EXPECT_FALSE(tally.Take(sample));
    }
    TestHooks hooks;
    StallsDialog dialog(tally, hooks.Hooks());
    EXPECT_EQ(dialog.findChild<QLabel*>("Heading")->text(),
              "All 10 samples since Start; the 1 in bold is a stall, at least 10 × the run's 25th percentile "
              "when it was taken and at least 1 ms.");
}

// The plot's bars, the steps of one graph, against the histogram's.
void ExpectBarsOf(DistributionDialog& dialog, const SampleHistogram& histogram) {
    auto* bars = dialog.Plot().findChild<QCPGraph*>("Bars");
    ASSERT_NE(bars, nullptr);
    const std::vector<HistogramBar> expected = histogram.Bars(DistributionDialog::kBarsPerOctave);
    ASSERT_EQ(bars->data()->size(), static_cast<int>(expected.size()) + 1);
    long long sum = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bars->data()->at(static_cast<int>(i))->key, expected[i].low);
        EXPECT_EQ(bars->data()->at(static_cast<int>(i))->value, static_cast<double>(expected[i].count));
        sum += expected[i].count;
    }
    EXPECT_EQ(bars->data()->at(static_cast<int>(expected.size()))->key, expected.back().high);
    EXPECT_EQ(sum, histogram.Count());
}

TEST(DistributionDialog, DrawsTheBarsAndMarksTheMedianAndP99) {
    KnownTally known(3000, 6);
    const SampleHistogram& histogram = known.tally.Histogram();
    TestHooks hooks;
    DistributionDialog dialog(known.tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ExpectBarsOf(dialog, histogram);

    const RunFigures figures = FiguresOf(histogram);
    struct Mark {
        const char* line;
        const char* label;
        double seconds;
        const char* text;
    };
    const Mark marks[] = {{"MedianLine", "MedianLabel", figures.median, "median "},
                          {"P99Line", "P99Label", figures.p99, "p99 "}};
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.line);
        auto* line = dialog.Plot().findChild<QCPItemStraightLine*>(mark.line);
        auto* label = dialog.Plot().findChild<QCPItemText*>(mark.label);
        ASSERT_NE(line, nullptr);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(line->visible());
        EXPECT_EQ(line->point1->key(), mark.seconds);
        EXPECT_EQ(line->point2->key(), mark.seconds);
        EXPECT_EQ(label->position->key(), mark.seconds);
        EXPECT_EQ(label->text(), mark.text + ToQString(DurationText(mark.seconds, LocaleDecimalPoint())));
        EXPECT_TRUE(dialog.Plot().xAxis->range().contains(mark.seconds));
    }
    EXPECT_FALSE(dialog.Plot().findChild<QCPItemText*>("NoSamples")->visible());
    EXPECT_EQ(dialog.Plot().xAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_TRUE(dialog.Plot().xAxis->range().contains(histogram.Min()));
    EXPECT_TRUE(dialog.Plot().xAxis->range().contains(histogram.Max()));
    EXPECT_EQ(
        dialog.Title(),
        QStringLiteral("Distribution of the write times since Start · %1 samples · median %2 · p99 %3")
            .arg(QLocale().toString(3000), ToQString(DurationText(figures.median, LocaleDecimalPoint())),
                 ToQString(DurationText(figures.p99, LocaleDecimalPoint()))));

    // The time ticks are labelled in the unit that fits them.
    dialog.Plot().replot();
    const QVector<QString> labels = dialog.Plot().xAxis->tickVectorLabels();
    ASSERT_FALSE(labels.isEmpty());
    for (const QString& label : labels) {
        EXPECT_TRUE(label.endsWith(" µs") || label.endsWith(" ms") || label.endsWith(" s"))
            << label.toStdString();
    }
    EXPECT_TRUE(labels.contains("1 ms"))
        << QStringList(labels.begin(), labels.end()).join(", ").toStdString();
}

// Device pixels of the bars' blue, pen or fill, in the picture's column at
// `seconds`, from just above the bars' base (and the pen of empty bars that
// lies on it) to the top of the plot.
int BarPixelsAt(DistributionDialog& dialog, const QImage& picture, double seconds) {
    const double scale = static_cast<double>(picture.width()) / dialog.Plot().width();
    const QRect rect = dialog.Plot().axisRect()->rect();
    const int x = static_cast<int>(std::lround(dialog.Plot().xAxis->coordToPixel(seconds) * scale));
    int found = 0;
    for (int y = static_cast<int>((rect.bottom() - 1.5) * scale); y >= rect.top() * scale; --y) {
        const QColor colour = picture.pixelColor(x, y);
        if (colour.blue() - colour.red() >= 50) ++found;
    }
    return found;
}

// Thousands of samples near 0.3 ms and a single one of 155 ms: the slow one
// is a bar in the picture with either count axis, and the box's toggle
// draws the plot again by itself.
TEST(DistributionDialog, ASingleSlowSampleIsABarOnEitherCountAxis) {
    RunTally tally;
    std::mt19937 random(24);
    std::lognormal_distribution<float> usual(std::log(0.0003f), 0.1f);
    for (int i = 0; i < 6000; ++i) EXPECT_FALSE(tally.Take({usual(random), {}}));
    EXPECT_FALSE(tally.Take({0.155f, {}}));
    const SampleHistogram& histogram = tally.Histogram();
    const std::vector<HistogramBar> bars = histogram.Bars(DistributionDialog::kBarsPerOctave);
    ASSERT_FALSE(bars.empty());
    const HistogramBar slow = bars.back();
    ASSERT_EQ(slow.count, 1);
    ASSERT_TRUE(slow.low <= 0.155 && 0.155 <= slow.high);
    const double slowMiddle = std::sqrt(slow.low * slow.high);
    const double empty = 0.01;  // between the usual bars and the slow one
    ASSERT_TRUE(std::any_of(bars.begin(), bars.end(), [&](const HistogramBar& bar) {
        return bar.low <= empty && empty < bar.high && bar.count == 0;
    }));

    TestHooks hooks;
    DistributionDialog dialog(tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* box = dialog.findChild<QCheckBox*>("LogarithmicCounts");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Logarithmic counts");
    EXPECT_TRUE(box->isChecked());
    const auto* least = dialog.Plot().findChild<QCPGraph*>("LeastBars");
    ASSERT_NE(least, nullptr);

    const struct {
        bool logarithmic;
        QCPAxis::ScaleType scale;
        double lowest;
    } cases[] = {{false, QCPAxis::stLinear, 0.0},
                 {true, QCPAxis::stLogarithmic, DistributionDialog::kLeastCount},
                 {false, QCPAxis::stLinear, 0.0}};
    for (const auto& at : cases) {
        SCOPED_TRACE(at.logarithmic ? "logarithmic" : "linear");
        box->click();
        ASSERT_EQ(box->isChecked(), at.logarithmic);
        EXPECT_EQ(dialog.LogarithmicCounts(), at.logarithmic);
        QCPAxis* counts = dialog.Plot().yAxis;
        EXPECT_EQ(counts->scaleType(), at.scale);
        EXPECT_EQ(counts->range().lower, at.lowest);
        for (const HistogramBar& bar : bars) EXPECT_LT(static_cast<double>(bar.count), counts->range().upper);
        ExpectBarsOf(dialog, histogram);

        // The bar of one sample stands at least kLeastBarPixels tall: by
        // itself on the logarithmic axis, lifted on the linear one.
        const double base = counts->coordToPixel(at.lowest);
        double drawn = base - counts->coordToPixel(1.0);
        const int last = static_cast<int>(bars.size()) - 1;
        if (least->data()->size() > last && least->data()->at(last)->value > 0)
            drawn = base - counts->coordToPixel(least->data()->at(last)->value);
        EXPECT_GE(drawn, DistributionDialog::kLeastBarPixels - 0.01);
        if (at.logarithmic) {
            EXPECT_GE(base - counts->coordToPixel(1.0), 10.0);
        }

        const QImage picture = dialog.Picture();
        const double scale = static_cast<double>(picture.width()) / dialog.Plot().width();
        EXPECT_GE(BarPixelsAt(dialog, picture, slowMiddle), static_cast<int>(2 * scale));
        EXPECT_EQ(BarPixelsAt(dialog, picture, empty), 0);
        // The usual samples' bar, as the check of the check.
        EXPECT_GE(BarPixelsAt(dialog, picture, FiguresOf(histogram).median), 20);
    }
}

// A p99 close to the median: on either count axis, on screen and in the
// copy, each label is drawn in its own colour and no part of the other
// mark's line runs through it.
TEST(DistributionDialog, NeitherMarksLineRunsThroughTheOthersLabel) {
    RunTally tally;
    std::mt19937 random(7);
    std::lognormal_distribution<float> usual(std::log(0.001f), 0.04f);
    for (int i = 0; i < 3000; ++i) EXPECT_FALSE(tally.Take({usual(random), {}}));
    TestHooks hooks;
    DistributionDialog dialog(tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto near = [](const QColor& c, const QColor& colour) {
        return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                   std::abs(c.blue() - colour.blue()) <
               90;
    };
    for (bool logarithmic : {false, true}) {
        SCOPED_TRACE(logarithmic);
        dialog.SetLogarithmicCounts(logarithmic);
        dialog.Refresh();
        const QImage screen = dialog.Plot().grab().toImage();
        const QImage picture = dialog.Picture();
        for (const QImage& image : {screen, picture}) {
            const double scale = static_cast<double>(image.width()) / dialog.Plot().width();
            const struct {
                const char* label;
                const char* line;
                const char* other;
            } marks[] = {{"MedianLabel", "MedianLine", "P99Line"}, {"P99Label", "P99Line", "MedianLine"}};
            for (const auto& mark : marks) {
                SCOPED_TRACE(mark.label);
                auto* label = dialog.Plot().findChild<QCPItemText*>(mark.label);
                const QColor own = dialog.Plot().findChild<QCPItemStraightLine*>(mark.line)->pen().color();
                const QColor other = dialog.Plot().findChild<QCPItemStraightLine*>(mark.other)->pen().color();
                const QRectF box(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition());
                const QRect area = QRectF(box.topLeft() * scale, box.bottomRight() * scale)
                                       .toAlignedRect()
                                       .adjusted(2, 2, -2, -2) &
                                   image.rect();
                ASSERT_FALSE(area.isEmpty());
                int ownPixels = 0, otherPixels = 0;
                for (int y = area.top(); y <= area.bottom(); ++y) {
                    for (int x = area.left(); x <= area.right(); ++x) {
                        ownPixels += near(image.pixelColor(x, y), own);
                        otherPixels += near(image.pixelColor(x, y), other);
                    }
                }
                EXPECT_GT(ownPixels, 10);
                EXPECT_EQ(otherPixels, 0);
            }
        }
    }
}

// The copy's tick labels are drawn at the picture's scale, as smooth as its
// title: of the 2×2 blocks that hold ink, as many are not of one colour.
TEST(DistributionDialog, TheCopysTickLabelsAreAsSmoothAsItsTitle) {
    KnownTally known(3000, 6);
    TestHooks hooks;
    DistributionDialog dialog(known.tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    (void)dialog.Plot().grab();  // the screen's drawing first
    const QImage picture = dialog.Picture();
    const int scale =
        static_cast<int>(std::lround(static_cast<double>(picture.width()) / dialog.Plot().width()));
    ASSERT_EQ(scale, 2);
    auto smoothShare = [&](QRect area) {
        int inked = 0, mixed = 0;
        area = QRect(area.topLeft() * scale, area.size() * scale) & picture.rect();
        for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += 2) {
            for (int x = area.left() & ~1; x + 1 <= area.right(); x += 2) {
                const QRgb block[] = {picture.pixel(x, y), picture.pixel(x + 1, y), picture.pixel(x, y + 1),
                                      picture.pixel(x + 1, y + 1)};
                if (std::ranges::none_of(block, [](QRgb c) { return qGray(c) < 160; })) continue;
                ++inked;
                mixed += std::ranges::any_of(block, [&](QRgb c) { return c != block[0]; });
            }
        }
        return inked == 0 ? 0.0 : static_cast<double>(mixed) / inked;
    };
    const QRect plot = dialog.Plot().axisRect()->rect();
    const int height = QFontMetrics(dialog.Plot().xAxis->tickLabelFont()).height();
    const double title = smoothShare(dialog.Plot().findChild<QCPTextElement*>("Title")->outerRect());
    ASSERT_GT(title, 0.3);
    EXPECT_GT(smoothShare(QRect(plot.left(), plot.bottom() + 3, plot.width(), height)), title * 0.7);
}

TEST(DistributionDialog, WithNoSamplesSaysSoAndMarksNothing) {
    RunTally tally;
    TestHooks hooks;
    DistributionDialog dialog(tally, hooks.Hooks());
    EXPECT_EQ(dialog.Title(), "No samples yet");
    EXPECT_TRUE(dialog.Plot().findChild<QCPItemText*>("NoSamples")->visible());
    EXPECT_EQ(dialog.Plot().findChild<QCPItemText*>("NoSamples")->text(), "No samples yet");
    EXPECT_EQ(dialog.Plot().findChild<QCPGraph*>("Bars")->data()->size(), 0);
    for (const char* name : {"MedianLine", "P99Line"})
        EXPECT_FALSE(dialog.Plot().findChild<QCPItemStraightLine*>(name)->visible()) << name;
}

TEST(DistributionDialog, CopiesAndSavesThePictureDarkOnWhite) {
    KnownTally known(400, 7);
    TestHooks hooks;
    DistributionDialog dialog(known.tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::clipboard()->clear();
    dialog.findChild<QPushButton*>("Copy")->click();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(
        mime->text().toStdString(),
        BarsText(known.tally.Histogram().Bars(DistributionDialog::kBarsPerOctave), LocaleDecimalPoint()));
    const QImage picture = qvariant_cast<QImage>(mime->imageData());
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), dialog.Plot().size() * 2 * dialog.devicePixelRatioF());
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(Qt::white));
    // Dark text on it: the title at its top left.
    bool dark = false;
    for (int y = 0; y < picture.height() / 8 && !dark; ++y)
        for (int x = 0; x < picture.width() / 2 && !dark; ++x)
            dark = picture.pixelColor(x, y).lightness() < 80;
    EXPECT_TRUE(dark);

    TempDir dir;
    hooks.chosen = dir / "spread.png";
    dialog.findChild<QPushButton*>("SavePicture")->click();
    EXPECT_TRUE(hooks.errors.empty());
    EXPECT_EQ(hooks.starts.back(), fs::path("/tmp/zarvel-distribution.png"));
    EXPECT_EQ(QImage(QString::fromStdString((dir / "spread.png").string())).size(), picture.size());

    hooks.chosen = dir / "missing" / "spread.png";
    dialog.SavePicture();
    ASSERT_EQ(hooks.errors.size(), 1u);
    EXPECT_EQ(hooks.errors.front(), SaveMessage(hooks.chosen, ENOENT));
}

// A name ending in .svg: the distribution as SVG, dark on white whatever the
// screen's palette, its bars in the plot's blue.
TEST(DistributionDialog, SavesThePictureAsSvgForANameEndingInSvg) {
    KnownTally known(400, 7);
    TestHooks hooks;
    DistributionDialog dialog(known.tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    TempDir dir;
    hooks.chosen = dir / "spread.svg";
    dialog.findChild<QPushButton*>("SavePicture")->click();
    EXPECT_TRUE(hooks.errors.empty());
    const QImage drawn = RenderedSvg(hooks.chosen);
    ASSERT_FALSE(drawn.isNull()) << "Qt SVG does not read " << hooks.chosen;
    EXPECT_EQ(drawn.size(), dialog.Plot().size());
    EXPECT_EQ(drawn.pixelColor(1, 1), QColor(Qt::white));
    EXPECT_GT(BluePixels(drawn), 100);
    // Dark text: the title at its top left.
    bool dark = false;
    for (int y = 0; y < drawn.height() / 8 && !dark; ++y)
        for (int x = 0; x < drawn.width() / 2 && !dark; ++x) dark = drawn.pixelColor(x, y).lightness() < 80;
    EXPECT_TRUE(dark);

    hooks.chosen = dir / "missing" / "spread.svg";
    dialog.SavePicture();
    ASSERT_EQ(hooks.errors.size(), 1u);
    EXPECT_EQ(hooks.errors.front(), SaveMessage(hooks.chosen, ENOENT));
}

// On a dark desktop the window is dark with light text and bars that stand
// out; the picture it copies stays dark on white, and it is light again with
// a light palette.
TEST(DistributionDialog, ADarkPaletteGivesADarkPlotWhileThePictureStaysDarkOnWhite) {
    KnownTally known(400, 7);
    TestHooks hooks;
    DistributionDialog dialog(known.tally, hooks.Hooks());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage light = dialog.Plot().grab().toImage();

    const QPalette dark = DarkPalette(dialog.palette());
    dialog.setPalette(dark);
    const QImage screen = dialog.Plot().grab().toImage();
    EXPECT_EQ(screen.pixelColor(1, 1), QColor(30, 30, 30));
    // Light text at the top left (the title), and each of the bars and the
    // two marks in a colour that stands out from the background.
    bool lightText = false;
    for (int y = 0; y < screen.height() / 8 && !lightText; ++y)
        for (int x = 0; x < screen.width() / 2 && !lightText; ++x)
            lightText = screen.pixelColor(x, y).lightness() > 180;
    EXPECT_TRUE(lightText);
    for (const char* name : {"MedianLine", "P99Line"}) {
        const QColor colour = dialog.Plot().findChild<QCPItemStraightLine*>(name)->pen().color();
        EXPECT_GE(Contrast(colour, QColor(30, 30, 30)), 3.0) << name;
    }
    EXPECT_GE(Contrast(dialog.Plot().findChild<QCPGraph*>("Bars")->pen().color(), QColor(30, 30, 30)), 3.0);

    const QImage picture = dialog.Picture();
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(Qt::white));
    for (const char* name : {"MedianLine", "P99Line"}) {
        // The marks' colours on white again for the picture, back for the screen.
        const QColor colour = dialog.Plot().findChild<QCPItemStraightLine*>(name)->pen().color();
        EXPECT_GE(Contrast(colour, QColor(30, 30, 30)), 3.0) << name;
    }
    EXPECT_EQ(dialog.Plot().grab().toImage(), screen);
    dialog.setPalette(QPalette());
    EXPECT_EQ(dialog.Picture(), picture);  // whatever the palette
    EXPECT_EQ(dialog.Plot().grab().toImage(), light);
}

// The window's menu opens each view once, and the open views follow the run
// at its pumps.
class WindowViewsTest : public ::testing::Test {
protected:
    WindowViewsTest() {
        window.SetReporter([this](const QString& message) { errors << message; });
        window.SetPump([this](PumpPoint at) {
            if (script) script(at);
            if (at.cycle > 200 && window.CurrentRun().Running()) {
                ADD_FAILURE() << "the run did not stop";
                window.StopAndStore();
            }
            QCoreApplication::processEvents();
        });
        window.findChild<QLineEdit*>("Size")->setText("1");
    }
    void Trigger(const QString& text) {
        std::unique_ptr<QMenu> menu = window.ChartMenu();
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action->trigger();
        }
        ADD_FAILURE() << "no item " << text.toStdString();
    }
    void RunTo(long long cycles) {
        script = [this, cycles](PumpPoint at) {
            if (at.cycle == cycles && at.pump == 4) window.findChild<QPushButton*>("Command2")->click();
        };
        window.findChild<QPushButton*>("Command1")->click();
    }

    TempDir dir;
    MainWindow window{dir.path()};
    std::function<void(PumpPoint)> script;
    QStringList errors;
};

// The chart menu's two views: the item that opens each and its object name.
constexpr struct {
    const char* item;
    const char* name;
} kViews[] = {{"Stalls…", "StallsDialog"}, {"Distribution…", "DistributionDialog"}};

// Each view opens beside the main window, not on it, and inside the screen.
TEST_F(WindowViewsTest, EachViewOpensBesideTheMainWindow) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const auto& view : kViews) {
        SCOPED_TRACE(view.item);
        Trigger(QString::fromUtf8(view.item));
        QDialog* dialog = window.findChild<QDialog*>(view.name);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QRect area = window.screen()->availableGeometry();
        const QRect main = window.frameGeometry();
        const QRect shown = dialog->frameGeometry();
        EXPECT_TRUE(area.contains(shown.topLeft())) << shown.x() << "," << shown.y();
        // Beside where the screen has room for it.
        if (main.right() + 8 + shown.width() <= area.right() ||
            main.left() - 8 - shown.width() >= area.left()) {
            EXPECT_FALSE(shown.intersects(main));
        }
        dialog->close();
    }
}

TEST_F(WindowViewsTest, EachViewOpensOnceAndEscapeOrCloseHidesIt) {
    for (const auto& view : kViews) {
        SCOPED_TRACE(view.item);
        Trigger(QString::fromUtf8(view.item));
        Trigger(QString::fromUtf8(view.item));
        const QList<QDialog*> dialogs = window.findChildren<QDialog*>(view.name);
        ASSERT_EQ(dialogs.size(), 1);
        QDialog* dialog = dialogs.front();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_FALSE(dialog->isModal());
        EXPECT_TRUE(dialog->isWindow());
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog->isVisible());
        Trigger(QString::fromUtf8(view.item));
        EXPECT_TRUE(dialog->isVisible());
        dialog->findChild<QPushButton*>("Close")->click();
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(WindowViewsTest, TheOpenViewsShowTheRunsNewCountAfterAPump) {
    Trigger(QStringLiteral("Stalls…"));
    Trigger(QStringLiteral("Distribution…"));
    auto* stalls = window.findChild<StallsDialog*>("StallsDialog");
    auto* distribution = window.findChild<DistributionDialog*>("DistributionDialog");
    ASSERT_NE(stalls, nullptr);
    ASSERT_NE(distribution, nullptr);
    auto* heading = stalls->findChild<QLabel*>("Heading");
    auto* bars = distribution->Plot().findChild<QCPGraph*>("Bars");
    EXPECT_EQ(distribution->Title(), "No samples yet");
    EXPECT_EQ(heading->text(), "No samples yet");

    QString titleAfter, headingAfter;
    int barsAfter = -1;
    script = [&](PumpPoint at) {
        // A frame passes inside the pump after the tenth sample is taken:
        // the views are due at its end.
        if (at.cycle == 10 && at.pump == 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (at.cycle == 10 && at.pump == 3) {
            titleAfter = distribution->Plot().findChild<QCPTextElement*>("Title")->text();
            headingAfter = heading->text();
            barsAfter = bars->data()->size();
        }
        if (at.cycle == 12 && at.pump == 4) window.StopAndStore();
    };
    window.findChild<QPushButton*>("Command1")->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(titleAfter.contains(" · 10 samples · ")) << titleAfter.toStdString();
    EXPECT_TRUE(headingAfter.startsWith("All 10 samples since Start")) << headingAfter.toStdString();
    EXPECT_GT(barsAfter, 0);

    // The end of the run shows its last state.
    EXPECT_TRUE(distribution->Title().contains(" · 12 samples · ")) << distribution->Title().toStdString();
    EXPECT_TRUE(heading->text().startsWith("All 12 samples since Start")) << heading->text().toStdString();
    ExpectBarsOf(*distribution, window.CurrentRun().Figures());
    EXPECT_EQ(stalls->ShownSamples().size(), 12u);

    // A new run starts the views afresh.
    RunTo(3);
    EXPECT_TRUE(distribution->Title().contains(" · 3 samples · ")) << distribution->Title().toStdString();
    EXPECT_TRUE(heading->text().startsWith("All 3 samples since Start")) << heading->text().toStdString();
    for (const JudgedSample& judged : stalls->ShownSamples()) EXPECT_EQ(judged.sample.stamp.run, 2);
}

TEST_F(WindowViewsTest, TheViewsSaveThroughTheWindowsChooserAndReporter) {
    RunTo(5);
    TempDir out;
    fs::path chosen = out / "stalls.csv";
    window.SetSaveChooser([&](const QString&, const fs::path&) { return chosen; });
    Trigger(QStringLiteral("Stalls…"));
    auto* stalls = window.findChild<StallsDialog*>("StallsDialog");
    ASSERT_NE(stalls, nullptr);
    stalls->findChild<QPushButton*>("SaveCsv")->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(ReadFile(chosen), LargestCsv(window.CurrentRun().Tally().Stalls().Largest()));

    chosen = out / "missing" / "stalls.csv";
    stalls->SaveCsv();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().toStdString(), SaveMessage(chosen, ENOENT));
}

// Every save starts in the folder saved to last in the session, the chart's
// and the views' alike, with the name each offers; the first in the test folder.
TEST_F(WindowViewsTest, EverySaveStartsInTheFolderSavedToLast) {
    RunTo(5);
    TempDir out;
    std::vector<fs::path> starts;
    fs::path chosen = out / "chart.png";
    window.SetSaveChooser([&](const QString&, const fs::path& start) {
        starts.push_back(start);
        return chosen;
    });
    window.SavePicture();
    chosen = out / "samples.csv";
    window.SaveSamples();
    Trigger(QStringLiteral("Stalls…"));
    auto* stalls = window.findChild<StallsDialog*>("StallsDialog");
    ASSERT_NE(stalls, nullptr);
    chosen.clear();  // cancelled: the folder stays the last one saved to
    stalls->SaveCsv();
    Trigger(QStringLiteral("Distribution…"));
    auto* distribution = window.findChild<DistributionDialog*>("DistributionDialog");
    ASSERT_NE(distribution, nullptr);
    distribution->SavePicture();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const std::vector<fs::path> expected = {dir / "zarvel-chart.png", out / "zarvel-samples.csv",
                                            out / "zarvel-stalls.csv", out / "zarvel-distribution.png"};
    EXPECT_EQ(starts, expected);
}

// Before the first run there is nothing to review: the item waits for it.
TEST_F(WindowViewsTest, ReviewTheRunWaitsForARun) {
    const auto reviewItem = [this] {
        std::unique_ptr<QMenu> menu = window.ChartMenu();
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("Review the run…")) return action->isEnabled();
        }
        ADD_FAILURE() << "no item Review the run…";
        return false;
    };
    EXPECT_FALSE(reviewItem());
    Trigger(QStringLiteral("Review the run…"));
    EXPECT_EQ(window.Review(), nullptr);
    RunTo(3);
    EXPECT_TRUE(reviewItem());
}

// The chart's span names its ends with the digits that tell them apart.
TEST_F(WindowViewsTest, TheChartsSpanTellsItsEndsApart) {
    RunTo(5);
    const ChartSpan span = SpanOf(window.Rows());
    ASSERT_EQ(span.samples, 5);
    const auto [oldest, newest] = SpanEndsText(span.oldest.when, span.newest.when);
    EXPECT_EQ(window.Caption().span,
              QStringLiteral("the last 5 samples, %1 to %2").arg(ToQString(oldest), ToQString(newest)));
}

// A view placed beside the main window lies on its screen whatever its
// size: one larger than the screen is made to fit it, and one whose layout
// asks for more than its size is placed at the size it will show at.
TEST(PlaceBeside, EveryViewLiesOnTheScreenOfTheMainWindow) {
    QWidget main;
    main.resize(400, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    const QRect area = main.screen()->availableGeometry();
    const struct {
        const char* what;
        QSize size;
        int leastWidth;  // of its layout; 0 for none
    } cases[] = {
        {"small", {200, 150}, 0},
        {"as wide as the screen", {area.width(), 200}, 0},
        {"wider and taller than the screen", {area.width() * 2, area.height() * 2}, 0},
        {"its layout wider than its size", {300, 200}, area.width() - 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget view(&main, Qt::Window);
        if (c.leastWidth > 0) {
            auto* layout = new QHBoxLayout(&view);
            auto* wide = new QWidget(&view);
            wide->setMinimumWidth(c.leastWidth);
            layout->addWidget(wide);
        }
        view.resize(c.size);
        for (const QPoint at : {QPoint(area.left(), area.top()), QPoint(area.right() - 400, area.top() + 40),
                                QPoint(area.left() + area.width() / 3, area.top())}) {
            main.move(at);
            PlaceBeside(&view, &main);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            const QRect shown = view.frameGeometry();
            EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                              << shown.height() << " with the main window at " << at.x();
            view.hide();
        }
    }
}

}  // namespace
}  // namespace zarvel
