#pragma once

// Turns changes of the overall health into desktop notifications.

#include "state/Models.h"

namespace kestro {

class NotificationManager {
public:
    static NotificationManager &shared();

    void requestAuthorization();
    void notify(HealthStatus state);

private:
    NotificationManager() = default;
};

}  // namespace kestro
