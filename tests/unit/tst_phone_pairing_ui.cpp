// The phone pairing screen and the sidebar's reminder offscreen, driven through the state
// object's properties: which panel, status and button show for the engine, the relay key and
// channel and the phone; the QR image made again only for a new payload; the 20 s and 60 s hints;
// copying the pairing code; "Pair later" and "Proceed"; the one celebration; and the reminder
// pill with its sheet, which closes itself after a pairing.

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/Pairing.h"
#include "support/TestEnv.h"
#include "support/Waits.h"
#include "ui/components/QrCodeView.h"
#include "ui/components/TextLabel.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/shell/SidebarPhonePairPill.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

const QString kChannel = QStringLiteral("kestro-0a1b2c3d4e5f");
const QString kKey = QStringLiteral("c0ffee00112233445566778899aabbcc");

struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    int nextCalls = 0;
    QList<bool> deferredAtNext; // AppState.phonePairDeferred as each onNext call found it
    std::unique_ptr<PhonePairingView> view;

    explicit Fixture(bool reduceMotion = true) {
        env.setMode(QByteArray("production")); // no session: no engine is started
        platform::testing::seam().reduceMotion = reduceMotion;
        state = std::make_unique<AppState>();
    }
    ~Fixture() {
        view.reset();
        test::settle();
    }
    void writeToken(const QString &token) const {
        env.writeHomeFile(QStringLiteral(".config/kestro/config.yaml"),
                          QStringLiteral("api:\n  auth_token: \"%1\"\n").arg(token).toUtf8());
    }
    PhonePairingView &open() {
        view = std::make_unique<PhonePairingView>(*state, [this] {
            ++nextCalls;
            deferredAtNext.append(state->phonePairDeferred());
        });
        view->resize(520, 560);
        view->show();
        test::settle();
        return *view;
    }
    QString expectedPayload(const QString &token) const {
        return pairing::makePairingPayload(state->relayChannel(), token, state->relaySigningKeyHex(),
                                           platform::relayWorkerUrl());
    }
};

bool shown(const QWidget *w, const PhonePairingView &view) { return w->isVisibleTo(&view); }

} // namespace

class TstPhonePairingUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() {
        platform::testing::seam().reduceMotion.reset();
        test::settle();
    }

    // What the screen shows for the engine, the relay values and the phone, set on the state
    // object after the screen is up (as the poll does).
    void panelStatusAndButton_data() {
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QString>("preparing"); // empty: the QR card shows instead
        QTest::addColumn<bool>("paired");
        QTest::addColumn<QString>("action");

        const QString starting = QStringLiteral("Starting Kestro engine…");
        const QString generating = QStringLiteral("Generating pairing code…");
        QTest::newRow("engine starting") << false << ""
                                         << "" << false << starting << false << "Pair later";
        QTest::newRow("engine up, no key") << true << "" << kChannel << false << generating << false << "Pair later";
        QTest::newRow("engine up, key, no channel")
            << true << kKey << "" << false << generating << false << "Pair later";
        QTest::newRow("code shown") << true << kKey << kChannel << false << "" << false << "Pair later";
        QTest::newRow("engine stopped, code kept") << false << kKey << kChannel << false << "" << false << "Pair later";
        QTest::newRow("paired") << true << kKey << kChannel << true << "" << true << "Proceed";
        QTest::newRow("paired before any code") << true << ""
                                                << "" << true << generating << true << "Proceed";
    }
    void panelStatusAndButton() {
        QFETCH(bool, daemon);
        QFETCH(QString, key);
        QFETCH(QString, channel);
        QFETCH(bool, phone);
        QFETCH(QString, preparing);
        QFETCH(bool, paired);
        QFETCH(QString, action);

        Fixture f;
        f.writeToken(QStringLiteral("tok-1"));
        PhonePairingView &view = f.open();
        // Nothing yet: the engine is starting.
        QVERIFY(shown(view.preparingPanel(), view));
        QCOMPARE(view.preparingLabel()->text(), QStringLiteral("Starting Kestro engine…"));
        QVERIFY(!shown(view.qrCard(), view));

        f.state->setDaemonRunning(daemon);
        f.state->setRelayChannel(channel); // (the state object starts with a channel of its own)
        f.state->setRelaySigningKeyHex(key);
        f.state->setPhoneConnected(phone);
        test::settle();

        QCOMPARE(shown(view.preparingPanel(), view), !preparing.isEmpty());
        QCOMPARE(shown(view.qrCard(), view), preparing.isEmpty());
        QCOMPARE(shown(view.copyLink(), view), preparing.isEmpty());
        if (!preparing.isEmpty())
            QCOMPARE(view.preparingLabel()->text(), preparing);
        else
            QCOMPARE(view.qrCode()->payload(), f.expectedPayload(QStringLiteral("tok-1")));
        QCOMPARE(shown(view.pairedBadge(), view), paired);
        QCOMPARE(shown(view.waitingLine(), view), !paired);
        QCOMPARE(view.actionButton()->text(), action);
    }

    // The image is made from the payload only when key or channel bring a new one; the token
    // alone does not renew it while the screen shows, but a copy always carries the current one.
    void qrImageOnlyForANewPayload() {
        Fixture f;
        f.writeToken(QStringLiteral("tok-1"));
        f.state->setDaemonRunning(true);
        PhonePairingView &view = f.open();
        QSignalSpy made(view.qrCode(), &QrCodeView::codeChanged);

        f.state->setRelayChannel(kChannel);
        QCOMPARE(made.count(), 0); // still no key
        f.state->setRelaySigningKeyHex(kKey);
        QCOMPARE(made.count(), 1); // at once, not on the next refresh
        QVERIFY(view.qrCode()->hasCode());
        const QString first = view.qrCode()->payload();
        QCOMPARE(first, f.expectedPayload(QStringLiteral("tok-1")));
        QVERIFY(first.startsWith(QStringLiteral("{\"v\":2,")));

        // A poll assigning the same values again.
        f.state->setRelaySigningKeyHex(kKey);
        f.state->setRelayChannel(kChannel);
        test::settle();
        QCOMPARE(made.count(), 1);

        // A new token alone: the image stays; the copied code has the new token.
        f.writeToken(QStringLiteral("tok-2"));
        f.state->setRelaySigningKeyHex(kKey);
        test::settle();
        QCOMPARE(made.count(), 1);
        QCOMPARE(view.qrCode()->payload(), first);
        view.copyPairingCode();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 pairing::pairingCode(f.expectedPayload(QStringLiteral("tok-2"))));

        // A new channel: a new image, with the token read now.
        f.state->setRelayChannel(QStringLiteral("kestro-ffffffffffff"));
        QCOMPARE(made.count(), 2);
        QCOMPARE(view.qrCode()->payload(), f.expectedPayload(QStringLiteral("tok-2")));

        // The key withdrawn: the image on screen stays.
        f.state->setRelaySigningKeyHex(QString());
        test::settle();
        QCOMPARE(made.count(), 2);
        QVERIFY(shown(view.qrCard(), view));
    }

    // Whole seconds counted from each showing; the warm-up hint under the preparing panel from
    // 20, the soft-timeout hint under the waiting line from 60.
    void hintsAfterTwentyAndSixtySeconds() {
        Fixture f;
        PhonePairingView &view = f.open();
        QVERIFY(view.ticker().isActive());
        QCOMPARE(view.ticker().interval(), 1000);
        QCOMPARE(view.elapsedSeconds(), 0);
        view.ticker().stop(); // the count goes on by hand from here

        for (int i = 0; i < 19; ++i)
            view.tick();
        QVERIFY(!shown(view.warmUpHint(), view));
        view.tick();
        QCOMPARE(view.elapsedSeconds(), 20);
        QVERIFY(shown(view.warmUpHint(), view));
        QCOMPARE(view.warmUpHint()->text(), QStringLiteral("First launch warms up the engine, about half a minute."));
        QVERIFY(!shown(view.softTimeoutHint(), view));

        for (int i = 0; i < 39; ++i)
            view.tick();
        QVERIFY(!shown(view.softTimeoutHint(), view));
        view.ticker().start();
        view.tick();
        QVERIFY(shown(view.softTimeoutHint(), view));
        // Nothing that time brings is left: the ticker rests.
        QVERIFY(!view.ticker().isActive());
        QCOMPARE(view.softTimeoutHint()->text(),
                 QStringLiteral("Still nothing. Make sure your phone's on the same Wi-Fi, or just pair later."));

        // The code arriving does not reset the count; only the warm-up hint goes with the panel.
        f.state->setRelaySigningKeyHex(kKey);
        f.state->setRelayChannel(kChannel);
        test::settle();
        QVERIFY(!shown(view.warmUpHint(), view));
        QVERIFY(shown(view.softTimeoutHint(), view));
        QCOMPARE(view.elapsedSeconds(), 60);

        // Paired: the badge replaces the waiting line and its hint.
        f.state->setPhoneConnected(true);
        test::settle();
        QVERIFY(!shown(view.softTimeoutHint(), view));
    }

    // The ticker drives the count; hiding stops it, showing again starts over at 0.
    void tickerCountsWhileShownAndRestartsOnShow() {
        Fixture f;
        PhonePairingView &view = f.open();
        view.ticker().setInterval(5);
        QTRY_VERIFY(view.elapsedSeconds() >= 3);
        view.hide();
        QVERIFY(!view.ticker().isActive());
        const int kept = view.elapsedSeconds();
        test::expectNothingFor(std::chrono::milliseconds(30));
        QCOMPARE(view.elapsedSeconds(), kept);
        view.ticker().setInterval(60000);
        view.show();
        QVERIFY(view.ticker().isActive());
        QCOMPARE(view.elapsedSeconds(), 0);
    }

    void copyPairingCode() {
        Fixture f;
        f.writeToken(QStringLiteral("tok-copied"));
        PhonePairingView &view = f.open();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        // No payload yet: nothing is copied and nothing confirms.
        QVERIFY(!shown(view.copyLink(), view));
        view.copyPairingCode();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!view.codeCopied());

        f.state->setRelayChannel(kChannel);
        f.state->setRelaySigningKeyHex(kKey);
        test::settle();
        QCOMPARE(view.copyLink()->text(), QStringLiteral("Can't scan? Copy pairing code"));
        QTest::mouseClick(view.copyLink(), Qt::LeftButton);
        const QString code = QGuiApplication::clipboard()->text();
        const QString payload = f.expectedPayload(QStringLiteral("tok-copied"));
        QVERIFY(code.startsWith(QStringLiteral("KST1.")));
        QCOMPARE(QByteArray::fromBase64(code.mid(5).toLatin1(), QByteArray::AbortOnBase64DecodingErrors),
                 payload.toUtf8());
        QVERIFY(view.codeCopied());
        QCOMPARE(view.copyLink()->text(),
                 QStringLiteral("Copied. In the iPhone app: Scan QR code → Enter manually → paste."));
        // The confirmation goes back to the link by itself.
        QTRY_COMPARE_WITH_TIMEOUT(view.copyLink()->text(), QStringLiteral("Can't scan? Copy pairing code"), 5000);
        QVERIFY(!view.codeCopied());
    }

    // The code holds the relay's bearer token and signing key: clipboard managers are told to
    // keep it out of their histories, and it leaves the clipboard after a while, unless the user
    // has copied something else since.
    void copiedCodeIsASecretForAWhile_data() {
        QTest::addColumn<bool>("copyOther");
        QTest::newRow("still on the clipboard") << false;
        QTest::newRow("replaced by the user") << true;
    }
    void copiedCodeIsASecretForAWhile() {
        QFETCH(bool, copyOther);
        Fixture f;
        platform::testing::seam().delays.secretClipboardClear = std::chrono::milliseconds(300);
        f.writeToken(QStringLiteral("tok-secret"));
        PhonePairingView &view = f.open();
        f.state->setRelayChannel(kChannel);
        f.state->setRelaySigningKeyHex(kKey);
        test::settle();
        QClipboard *board = QGuiApplication::clipboard();
        board->setText(QStringLiteral("before"));

        view.copyPairingCode();
        QVERIFY(board->text().startsWith(QStringLiteral("KST1.")));
        QCOMPARE(board->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        if (copyOther)
            board->setText(QStringLiteral("the user's own text"));
        QTRY_VERIFY(!view.codeCopied()); // 2.5 s: long after the clearing was due
        QCOMPARE(board->text(), copyOther ? QStringLiteral("the user's own text") : QString());
        // The confirmation said nothing of the clearing, and says nothing now.
        QCOMPARE(view.copyLink()->text(), QStringLiteral("Can't scan? Copy pairing code"));
    }

    // "Pair later" stores the deferral, then goes on; "Proceed" only goes on. Return presses
    // whichever shows.
    void pairLaterAndProceed() {
        Fixture f;
        PhonePairingView &view = f.open();
        QTest::mouseClick(view.actionButton(), Qt::LeftButton);
        QCOMPARE(f.nextCalls, 1);
        QCOMPARE(f.deferredAtNext, QList<bool>{true});
        QVERIFY(f.state->phonePairDeferred());

        f.state->setPhonePairDeferred(false);
        f.state->setPhoneConnected(true);
        test::settle();
        QCOMPARE(view.actionButton()->text(), QStringLiteral("Proceed"));
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(f.nextCalls, 2);
        QVERIFY(!f.state->phonePairDeferred());

        f.state->setPhoneConnected(false);
        test::settle();
        QTest::keyClick(&view, Qt::Key_Enter);
        QCOMPARE(f.nextCalls, 3);
        QVERIFY(f.state->phonePairDeferred());
    }

    // The check mark springs from half size and transparent to full once per screen; with
    // reduced motion it is there at once.
    void celebrationOnce() {
        Fixture f(/*reduceMotion=*/false);
        PhonePairingView &view = f.open();
        QCOMPARE(view.checkProgress(), 0.0);
        f.state->setPhoneConnected(false);
        test::settle();
        QVERIFY(!view.checkMark().celebrated);

        f.state->setPhoneConnected(true);
        QVERIFY(view.checkMark().celebrated);
        QVERIFY(view.checkProgress() < 1.0); // on its way, not jumped
        // A spring passes its target before it rests there, exactly.
        QTRY_COMPARE(view.checkProgress(), 1.0);
        test::settle();
        QVERIFY(shown(view.pairedBadge(), view));

        // Dropping off brings the waiting line back; coming back shows the mark complete.
        f.state->setPhoneConnected(false);
        test::settle();
        QVERIFY(shown(view.waitingLine(), view));
        QCOMPARE(view.actionButton()->text(), QStringLiteral("Pair later"));
        f.state->setPhoneConnected(true);
        test::settle();
        QCOMPARE(view.checkMark(), (phonepairing::CheckMark{1.0, 1.0, true}));
        QVERIFY(std::abs(view.checkProgress() - 1.0) < 0.01);
    }

    void celebrationWithReducedMotionAndAlreadyPaired() {
        {
            Fixture f(/*reduceMotion=*/true);
            PhonePairingView &view = f.open();
            f.state->setPhoneConnected(true);
            QCOMPARE(view.checkProgress(), 1.0);
        }
        {
            // Shown with a phone already online: the badge is complete from the start.
            Fixture f(/*reduceMotion=*/false);
            f.state->setPhoneConnected(true);
            PhonePairingView &view = f.open();
            QVERIFY(shown(view.pairedBadge(), view));
            QCOMPARE(view.checkProgress(), 1.0);
            QVERIFY(view.checkMark().celebrated);
        }
    }

    void pillOpensTheSheetAndTheCrossDismisses() {
        Fixture f;
        f.state->setPhonePairDeferred(true);
        QWidget window;
        auto *pill = new SidebarPhonePairPill(*f.state, &window);
        window.resize(300, 200);
        window.show();
        test::settle();
        QCOMPARE(pill->pillButton()->text(), QStringLiteral("phone: pair →"));
        QCOMPARE(pill->dismissButton()->toolTip(), QStringLiteral("Dismiss — I can pair later from Settings"));
        QVERIFY(!pill->showingSheet());

        QTest::mouseClick(pill->pillButton(), Qt::LeftButton);
        QVERIFY(pill->showingSheet());
        SidebarPhonePairSheet *sheet = pill->sheet();
        QCOMPARE(sheet->width(), 520);
        QVERIFY(sheet->height() >= 560);
        // Everything fits: the card and the link below it are not squeezed.
        QVERIFY(sheet->pairingView()->minimumSizeHint().height() <= sheet->height());
        QCOMPARE(sheet->parentWidget(), &window);
        QVERIFY(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
        QCOMPARE(sheet->pairingView()->elapsedSeconds(), 0);

        // "Pair later" in the sheet keeps the deferral and closes the sheet.
        QTest::mouseClick(sheet->pairingView()->actionButton(), Qt::LeftButton);
        QVERIFY(!pill->showingSheet());
        QVERIFY(f.state->phonePairDeferred());
        test::settle();

        // A new presentation gets a fresh screen.
        pill->openSheet();
        QVERIFY(pill->showingSheet());
        QVERIFY(pill->sheet() != sheet);
        pill->sheet()->reject(); // Escape or the window's close
        QVERIFY(!pill->showingSheet());

        QTest::mouseClick(pill->dismissButton(), Qt::LeftButton);
        QVERIFY(!f.state->phonePairDeferred());
    }

    // A phone coming online closes the sheet 1.2 s later (not at once), even when the pill that
    // opened it is gone by then; "Proceed" before that closes it at once.
    void sheetClosesItselfAfterPairing() {
        Fixture f;
        f.state->setPhonePairDeferred(true);
        QWidget window;
        auto *pill = new SidebarPhonePairPill(*f.state, &window);
        window.show();
        pill->openSheet();
        QPointer<SidebarPhonePairSheet> sheet = pill->sheet();
        QVERIFY(sheet);

        f.state->setPhoneConnected(true);
        delete pill; // the window drops the pill as soon as a phone is online
        test::settle();
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(sheet->pairingView()->checkMark().celebrated);
        f.state->setPhoneConnected(true); // a poll repeating the value schedules nothing new
        QTRY_VERIFY_WITH_TIMEOUT(!sheet || !sheet->isVisible(), 5000);
        QVERIFY(f.state->phonePairDeferred()); // pairing never clears the deferral

        // "Proceed" within the 1.2 s: closed at once; the later close finds nothing.
        f.state->setPhoneConnected(false);
        auto *again = new SidebarPhonePairPill(*f.state, &window);
        again->openSheet();
        QPointer<SidebarPhonePairSheet> second = again->sheet();
        f.state->setPhoneConnected(true);
        test::settle();
        QCOMPARE(second->pairingView()->actionButton()->text(), QStringLiteral("Proceed"));
        QTest::mouseClick(second->pairingView()->actionButton(), Qt::LeftButton);
        QVERIFY(!again->showingSheet());
        QTRY_VERIFY(!second);
        test::expectNothingFor(std::chrono::milliseconds(1500));
        QVERIFY(!again->showingSheet());
    }
};

QTEST_MAIN(TstPhonePairingUi)
#include "tst_phone_pairing_ui.moc"
