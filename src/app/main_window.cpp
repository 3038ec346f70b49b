#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "chart/chart_control.h"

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

template <typename Control>
Control* Place(Control* control, const char* name, Placement at) {
    control->setObjectName(name);
    control->setGeometry(Twips(at.left), Twips(at.top), Twips(at.width), Twips(at.height));
    return control;
}

// A label keeps its box; a font that would not fit it is made smaller.
void FitLabel(QLabel* label) {
    QFont font = label->font();
    while (font.pointSizeF() > 6.0 && QFontMetrics(font).horizontalAdvance(label->text()) > label->width()) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    label->setFont(font);
}

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

MainWindow::MainWindow(std::filesystem::path testFileDirectory, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint), run_(*this, std::move(testFileDirectory)) {
    setWindowTitle(QStringLiteral("Zarvel (" ZARVEL_ADDRESS ")"));
    setWindowIcon(QIcon(QStringLiteral(":/zarvel.svg")));
    setFont(DesignFont(8));
    setFixedSize(Twips(kClientArea.width), Twips(kClientArea.height));

    Label2 = Place(new QLabel(ToQString(kSizeLabel), this), "Label2", kLabel2);
    Size = Place(new QLineEdit(QStringLiteral("2000"), this), "Size", kSize);
    Label3 = Place(new QLabel(ToQString(kWidthLabel), this), "Label3", kLabel3);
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
    MSChart1->setFocusPolicy(Qt::NoFocus);

    setTabOrder(Command1, Text1);
    setTabOrder(Text1, Command2);
    setTabOrder(Command2, Size);
    setTabOrder(Size, ChartWidth);
    setTabOrder(ChartWidth, Check_Delete);
    Command1->setFocus();

    pump_ = [](PumpPoint) { QCoreApplication::processEvents(); };
    reporter_ = [this](const QString& message) {
        QMessageBox::warning(this, QStringLiteral("Zarvel"), message);
    };

    connect(Command1, &QPushButton::clicked, this, &MainWindow::StartRun);
    connect(Command2, &QPushButton::clicked, this, &MainWindow::StopAndStore);

    run_.LoadChart();
}

void MainWindow::StartRun() {
    run_.StartRun();
    if (closeWanted_ && !run_.Active()) close();
}

void MainWindow::StopAndStore() { run_.StopAndStore(); }

std::string MainWindow::SizeText() const { return Size->text().toStdString(); }
std::string MainWindow::WidthText() const { return ChartWidth->text().toStdString(); }
bool MainWindow::DeleteTicked() const { return Check_Delete->checkState() != Qt::Unchecked; }
std::string MainWindow::CommentText() const { return Text1->text().toStdString(); }

void MainWindow::SetInputsEnabled(bool enabled) {
    Size->setEnabled(enabled);
    ChartWidth->setEnabled(enabled);
    Check_Delete->setEnabled(enabled);
}

ChartRows& MainWindow::Rows() { return MSChart1->Rows(); }
void MainWindow::RefreshChart() { MSChart1->Refresh(); }
void MainWindow::StoreChart(const std::string& comment) { MSChart1->StoreChart(comment); }
void MainWindow::PumpEvents(PumpPoint at) { pump_(at); }
void MainWindow::ReportError(const std::string& message) { reporter_(QString::fromStdString(message)); }

void MainWindow::closeEvent(QCloseEvent* event) {
    if (run_.Active()) {
        // Inside one of the run's pumps: let the cycle finish, then close.
        closeWanted_ = true;
        run_.EndRun();
        event->ignore();
        return;
    }
    run_.Unload();
    event->accept();
}

}  // namespace zarvel
