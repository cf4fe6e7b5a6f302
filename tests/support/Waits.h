#pragma once

// The tests' two ways of letting the event loop run without waiting for a condition. A test that
// waits for something to happen uses QTRY_* or QTest::qWaitFor instead.

#include <chrono>

namespace kestro::test {

// Runs what the last changes posted: queued calls, repaints, and the deletion of widgets they
// removed (which comes one turn later).
void settle();

// Lets the given time pass with the event loop running, for a test that then checks that
// something did NOT happen meanwhile (or that lets a deadline come closer).
void expectNothingFor(std::chrono::milliseconds duration);

} // namespace kestro::test
