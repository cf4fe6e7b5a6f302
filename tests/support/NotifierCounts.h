#pragma once

// Counts the API client's process-wide reports (401s and /api/v1/ successes) while it lives.

#include "engine/APIClient.h"

#include <QObject>

namespace kestro::test {

struct NotifierCounts {
    int unauthorized = 0;
    int success = 0;
    QObject context; // ends both connections with the counter

    NotifierCounts() {
        QObject::connect(&engine::api::notifier(), &engine::api::Notifier::unauthorized, &context,
                         [this] { ++unauthorized; });
        QObject::connect(&engine::api::notifier(), &engine::api::Notifier::succeeded, &context, [this] { ++success; });
    }
};

} // namespace kestro::test
