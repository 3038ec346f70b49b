#pragma once

// The Zarvel window and how data flows through it.
//
// Start reads the two settings, readies the chart and locks the settings; then
// each cycle writes one test file in 16-byte writes and times it from before
// the open to after the close, lets the window handle its events, shifts the
// time into the chart's last row and redraws, deletes the file when the box is
// ticked, and handles events again. Stop/Store, reached through one of those
// pumps, clears the run flag, puts the comment under the chart, copies the
// chart to the clipboard and unlocks the settings; the run ends with the cycle
// it is in. Closing the window removes the test files.

#include <QWidget>

#include <filesystem>
#include <functional>

#include "measure/run.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zarvel {

class ChartControl;

// Twips per pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;
inline constexpr int Twips(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

class MainWindow : public QWidget, public RunWindow {
    Q_OBJECT

public:
    explicit MainWindow(std::filesystem::path testFileDirectory, QWidget* parent = nullptr);

    // Every pump of a run goes through `pump`; the default lets Qt deliver
    // every pending event.
    using Pump = std::function<void(PumpPoint)>;
    void SetPump(Pump pump) { pump_ = std::move(pump); }

    // Errors go to `reporter`; the default is a message box titled "Zarvel".
    using Reporter = std::function<void(const QString&)>;
    void SetReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    const Run& CurrentRun() const { return run_; }

    void StartRun();
    void StopAndStore();

    // RunWindow
    std::string SizeText() const override;
    std::string WidthText() const override;
    bool DeleteTicked() const override;
    std::string CommentText() const override;
    void SetInputsEnabled(bool enabled) override;
    ChartRows& Rows() override;
    void RefreshChart() override;
    void StoreChart(const std::string& comment) override;
    void PumpEvents(PumpPoint at) override;
    void ReportError(const std::string& message) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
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

    Run run_;
    Pump pump_;
    Reporter reporter_;
    bool closeWanted_ = false;
};

}  // namespace zarvel
