/*
 * Connects the LocalStack interface to the real machine by forwarding each request to the
 * detector, the platform or the engine API, and polls for a runtime that is starting. The polling
 * works only through the interface it is given, so it does not depend on the shared instance.
 */
#include "state/LocalStack.h"

#include "engine/APIClient.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"

namespace kestro::state {

namespace {
class SystemLocalStack final : public LocalStack {
public:
    QCoro::Task<engine::stackdetect::StackResult> detectStack(double timeoutSeconds) override {
        return engine::stackdetect::detectStack(timeoutSeconds);
    }
    QCoro::Task<engine::stackdetect::ContainerResult> containerNames() override {
        return engine::stackdetect::dockerContainerNames();
    }
    std::optional<QString> installedRuntimeName() override {
        if (const auto runtime = platform::installedContainerRuntime())
            return runtime->name;
        return std::nullopt;
    }
    void openRuntime() override { platform::launchContainerRuntime(); }
    QCoro::Task<> requestContainerGrace() override {
        return engine::api::setWatcherGrace(QStringLiteral("container"), 30, QStringLiteral("local"));
    }
};
} // namespace

LocalStack &systemLocalStack() {
    static SystemLocalStack stack;
    return stack;
}

// The coroutine holds a reference to the stack, which must therefore outlive the wait. With zero
// rounds the result is false and no listing is made.
QCoro::Task<bool> waitForRuntime(LocalStack &stack, std::chrono::milliseconds pause, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        // The pause comes before the listing, so even the first check waits.
        const bool slept = co_await platform::sleepFor(pause);
        Q_UNUSED(slept);
        const engine::stackdetect::ContainerResult listing = co_await stack.containerNames();
        if (listing.ok)
            co_return true;
    }
    co_return false;
}

} // namespace kestro::state
