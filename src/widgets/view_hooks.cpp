#include "widgets/view_hooks.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

namespace zarvel {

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
