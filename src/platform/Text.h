#pragma once

// Small text rules shared by every layer.

#include <QString>

namespace kestro::platform {

// Spaces (any Unicode space separator) and tabs go from both ends; line breaks stay.
inline QString trimBlanks(const QString &text) {
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace kestro::platform
