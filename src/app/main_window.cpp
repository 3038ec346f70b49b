#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/fleet_dialog.h"
#include "base/counted.h"
#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "base/number.h"
#include "base/number_text.h"
#include "base/system_error_text.h"
#include "base/verify.h"
#include "chart/sample_chart.h"
#include "engine/files/file_system.h"
#include "engine/files/save_file.h"
#include "engine/run/run_errors.h"
#include "report/log_reader.h"
#include "report/report_text.h"
#include "report/run_report.h"
#include "report/sample_log.h"
#include "widgets/chart_control.h"
#include "widgets/design_font.h"
#include "widgets/distribution_dialog.h"
#include "widgets/document_picture.h"
#include "widgets/opened_log.h"
#include "widgets/qt_text.h"
#include "widgets/review_view.h"
#include "widgets/review_window.h"
#include "widgets/sleeps_dialog.h"
#include "widgets/stalls_dialog.h"
#include "widgets/view_hooks.h"

namespace zarvel {
namespace {

// Positions and sizes in twips inside the client area.
struct Placement {
    int left, top, width, height;
};
constexpr Placement kClientArea{0, 0, 9690, 6375};
constexpr Placement kLabel2{120, 200, 2295, 255};
constexpr Placement kSize{2400, 120, 1095, 405};
constexpr Placement kLabel3{3600, 200, 2175, 375};
constexpr Placement kChartWidth{5880, 120, 1215, 375};
constexpr Placement kCheckDelete{7560, 120, 2055, 375};
constexpr Placement kChart{120, 600, 9495, 4935};
constexpr Placement kCommand1{120, 5640, 1695, 615};
constexpr Placement kLabel1{1920, 5640, 1455, 255};
constexpr Placement kText1{1920, 5880, 5895, 375};
constexpr Placement kCommand2{7920, 5640, 1695, 615};

const QString kSizeLabel = QStringLiteral("Size of the test files (kbytes)");
const QString kWidthLabel = QStringLiteral("Width of the chart (samples)");

// The ten controls by name, at their places.
constexpr std::pair<const char*, Placement> kPlacements[] = {{"Label2", kLabel2},
                                                             {"Size", kSize},
                                                             {"Label3", kLabel3},
                                                             {"ChartWidth", kChartWidth},
                                                             {"Check_Delete", kCheckDelete},
                                                             {"MSChart1", kChart},
                                                             {"Command1", kCommand1},
                                                             {"Label1", kLabel1},
                                                             {"Text1", kText1},
                                                             {"Command2", kCommand2}};

// A place in pixels at `factor` times the design's size; at 1 exactly the design's.
QRect PlacedRect(Placement at, double factor) {
    auto scaled = [factor](int twips) {
        return static_cast<int>(std::lround(PixelsFromTwips(twips) * factor));
    };
    return QRect(scaled(at.left), scaled(at.top), scaled(at.width), scaled(at.height));
}

template <typename Control>
Control* Place(Control* control, const char* name, Placement at) {
    control->setObjectName(name);
    control->setGeometry(PlacedRect(at, 1.0));
    return control;
}

// What a window manager adds round the client area, at most: the title bar
// and the borders.
constexpr QSize kFrameAllowance(16, 48);

// A label keeps its box; a font that would not fit it is made smaller.
void FitLabel(QLabel* label) {
    QFont font = label->font();
    while (font.pointSizeF() > 6.0 && QFontMetrics(font).horizontalAdvance(label->text()) > label->width()) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    label->setFont(font);
}

// A path's bytes as a person reads them; bytes that are not text show as U+FFFD.
QString PathText(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path PathOf(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace

MainWindow::MainWindow(std::filesystem::path testFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint), run_(*this, std::move(testFolder)) {
    setWindowTitle(TitleFor(ZARVEL_ADDRESS));
    setWindowIcon(QIcon(QStringLiteral(":/zarvel.svg")));
    setFont(DesignFont());
    setFixedSize(PixelsFromTwips(kClientArea.width), PixelsFromTwips(kClientArea.height));
    // A log dropped on the window opens in the review.
    setAcceptDrops(true);

    Label2 = Place(new QLabel(kSizeLabel, this), "Label2", kLabel2);
    Size = Place(new QLineEdit(QStringLiteral("2000"), this), "Size", kSize);
    Label3 = Place(new QLabel(kWidthLabel, this), "Label3", kLabel3);
    ChartWidth = Place(new QLineEdit(QStringLiteral("300"), this), "ChartWidth", kChartWidth);
    Check_Delete =
        Place(new QCheckBox(QStringLiteral("Delete the test files"), this), "Check_Delete", kCheckDelete);
    MSChart1 = Place(new ChartControl(this), "MSChart1", kChart);
    Command1 = Place(new QPushButton(QStringLiteral("Start"), this), "Command1", kCommand1);
    Label1 = Place(new QLabel(QStringLiteral("Comment:"), this), "Label1", kLabel1);
    Text1 = Place(new QLineEdit(this), "Text1", kText1);
    Command2 = Place(new QPushButton(QStringLiteral("Stop/Store"), this), "Command2", kCommand2);

    Check_Delete->setChecked(true);
    for (QLabel* label : {Label1, Label2, Label3}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        FitLabel(label);
    }
    // Each box is named for a screen reader by the label beside it; the
    // comment's without the label's colon.
    Label2->setBuddy(Size);
    Label3->setBuddy(ChartWidth);
    Label1->setBuddy(Text1);
    Text1->setAccessibleName(QStringLiteral("Comment"));
    MSChart1->SetTextFont(DesignFont());
    MSChart1->SetCaptionSource([this] { return Caption(); });
    MSChart1->SetSummary(&run_.Summary());
    // A click on the run's strip reviews the run at that moment.
    connect(MSChart1, &ChartControl::reviewRequested, this, [this](qint64 nanosecondsSinceEpoch) {
        ShowReview(RunSummary::TimePoint(std::chrono::duration_cast<RunSummary::TimePoint::duration>(
            std::chrono::nanoseconds(nanosecondsSinceEpoch))));
    });
    MSChart1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MSChart1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu = ChartMenu();
        menu->exec(MSChart1->mapToGlobal(at));
    });

    setTabOrder(Command1, Text1);
    setTabOrder(Text1, Command2);
    setTabOrder(Command2, MSChart1);
    setTabOrder(MSChart1, Size);
    setTabOrder(Size, ChartWidth);
    setTabOrder(ChartWidth, Check_Delete);
    Command1->setFocus();

    pump_ = [](PumpPoint) { QCoreApplication::processEvents(); };
    reporter_ = [this](const QString& message) {
        QMessageBox::warning(this, QStringLiteral("Zarvel"), message);
    };
    chooseFolder_ = [this](const QString& title, const std::filesystem::path& start) {
        return PathOf(QFileDialog::getExistingDirectory(this, title, PathText(start)));
    };
    chooseSave_ = [this](const QString& title, const std::filesystem::path& start) {
        return PathOf(QFileDialog::getSaveFileName(this, title, PathText(start)));
    };
    askText_ = [this](const QString& title, const QString& label, const QString& current) {
        bool ok = false;
        QString typed = QInputDialog::getText(this, title, label, QLineEdit::Normal, current, &ok);
        return ok ? std::optional(typed) : std::nullopt;
    };

    // A click on Start during a run starts nothing; the chart says why.
    connect(Command1, &QPushButton::clicked, this, [this] {
        if (run_.InProgress()) MSChart1->ShowNote(QStringLiteral("A run is in progress: Stop/Store ends it"));
    });
    // Before the first run the caption's size is the box's: it follows the box.
    connect(Size, &QLineEdit::textChanged, this, [this] {
        if (!run_.HasRun()) MSChart1->Refresh();
    });
    connect(Command1, &QPushButton::clicked, this, &MainWindow::StartRun);
    connect(Command2, &QPushButton::clicked, this, &MainWindow::StopAndStore);
    for (QKeyCombination keys : {Qt::CTRL | Qt::Key_Q, Qt::CTRL | Qt::Key_W}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }

    if (const QScreen* shown = screen()) FitInto(shown->availableGeometry());

    LookUpFileSystem();
    // The window's Load: the chart laid out for the load width.
    LayOutRows(MSChart1->Rows(), kLoadWidth);
    MSChart1->Refresh();
}

MainWindow::~MainWindow() = default;

QString MainWindow::TitleFor(std::string_view address) {
    if (address.empty()) return QStringLiteral("Zarvel");
    return QStringLiteral("Zarvel (%1)").arg(ToQString(address));
}

std::filesystem::path MainWindow::ChooseSave(const QString& title, const std::filesystem::path& start) {
    // The last folder saved to, for the rest of the session, with the name
    // that the save offers.
    const std::filesystem::path offered =
        lastSaveFolder_.empty() ? start : lastSaveFolder_ / start.filename();
    std::filesystem::path chosen = chooseSave_(title, offered);
    if (!chosen.empty() && chosen.has_parent_path()) lastSaveFolder_ = chosen.parent_path();
    return chosen;
}

double MainWindow::FitInto(const QRect& available) {
    const QSize design(PixelsFromTwips(kClientArea.width), PixelsFromTwips(kClientArea.height));
    const QSize room = available.size() - kFrameAllowance;
    const double factor = std::min({1.0, static_cast<double>(room.width()) / design.width(),
                                    static_cast<double>(room.height()) / design.height()});
    setFixedSize(PlacedRect(kClientArea, factor).size());
    for (const auto& [name, at] : kPlacements) {
        auto* control = findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
        VERIFY(control);
        control->setGeometry(PlacedRect(at, factor));
        if (auto* label = qobject_cast<QLabel*>(control)) {
            label->setFont(font());
            FitLabel(label);
        }
    }
    if (factor < 1.0) move(available.topLeft());
    return factor;
}

void MainWindow::LookUpFileSystem() {
    FileSystemLookup lookup = FindFileSystem(run_.Folder());
    fileSystem_ = lookup.fileSystem ? ToQString(lookup.fileSystem->ShortText(LocaleDecimalPoint()))
                                    : QStringLiteral("file system unknown");
}

void MainWindow::SetFirstSettings(const std::string& sizeText, const std::string& widthText,
                                  bool deleteTicked) {
    if (!sizeText.empty()) Size->setText(QString::fromStdString(sizeText));
    if (!widthText.empty()) ChartWidth->setText(QString::fromStdString(widthText));
    Check_Delete->setChecked(deleteTicked);
}

void MainWindow::StartRun() {
    run_.StartRun();
    if (closeWanted_ && !run_.InProgress()) close();
}

void MainWindow::StopAndStore() { run_.StopAndStore(); }

std::unique_ptr<QMenu> MainWindow::ChartMenu() {
    auto menu = std::make_unique<QMenu>(this);
    QAction* folder = menu->addAction(QStringLiteral("Test folder…"), this, &MainWindow::ChooseTestFolder);
    folder->setEnabled(!run_.InProgress());
    QAction* sync = menu->addAction(QStringLiteral("Time through to the disk"));
    sync->setCheckable(true);
    sync->setChecked(run_.Sync());
    sync->setEnabled(!run_.InProgress());
    connect(sync, &QAction::toggled, this, [this](bool on) {
        run_.SetSync(on);
        MSChart1->Refresh();
    });
    QAction* unbuffered = menu->addAction(QStringLiteral("Unbuffered 16-byte writes"));
    unbuffered->setCheckable(true);
    unbuffered->setChecked(run_.Unbuffered());
    unbuffered->setEnabled(!run_.InProgress());
    unbuffered->setToolTip(
        QStringLiteral("Every 16-byte write a system call of its own, "
                       "instead of 1 MiB at a time from Zarvel's buffer"));
    connect(unbuffered, &QAction::toggled, this, [this](bool on) {
        run_.SetUnbuffered(on);
        MSChart1->Refresh();
    });
    QAction* stacks = menu->addAction(QStringLiteral("Kernel stacks"));
    stacks->setCheckable(true);
    stacks->setChecked(kernelStacksOn_);
    stacks->setEnabled(!run_.InProgress());
    stacks->setToolTip(
        QStringLiteral("Where the kernel put the timing to sleep, from its own stacks "
                       "(root, or CAP_BPF and CAP_PERFMON)"));
    connect(stacks, &QAction::toggled, this, [this](bool on) { SetKernelStacks(on); });
    // Also during a run: the run keeps the floor it started with, the next Start takes the new one.
    QAction* floor = menu->addAction(QStringLiteral("Stall floor…"), this, &MainWindow::ChooseStallFloor);
    floor->setToolTip(QStringLiteral("The least a stall takes, beside 10 × the run's 25th percentile"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Stalls…"), this, &MainWindow::ShowStalls);
    menu->addAction(QStringLiteral("Distribution…"), this, &MainWindow::ShowDistribution);
    // Before the first run, and with no log read, there is nothing to review.
    QAction* review = menu->addAction(QStringLiteral("Review the run…"), this, [this] { ShowReview(); });
    review->setEnabled(run_.HasRun() ||
                       std::ranges::any_of(logs_, [](const auto& log) { return log->Loaded(); }));
    menu->addAction(QStringLiteral("Where it slept…"), this, &MainWindow::ShowSleeps);
    menu->addAction(QStringLiteral("Fleet…"), this, [this] {
        // The probes a Prometheus scrapes, ranked; it measures nothing and may stay open beside the run.
        auto* fleet = new FleetDialog(this);
        fleet->setAttribute(Qt::WA_DeleteOnClose);
        fleet->show();
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Save samples…"), this, &MainWindow::SaveSamples);
    menu->addAction(QStringLiteral("Save picture…"), this, &MainWindow::SavePicture);
    return menu;
}

void MainWindow::ChooseStallFloor() {
    // The dialog speaks the window's decimal point; the parser takes '.'.
    const std::string point = LocaleDecimalPoint();
    std::optional<QString> typed =
        askText_(QStringLiteral("Stall floor"),
                 QStringLiteral("A stall takes at least this long, beside 10 × the run's 25th percentile "
                                "(0 for no floor; as 1 ms, 500 µs, 0.002 s):"),
                 ToQString(DurationText(run_.StallFloor(), point)));
    if (!typed) return;
    std::string text = typed->toStdString();
    // Built anew rather than replaced in place: GCC 12 at -O3 takes an in-place
    // replace for an overlapping copy (-Wrestrict).
    std::string read;
    for (std::size_t at = 0; at < text.size();) {
        if (!point.empty() && text.compare(at, point.size(), point) == 0) {
            read += '.';
            at += point.size();
        } else {
            read += text[at++];
        }
    }
    std::optional<double> seconds = ParseStallFloor(read);
    if (!seconds) {
        ReportError(StallFloorRefusal("The stall floor", text));
        return;
    }
    run_.SetStallFloor(*seconds);
}

void MainWindow::ChooseTestFolder() {
    if (run_.InProgress()) return;
    std::filesystem::path chosen = chooseFolder_(QStringLiteral("Test folder"), run_.Folder());
    if (chosen.empty()) return;
    std::error_code absoluteError;
    chosen = AbsolutePath(chosen, absoluteError);
    if (absoluteError) {
        ReportError("Could not find the current folder for " + chosen.string() + ": " +
                    SystemErrorText(absoluteError.value()) + ".");
        return;
    }
    if (std::optional<std::string> problem = CheckTestFolder(chosen)) {
        ReportError(*problem);
        return;
    }
    if (log_ && log_->IsOpen()) {
        if (std::optional<std::string> clash = CheckLogOutsideOwnFiles(log_->Path(), chosen)) {
            ReportError(*clash + " Choose another folder.");
            return;
        }
    }
    run_.SetFolder(chosen);
    LookUpFileSystem();
    MSChart1->Refresh();
}

void MainWindow::SaveSamples() {
    std::filesystem::path path =
        ChooseSave(QStringLiteral("Save samples"), run_.Folder() / "zarvel-samples.csv");
    if (path.empty()) return;
    const std::string csv = SamplesCsv(ChartSamples(MSChart1->Rows()), run_.Folders());
    if (std::optional<std::string> problem = SaveFile(path, csv)) ReportError(*problem);
}

void MainWindow::SavePicture() {
    std::filesystem::path path =
        ChooseSave(QStringLiteral("Save picture"), run_.Folder() / "zarvel-chart.png");
    if (path.empty()) return;
    if (std::optional<std::string> problem =
            SavePng(MSChart1->DocumentPicture(QDateTime::currentDateTime()), path)) {
        ReportError(*problem);
    }
}

ViewHooks MainWindow::Hooks() {
    return {
        [this](const QString& title, const std::filesystem::path& start) { return ChooseSave(title, start); },
        [this](const std::string& message) { ReportError(message); }, [this] { return run_.Folder(); },
        [this] { return Caption().context; }};
}

void MainWindow::ShowStalls() {
    ShowView(stalls_, [this] { return new StallsDialog(run_.Tally(), Hooks(), this); });
}

void MainWindow::ShowDistribution() {
    ShowView(distribution_, [this] { return new DistributionDialog(run_.Tally(), Hooks(), this); });
}

bool MainWindow::SetKernelStacks(bool on) {
    if (run_.InProgress()) return kernelStacksOn_;
    if (on && !kernelStacks_) kernelStacks_ = MakeKernelStacks();
    if (on) {
        if (std::optional<std::string> refusal = kernelStacks_->Start()) {
            if (!kernelStacksRefusalSaid_) ReportError(*refusal);
            kernelStacksRefusalSaid_ = true;
            on = false;
        }
    }
    kernelStacksOn_ = on;
    run_.CollectSleepsIn(on ? kernelStacks_.get() : nullptr);
    return on;
}

void MainWindow::ShowSleeps() {
    ShowView(sleeps_, [this] {
        return new SleepsDialog(
            [this]() -> std::optional<SleepTable> {
                if (!kernelStacksOn_ || !kernelStacks_ || !kernelStacks_->Recording()) return std::nullopt;
                return kernelStacks_->Table();
            },
            this);
    });
}

std::vector<ReviewRun> MainWindow::ReviewRuns() const {
    std::vector<ReviewRun> runs;
    const bool anyLog = std::ranges::any_of(logs_, [](const auto& log) { return log->Loaded(); });
    if (run_.HasRun() || !anyLog) {
        ReviewRun live;
        live.name =
            run_.InProgress() ? QStringLiteral("the run in progress") : QStringLiteral("the last run");
        live.context = Caption().context;
        live.summary = &run_.Summary();
        live.tally = &run_.Tally();
        live.sizeKilobytes = run_.HasRun() ? run_.SizeKilobytes() : 0.0;
        live.folders = run_.Folders();
        runs.push_back(std::move(live));
    }
    for (const auto& log : logs_) {
        if (!log->Loaded()) continue;
        for (ReviewRun& run : log->ReviewRuns()) runs.push_back(std::move(run));
    }
    return runs;
}

void MainWindow::ShowReviewOf(std::size_t shown) {
    const bool made = !review_;
    if (made) review_ = new ReviewWindow(Hooks(), this);
    review_->SetRuns(ReviewRuns(), shown);
    // Placed once its runs are in, at the size they give it.
    if (made) PlaceBeside(review_, this);
    review_->show();
    review_->raise();
    review_->activateWindow();
}

void MainWindow::ShowReview(std::optional<RunSummary::TimePoint> at) {
    ShowReviewOf(0);
    if (at) {
        // About a second's worth of the run either side of the moment, or
        // less of a short run.
        ReviewView& view = review_->View();
        const auto whole = view.Span();
        const auto around = std::min<std::chrono::nanoseconds>(std::chrono::seconds(1), whole / 20);
        view.ShowSpan(*at - around, *at + around);
    }
}

void MainWindow::OpenLog(const std::filesystem::path& named) {
    const LogChoice choice = ChooseLogRun(named);
    auto log = std::make_unique<OpenedLog>(choice.path, this, run_.StallFloor());
    OpenedLog* opened = log.get();
    if (std::optional<std::string> problem = opened->Start()) {
        ReportError(*problem);
        return;
    }
    logs_.push_back(std::move(log));
    connect(opened, &OpenedLog::loaded, this, [this, opened, choice] {
        // The review shows the run chosen ("FILE#2"), else the log's first.
        const std::vector<ReviewRun> runs = ReviewRuns();
        const std::vector<ReviewRun> own = opened->ReviewRuns();
        const std::size_t chosen = choice.run > 0 && choice.run <= own.size() ? choice.run - 1 : 0;
        std::size_t shown = 0;
        for (std::size_t i = 0; i < runs.size() && !own.empty(); ++i) {
            if (runs[i].summary == own[chosen].summary) {
                shown = i;
                break;
            }
        }
        ShowReviewOf(shown);
        for (const std::string& warning : opened->Reader().Warnings()) ReportError(warning);
    });
    connect(opened, &OpenedLog::grew, this, [this] {
        // A new run in a log followed joins the list; a longer one is drawn
        // by the review's own timer.
        if (review_ && review_->Runs().size() != ReviewRuns().size())
            review_->SetRuns(ReviewRuns(), review_->ShownRun());
    });
    connect(opened, &OpenedLog::failed, this, [this, opened](const QString& message) {
        const bool wasShown = opened->Loaded();
        if (!message.isEmpty()) ReportError(message.toStdString());
        // Deleted later: the signal comes from inside it.
        const auto held =
            std::ranges::find_if(logs_, [opened](const auto& log) { return log.get() == opened; });
        if (held != logs_.end()) {
            held->release()->deleteLater();
            logs_.erase(held);
        }
        if (wasShown && review_) review_->SetRuns(ReviewRuns(), 0);
    });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && std::ranges::all_of(urls, [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) OpenLog(PathOf(url.toLocalFile()));
    }
    event->acceptProposedAction();
}

void MainWindow::RefreshViews(bool now) {
    const bool stallsOpen = stalls_ && stalls_->isVisible();
    const bool distributionOpen = distribution_ && distribution_->isVisible();
    const bool sleepsOpen = sleeps_ && sleeps_->isVisible();
    if (!stallsOpen && !distributionOpen && !sleepsOpen) return;
    const long long count = run_.Figures().Count();
    if (count == viewedCount_ && !viewsStale_) return;
    if (!now && viewsDrawn_.isValid() && viewsDrawn_.elapsed() < ChartControl::kFrameMilliseconds) return;
    viewedCount_ = count;
    viewsStale_ = false;
    viewsDrawn_.start();
    if (stallsOpen) stalls_->Refresh();
    if (distributionOpen) distribution_->Refresh();
    if (sleepsOpen) sleeps_->Refresh();
}

void MainWindow::SetLog(SampleLog* log) {
    log_ = log;
    run_.SetLog(log);
}

ChartCaption MainWindow::Caption() const {
    ChartCaption caption;
    const QLocale locale;
    auto counted = [&](long long count, const char* one, const char* many) {
        return ToQString(Counted(count, one, many, locale.toString(count).toStdString()));
    };
    auto tenths = [](const SampleStamp& stamp) { return ToQString(TimeOfDayText(stamp.when).substr(0, 10)); };
    auto apart = [](const SampleStamp& from, const SampleStamp& to) {
        const auto [first, last] = SpanEndsText(from.when, to.when);
        return std::pair(ToQString(first), ToQString(last));
    };
    if (!run_.HasRun()) {
        caption.figures = QStringLiteral(
            "No samples yet · right-click the chart to choose the folder or to time through to the disk");
    } else {
        RunFacts facts;
        facts.sizeKilobytes = run_.SizeKilobytes();
        facts.folder = run_.Folder();
        facts.sync = run_.Sync();
        facts.unbuffered = run_.Unbuffered();
        const RunReport report = ReportOf(run_.Tally(), std::move(facts));
        // The largest sample that has scrolled off the chart is found by its time.
        const JudgedSample* largest = report.Largest();
        const bool offChart = largest && !OnChart(MSChart1->Rows(), largest->sample.stamp);
        const TextStyle style = WindowStyle();
        caption.figures = ToQString(CaptionFigures(report, style, offChart));
        caption.stalls = ToQString(CaptionStalls(report, style));
    }

    const ChartSpan span = SpanOf(MSChart1->Rows());
    if (span.samples == 1) {
        caption.span = QStringLiteral("the last sample, %1").arg(tenths(span.newest));
    } else if (span.samples > 1) {
        const auto [oldest, newest] = apart(span.oldest, span.newest);
        caption.span = QStringLiteral("the last %1, %2 to %3")
                           .arg(counted(span.samples, "sample", "samples"), oldest, newest);
    }
    QStringList context;
    const double size = run_.HasRun() ? run_.SizeKilobytes() : ParseLeadingNumber(SizeText());
    context << QStringLiteral("%1 KiB test files in %2")
                   .arg(ToQString(PlainText(size, {LocaleDecimalPoint()})), PathText(run_.Folder()))
            << fileSystem_ << ToQString(WritesText(run_.Sync(), run_.Unbuffered(), " \xC2\xB7 "));
    if (const KeptFiles& kept = run_.Kept(); kept.files > 0)
        context << ToQString(KeptText(kept, WindowStyle(), "kept file", "kept files"));
    caption.context = context.join(QStringLiteral(" · "));
    return caption;
}

std::string MainWindow::SizeText() const { return Size->text().toStdString(); }
std::string MainWindow::WidthText() const { return ChartWidth->text().toStdString(); }
bool MainWindow::DeleteTicked() const { return Check_Delete->checkState() != Qt::Unchecked; }
std::string MainWindow::CommentText() const { return Text1->text().toStdString(); }

std::string MainWindow::SettingLabel(Setting setting) const {
    return (setting == Setting::Size ? kSizeLabel : kWidthLabel).toStdString();
}

void MainWindow::SetInputsEnabled(bool enabled) {
    Size->setEnabled(enabled);
    ChartWidth->setEnabled(enabled);
    Check_Delete->setEnabled(enabled);
}

ChartRows& MainWindow::Rows() { return MSChart1->Rows(); }

void MainWindow::ReadyChart(double width, RowCount rows) {
    viewsStale_ = true;
    if (ReadyRows(MSChart1->Rows(), width, rows)) MSChart1->Refresh();
}

std::optional<RunError> MainWindow::Show(const JudgedSample& judged) {
    // The chart keeps the median the sample was judged by, to mark it when it is a stall.
    PushSample(MSChart1->Rows(), judged);
    MSChart1->RequestRefresh();
    return std::nullopt;
}

void MainWindow::ShowDelete(const StampedSample& sample) {
    // The readout reads it at its next drawing; the picture does not change.
    MSChart1->Rows().NoteDelete(sample.stamp);
}

void MainWindow::SetFootnote(std::string footnote) { MSChart1->Rows().SetFootnote(std::move(footnote)); }
void MainWindow::DrawChart() {
    MSChart1->Refresh();
    RefreshViews(true);
}
void MainWindow::CopyChart() { MSChart1->CopyToClipboard(); }

void MainWindow::PumpEvents(PumpPoint at) {
    pump_(at);
    MSChart1->DrawIfDue();
    RefreshViews(false);
}

// A message may name a path whose bytes are not text; they show as U+FFFD.
void MainWindow::ReportError(const std::string& message) { reporter_(QString::fromStdString(message)); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (run_.InProgress()) {
        // Inside one of the run's pumps: let the cycle finish, then close.
        closeWanted_ = true;
        run_.EndRun();
        event->ignore();
        return;
    }
    if (closing_) {
        // A second close while the first one's message shows: the first one
        // ends the window.
        event->ignore();
        return;
    }
    closing_ = true;
    // A long removal shows its progress; a short one shows nothing.
    std::unique_ptr<QProgressDialog> progress;
    auto watch = [&](const CleanUpProgress& step) {
        if (!progress) {
            const QLocale locale;
            QStringList folders;
            for (const FolderFiles& folder : step.folders) folders << PathText(folder.folder);
            progress = std::make_unique<QProgressDialog>(this);
            progress->setWindowModality(Qt::WindowModal);
            progress->setWindowTitle(QStringLiteral("Zarvel"));
            progress->setLabelText(QStringLiteral("Removing %1 test files from %2…")
                                       .arg(locale.toString(step.total), folders.join(QStringLiteral(", "))));
            progress->setCancelButtonText(QStringLiteral("Leave the Rest"));
            progress->setAutoReset(false);
            progress->setAutoClose(false);
            progress->setMinimumDuration(cleanUpDelay_);
            progress->setRange(0, static_cast<int>(std::min<long long>(step.total, INT_MAX)));
        }
        progress->setValue(static_cast<int>(std::min<long long>(step.done, INT_MAX)));
        if (cleanUpStep_) cleanUpStep_(*progress);
        return !progress->wasCanceled();
    };
    std::optional<std::string> closeError = run_.Unload(watch);
    progress.reset();
    if (closeError) {
        // The samples that did not reach the log are lost with the window:
        // said before it goes, and on standard error for a terminal.
        closeFailed_ = true;
        std::fprintf(stderr, "zarvel: %s\n", closeError->c_str());
        ReportError(*closeError);
    }
    // Test files that could not be removed stay on the disk: said likewise.
    if (const std::string left = CleanUpMessage(run_.LastCleanUp()); !left.empty()) {
        std::fprintf(stderr, "zarvel: %s\n", left.c_str());
        ReportError(left);
    }
    for (QWidget* view : std::initializer_list<QWidget*>{stalls_, distribution_, review_, sleeps_}) {
        if (view) view->close();
    }
    event->accept();
}

}  // namespace zarvel
