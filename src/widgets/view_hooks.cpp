#include "widgets/view_hooks.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace zarvel {

void PlaceBeside(QWidget* view, const QWidget* main) {
    const QScreen* screen = main->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect beside = main->frameGeometry();
    // The frame a window manager puts round a window, taken to be the one
    // round `main`: a view not shown yet has none to ask of.
    const QRect client = main->geometry();
    const QMargins frame(std::max(0, client.left() - beside.left()), std::max(0, client.top() - beside.top()),
                         std::max(0, beside.right() - client.right()),
                         std::max(0, beside.bottom() - client.bottom()));
    // The size it shows at: at least its layout's least, which a window
    // takes on when it shows, and at most what the screen has room for.
    if (QLayout* layout = view->layout()) layout->activate();
    QSize inside = view->size().expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
    inside = inside.boundedTo(area.size().shrunkBy(frame));
    if (inside != view->size()) view->resize(inside);
    const QSize size = view->size().grownBy(frame);
    constexpr int kGap = 8;
    int left = beside.right() + 1 + kGap;
    if (left + size.width() > area.right() + 1) {
        left = beside.left() - kGap - size.width();
        if (left < area.left()) left = area.right() + 1 - size.width();  // no room either side
    }
    left = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int top =
        std::clamp(beside.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    view->move(left, top);
}

std::string SamplesWhere(const ViewHooks& hooks) {
    const QString span = hooks.span ? hooks.span() : QString();
    return span.isEmpty() ? std::string("since Start") : span.toStdString();
}

void AddViewButtons(QDialog* dialog, QVBoxLayout* layout, QPushButton* copy, QPushButton* save) {
    copy->setObjectName(QStringLiteral("Copy"));
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    if (save) buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

}  // namespace zarvel
