#pragma once

#include <QLocale>
#include <QString>

#include <string>
#include <string_view>

#include "report/text_style.h"

namespace zarvel {

// The core's UTF-8 texts as Qt's.
inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The decimal point of the user's locale, for the numbers shown to people.
inline std::string LocaleDecimalPoint() { return QLocale().decimalPoint().toStdString(); }

// The separator the user's locale puts between groups of digits, as the
// figures line's counts have it: none where the locale leaves them out (C).
inline std::string LocaleGroupSeparator() {
    const QLocale locale;
    if (locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)) return {};
    return locale.groupSeparator().toStdString();
}

// The window's style of the report's texts: the locale's decimal point and
// its grouping of counts ("1.234" in German), unicode signs.
inline TextStyle WindowStyle() {
    return {LocaleDecimalPoint(), true,
            [](long long count) { return QLocale().toString(count).toStdString(); }, LocaleGroupSeparator()};
}

}  // namespace zarvel
