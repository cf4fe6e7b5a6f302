#pragma once

// What the first-run stack step and the demo card ask of the machine: a stack detection, a plain
// container listing, the installed container-runtime application, starting it, and the engine's
// grace period for its container watcher while the runtime comes up. One interface, so the rules
// that drive these screens can be run against a scripted machine.

#include "engine/StackDetector.h"
#include "platform/TaskRunner.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace kestro::state {

class LocalStack {
public:
    virtual ~LocalStack() = default;

    // Containers and known server processes, bounded by the detector's own time budget.
    virtual QCoro::Task<engine::stackdetect::StackResult> detectStack(double timeoutSeconds) = 0;
    // The running containers' names; ok is false when the runtime did not answer.
    virtual QCoro::Task<engine::stackdetect::ContainerResult> containerNames() = 0;
    // The display name of the first installed container-runtime application, if any (looked up
    // afresh on every call: the user may install or remove one at any time).
    virtual std::optional<QString> installedRuntimeName() = 0;
    // Starts the installed runtime application; the outcome is not reported.
    virtual void openRuntime() = 0;
    // Asks the engine not to raise container incidents for the next 30 s while the runtime starts.
    virtual QCoro::Task<> requestContainerGrace() = 0;
};

// The real machine: the stack detector, the platform's runtime table and the engine's API.
LocalStack &systemLocalStack();

// After a runtime application was opened: up to `rounds` rounds of a pause then a container
// listing, stopping at the first listing that answers. True when one answered. An owner that goes
// away stops its runner, which unwinds the rounds, so no listing is left running.
QCoro::Task<bool> waitForRuntime(LocalStack &stack, std::chrono::milliseconds pause, int rounds);

} // namespace kestro::state
