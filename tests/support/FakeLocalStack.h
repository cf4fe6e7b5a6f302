#pragma once

// A scripted machine for the first-run stack step and the demo card: detections and container
// listings answer from lists (after an optional delay), the installed runtime is a field, and
// every call is counted.

#include "platform/Sleep.h"
#include "state/LocalStack.h"

#include <QList>
#include <QScopeGuard>

#include <chrono>

namespace kestro::test {

class FakeLocalStack : public state::LocalStack {
public:
    struct Detection {
        std::chrono::milliseconds delay{0};
        engine::stackdetect::StackResult result;
    };
    // Answered in order; the last one answers every later call. Empty: an instant empty result.
    QList<Detection> detections;
    // Answered in order; the last one answers every later call. Empty: the runtime does not answer.
    QList<engine::stackdetect::ContainerResult> listings;
    std::chrono::milliseconds listingDelay{0};
    std::optional<QString> runtime;

    int detectCalls = 0;
    int detectionsEnded = 0; // detections whose coroutine has ended, unwound ones included
    QList<double> budgets;
    int listingCalls = 0;
    int opens = 0;
    int graceRequests = 0;

    QCoro::Task<engine::stackdetect::StackResult> detectStack(double timeoutSeconds) override {
        budgets.append(timeoutSeconds);
        const Detection d = detections.isEmpty()
                                ? Detection{}
                                : detections.value(std::min<qsizetype>(detectCalls, detections.size() - 1));
        ++detectCalls;
        // Counted however the detection ends: on its own, or unwound with its owner's runner.
        const auto ended = qScopeGuard([this] { ++detectionsEnded; });
        if (d.delay.count() > 0) {
            const bool slept = co_await platform::sleepFor(d.delay);
            Q_UNUSED(slept);
        }
        co_return d.result;
    }
    QCoro::Task<engine::stackdetect::ContainerResult> containerNames() override {
        const engine::stackdetect::ContainerResult r =
            listings.isEmpty() ? engine::stackdetect::ContainerResult{}
                               : listings.value(std::min<qsizetype>(listingCalls, listings.size() - 1));
        ++listingCalls;
        if (listingDelay.count() > 0) {
            const bool slept = co_await platform::sleepFor(listingDelay);
            Q_UNUSED(slept);
        }
        co_return r;
    }
    std::optional<QString> installedRuntimeName() override { return runtime; }
    void openRuntime() override { ++opens; }
    QCoro::Task<> requestContainerGrace() override {
        ++graceRequests;
        co_return;
    }
};

} // namespace kestro::test
