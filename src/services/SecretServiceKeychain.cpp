/*
 * Turns asynchronous keychain jobs into blocking calls. Each of load, save and remove builds a job
 * and passes it to run, which waits in a local event loop and returns an Outcome; failures then go
 * to reportFailure. The first time-out sets a flag that makes later operations return before they
 * create a job. A missing entry is an ordinary result and is not reported.
 */
#include "services/SecretServiceKeychain.h"

#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace kestro::services {

SecretServiceKeychain::SecretServiceKeychain(QString service) : m_service(std::move(service)) {}

// Takes ownership of the job: callers must not touch it after this call, since it may already have
// deleted itself.
SecretServiceKeychain::Outcome SecretServiceKeychain::run(QKeychain::Job *job) {
    // Secrets are never written in the clear, whatever the keychain service does.
    job->setInsecureFallback(false);
    // The job deletes itself once it finishes. It must outlive a time-out: the Secret Service
    // library calls back into it later, so it is left to finish on its own rather than deleted.
    job->setAutoDelete(true);

    // Auto-deletion only follows a finished job, and this one is never started, so it is deleted
    // by hand.
    if (!QCoreApplication::instance()) {
        delete job;
        return Outcome{Outcome::Kind::Failed, {}, QStringLiteral("no application event loop")};
    }

    // Shared with the callback rather than captured by reference, because the job can outlive this
    // stack frame.
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    QPointer<QEventLoop> loopGuard(&loop);
    const QMetaObject::Connection connection =
        QObject::connect(job, &QKeychain::Job::finished, job, [outcome, done, loopGuard](QKeychain::Job *finished) {
            *done = true;
            switch (finished->error()) {
            case QKeychain::NoError:
                outcome->kind = Outcome::Kind::Done;
                // Only a read job carries data; for a write or a delete the cast gives null and
                // data stays empty.
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                    outcome->data = read->binaryData();
                break;
            case QKeychain::EntryNotFound:
                outcome->kind = Outcome::Kind::NotFound;
                break;
            default:
                outcome->kind = Outcome::Kind::Failed;
                outcome->reason = finished->errorString();
                break;
            }
            if (loopGuard)
                loopGuard->quit();
        });

    QTimer timeout;
    timeout.setSingleShot(true);
    // The time-out ends the loop but leaves done false, which is how the code below tells it from
    // an answer.
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(). Its quit() would then come before exec() and have no
    // effect, and the loop would wait for the whole time-out.
    if (!*done) {
        timeout.start(platform::seam().delays.keychainTimeout);
        // User input is held back during the wait, but other events are still handled, so
        // application code can run before this returns.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!*done) {
        QObject::disconnect(connection);
        return Outcome{Outcome::Kind::TimedOut, {}, QStringLiteral("the keychain service did not answer")};
    }
    return *outcome;
}

// The time-out flag is set before the check for an earlier report. If a read fails and is logged,
// and a later write times out, the write adds no log line but still stops further operations.
void SecretServiceKeychain::reportFailure(const char *operation, const Outcome &outcome) {
    if (outcome.kind == Outcome::Kind::TimedOut)
        m_timedOut = true;
    if (m_reported)
        return;
    m_reported = true;
    platform::logLine(QStringLiteral("[Kestro] Keychain unavailable (%1): %2; stored secrets are treated as absent")
                          .arg(QLatin1String(operation), outcome.reason));
}

std::optional<QString> SecretServiceKeychain::load(const QString &account) {
    if (m_timedOut)
        return std::nullopt;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(account);
    const Outcome outcome = run(job);
    switch (outcome.kind) {
    case Outcome::Kind::Done:
        // Bytes that are not valid UTF-8 as a whole (a value cut inside a character included)
        // give no value.
        return platform::decodeUtf8(outcome.data);
    case Outcome::Kind::NotFound:
        return std::nullopt;
    case Outcome::Kind::Failed:
    case Outcome::Kind::TimedOut:
        reportFailure("read", outcome);
        return std::nullopt;
    }
    return std::nullopt;
}

void SecretServiceKeychain::save(const QString &value, const QString &account) {
    if (m_timedOut)
        return;
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(account);
    job->setTextData(value);
    // NotFound is left out of the check below, as it is in remove, where deleting an absent item
    // already gives the wanted state. keychain::save removes before each write, so that case is
    // common.
    const Outcome outcome = run(job);
    if (outcome.kind == Outcome::Kind::Failed || outcome.kind == Outcome::Kind::TimedOut)
        reportFailure("write", outcome);
}

void SecretServiceKeychain::remove(const QString &account) {
    if (m_timedOut)
        return;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(account);
    const Outcome outcome = run(job);
    if (outcome.kind == Outcome::Kind::Failed || outcome.kind == Outcome::Kind::TimedOut)
        reportFailure("delete", outcome);
}

} // namespace kestro::services
