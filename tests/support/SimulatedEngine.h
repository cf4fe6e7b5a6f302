#pragma once

// A lively engine for trying the application, for screenshots and for tests that want a whole
// engine rather than a script: machine metrics that move, watched containers and processes
// changing state, events of every severity that keep arriving, incidents whose plans can be
// approved and then run step by step, a chat that streams its answers, the week's costs, the
// phone relay and the demo break.
//
// Everything it says comes from the JSON files of a data folder (tests/simulated, described in
// its README.md); this class only keeps the clock and the state. It answers through a
// FakeEngine's handlers, so it speaks the same HTTP, records requests the same way, and a
// scenario loaded afterwards still overrides single routes.
//
// Time is simulated seconds since start(): the wall clock times the speed. Nothing runs on a
// timer: each request first brings the simulation up to the current time.

#include "FakeEngine.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace kestro::test {

// The data folder shipped with the sources (tests/simulated).
QString simulatedDataDirectory();

class SimulatedEngine : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // wall clock, ms since the epoch

    explicit SimulatedEngine(FakeEngine &engine, QObject *parent = nullptr);
    ~SimulatedEngine() override;

    // Reads and checks every data file, before start(). On an error nothing changes and `error`
    // says which file, where and what.
    bool load(const QString &dataDirectory, QString *error = nullptr);
    // Simulated seconds per real second (default 1); more than 0.
    void setSpeed(double speed);
    double speed() const { return m_speed; }
    // The wall clock (default: the system's).
    void setClock(Clock clock);

    // Starts the clock and installs the handlers of every endpoint on the engine.
    void start();
    // Simulated seconds since start().
    double elapsed() const;

private:
    struct Data;
    struct State;

    void install();

    QPointer<FakeEngine> m_engine;
    QList<QPair<QString, QString>> m_installed; // method and path of each handler
    std::unique_ptr<Data> m_data;
    std::unique_ptr<State> m_state;
    double m_speed = 1.0;
    Clock m_clock;
    qint64 m_startMs = 0;
};

} // namespace kestro::test
