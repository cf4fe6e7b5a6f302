#pragma once

// Collects the application's log lines (platform::logLine goes through qInfo) while it lives.
// Messages still reach the previous handler, so test output keeps them.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace kestro::test {

class CapturedLog {
public:
    CapturedLog() {
        instance() = this;
        m_previous = qInstallMessageHandler(&CapturedLog::handler);
    }
    ~CapturedLog() {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    QStringList lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines that start with the prefix, in order.
    QStringList linesStartingWith(const QString &prefix) const {
        QStringList out;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                out.append(line);
        }
        return out;
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static CapturedLog *&instance() {
        static CapturedLog *current = nullptr;
        return current;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (CapturedLog *self = instance()) {
            if (type == QtInfoMsg) {
                QMutexLocker lock(&self->m_mutex);
                self->m_lines.append(message);
            }
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace kestro::test
