#include "platform/AppNotifications.h"

namespace kestro {

AppNotifications &AppNotifications::center() {
    static AppNotifications instance;
    return instance;
}

} // namespace kestro
