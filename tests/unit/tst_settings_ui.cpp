// The settings page offscreen against an in-process fake engine: the tab bar and the tab requests
// of each run mode, Log Out and what it leaves on disk, the LLM tab's bindings and save, the
// monitoring tab's lists, thresholds, detection and save, and the infrastructure tab's pairing
// code and engine controls. Restarts are checked for their order (save or push, stop, then the
// start a pause later) with the page already deleted when the start is due.

#include "app/WindowRouter.h"
#include "engine/ConfigFile.h"
#include "platform/Platform.h"
#include "platform/SettingsKeys.h"
#include "state/AppState.h"
#include "state/ConfigController.h"
#include "state/DiagnosisController.h"
#include "state/Pairing.h"
#include "state/SettingsPage.h"
#include "support/EngineHarness.h"
#include "support/FakeTools.h"
#include "support/Waits.h"
#include "ui/components/Buttons.h"
#include "ui/components/GlyphIcon.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/QrCodeView.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"
#include "ui/settings/InfrastructureTab.h"
#include "ui/settings/LlmTab.h"
#include "ui/settings/MonitoringTab.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/shell/MainWindowView.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

using namespace kestro;
using namespace kestro::app;
using namespace kestro::engine;
using namespace kestro::state;
using namespace kestro::ui;
using kestro::test::EngineHarness;
using kestro::test::RecordedRequest;
using kestro::test::ScriptedReply;
using kestro::test::settle;
using Tab = settingspage::Tab;
namespace settings = platform::settings;

// Drives the real settings widgets with mouse clicks and key presses, then compares the AppState,
// the user defaults, the fake keychain, the files on disk and the requests the fake engine
// recorded. Each test builds a Fixture and then a page or window over its state; the page writes
// to the state even while it is being destroyed, so it has to go first, which the order of
// declaration ensures. Restart tests attach a StopWatch before the click, delete the page and let
// expectDelayedStart() measure the gap to the engine's first start probe. Lists and thresholds are
// set after the page is shown, because the monitoring tab loads its own values when it appears.
Q_DECLARE_METATYPE(kestro::state::settingspage::Tab)
Q_DECLARE_METATYPE(std::optional<kestro::state::settingspage::Tab>)

namespace {

const QString kWatchers = QStringLiteral("/api/v1/config/watchers");

// Stands in for the task creator that DiagnosisController asks for; it completes with an empty
// result and contacts nothing.
QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

// Gives the current time against the clock's fixed reference point instead of a duration, so it
// can be subtracted from the monotonicMs that the fake engine notes for a request.
qint64 monotonicNow() {
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// A fake engine (healthy, production mode, no stored session) and a state that has started
// nothing. beta() switches the run mode afterwards, so building the state starts no engine there
// either; the page reads the mode afresh.
struct Fixture {
    EngineHarness h;
    std::unique_ptr<AppState> state;
    // The healthy replies are set up before the state exists, so whatever the state asks from its
    // first moment on gets an answer.
    Fixture() {
        h.serveHealthyEngine();
        state = std::make_unique<AppState>();
    }
    // The state is shut down and deleted by hand, and settle() then lets leftover events run while
    // the harness is still alive; members are destroyed only after this body.
    ~Fixture() {
        state->shutdown();
        state.reset();
        settle();
    }
    void beta() { h.env.setMode(std::nullopt); }
    // The probes of an engine start: unauthenticated health requests.
    QList<RecordedRequest> startProbes() const {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : h.engine.requests(QStringLiteral("GET"), QStringLiteral("/health")))
            if (r.header("authorization").isEmpty())
                out.append(r);
        return out;
    }
};

// The caller owns the page and must drop it before the fixture's state. The fixed size leaves room
// for a whole tab, since click() needs its buttons visible, and settle() lets the page finish
// appearing before a test looks at it.
std::unique_ptr<SettingsView> showPage(AppState &state) {
    auto view = std::make_unique<SettingsView>(state);
    view->resize(900, 1100);
    view->show();
    settle();
    return view;
}

QStringList tabTitles(const SettingsView &view) {
    QStringList out;
    for (const SettingsTabButton *b : view.tabButtons())
        out.append(b->text());
    return out;
}

// Returns a list instead of one tab, so that no checked button, or two at once, fails the
// comparison.
QList<Tab> selectedButtons(const SettingsView &view) {
    QList<Tab> out;
    for (const SettingsTabButton *b : view.tabButtons())
        if (b->isChecked())
            out.append(b->tab());
    return out;
}

// Checks the class of the widget really shown, independently of what selectedTab() claims. The
// cast gives null for any other class, which turns into false.
bool contentIs(const SettingsView &view, Tab tab) {
    switch (tab) {
    case Tab::Llm:
        return qobject_cast<LlmTab *>(view.tabContent());
    case Tab::Monitoring:
        return qobject_cast<WatchersSettingsView *>(view.tabContent());
    case Tab::Infrastructure:
        return qobject_cast<InfrastructureTab *>(view.tabContent());
    }
    return false;
}

// Gives null when another tab is on display, so the tab has to be selected before its content is
// asked for.
template <typename T> T *content(const SettingsView &view) { return qobject_cast<T *>(view.tabContent()); }

// Clicks a button the way a user does (it must be visible and enabled to react).
void click(QAbstractButton *button) {
    // A failing check returns from this helper only: the test is marked as failed but carries on
    // with its next line.
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// An unreadable file comes back as a marker text, so an exact comparison fails with that word in
// its message instead of looking like an empty file.
QString readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

// Records the order of a restart: what had happened when daemonRunning went false, and when.
struct StopWatch {
    // Minus one means that no stop has been seen yet; expectDelayedStart() relies on it.
    qint64 stoppedAt = -1;
    qsizetype requestsAtStop = -1;
    QStringList logsAtStop;
    QMetaObject::Connection connection;
    StopWatch(Fixture &f) {
        // The slot runs inside the setter that changes the flag, so the request count and the log
        // are those of that very moment and not of a later turn of the event loop. It captures
        // this object and the fixture by reference, hence the disconnect in the destructor.
        connection = QObject::connect(f.state.get(), &AppState::daemonRunningChanged, f.state.get(), [this, &f] {
            // Only the first stop counts. Later changes, such as the restarted engine going down
            // again, leave the recorded values alone.
            if (stoppedAt < 0 && !f.state->daemonRunning()) {
                stoppedAt = monotonicNow();
                requestsAtStop = f.h.engine.requests().size();
                logsAtStop = f.state->daemonLogs();
            }
        });
    }
    ~StopWatch() { QObject::disconnect(connection); }
};

// After a stop, the start comes no sooner than the pause and finds no page any more.
void expectDelayedStart(Fixture &f, const StopWatch &stop, qint64 pauseMs) {
    // Without a recorded stop the difference below would be taken from minus one and would pass
    // for any pause.
    QVERIFY(stop.stoppedAt >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.startProbes().isEmpty(), 5000);
    // Uses the arrival time noted by the engine, so the polling of the wait above does not stretch
    // the gap. With a stop at 1000 and a pause of 300, a probe at 1299 fails and one at 1300
    // passes. The message shows the measured gap.
    QVERIFY2(f.startProbes().first().monotonicMs - stop.stoppedAt >= pauseMs,
             qPrintable(QString::number(f.startProbes().first().monotonicMs - stop.stoppedAt)));
}

} // namespace

class TestSettingsUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- page -----------------------------------------------------------------------------------

    void tabsByRunMode_data() {
        QTest::addColumn<bool>("production");
        QTest::addColumn<QStringList>("titles");
        // A column type has to be known to Qt's meta-type system, which is why the tab enum and
        // its optional are declared at the top.
        QTest::addColumn<Tab>("first");
        QTest::newRow("production") << true << QStringList{"LLM", "Monitoring", "Infrastructure"} << Tab::Llm;
        QTest::newRow("beta") << false << QStringList{"Monitoring", "Infrastructure"} << Tab::Monitoring;
    }
    void tabsByRunMode() {
        QFETCH(bool, production);
        QFETCH(QStringList, titles);
        QFETCH(Tab, first);
        Fixture f;
        if (!production)
            f.beta();
        auto view = showPage(*f.state);
        QCOMPARE(tabTitles(*view), titles);
        QCOMPARE(view->selectedTab(), first);
        QCOMPARE(selectedButtons(*view), QList<Tab>{first});
        QVERIFY(contentIs(*view, first));
        // In beta there is no button object at all, not merely a hidden one.
        QCOMPARE(view->logOutButton() != nullptr, production);
        if (production)
            QCOMPARE(view->logOutButton()->text(), QStringLiteral("Log Out"));
        const auto *footer = view->findChild<TextLabel *>(QStringLiteral("versionFooter"));
        QVERIFY(footer);
        QCOMPARE(footer->text(), QStringLiteral("Kestro v") + platform::appVersionString());

        // A tab button shows its tab; coming back to the page starts on the first tab again.
        click(view->tabButtons().last());
        QCOMPARE(view->selectedTab(), Tab::Infrastructure);
        QCOMPARE(selectedButtons(*view), QList<Tab>{Tab::Infrastructure});
        QVERIFY(contentIs(*view, Tab::Infrastructure));
        // Dropped explicitly, because the assignment alone would build the second page while the
        // first still existed. The selection belongs to the page and not to the state, so a new
        // page starts over.
        view.reset();
        view = showPage(*f.state);
        QCOMPARE(view->selectedTab(), first);
    }

    void tabRequests_data() {
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<Tab>>("selects"); // nothing: the request stays pending
        const std::optional<Tab> none;
        QTest::newRow("relay") << true << "relay" << std::optional(Tab::Infrastructure);
        QTest::newRow("daemon") << true << "daemon" << std::optional(Tab::Infrastructure);
        QTest::newRow("machines, beta") << false << "machines" << std::optional(Tab::Infrastructure);
        QTest::newRow("watchers") << true << "watchers" << std::optional(Tab::Monitoring);
        QTest::newRow("provider") << true << "provider" << std::optional(Tab::Llm);
        // Beta has no LLM tab. A request for it goes to Infrastructure, not to the Monitoring tab
        // that beta opens with, and it counts as handled.
        QTest::newRow("llm, beta") << false << "llm" << std::optional(Tab::Infrastructure);
        QTest::newRow("provider, beta") << false << "provider" << std::optional(Tab::Infrastructure);
        // A word must match exactly. A capital letter or a blank at either end leaves the default
        // tab selected and the request unhandled.
        QTest::newRow("title case") << true << "LLM" << none;
        QTest::newRow("leading blank") << true << " relay" << none;
        QTest::newRow("trailing blank") << false << "infrastructure " << none;
    }
    void tabRequests() {
        QFETCH(bool, production);
        QFETCH(QString, word);
        QFETCH(std::optional<Tab>, selects);
        const Tab first = settingspage::defaultTab(production);
        // A request can arrive before the page is built or while it is open, and both have to end
        // the same way. Each round gets its own fixture, so a word left pending in the first
        // cannot reach the second.
        for (const bool whileShown : {false, true}) {
            Fixture f;
            if (!production)
                f.beta();
            std::unique_ptr<SettingsView> view;
            if (whileShown)
                view = showPage(*f.state);
            f.state->setPendingSettingsTab(word);
            if (!whileShown)
                view = showPage(*f.state);
            // With "relay" both rounds end on Infrastructure; with "LLM" in production nothing is
            // selected and the default tab stays.
            QCOMPARE(view->selectedTab(), selects.value_or(first));
            QVERIFY(contentIs(*view, selects.value_or(first)));
            // A handled request is cleared, so it cannot move the user to that tab again later. An
            // unmatched word stays as it was set.
            QCOMPARE(f.state->pendingSettingsTab(), selects ? std::nullopt : std::optional<QString>(word));
        }
    }

    void logOutStopsForgetsAndSignsOut() {
        Fixture f;
        AppState &s = *f.state;
        for (const char *account :
             {"supabase_access_token", "supabase_refresh_token", "supabase_user_id", "supabase_email"})
            f.h.env.keychain->items.insert(QString::fromLatin1(account), QStringLiteral("stored"));
        s.setIsAuthenticated(true);
        s.setAccessToken(QStringLiteral("session-jwt-123"));
        s.setProxyApiKey(QStringLiteral("proxy-key-456"));
        // Puts the session token into the engine's file before Log Out; the check on the file
        // further down confirms it, so its absence afterwards means something.
        s.config().writeConfig();
        // The variable appears once in plain form and once with export and blanks around the
        // equals sign. Both forms have to go while the unrelated line stays.
        f.h.env.writeHomeFile(QStringLiteral(".config/kestro/.env"),
                              "EXTRA=keep me\nOPENAI_API_KEY=session-jwt-123\nexport OPENAI_API_KEY = x\n");
        QVERIFY(readFile(config::configFilePath()).contains(QStringLiteral("session-jwt-123")));
        // The state must count as running, or stopping would change nothing and no stop would be
        // announced.
        s.setDaemonRunning(true);
        auto view = showPage(s);
        // Requests and keychain operations from the setup are dropped, so the counts below start
        // at zero.
        f.h.engine.clearRequests();
        f.h.env.keychain->operations.clear();

        // What each step finds done when it happens. The recorders go with `recorders`, before
        // `steps` goes and before the fixture's quit announces another stop.
        QStringList steps;
        // Serves as the context of the connections, so destroying it cuts them all.
        QObject recorders;
        // Counts the removals made so far, so that each recorder can tell how far the clean-up had
        // come when it was called.
        const auto removed = [&] { return f.h.env.keychain->operations.filter(QStringLiteral("remove:")).size(); };
        connect(&s, &AppState::daemonRunningChanged, &recorders,
                [&] { steps.append(QStringLiteral("stop, %1 removed").arg(removed())); });
        // Anything that reacts to this signal must already find the credentials gone, so both
        // files are read at the moment of the signal and not after the click.
        connect(&s, &AppState::isAuthenticatedChanged, &recorders, [&] {
            const bool clean = !readFile(config::configFilePath()).contains(QStringLiteral("session-jwt-123")) &&
                               !readFile(config::envFilePath()).contains(QStringLiteral("OPENAI_API_KEY"));
            steps.append(
                QStringLiteral("signed out, %1 removed, files %2").arg(removed()).arg(clean ? "clean" : "not"));
        });
        // The token is emptied last, when the state is already signed out; the flag is written as
        // 0 in the step.
        connect(&s, &AppState::accessTokenChanged, &recorders,
                [&] { steps.append(QStringLiteral("token emptied, authenticated %1").arg(s.isAuthenticated())); });
        click(view->logOutButton());

        // The order is fixed: the engine stops with nothing removed yet, then the four accounts
        // and the file entries go, then the state signs out, then the token is emptied. Exact
        // comparison also rules out a repeated step.
        QCOMPARE(steps, (QStringList{"stop, 0 removed", "signed out, 4 removed, files clean",
                                     "token emptied, authenticated 0"}));
        QVERIFY(f.h.env.keychain->items.isEmpty());
        QVERIFY(s.accessToken().isEmpty());
        QVERIFY(!s.daemonRunning());
        // Neither the session nor the proxy key stays in the engine's files; the engine's own API
        // token and the other environment lines do.
        const QString configText = readFile(config::configFilePath());
        QVERIFY(!configText.contains(QStringLiteral("proxy-key-456")));
        // The engine's own token is no part of the session, so rewriting the file has to carry it
        // over.
        QVERIFY(configText.contains(QString::fromLatin1(EngineHarness::token)));
        QCOMPARE(readFile(config::envFilePath()), QStringLiteral("EXTRA=keep me\n"));
        // Logging out is purely local here: the engine gets no request at all.
        QVERIFY(f.h.engine.requests().isEmpty());
    }

    void logOutBringsBackTheSignInScreen() {
        Fixture f;
        AppState &s = *f.state;
        s.setIsOnboarded(true);
        s.setIsAuthenticated(true);
        // Created with new because the state takes ownership; a stack object would be deleted
        // twice.
        auto *diagnosis = new DiagnosisController(s, noTask); // owned by the state
        f.h.env.keychain->items.insert(QStringLiteral("supabase_refresh_token"), QStringLiteral("stored"));
        MainWindow window(s, *diagnosis, {});
        window.resize(1000, 700);
        window.show();
        settle();
        // The cast gives null if the router shows another screen, so this also confirms that an
        // onboarded and signed-in state opens the main view.
        auto *shell = qobject_cast<MainWindowView *>(window.router()->currentView());
        QVERIFY(shell);
        shell->select(SidebarDestination::Settings);
        settle();
        auto *page = qobject_cast<SettingsView *>(shell->detailScreen());
        QVERIFY(page);
        // Turns null by itself when the page is deleted, which lets the test watch for the
        // deletion without touching a dead object.
        QPointer<SettingsView> watched(page);
        click(page->logOutButton());
        // The waits keep the event loop running, since the change of screen and the deletion of
        // the page need not be finished when the click returns.
        QTRY_COMPARE(window.router()->route(), Route::SignIn);
        QTRY_VERIFY(watched.isNull());
        // A restart of the application finds no session to sign in with.
        QVERIFY(f.h.env.keychain->items.isEmpty());
    }

    // ---- LLM tab --------------------------------------------------------------------------------

    void llmTabFollowsAndEditsTheState() {
        Fixture f;
        AppState &s = *f.state;
        // Tiers 1, 3 and 4 hold ids from the catalogue and tier 2 one that is not in it, so a
        // single page shows both cases.
        s.setTier1Model(QStringLiteral("gpt-5.1"));
        s.setTier2Model(QStringLiteral("my-own-model"));
        s.setTier3Model(QStringLiteral("deepseek-r1"));
        s.setTier4Model(QStringLiteral("claude-3-5-haiku-20241022"));
        s.setProxyURL(QStringLiteral("https://proxy.example"));
        s.setProxyApiKey(QStringLiteral("secret-key"));
        auto view = showPage(s);
        LlmTab *tab = content<LlmTab>(*view);
        QVERIFY(tab);
        const QList<QComboBox *> pickers = tab->tierPickers();
        QCOMPARE(pickers.size(), 4);
        // The size of the model catalogue; adding or removing a model changes this number.
        QCOMPARE(pickers[0]->count(), 25);
        QCOMPARE(pickers[0]->itemText(0), QStringLiteral("Claude Opus 4.6"));
        QCOMPARE(pickers[0]->currentData().toString(), QStringLiteral("gpt-5.1"));
        QCOMPARE(pickers[0]->currentText(), QStringLiteral("GPT-5.1"));
        QCOMPARE(pickers[1]->currentIndex(), -1); // not in the catalogue: nothing picked
        QCOMPARE(pickers[2]->currentText(), QStringLiteral("DeepSeek R1"));
        QCOMPARE(pickers[3]->currentText(), QStringLiteral("Claude 3.5 Haiku"));

        // A pick writes the id; the unknown tier keeps its id until picked.
        const int sonnet = pickers[1]->findData(QStringLiteral("claude-sonnet-4-5-20250929"));
        // Setting the index from code does not emit activated(), which Qt reserves for a choice by
        // the user, so the test emits it itself.
        pickers[3]->setCurrentIndex(sonnet);
        Q_EMIT pickers[3]->activated(sonnet);
        QCOMPARE(s.tier4Model(), QStringLiteral("claude-sonnet-4-5-20250929"));
        QCOMPARE(s.tier2Model(), QStringLiteral("my-own-model"));

        // Use Recommended: the tiers and the embedding model, not the proxy, nothing stored.
        click(tab->recommendedButton());
        QStringList shown;
        for (QComboBox *p : pickers)
            shown.append(p->currentData().toString());
        // The pickers follow the state: tier 2, which had nothing picked, now shows a catalogue
        // entry too.
        QCOMPARE(shown, (QStringList{"gpt-5.4", "claude-sonnet-4-6", "claude-opus-4-6", "gpt-5.4-mini"}));
        QCOMPARE(tab->embeddingField()->text(), QStringLiteral("text-embedding-3-small"));
        QCOMPARE(s.proxyURL(), QStringLiteral("https://proxy.example"));
        // The recommendation changes the state only. Nothing reaches the user defaults until the
        // page is saved.
        QVERIFY(!platform::userDefaults()->contains(settings::tier1Model.key()));
        QVERIFY(!platform::userDefaults()->contains(settings::embeddingModel.key()));

        // Typing goes into the state as typed, blanks included.
        tab->embeddingField()->clear();
        // The field was cleared first because key clicks insert into the text already there, here
        // the recommended model.
        QTest::keyClicks(tab->embeddingField(), QStringLiteral(" emb x "));
        QCOMPARE(s.embeddingModel(), QStringLiteral(" emb x "));

        // Advanced opens and closes with the state; the key is masked.
        QVERIFY(!s.showAdvanced());
        QVERIFY(!tab->advancedContent()->isVisible());
        click(tab->advancedButton());
        QVERIFY(s.showAdvanced());
        QVERIFY(tab->advancedContent()->isVisible());
        QCOMPARE(tab->proxyUrlField()->text(), QStringLiteral("https://proxy.example"));
        QCOMPARE(tab->proxyKeyField()->echoMode(), QLineEdit::Password);
        QCOMPARE(tab->proxyKeyField()->displayText().contains(QStringLiteral("secret")), false);
        // The keys land at the end of the existing address, so the result is that address with
        // "/v1 " added, the last blank included.
        QTest::keyClicks(tab->proxyUrlField(), QStringLiteral("/v1 "));
        QCOMPARE(s.proxyURL(), QStringLiteral("https://proxy.example/v1 "));
        // The binding is checked in the other direction: a change in the state shows up in the
        // open field.
        s.setProxyApiKey(QStringLiteral("other"));
        QCOMPARE(tab->proxyKeyField()->text(), QStringLiteral("other"));
        // Closing through the state, without the button, has to hide the content and turn the
        // button back as well.
        s.setShowAdvanced(false);
        QVERIFY(!tab->advancedContent()->isVisible());
        QVERIFY(!tab->advancedButton()->isOpen());
    }

    // Save & Restart Daemon (LLM), Restart (infrastructure) and Save & Restart Daemon
    // (monitoring): the stop comes after the save or push, and the start a pause later, when the
    // page is already gone.
    void restartsOutliveThePage_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("llm save") << "llm";
        QTest::newRow("infrastructure restart") << "infrastructure";
        QTest::newRow("monitoring save") << "monitoring";
    }
    void restartsOutliveThePage() {
        QFETCH(QString, which);
        constexpr qint64 pauseMs = 300;
        Fixture f;
        // A known, short pause replaces the default, so that the gap between stop and start can be
        // measured without a long test.
        platform::testing::seam().delays.engineRestartPause = platform::Millis(pauseMs);
        AppState &s = *f.state;
        s.setDaemonRunning(true);
        // The save should store these values as they are: the blanks around the address stay, and
        // the empty embedding model is written as empty.
        s.setTier1Model(QStringLiteral("gpt-5"));
        s.setEmbeddingModel(QString());
        s.setProxyURL(QStringLiteral("  http://proxy.local  "));
        s.setProxyApiKey(QStringLiteral("pk"));
        auto view = showPage(s);
        QAbstractButton *button = nullptr;
        if (which == QLatin1String("llm")) {
            button = content<LlmTab>(*view)->saveButton();
        } else if (which == QLatin1String("infrastructure")) {
            click(view->tabButtons().last());
            button = content<InfrastructureTab>(*view)->restartButton();
        } else {
            // Index 1 is Monitoring, since production shows the LLM tab first.
            click(view->tabButtons()[1]);
            // The load must have reached the engine before the requests are cleared below, or it
            // would be counted together with the push.
            QTRY_COMPARE(f.h.engine.requests(QStringLiteral("GET"), kWatchers).size(), 1); // the load on appear
            s.setWatchedContainers({QStringLiteral("web")});
            button = content<WatchersSettingsView>(*view)->saveButton();
        }
        f.h.engine.clearRequests();
        // Attached before the click, because two of the three buttons stop the engine while the
        // click is still being handled.
        StopWatch stop(f);
        click(button);
        // The page goes while the restart is pending, so neither the push nor the delayed start
        // may depend on it.
        view.reset();

        if (which == QLatin1String("monitoring")) {
            // The push has to be answered first, so this stop comes from the event loop and needs
            // a wait, unlike the other two.
            QTRY_VERIFY(stop.stoppedAt >= 0);
            QCOMPARE(stop.requestsAtStop, 1); // the push, answered, then the stop
            const RecordedRequest push = f.h.engine.requests().first();
            QCOMPARE(push.method + QLatin1Char(' ') + push.path, QStringLiteral("POST ") + kWatchers);
            const QJsonObject body = push.jsonBody().object();
            QCOMPARE(body.value(QStringLiteral("containers")).toArray(), QJsonArray{"web"});
            // The push leaves this field out altogether instead of sending a value for it.
            QVERIFY(!body.contains(QStringLiteral("watch_all_containers")));
        } else {
            QVERIFY(stop.stoppedAt >= 0); // at once
            QCOMPARE(stop.requestsAtStop, 0);
        }
        QVERIFY(!s.daemonRunning());
        // Only the LLM tab's button stores settings. The other two leave the changed tier unsaved,
        // although they restart the engine as well.
        const bool saves = which == QLatin1String("llm");
        auto defaults = platform::userDefaults();
        QCOMPARE(defaults->contains(settings::tier1Model.key()), saves);
        if (saves) {
            QCOMPARE(settings::tier1Model.read(*defaults), QStringLiteral("gpt-5"));
            QCOMPARE(settings::proxyURL.read(*defaults), QStringLiteral("  http://proxy.local  "));
            QCOMPARE(settings::embeddingModel.read(*defaults), QString());
            QCOMPARE(f.h.env.keychain->items.value(settings::proxyApiKey.key()), QStringLiteral("pk"));
        }
        // Nothing starts before the pause is over.
        test::expectNothingFor(std::chrono::milliseconds(pauseMs / 2));
        // Half of the pause, 150 of 300 ms, has been watched by now; stopping well before the end
        // keeps a slow machine from reaching the start too early for the test.
        QVERIFY(f.startProbes().isEmpty());
        expectDelayedStart(f, stop, pauseMs);
    }

    void quittingDropsAPendingRestart() {
        Fixture f;
        platform::testing::seam().delays.engineRestartPause = platform::Millis(100);
        // The start is scheduled and the state shut down before the event loop gets a turn. The
        // wait below is three times the pause, so a timer that survived would have fired. The
        // fixture shuts the state down once more, so a second call has to be harmless.
        f.state->restartDaemonSoon();
        f.state->shutdown();
        test::expectNothingFor(std::chrono::milliseconds(300));
        QVERIFY(f.startProbes().isEmpty());
    }

    // ---- monitoring tab -----------------------------------------------------------------------------

    void watchListsAddAndRemove() {
        Fixture f;
        f.beta();
        AppState &s = *f.state;
        auto view = showPage(s);
        auto *tab = content<WatchersSettingsView>(*view);
        QVERIFY(tab);
        WatchListBlock *containers = tab->containerBlock();
        QVERIFY(containers->emptyLabel()->isVisible());
        QCOMPARE(containers->emptyLabel()->text(), QStringLiteral("No containers configured"));
        QCOMPARE(tab->processBlock()->emptyLabel()->text(), QStringLiteral("No processes configured"));
        QCOMPARE(containers->field()->placeholderText(), QStringLiteral("Add container name…"));
        QCOMPARE(tab->processBlock()->field()->placeholderText(),
                 QStringLiteral("Add process name (e.g. nginx, postgres)…"));

        // Blanks around a name go; Return adds and clears the field.
        containers->field()->setText(QStringLiteral("  web \t"));
        // Add looks at the trimmed text, so blanks around a real name do not disable it.
        QVERIFY(containers->addButton()->isEnabled());
        QTest::keyClick(containers->field(), Qt::Key_Return);
        QCOMPARE(s.watchedContainers(), QStringList{"web"});
        QVERIFY(containers->field()->text().isEmpty());
        QVERIFY(!containers->emptyLabel()->isVisible());
        QCOMPARE(containers->shownNames(), QStringList{"web"});

        // A listed name: nothing changes and the text stays.
        QTest::keyClicks(containers->field(), QStringLiteral("web"));
        // The field was empty after the earlier Return, so the typed text is exactly "web", which
        // is already listed.
        click(containers->addButton());
        QCOMPARE(s.watchedContainers(), QStringList{"web"});
        QCOMPARE(containers->field()->text(), QStringLiteral("web"));

        // Only blanks: Add is disabled and Return does nothing.
        containers->field()->setText(QStringLiteral("   "));
        // After trimming nothing is left, and an empty name must not get into the list by either
        // way of adding.
        QVERIFY(!containers->addButton()->isEnabled());
        QTest::keyClick(containers->field(), Qt::Key_Return);
        QCOMPARE(s.watchedContainers(), QStringList{"web"});
        QCOMPARE(containers->field()->text(), QStringLiteral("   "));

        // Case-sensitive names.
        containers->field()->setText(QStringLiteral("Web"));
        click(containers->addButton());
        QCOMPARE(s.watchedContainers(), (QStringList{"web", "Web"}));

        // Removing a name listed twice (as loaded) removes both.
        s.setWatchedContainers({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
        // The setter keeps duplicates as it gets them; only adding through the field refuses a
        // listed name.
        QCOMPARE(containers->shownNames(), (QStringList{"a", "b", "a"}));
        // Index 2 is the second "a", but removal goes by name and not by position, so the first
        // one goes as well and only "b" remains.
        click(containers->removeButton(2));
        QCOMPARE(s.watchedContainers(), QStringList{"b"});
        QCOMPARE(containers->shownNames(), QStringList{"b"});
        // Editing the lists changes the state only; the engine is told when the user saves.
        QVERIFY(f.h.engine.requests(QStringLiteral("POST"), kWatchers).isEmpty());
    }

    void typedNamesAreAddedWhenLeavingTheTab() {
        Fixture f;
        f.beta();
        AppState &s = *f.state;
        s.setWatchedProcesses({QStringLiteral("nginx")});
        auto view = showPage(s);
        auto *tab = content<WatchersSettingsView>(*view);
        // Loaded from the file on appearance (the engine is not running): that file has none.
        s.setWatchedProcesses({QStringLiteral("nginx")});
        QTest::keyClicks(tab->processBlock()->field(), QStringLiteral(" redis "));
        // The name is already a watched process, yet it is accepted as a container: duplicates are
        // judged within one list.
        QTest::keyClicks(tab->containerBlock()->field(), QStringLiteral("nginx"));
        // Switching tabs takes both pending texts, without Return or Add, and trims " redis " on
        // the way.
        click(view->tabButtons().last());
        QCOMPARE(s.watchedProcesses(), (QStringList{"nginx", "redis"}));
        QCOMPARE(s.watchedContainers(), QStringList{"nginx"});
        QVERIFY(f.h.engine.requests(QStringLiteral("POST"), kWatchers).isEmpty());
    }

    // The window may go while the tab is shown (the application quits with it open): the typed
    // name is kept all the same, and tearing the page down survives the list growing.
    void typedNamesAreAddedWhenTheWindowGoes() {
        Fixture f;
        f.beta();
        AppState &s = *f.state;
        auto view = showPage(s);
        auto *tab = content<WatchersSettingsView>(*view);
        // Sets a known empty list after the page has loaded, so the result can hold nothing but
        // the typed name.
        s.setWatchedContainers({});
        QTest::keyClicks(tab->containerBlock()->field(), QStringLiteral("redis"));
        // The name is added during destruction, when the list's change signal can still reach a
        // half-removed page. The state has to be alive at this point.
        view.reset();
        QCOMPARE(s.watchedContainers(), QStringList{"redis"});
    }

    void thresholds_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<int>("knob"); // slider position: 50, 55, ... 95
        // The slider counts steps of 5 from 50, so 75 sits at (75 - 50) / 5 = 5. At 75 the label
        // is in the warning colour, at 80 no longer.
        QTest::newRow("75") << 75.0 << "75%" << true << 5;
        QTest::newRow("80") << 80.0 << "80%" << false << 6;
        // The label drops the fraction while the knob goes to the nearest step: (92.5 - 50) / 5 is
        // 8.5, shown at 9.
        QTest::newRow("92.5") << 92.5 << "92%" << false << 9;
        // The knob is held at the lowest position although the label and the state keep 42. At the
        // other end, 97.5 is held at 9 in the same way.
        QTest::newRow("42, below the range") << 42.0 << "42%" << true << 0;
        QTest::newRow("97.5, above the grid") << 97.5 << "97%" << false << 9;
        // A value that is not finite has no percentage: the label shows a dash, the colour stays
        // neutral and the knob rests at 0.
        QTest::newRow("not a number") << qQNaN() << "—" << false << 0;
        QTest::newRow("infinite") << qInf() << "—" << false << 0;
    }
    void thresholds() {
        QFETCH(double, value);
        QFETCH(QString, label);
        QFETCH(bool, warning);
        QFETCH(int, knob);
        Fixture f;
        f.beta();
        AppState &s = *f.state;
        auto view = showPage(s);
        auto *tab = content<WatchersSettingsView>(*view);
        const QList<ThresholdRow *> rows = tab->thresholdRows();
        QCOMPARE(rows.size(), 3);
        s.setMemoryThreshold(value);
        // Row 0 is the CPU threshold and row 1 the memory threshold; only the memory one is
        // changed here.
        ThresholdRow *memory = rows[1];
        QCOMPARE(memory->percentLabel()->text(), label);
        QCOMPARE(memory->percentLabel()->color(), warning ? theme::warning() : theme::textSecondary());
        QCOMPARE(memory->slider()->value(), knob);
        // The loaded value stays until the user moves the slider.
        if (std::isnan(value))
            QVERIFY(std::isnan(s.memoryThreshold()));
        else
            QCOMPARE(s.memoryThreshold(), value);
        // Moves the slider as a user's step would. From position 0 the only way is up; all other
        // rows step down.
        memory->slider()->triggerAction(knob == 0 ? QAbstractSlider::SliderSingleStepAdd
                                                  : QAbstractSlider::SliderSingleStepSub);
        // The step counts from the knob and not from the loaded value: 75 goes from 5 to 4 and
        // gives 70, 92.5 goes from 9 to 8 and gives 90, and 42 goes from 0 to 1 and gives 55.
        const double moved = 50 + 5 * (knob == 0 ? 1 : knob - 1);
        QCOMPARE(s.memoryThreshold(), moved);
        QCOMPARE(memory->percentLabel()->text(), QString::number(int(moved)) + QLatin1Char('%'));
        // Moving the memory slider must leave the CPU row in step with its own setting.
        QCOMPARE(s.cpuThreshold(), rows[0]->value());
    }

    void loadsOnAppearFromTheEngineOrTheFile() {
        Fixture f;
        f.beta();
        AppState &s = *f.state;
        // Written before the page is shown, because the tab loads its values as it appears.
        f.h.env.writeHomeFile(
            QStringLiteral(".config/kestro/config.yaml"),
            "watchers:\n  containers:\n    - from-file\n  resource_thresholds:\n    cpu_percent: 70\n");
        {
            auto view = showPage(s);
            auto *tab = content<WatchersSettingsView>(*view);
            // With the engine not running the file is read at once, so no wait is needed, and the
            // engine is not asked.
            QCOMPARE(s.watchedContainers(), QStringList{"from-file"});
            QCOMPARE(tab->containerBlock()->shownNames(), QStringList{"from-file"});
            QCOMPARE(tab->thresholdRows()[0]->percentLabel()->text(), QStringLiteral("70%"));
            QVERIFY(f.h.engine.requests(QStringLiteral("GET"), kWatchers).isEmpty());
        }
        // The same state now counts as running, so the next page asks the engine, and its answer
        // replaces the values taken from the file.
        s.setDaemonRunning(true);
        // The engine names the CPU threshold at the top level, while the file nests it under
        // resource_thresholds; both end up in the same setting.
        f.h.engine.setReply(QStringLiteral("GET"), kWatchers,
                            ScriptedReply::json(QJsonObject{{"containers", QJsonArray{"from-engine"}},
                                                            {"processes", QJsonArray{"caddy"}},
                                                            {"cpu_percent", 65}}));
        auto view = showPage(s);
        auto *tab = content<WatchersSettingsView>(*view);
        // The answer comes through the event loop. Once the containers are there, the processes
        // and the threshold from the same answer need no further wait.
        QTRY_COMPARE(tab->containerBlock()->shownNames(), QStringList{"from-engine"});
        QCOMPARE(tab->processBlock()->shownNames(), QStringList{"caddy"});
        QCOMPARE(s.cpuThreshold(), 65.0);
    }

    void detectionAppendsWhatItFinds() {
        Fixture f;
        f.beta();
        AppState &s = *f.state;
        // Lists one name that is already watched and one name twice, so the merge has to skip both
        // kinds of duplicate.
        test::writeScript(f.h.env.tool(QStringLiteral("docker")), "printf 'web\\nqueue\\nqueue\\ncache\\n'\n");
        // The process list comes late, so the busy state can be seen.
        test::writeScript(f.h.env.tool(QStringLiteral("ps")),
                          "sleep 0.4\nprintf 'USER PID COMMAND\\nu 1 /usr/sbin/redis-server\\nu 2 nginx: master\\n'\n");
        auto view = showPage(s);
        auto *tab = content<WatchersSettingsView>(*view);
        // Set after the page has loaded, so these lists are what the detection adds to. The spy is
        // created after them and counts only the detection's own changes.
        s.setWatchedContainers({QStringLiteral("web")});
        s.setWatchedProcesses({QStringLiteral("nginx")});
        QSignalSpy containerChanges(&s, &AppState::watchedContainersChanged);
        DetectButton *detect = tab->detectButton();
        QCOMPARE(detect->text(), QStringLiteral("Detect stack"));
        click(detect);
        // The busy state begins within the click. The disabled button keeps a second detection
        // from starting beside the first.
        QVERIFY(tab->isScanning());
        QCOMPARE(detect->text(), QStringLiteral("Detecting…"));
        QVERIFY(!detect->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isScanning(), 7000);
        QVERIFY(detect->isEnabled());
        QCOMPARE(detect->text(), QStringLiteral("Detect stack"));
        // From web, queue, queue, cache the known web and the second queue are dropped, and the
        // order of the rest is kept.
        QCOMPARE(s.watchedContainers(), (QStringList{"web", "queue", "cache"}));
        QCOMPARE(containerChanges.size(), 2); // one change per appended name
        // The path is cut down to redis-server, and "nginx: master" is taken as nginx, which is
        // already listed. The header line adds nothing.
        QCOMPARE(s.watchedProcesses(), (QStringList{"nginx", "redis-server"}));
        QVERIFY(f.h.engine.requests(QStringLiteral("POST"), kWatchers).isEmpty());

        // A detection still running when the tab goes away merges all the same.
        s.setWatchedContainers({});
        // The containers were emptied first, so finding all three names again shows that this
        // second run has merged its result without the page.
        click(detect);
        view.reset();
        QTRY_COMPARE_WITH_TIMEOUT(s.watchedContainers(), (QStringList{"web", "queue", "cache"}), 7000);
    }

    void failedSaveIsToldAndStillRestarts() {
        constexpr qint64 pauseMs = 200;
        Fixture f;
        f.beta();
        auto &delays = platform::testing::seam().delays;
        delays.engineRestartPause = platform::Millis(pauseMs);
        // Longer than the restart pause and the steps before it, so the toast is still up when it
        // is checked after the stop, yet short enough to see it go.
        delays.toastDismiss = platform::Millis(600);
        AppState &s = *f.state;
        // The engine refuses the push, and the text of its answer ends up as the last part of the
        // message to the user.
        f.h.engine.setReply(QStringLiteral("POST"), kWatchers, ScriptedReply::raw("cpu_percent out of range", 422));
        auto view = showPage(s);
        auto *tab = content<WatchersSettingsView>(*view);
        s.setCpuThreshold(42);
        // Set only after the page has appeared, so its load came from the file and the engine's
        // part begins with the save.
        s.setDaemonRunning(true);
        const QString line = QStringLiteral("Save watchers failed: watchers save failed: cpu_percent out of range");
        StopWatch stop(f);
        click(tab->saveButton());
        QVERIFY(tab->saveButton()->isEnabled());
        view.reset();

        QTRY_VERIFY(stop.stoppedAt >= 0);
        // The failure is recorded and shown before the stop.
        QCOMPARE(stop.logsAtStop.filter(QStringLiteral("Save watchers failed")), QStringList{line});
        // The toast and the log carry the same line. It was already in the log when the stop was
        // announced, so the restart does not hide the reason.
        QCOMPARE(s.transientToast(), std::optional<QString>(line));
        QCOMPARE(s.cpuThreshold(), 42.0); // the edit stays
        // A refused push does not cancel the restart, which keeps its usual pause.
        expectDelayedStart(f, stop, pauseMs);
        QTRY_COMPARE_WITH_TIMEOUT(s.transientToast(), std::optional<QString>(), 3000);
        // The toast has gone, but the log keeps the line, and exactly once.
        QCOMPARE(s.daemonLogs().filter(QStringLiteral("Save watchers failed")), QStringList{line});
    }

    // ---- infrastructure tab ---------------------------------------------------------------------------

    void pairingCodeFollowsTheRelay() {
        Fixture f;
        f.beta();
        AppState &s = *f.state;
        s.setRelayChannel(QStringLiteral("kestro-0123456789ab"));
        // Without a signing key the payload is version 1, so the key is emptied first, whatever
        // the state may have set up.
        s.setRelaySigningKeyHex(QString());
        auto view = showPage(s);
        click(view->tabButtons().last());
        auto *tab = content<InfrastructureTab>(*view);
        QVERIFY(tab);
        const QString token = QString::fromLatin1(EngineHarness::token);
        const QString worker = platform::relayWorkerUrl();
        QCOMPARE(tab->channelLabel()->text(), QStringLiteral("kestro-0123456789ab"));
        QVERIFY(tab->channelLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Built from the same helper with the same four parts, so a part taken from the wrong
        // place changes the text. The prefix check after it pins the version on its own.
        QCOMPARE(tab->qrCode()->payload(),
                 pairing::makePairingPayload(QStringLiteral("kestro-0123456789ab"), token, QString(), worker));
        QVERIFY(tab->qrCode()->payload().startsWith(QStringLiteral("{\"v\":1,")));
        QVERIFY(tab->qrCode()->hasCode());
        QVERIFY(tab->qrBlock()->isVisible());
        QVERIFY(!tab->fallbackBlock()->isVisible());
        QCOMPARE(tab->qrCode()->size(), QSize(160, 160));

        // The signing key arrives: version 2 on the next redraw.
        s.setRelaySigningKeyHex(QStringLiteral("ab12"));
        // The code is redrawn from the event loop and not inside the setter, so it has to be given
        // a turn.
        settle();
        QCOMPARE(tab->qrCode()->payload(), pairing::makePairingPayload(QStringLiteral("kestro-0123456789ab"), token,
                                                                       QStringLiteral("ab12"), worker));
        QVERIFY(tab->qrCode()->payload().startsWith(QStringLiteral("{\"v\":2,")));

        // A channel too long for any code: the channel to type in instead.
        const QString huge = QStringLiteral("kestro-") + QString(3000, QLatin1Char('f'));
        // The channel has 3007 characters, while the largest QR code holds 2953 bytes, so no error
        // correction level can make it fit.
        s.setRelayChannel(huge);
        settle();
        QVERIFY(!tab->qrCode()->hasCode());
        // Exactly one of the two blocks is shown. The fallback text is selectable because it has
        // to be carried over by hand.
        QVERIFY(!tab->qrBlock()->isVisible());
        QVERIFY(tab->fallbackBlock()->isVisible());
        QCOMPARE(tab->fallbackChannelLabel()->text(), QStringLiteral("Channel: ") + huge);
        QVERIFY(tab->fallbackChannelLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void phoneAndEngineStatus() {
        Fixture f;
        AppState &s = *f.state;
        s.setDaemonRunning(true);
        auto view = showPage(s);
        click(view->tabButtons().last());
        auto *tab = content<InfrastructureTab>(*view);
        QCOMPARE(tab->phoneStatus()->text(), QStringLiteral("No phone connected"));
        QCOMPARE(tab->phoneStatus()->color(), systemcolors::grey());
        s.setPhoneConnected(true);
        settle();
        QCOMPARE(tab->phoneStatus()->text(), QStringLiteral("Phone connected"));
        QCOMPARE(tab->phoneStatus()->color(), systemcolors::green());

        QCOMPARE(tab->daemonStatus()->text(), QStringLiteral("Running"));
        QCOMPARE(tab->daemonStatus()->color(), systemcolors::green());
        QCOMPARE(tab->startStopButton()->text(), QStringLiteral("Stop"));
        QCOMPARE(tab->restartButton()->text(), QStringLiteral("Restart"));
        const auto *version = tab->findChild<TextLabel *>(QStringLiteral("daemonVersion"));
        QCOMPARE(version->text(), QStringLiteral("v") + platform::appVersionString());

        // The stop takes effect in the state at once, while the labels follow after a turn of the
        // event loop.
        click(tab->startStopButton());
        QVERIFY(!s.daemonRunning());
        settle();
        QCOMPARE(tab->daemonStatus()->text(), QStringLiteral("Stopped"));
        QCOMPARE(tab->daemonStatus()->color(), systemcolors::red());
        QCOMPARE(tab->startStopButton()->text(), QStringLiteral("Start"));
        // Stop alone must not lead to a start, unlike Restart.
        QVERIFY(f.startProbes().isEmpty());

        // Start starts the engine (its first health probe); the status waits for the poll.
        click(tab->startStopButton());
        QTRY_VERIFY(!f.startProbes().isEmpty());
        // Pressing Start does not mark the engine as running, so the button keeps its text until a
        // poll has found the engine.
        QCOMPARE(tab->startStopButton()->text(), QStringLiteral("Start"));
    }

    // The engine's newest lines and its log file, selectable, updated in place as lines arrive.
    void engineLogShowsTheNewestLines() {
        Fixture f;
        AppState &s = *f.state;
        QStringList logs;
        for (int i = 1; i <= 250; ++i)
            logs << QStringLiteral("line %1").arg(i);
        s.setDaemonLogs(logs);
        auto view = showPage(s);
        click(view->tabButtons().last());
        auto *tab = content<InfrastructureTab>(*view);
        EngineLogView *log = tab->engineLog();
        QVERIFY(log && log->isVisible());
        QCOMPARE(log->toPlainText(), logs.mid(50).join(QLatin1Char('\n')));
        QCOMPARE(log->font().family(), theme::monoFontFamily);
        QVERIFY(log->isReadOnly());
        QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QCOMPARE(tab->engineLogPath()->text(), f.h.env.home() + QStringLiteral("/.local/share/kestro/daemon.log"));
        QVERIFY(tab->engineLogPath()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Scrolled to the newest line.
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

        // A selection survives a new line: the box is updated, not rebuilt; at the end, it follows.
        QTextCursor cursor = log->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        log->setTextCursor(cursor);
        const QString selected = log->textCursor().selectedText();
        QCOMPARE(selected, QStringLiteral("line 249"));
        s.appendDaemonLog(QStringLiteral("Daemon started (PID 4242)"));
        settle();
        QVERIFY(log->toPlainText().endsWith(QLatin1String("line 250\nDaemon started (PID 4242)")));
        QCOMPARE(log->blockCount(), 200);
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
        QCOMPARE(log->textCursor().selectedText(), selected);

        // Scrolled back to read: new lines leave the lines in view where they are.
        log->verticalScrollBar()->setValue(10);
        // Remembers the text at the top left corner and not the scroll value: each new line also
        // removes one at the top, so the value has to change for the same text to stay in view.
        const QString inView = log->cursorForPosition(QPoint(4, 4)).block().text();
        s.appendDaemonLog(QStringLiteral("Daemon exited (1) — restarting in 5s (attempt 1/3)"));
        settle();
        QCOMPARE(log->cursorForPosition(QPoint(4, 4)).block().text(), inView);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestSettingsUi)
#include "tst_settings_ui.moc"
