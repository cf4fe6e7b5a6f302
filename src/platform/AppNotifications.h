#pragma once

// The application's two process-wide notifications, posted by the application delegate.

#include <QObject>

namespace kestro::platform {

class AppNotifications : public QObject {
    Q_OBJECT
public:
    static AppNotifications &center();
    void postDidLaunch() { Q_EMIT kestroAppDidLaunch(); }
    void postWillTerminate() { Q_EMIT kestroAppWillTerminate(); }

Q_SIGNALS:
    void kestroAppDidLaunch();
    void kestroAppWillTerminate();
};

} // namespace kestro::platform
