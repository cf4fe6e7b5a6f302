/*
 * Sends single text lines either to Qt's info-level message log or, as UTF-8 and flushed at once,
 * to standard output.
 */
#include "platform/Log.h"

#include <QDebug>

#include <cstdio>

namespace kestro::platform {

void logLine(const QString &line) { qInfo().noquote() << line; }

void stdoutLine(const QString &line) {
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kestro::platform
