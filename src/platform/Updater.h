#pragma once

// What the update delegate talks to: an updater that can start a background check and reports
// each step of its update cycle to the delegate. There is no update framework on Linux, and the
// application never downloads and runs code unchecked, so the one backend here never checks.

#include <QObject>
#include <QString>

namespace kestro::platform {

// One offered update; `versionString` is the offered build (possibly empty).
struct UpdateItem {
    QString versionString;
};

class Updater : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts a check without any user interface; the outcome arrives through the delegate.
    virtual void checkForUpdatesInBackground() = 0;
};

class NullUpdater final : public Updater {
public:
    using Updater::Updater;
    void checkForUpdatesInBackground() override {}
};

} // namespace kestro::platform
