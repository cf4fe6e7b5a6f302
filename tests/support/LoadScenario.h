#pragma once

// A steady, unchanging engine under load: N events and M tasks served the same on every poll,
// for the benchmarks and for measuring what the application costs while nothing happens
// (`kestro_fake_engine --load N,M`, scripts/measure-idle).

#include <QJsonArray>

namespace kestro::test {

class FakeEngine;

QJsonArray loadEvents(int count);
QJsonArray loadTasks(int count);

// Scripts every route one poll cycle reads. With `metrics` false the machine stats carry no
// history yet, so the dashboard stays on "Collecting metrics…".
void serveLoad(FakeEngine &engine, int events, int tasks, bool metrics = true);

} // namespace kestro::test
