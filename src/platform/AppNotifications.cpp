/*
 * Creates the shared notification object on the first center() call.
 */
#include "platform/AppNotifications.h"

namespace kestro::platform {

AppNotifications &AppNotifications::center() {
    static AppNotifications instance;
    return instance;
}

} // namespace kestro::platform
