#include "widgets/stalls_dialog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "base/verify.h"
#include "engine/files/save_file.h"
#include "report/largest_table.h"
#include "report/report_text.h"
#include "widgets/qt_text.h"

namespace zarvel {

// The kept samples, a row each, a column for each of LargestColumns(): the
// text shown, and under Qt::UserRole the number the list sorts by.
class LargestModel : public QAbstractTableModel {
public:
    explicit LargestModel(QObject* parent) : QAbstractTableModel(parent) {}

    const std::vector<JudgedSample>& Samples() const { return samples_; }
    void SetSamples(std::vector<JudgedSample> samples) {
        beginResetModel();
        samples_ = std::move(samples);
        decimalPoint_ = LocaleDecimalPoint();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(samples_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(LargestColumns().size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const JudgedSample& judged = samples_[static_cast<std::size_t>(index.row())];
        const LargestColumn& column = LargestColumns()[static_cast<std::size_t>(index.column())];
        switch (role) {
            case Qt::DisplayRole:
                return ToQString(column.shown(judged, decimalPoint_));
            case Qt::UserRole:
                return column.key(judged);
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(Qt::AlignVCenter |
                                           (column.number ? Qt::AlignRight : Qt::AlignLeft));
            case Qt::FontRole:
                if (judged.IsStall()) {
                    QFont bold;
                    bold.setBold(true);
                    return bold;
                }
                return {};
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return ToQString(LargestColumns()[static_cast<std::size_t>(section)].title);
    }

private:
    std::vector<JudgedSample> samples_;
    std::string decimalPoint_ = ".";
};

namespace {

// The column the list is first sorted by, largest first: the value.
int ValueColumn() {
    const auto columns = LargestColumns();
    const auto value = std::find_if(columns.begin(), columns.end(),
                                    [](const LargestColumn& column) { return column.csvName == "seconds"; });
    VERIFY(value != columns.end());
    return static_cast<int>(value - columns.begin());
}

QString HtmlTable(const std::vector<JudgedSample>& samples) {
    QString html = QStringLiteral("<table><tr>");
    const std::string point = LocaleDecimalPoint();
    for (const LargestColumn& column : LargestColumns())
        html += QStringLiteral("<th>%1</th>").arg(ToQString(column.copyTitle).toHtmlEscaped());
    html += QStringLiteral("</tr>");
    for (const JudgedSample& judged : samples) {
        html += QStringLiteral("<tr>");
        for (const LargestColumn& column : LargestColumns())
            html +=
                QStringLiteral("<td>%1</td>").arg(ToQString(column.copied(judged, point)).toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

bool SameList(const std::vector<JudgedSample>& a, const std::vector<JudgedSample>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const JudgedSample& x, const JudgedSample& y) {
                          return x.sample.seconds == y.sample.seconds && x.reference == y.reference &&
                                 x.sample.stamp.run == y.sample.stamp.run &&
                                 x.sample.stamp.number == y.sample.stamp.number &&
                                 x.sample.stamp.when == y.sample.stamp.when;
                      });
}

}  // namespace

StallsDialog::StallsDialog(const RunTally& tally, ViewHooks hooks, QWidget* parent)
    : QDialog(parent), tally_(tally), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("StallsDialog"));
    setWindowTitle(QStringLiteral("Stalls and the largest samples · Zarvel"));
    setModal(false);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("Heading"));
    heading_->setWordWrap(true);

    model_ = new LargestModel(this);
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(Qt::UserRole);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("Samples"));
    table_->setModel(sorted_);
    table_->setSortingEnabled(true);
    table_->sortByColumn(ValueColumn(), Qt::DescendingOrder);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setAccessibleName(QStringLiteral("The run's largest samples"));
    heading_->setBuddy(table_);

    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    auto* save = new QPushButton(QStringLiteral("Save as CSV…"), this);
    save->setObjectName(QStringLiteral("SaveCsv"));
    connect(copy, &QPushButton::clicked, this, &StallsDialog::Copy);
    connect(save, &QPushButton::clicked, this, &StallsDialog::SaveCsv);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(table_);
    AddViewButtons(this, layout, copy, save);
    Refresh();
    FitColumns();
    // As wide as the table's columns, on a screen that holds it.
    const int frame =
        2 * table_->frameWidth() + layout->contentsMargins().left() + layout->contentsMargins().right();
    int width = table_->verticalScrollBar()->sizeHint().width() + frame + 8;  // 8: the style's spacing
    for (int column = 0; column < sorted_->columnCount(); ++column) width += table_->columnWidth(column);
    const QScreen* shown = screen();
    const int most = shown ? shown->availableGeometry().width() - 40 : width;
    resize(std::clamp(width, 480, std::max(480, most)), 420);
}

void StallsDialog::FitColumns() {
    // Every column as wide as its widest text, its heading's too.
    table_->resizeColumnsToContents();
}

StallsDialog::~StallsDialog() = default;

void StallsDialog::Refresh() {
    const long long count = tally_.Histogram().Count();
    const long long stalls = tally_.Stalls().Stalls();
    const StallWatch& watch = tally_.Stalls();
    const std::size_t listed = watch.Listed().size();
    std::vector<JudgedSample> largest = watch.Largest();
    if (listed != shownListed_ || !SameList(largest, shownLargest_)) {
        shownListed_ = listed;
        shownLargest_ = largest;
        // Every listed stall, and the largest samples that are not stalls.
        std::vector<JudgedSample> samples = watch.Listed();
        for (const JudgedSample& judged : largest) {
            if (!judged.IsStall()) samples.push_back(judged);
        }
        model_->SetSamples(std::move(samples));
        FitColumns();
    }
    const std::string where = SamplesWhere(hooks_);
    if (count != shownCount_ || stalls != shownStalls_ || where != shownWhere_ ||
        heading_->text().isEmpty()) {
        shownCount_ = count;
        shownStalls_ = stalls;
        shownWhere_ = where;
        const bool span = hooks_.span && !hooks_.span().isEmpty();
        heading_->setText(
            ToQString(StallsHeading(ReportOf(tally_), WindowStyle(), where, span ? "the span" : "the run")));
    }
}

std::vector<JudgedSample> StallsDialog::ShownSamples() const {
    std::vector<JudgedSample> shown;
    shown.reserve(static_cast<std::size_t>(sorted_->rowCount()));
    for (int row = 0; row < sorted_->rowCount(); ++row) {
        const QModelIndex source = sorted_->mapToSource(sorted_->index(row, 0));
        shown.push_back(model_->Samples()[static_cast<std::size_t>(source.row())]);
    }
    return shown;
}

void StallsDialog::Copy() {
    const std::vector<JudgedSample> shown = ShownSamples();
    auto mime = std::make_unique<QMimeData>();
    mime->setText(ToQString(LargestText(shown, LocaleDecimalPoint())));
    mime->setHtml(HtmlTable(shown));
    QApplication::clipboard()->setMimeData(mime.release());
}

void StallsDialog::SaveCsv() {
    const std::filesystem::path path =
        hooks_.chooseSave(QStringLiteral("Save the largest samples"), hooks_.folder() / "zarvel-stalls.csv");
    if (path.empty()) return;
    if (std::optional<std::string> problem = SaveFile(path, LargestCsv(ShownSamples())))
        hooks_.report(*problem);
}

}  // namespace zarvel
