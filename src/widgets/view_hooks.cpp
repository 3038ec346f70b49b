#include "widgets/view_hooks.h"

#include <QBoxLayout>
#include <QDialog>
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
    const QSize size = view->frameGeometry().size().expandedTo(view->size());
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

void AddViewButtons(QDialog* dialog, QVBoxLayout* layout, QPushButton* copy, QPushButton* save) {
    copy->setObjectName(QStringLiteral("Copy"));
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addWidget(save);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

}  // namespace zarvel
