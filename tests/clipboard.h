/*
 * Reads back what the chart copied, namely its image, its text lines and its spreadsheet bytes, or
 * an empty copy when the clipboard holds no data.
 */
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QStringList>

#include "widgets/chart_control.h"

namespace zarvel {

// What the chart put on the clipboard.
struct ClipboardCopy {
    QImage picture;
    QStringList lines;
    QByteArray sheet;
};

inline ClipboardCopy ReadClipboard() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime) return {};
    QString text = mime->text();
    // Dropping one final newline makes "a\nb\n" split into two lines rather than three.
    if (text.endsWith('\n')) text.chop(1);
    return {qvariant_cast<QImage>(mime->imageData()), text.split('\n'),
            mime->data(QString::fromLatin1(kSpreadsheetMimeType))};
}

inline void ClearClipboard() { QApplication::clipboard()->clear(); }

}  // namespace zarvel
