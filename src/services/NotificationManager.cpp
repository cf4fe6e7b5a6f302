#include "services/NotificationManager.h"

namespace kestro {

NotificationManager &NotificationManager::shared() {
    static NotificationManager instance;
    return instance;
}

// The desktop notification backend comes with the health notifications.
void NotificationManager::requestAuthorization() {}
void NotificationManager::notify(HealthStatus) {}

}  // namespace kestro
