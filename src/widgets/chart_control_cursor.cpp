#include "widgets/chart_control.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "chart/readout.h"
#include "widgets/qt_text.h"

// The cursor, its readout and the note in the band above the plot; the keys,
// the pointer and the focus that move them; what a screen reader is told.

namespace zarvel {
namespace {

// What a screen reader knows of the chart: a chart, its name, its
// description (the figures line), and while the cursor shows the readout as
// its name, so that Orca, which speaks a change of the focused object's name,
// reads each row the cursor moves to; the readout is its value too.
class ChartAccessible : public QAccessibleWidget {
public:
    explicit ChartAccessible(ChartControl* chart) : QAccessibleWidget(chart, QAccessible::Chart) {}

    QString text(QAccessible::Text kind) const override {
        const auto* chart = static_cast<const ChartControl*>(widget());
        if (kind == QAccessible::Value || (kind == QAccessible::Name && chart->CursorRow())) {
            return chart->SpokenReadout();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* ChartAccessibleFactory(const QString& className, QObject* object) {
    if (object && object->isWidgetType() &&
        className == QLatin1String(ChartControl::staticMetaObject.className())) {
        return new ChartAccessible(static_cast<ChartControl*>(object));
    }
    return nullptr;
}

}  // namespace

void ChartControl::InstallAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory(&ChartAccessibleFactory);
        return true;
    }();
    (void)installed;
}

void ChartControl::ShowNote(const QString& text) {
    note_->setText(text);
    note_->setVisible(cursorIndex_ < 0);
    noteTimer_.start();
    layer(QStringLiteral("overlay"))->replot();
}

QString ChartControl::NoteText() const { return noteTimer_.isActive() ? note_->text() : QString(); }

namespace {

QRect BoxOf(const QCPItemText& text) {
    if (!text.visible()) return {};
    return QRectF(text.topLeft->pixelPosition(), text.bottomRight->pixelPosition()).toAlignedRect();
}

}  // namespace

QRect ChartControl::ReadoutRect() const { return BoxOf(*readout_); }

QRect ChartControl::NoteRect() const { return BoxOf(*note_); }

std::optional<int> ChartControl::CursorRow() const {
    if (cursorIndex_ < 0) return std::nullopt;
    return cursorIndex_ + 1;
}

void ChartControl::ShowCursorAt(int row) {
    keyboardCursor_ = true;
    PlaceCursor(row - 1, true);
}

void ChartControl::HideCursor() {
    keyboardCursor_ = false;
    if (cursorIndex_ < 0) return;
    cursorIndex_ = -1;
    SyncReadout();
    layer(QStringLiteral("overlay"))->replot();
    AnnounceCursor();
}

std::string ChartControl::SplitReadout() const {
    return RowSplitReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint());
}

QString ChartControl::ReadoutText() const {
    if (cursorIndex_ < 0) return {};
    std::string text = RowReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint(), LocaleGroupSeparator());
    // The parts of the sample's time on a line of their own.
    if (std::string split = SplitReadout(); !split.empty()) text += ":\n" + split;
    // And its phases on one more.
    if (std::string phases = RowPhaseReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint()); !phases.empty())
        text += "\n" + phases;
    // And who else was writing around a stall on the last.
    if (std::string others = RowOthersReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint()); !others.empty())
        text += "\n" + others;
    return ToQString(text);
}

QString ChartControl::SpokenReadout() const {
    if (cursorIndex_ < 0) return {};
    QString spoken =
        ToQString(RowReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint(), LocaleGroupSeparator(), ", "));
    if (std::string split = SplitReadout(); !split.empty()) {
        spoken +=
            QStringLiteral(": ") + ToQString(split).replace(QStringLiteral(" · "), QStringLiteral(", "));
    }
    if (std::string phases = RowPhaseReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint(), ", ");
        !phases.empty())
        spoken += QStringLiteral("; ") + ToQString(phases);
    if (std::string others = RowOthersReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint()); !others.empty())
        spoken += QStringLiteral("; ") + ToQString(others);
    return spoken;
}

QPoint ChartControl::KeyboardMenuPoint() const {
    if (cursorIndex_ < 0) return rect().center();
    return QPoint(qRound(xAxis->coordToPixel(cursorIndex_)), axisRect()->rect().center().y());
}

std::optional<RunStrip::TimePoint> ChartControl::StripTimeAt(const QPointF& at) const {
    if (!strip_->outerRect().contains(at.toPoint())) return std::nullopt;
    return strip_->TimeAt(at.x());
}

int ChartControl::RowAtPixel(const QPointF& at) const {
    if (!axisRect()->rect().contains(at.toPoint())) return -1;
    const double key = std::round(xAxis->pixelToCoord(at.x()));
    return static_cast<int>(std::clamp(key, 0.0, static_cast<double>(rows_.RowCount() - 1)));
}

void ChartControl::PlaceCursor(int rowIndex, bool announce) {
    rowIndex = std::clamp(rowIndex, 0, rows_.RowCount() - 1);
    if (rowIndex == cursorIndex_) return;
    cursorIndex_ = rowIndex;
    SyncReadout();
    layer(QStringLiteral("overlay"))->replot();
    if (announce) AnnounceCursor();
}

void ChartControl::AnnounceCursor() {
    // Qt passes the event on only while a screen reader listens.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    emit CursorMoved();
}

void ChartControl::SyncReadout() {
    if (cursorIndex_ >= rows_.RowCount()) cursorIndex_ = rows_.RowCount() - 1;
    const bool shown = cursorIndex_ >= 0 && !drawingPicture_;
    cursorLine_->setVisible(shown);
    readout_->setVisible(shown);
    // The readout takes the note's place while it shows.
    note_->setVisible(!shown && !drawingPicture_ && noteTimer_.isActive());
    if (!shown) return;
    cursorLine_->point1->setCoords(cursorIndex_, 0.0);
    cursorLine_->point2->setCoords(cursorIndex_, 1.0);
    readout_->setText(ReadoutText());
}

void ChartControl::EmitMenuRequest() {
    if (contextMenuPolicy() == Qt::CustomContextMenu) emit customContextMenuRequested(KeyboardMenuPoint());
}

bool ChartControl::event(QEvent* event) {
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard &&
        contextMenuPolicy() == Qt::CustomContextMenu) {
        // The Menu key as X and Wayland hand it on, before its key press:
        // the menu opens at the cursor, and once.
        menuFromPlatform_ = true;
        EmitMenuRequest();
        event->accept();
        return true;
    }
    return QCustomPlot::event(event);
}

void ChartControl::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) ||
        (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier)) {
        // A Menu key whose menu came already as a context-menu event opens no second one.
        if (event->key() != Qt::Key_Menu || !std::exchange(menuFromPlatform_, false)) EmitMenuRequest();
        event->accept();
        return;
    }
    const int last = rows_.RowCount() - 1;
    const int page = std::max(1, rows_.RowCount() / 10);
    const bool shown = cursorIndex_ >= 0;
    std::optional<int> to;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
            // The first key shows the cursor at the newest row.
            case Qt::Key_Left:
                to = shown ? cursorIndex_ - 1 : last;
                break;
            case Qt::Key_Right:
                to = shown ? cursorIndex_ + 1 : last;
                break;
            case Qt::Key_PageUp:
                to = shown ? cursorIndex_ - page : last;
                break;
            case Qt::Key_PageDown:
                to = shown ? cursorIndex_ + page : last;
                break;
            case Qt::Key_Home:
                to = 0;
                break;
            case Qt::Key_End:
                to = last;
                break;
            case Qt::Key_Escape:
                if (shown) {
                    HideCursor();
                    event->accept();
                    return;
                }
                break;
            default:
                break;
        }
    }
    if (!to) {
        QCustomPlot::keyPressEvent(event);
        return;
    }
    keyboardCursor_ = true;
    PlaceCursor(*to, true);
    event->accept();
}

void ChartControl::mouseMoveEvent(QMouseEvent* event) {
    QCustomPlot::mouseMoveEvent(event);
    if (StripTimeAt(event->position())) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    const int index = RowAtPixel(event->position());
    if (index >= 0) {
        PlaceCursor(index, true);
    } else if (!keyboardCursor_) {
        HideCursor();
    }
}

void ChartControl::mousePressEvent(QMouseEvent* event) {
    QCustomPlot::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    if (const std::optional<RunStrip::TimePoint> when = StripTimeAt(event->position())) {
        emit reviewRequested(
            std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count());
        return;
    }
    // A click leaves the cursor where it was made, for the keys to go on from.
    const int index = RowAtPixel(event->position());
    if (index < 0) return;
    keyboardCursor_ = true;
    PlaceCursor(index, true);
}

void ChartControl::leaveEvent(QEvent* event) {
    QCustomPlot::leaveEvent(event);
    if (!keyboardCursor_) HideCursor();
}

void ChartControl::focusInEvent(QFocusEvent* event) {
    QCustomPlot::focusInEvent(event);
    update();
}

void ChartControl::focusOutEvent(QFocusEvent* event) {
    QCustomPlot::focusOutEvent(event);
    update();
    // The chart's own menu takes the focus for a while; anything else ends
    // the keyboard's cursor, and the pointer's too unless it is over the chart.
    if (event->reason() == Qt::PopupFocusReason) return;
    keyboardCursor_ = false;
    if (!underMouse()) HideCursor();
}

}  // namespace zarvel
