#pragma once

// Logs every step of the updater's cycle and, when a download fails, asks for a new background
// check 30 seconds later, at most three times per run.

#include "platform/Updater.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace kestro::services {

class KestroUpdaterDelegate {
public:
    // Runs `task` once after `delay` on the main thread.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

    // Without a scheduler, a single-shot timer of the main event loop.
    explicit KestroUpdaterDelegate(Scheduler schedule = {});

    void onFeedLoaded(platform::Updater &updater, const QList<platform::UpdateItem> &items);
    void onUpdateFound(platform::Updater &updater, const platform::UpdateItem &item);
    void onNoUpdate(platform::Updater &updater, const QString &error);
    void onDownloadStarting(platform::Updater &updater, const platform::UpdateItem &item);
    void onDownloaded(platform::Updater &updater, const platform::UpdateItem &item);
    void onDownloadFailed(platform::Updater &updater, const platform::UpdateItem &item, const QString &error);
    void onInstalling(platform::Updater &updater, const platform::UpdateItem &item);
    void onAborted(platform::Updater &updater, const QString &error);
    void onCycleFinished(platform::Updater &updater, int checkKind, const std::optional<QString> &error);

    // Background checks requested after failed downloads in this run; never reset.
    int downloadRetries() const { return m_downloadRetries; }

    static constexpr int maxDownloadRetries = 3;

private:
    void handleDownloadFailure(platform::Updater &updater);
    static void retryDownload(const QPointer<platform::Updater> &updater, int attempt);

    Scheduler m_schedule;
    int m_downloadRetries = 0;
};

// One background check shortly after launch, logging the installed build ("?" when the build
// has no number).
void explicitLaunchUpdateCheck(platform::Updater &updater);

// "[Kestro][Updater] " followed by the message.
void logUpdaterLine(const QString &message);

} // namespace kestro::services
