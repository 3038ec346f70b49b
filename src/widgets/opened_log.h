#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chart/log_runs.h"
#include "report/log_reader.h"
#include "widgets/review_window.h"

class QProgressDialog;
class QWidget;

namespace zarvel {

// A log opened for the review: read a piece at each turn of the event loop,
// so that the windows stay usable, with its progress in a dialog whose
// Cancel gives it up; once read to its end, followed as it grows (another
// Zarvel may still be writing it), a piece a second.
class OpenedLog : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kPieceBytes = 4 << 20;
    static constexpr int kFollowMilliseconds = 1000;
    // The progress dialog shows once a load has taken this long.
    static constexpr int kProgressDelayMilliseconds = 400;

    // Its runs are judged with `stallFloor`, the window's own.
    OpenedLog(std::filesystem::path path, QWidget* dialogParent, double stallFloor = kDefaultStallFloor);
    ~OpenedLog() override;

    // Opens the log and starts reading it; the message when it cannot be
    // opened, naming the file and what is accepted.
    [[nodiscard]] std::optional<std::string> Start();

    // Read to its end once.
    bool Loaded() const { return loaded_; }
    const LogReader& Reader() const { return reader_; }
    const LogRuns& Runs() const { return runs_; }
    // The runs as the review lists them: "run 2 of zarvel.csv, from
    // 14:03:12", where and how each tested as their context.
    std::vector<ReviewRun> ReviewRuns() const;
    // The dialog of the first load while it lasts.
    QProgressDialog* Progress() const { return progress_.data(); }

    // Reads the next piece now, as the event loop would.
    void ReadPiece();

signals:
    // The first reading reached the end.
    void loaded();
    // Nothing to show: why, or empty when the load was cancelled.
    void failed(const QString& message);
    // Followed: more samples came, or a new run.
    void grew();

private:
    void Fail(const std::string& message);
    void Follow();

    std::filesystem::path path_;
    QPointer<QWidget> dialogParent_;
    LogReader reader_;
    LogRuns runs_;
    QTimer pieces_;
    QTimer follow_;
    // A child of the dialog's parent, which may delete it first.
    QPointer<QProgressDialog> progress_;
    bool loaded_ = false;
    bool ended_ = false;
};

}  // namespace zarvel
