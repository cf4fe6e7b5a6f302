/*
 * Pumps Qt's event loop for three passes or a set time.
 */
#include "support/Waits.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

namespace kestro::test {

void settle() {
    for (int i = 0; i < 3; ++i) {
        // Sent by hand, since processEvents alone can leave DeferredDelete events pending.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void expectNothingFor(std::chrono::milliseconds duration) { QTest::qWait(static_cast<int>(duration.count())); }

} // namespace kestro::test
