#pragma once

// A private test environment with an in-process fake engine as the engine address, a fake
// clock, short delays, a quiet poll timer and a configuration file that holds an API token.
// The run mode is production without a stored session, so a state object built after the
// harness does not start the engine by itself.

#include "support/FakeEngine.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QJsonValue>
#include <QStringList>

namespace kestro::test {

// Replies for a whole refresh cycle of a healthy engine without tasks or events, an empty
// watcher configuration, and successful event, approval, demo and watcher posts.
void serveHealthyEngine(FakeEngine &engine);

class EngineHarness {
public:
    static constexpr const char *token = "test-api-token-5f2c";

    EngineHarness();
    ~EngineHarness();
    EngineHarness(const EngineHarness &) = delete;
    EngineHarness &operator=(const EngineHarness &) = delete;

    // Replies for a whole refresh cycle of a healthy engine without tasks or events, and an
    // empty watcher configuration.
    void serveHealthyEngine();

    // "METHOD path" of every recorded request, in order, leaving out the paths given.
    QStringList requestLines(const QStringList &ignoredPaths = {}) const;
    // "METHOD path" of the recorded requests whose method is POST, in order.
    QStringList postLines() const;

    // The fake clock: starts at a fixed time; only advance() moves it.
    QDateTime now;
    void advance(qint64 seconds) { now = now.addSecs(seconds); }

    // Lines written through platform::logLine (and any other qDebug/qInfo) since construction.
    static QStringList &logLines();

    TestEnv env;
    FakeEngine engine;

private:
    QtMessageHandler m_previousHandler = nullptr;
};

} // namespace kestro::test
