/*
 * Logs one line for each step the updater reports and answers a failed download with a delayed
 * background check. The failure travels from onDownloadFailed to handleDownloadFailure, which
 * counts the attempt and gives the scheduler a task that ends in retryDownload. The count belongs
 * to the delegate, and explicitLaunchUpdateCheck starts its check without using it.
 */
#include "services/KestroUpdaterDelegate.h"

#include "platform/Log.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QTimer>

namespace kestro::services {

namespace {

// The application object is the timer's context, so the task runs in that object's thread and is
// dropped if the object is destroyed before the delay ends.
void scheduleOnMainLoop(std::chrono::milliseconds delay, std::function<void()> task) {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
}

} // namespace

void logUpdaterLine(const QString &message) { platform::logLine(QStringLiteral("[Kestro][Updater] ") + message); }

// An empty std::function tests false, so the default argument selects the timer and m_schedule can
// be called later without a check.
KestroUpdaterDelegate::KestroUpdaterDelegate(Scheduler schedule)
    : m_schedule(schedule ? std::move(schedule) : Scheduler(scheduleOnMainLoop)) {}

void KestroUpdaterDelegate::onFeedLoaded(platform::Updater &, const QList<platform::UpdateItem> &items) {
    logUpdaterLine(QStringLiteral("update feed loaded: %1 items").arg(items.size()));
}

void KestroUpdaterDelegate::onUpdateFound(platform::Updater &, const platform::UpdateItem &item) {
    logUpdaterLine(QStringLiteral("found valid update: build ") + item.versionString);
}

void KestroUpdaterDelegate::onNoUpdate(platform::Updater &, const QString &error) {
    logUpdaterLine(QStringLiteral("no update: ") + error);
}

void KestroUpdaterDelegate::onDownloadStarting(platform::Updater &, const platform::UpdateItem &item) {
    logUpdaterLine(QStringLiteral("downloading build ") + item.versionString);
}

void KestroUpdaterDelegate::onDownloaded(platform::Updater &, const platform::UpdateItem &item) {
    logUpdaterLine(QStringLiteral("downloaded build ") + item.versionString);
}

void KestroUpdaterDelegate::onDownloadFailed(platform::Updater &updater, const platform::UpdateItem &item,
                                             const QString &error) {
    logUpdaterLine(QStringLiteral("DOWNLOAD FAILED build ") + item.versionString + QStringLiteral(": ") + error);
    handleDownloadFailure(updater);
}

// With a limit of 3, the first three failures schedule attempts 1, 2 and 3; the fourth only logs
// and returns.
void KestroUpdaterDelegate::handleDownloadFailure(platform::Updater &updater) {
    if (m_downloadRetries >= maxDownloadRetries) {
        logUpdaterLine(QStringLiteral("download retries exhausted this session"));
        return;
    }
    // Counted when scheduled rather than when run, so a retry still waiting already uses up one
    // attempt. The task keeps its own copy of the number for the log.
    const int attempt = ++m_downloadRetries;
    // The retry holds the updater weakly and does not need the delegate.
    m_schedule(platform::seam().delays.updateDownloadRetry,
               [target = QPointer<platform::Updater>(&updater), attempt] { retryDownload(target, attempt); });
}

// Static, so a retry can still run after the delegate is gone. If the updater was destroyed
// meanwhile, the pointer reads null and only the log line is written.
void KestroUpdaterDelegate::retryDownload(const QPointer<platform::Updater> &updater, int attempt) {
    logUpdaterLine(QStringLiteral("download retry ") + QString::number(attempt));
    if (updater)
        updater->checkForUpdatesInBackground();
}

void KestroUpdaterDelegate::onInstalling(platform::Updater &, const platform::UpdateItem &item) {
    logUpdaterLine(QStringLiteral("installing build ") + item.versionString);
}

void KestroUpdaterDelegate::onAborted(platform::Updater &, const QString &error) {
    logUpdaterLine(QStringLiteral("ABORTED: ") + error);
}

void KestroUpdaterDelegate::onCycleFinished(platform::Updater &, int checkKind, const std::optional<QString> &error) {
    logUpdaterLine(QStringLiteral("cycle done (check=") + QString::number(checkKind) + QStringLiteral(") error: ") +
                   error.value_or(QStringLiteral("none")));
}

void explicitLaunchUpdateCheck(platform::Updater &updater) {
    QString installed = platform::buildNumber();
    if (installed.isEmpty())
        installed = QStringLiteral("?");
    logUpdaterLine(QStringLiteral("explicit launch check (installed build ") + installed + QLatin1Char(')'));
    updater.checkForUpdatesInBackground();
}

} // namespace kestro::services
