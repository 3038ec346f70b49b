#pragma once

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QStringList>

namespace zarvel {

// What the chart put on the clipboard.
struct ClipboardCopy {
    QImage picture;
    QStringList lines;
};

inline ClipboardCopy ReadClipboard() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime) return {};
    QString text = mime->text();
    if (text.endsWith('\n')) text.chop(1);
    return {qvariant_cast<QImage>(mime->imageData()), text.split('\n')};
}

inline void ClearClipboard() { QApplication::clipboard()->clear(); }

}  // namespace zarvel
