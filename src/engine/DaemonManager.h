#pragma once

// The engine process supervisor (launch, environment, log tailing, restart policy, port clearing).

#include <QObject>

namespace kestro {

class DaemonManager : public QObject {
    Q_OBJECT
public:
    explicit DaemonManager(QObject *parent = nullptr) : QObject(parent) {}
    bool isRunning() const { return false; }
};

}  // namespace kestro
