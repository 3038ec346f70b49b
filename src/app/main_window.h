#pragma once

// The Zarvel window and how data flows through it.
//
// Start (WindowRun over the engine's RunSession) reads the two settings,
// opens the test folder and takes its lock, readies the chart, warms up and
// locks the settings; then each cycle writes one test file in the folder
// opened, in 16-byte writes, timed from before the open to after the close,
// and lets the window handle its events; the run's tally judges the sample
// and the log keeps it; events again; the chart takes the sample into its
// last row with the median it was judged by (drawn at the latest in the next
// frame of the screen); events again; the file is deleted when the box is
// ticked; events again; and the folder is looked at, still at its path and
// still locked. Stop/Store, reached through one of those pumps, clears the
// run flag, puts the comment under the chart and unlocks the settings; the
// run ends with the cycle it is in and then copies the chart, as it shows it,
// to the clipboard. Closing the window (its close box, Ctrl+Q, Ctrl+W,
// SIGTERM, SIGINT, SIGHUP) ends a run with its cycle and removes our test
// files from the folders the runs used, saying which could not be removed.

#include <QElapsedTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/window_run.h"
#include "chart/run_summary.h"
#include "engine/kernel_stacks/kernel_stacks.h"
#include "widgets/chart_control.h"
#include "widgets/view_hooks.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressDialog;
class QPushButton;

namespace zarvel {

class ChartControl;
class DistributionDialog;
class OpenedLog;
class ReviewWindow;
struct ReviewRun;
class SleepsDialog;
class StallsDialog;

// Twips per pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;
inline constexpr int PixelsFromTwips(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

class MainWindow : public QWidget, public RunWindow {
    Q_OBJECT

public:
    explicit MainWindow(std::filesystem::path testFolder, QWidget* parent = nullptr);
    ~MainWindow() override;

    // "Zarvel (zarvel.org)" for a build given its web address, else "Zarvel".
    static QString TitleFor(std::string_view address);

    // Every pump of a run goes through `pump`; the default lets Qt deliver
    // every pending event.
    using Pump = std::function<void(PumpPoint)>;
    void SetPump(Pump pump) { pump_ = std::move(pump); }

    // Errors go to `reporter`; the default is a message box titled "Zarvel".
    using Reporter = std::function<void(const QString&)>;
    void SetReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    // The file choosers of the chart's menu; the defaults are Qt's dialogs. Each
    // returns an empty path when the user cancels.
    using Chooser =
        std::function<std::filesystem::path(const QString& title, const std::filesystem::path& start)>;
    void SetFolderChooser(Chooser chooser) { chooseFolder_ = std::move(chooser); }
    void SetSaveChooser(Chooser chooser) { chooseSave_ = std::move(chooser); }
    // Every save of the window and its views asks here: the chooser starts in
    // the folder saved to last in this session (kept in memory only), else
    // at `start`.
    std::filesystem::path ChooseSave(const QString& title, const std::filesystem::path& start);
    // The stall floor's question of the chart's menu: shown `current`, it
    // returns what was typed, or nothing for Cancel; the default is Qt's
    // input dialog.
    using TextAsker = std::function<std::optional<QString>(const QString& title, const QString& label,
                                                           const QString& current)>;
    void SetTextAsker(TextAsker asker) { askText_ = std::move(asker); }

    // Every sample of every run goes to `log` too; a folder chosen from the
    // chart's menu must not make the log one of the run's files.
    void SetLog(SampleLog* log);

    WindowRun& CurrentRun() { return run_; }
    const WindowRun& CurrentRun() const { return run_; }
    ChartControl& Chart() { return *MSChart1; }
    // The whole run since the last Start, as the chart's strip shows it.
    const RunSummary& Summary() const { return run_.Summary(); }
    ChartRows& Rows();
    // The close's removal of our test files shows its progress in a dialog,
    // modal to the window, once it has taken `delay` and would take as long
    // again (QProgressDialog::minimumDuration); its button leaves the rest.
    // `step` (for the tests) sees the dialog at every step of the progress.
    using CleanUpStep = std::function<void(QProgressDialog&)>;
    void SetCleanUpDialog(int delayMilliseconds, CleanUpStep step) {
        cleanUpDelay_ = delayMilliseconds;
        cleanUpStep_ = std::move(step);
    }

    // The close could not write the log's last lines: the program's status
    // says so.
    bool CloseFailed() const { return closeFailed_; }

    // The boxes' first contents from the command line; an empty text keeps
    // the design's.
    void SetFirstSettings(const std::string& sizeText, const std::string& widthText, bool deleteTicked);

    void StartRun();
    void StopAndStore();

    // Where the design's size with a window's frame fits into `available`,
    // the window keeps it and every control its place; else the window and
    // its controls are scaled down to fit. Returns the scale: 1 for the
    // design's. Done for the window's screen when it is made.
    double FitInto(const QRect& available);

    // The chart's menu, built afresh for each right-click.
    std::unique_ptr<QMenu> ChartMenu();
    void ChooseTestFolder();
    // Asks for the least a stall takes, for the runs started from now on
    // (also during a run, which keeps its own); kept until the window closes.
    void ChooseStallFloor();
    void SaveSamples();
    void SavePicture();
    // The windows of the run's largest samples and of its distribution: one
    // each, not modal, shown and raised; refreshed at the run's pumps at most
    // once a frame of the screen, when the run has a sample more.
    void ShowStalls();
    void ShowDistribution();
    // Review the run…: the run since its Start in the review window, which
    // follows it while it goes on; `at` zooms in about that moment.
    void ShowReview(std::optional<RunSummary::TimePoint> at = std::nullopt);
    ReviewWindow* Review() { return review_; }
    // A log in the review (--open FILE, or FILE#N for its N-th run): read
    // with its progress shown while the window stays usable, then followed
    // as it grows; a log dropped on the window comes here too. What goes
    // wrong is reported.
    void OpenLog(const std::filesystem::path& named);
    const std::vector<std::unique_ptr<OpenedLog>>& OpenedLogs() const { return logs_; }

    // The menu's "Kernel stacks": on, the eBPF program is loaded (once) for
    // this thread, which runs the cycles, and the runs from the next Start
    // record where they slept; where it cannot be had, the reporter says once
    // what it needs and it stays off. Changed only between runs. Returns
    // whether it is on.
    bool SetKernelStacks(bool on);
    bool KernelStacksOn() const { return kernelStacksOn_; }
    // Where it slept…: the run's table of where it slept, like the others one window.
    void ShowSleeps();

    // RunWindow
    std::string SizeText() const override;
    std::string WidthText() const override;
    bool DeleteTicked() const override;
    std::string CommentText() const override;
    std::string SettingLabel(Setting setting) const override;
    void SetInputsEnabled(bool enabled) override;
    void ReadyChart(double width, RowCount rows) override;
    [[nodiscard]] std::optional<RunError> Show(const JudgedSample& judged) override;
    void ShowDelete(const StampedSample& sample) override;
    void SetFootnote(std::string footnote) override;
    void DrawChart() override;
    void CopyChart() override;
    void PumpEvents(PumpPoint at) override;
    void ReportError(const std::string& message) override;

    // The lines above the chart: the run's figures, the size, the folder and the sync.
    ChartCaption Caption() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void LookUpFileSystem();
    // The open views of the run as it is now: when `now`, at once; else only
    // when the run's count has changed and a frame has passed since the last.
    void RefreshViews(bool now);
    ViewHooks Hooks();
    // The runs the review offers: the window's own (when it has one, or no
    // log is open), then every run of every log read.
    std::vector<ReviewRun> ReviewRuns() const;
    // Shows the review with the runs as they are now, showing `shown`.
    void ShowReviewOf(std::size_t shown);

    QLabel* Label2 = nullptr;
    QLineEdit* Size = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* ChartWidth = nullptr;
    QCheckBox* Check_Delete = nullptr;
    ChartControl* MSChart1 = nullptr;
    QPushButton* Command1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* Command2 = nullptr;

    WindowRun run_;
    SampleLog* log_ = nullptr;
    Pump pump_;
    Reporter reporter_;
    Chooser chooseFolder_;
    Chooser chooseSave_;
    std::filesystem::path lastSaveFolder_;
    TextAsker askText_;
    StallsDialog* stalls_ = nullptr;
    DistributionDialog* distribution_ = nullptr;
    ReviewWindow* review_ = nullptr;
    std::vector<std::unique_ptr<OpenedLog>> logs_;
    SleepsDialog* sleeps_ = nullptr;
    std::unique_ptr<KernelStacks> kernelStacks_;
    bool kernelStacksOn_ = false;
    bool kernelStacksRefusalSaid_ = false;
    QElapsedTimer viewsDrawn_;
    long long viewedCount_ = -1;
    bool viewsStale_ = false;  // a new run began since they were drawn
    QString fileSystem_;       // the test folder's file system and disk, shortened
    bool closeWanted_ = false;
    bool closeFailed_ = false;
    bool closing_ = false;  // inside the close's clean-up and its message
    int cleanUpDelay_ = 1000;
    CleanUpStep cleanUpStep_;
};

}  // namespace zarvel
