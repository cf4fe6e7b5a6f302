// The pairing screen on a real state object polling the simulated engine: it shows the engine
// starting, then the QR code of the relay values the engine reports (with the token of the
// engine's configuration file), and celebrates when the engine's relay status lists a phone.

#include "engine/APIClient.h"
#include "platform/Platform.h"
#include "state/AppState.h"
#include "support/SimulatedSession.h"
#include "ui/components/QrCodeView.h"
#include "ui/components/TextLabel.h"
#include "ui/onboarding/PhonePairingView.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::state;
using namespace kestro::ui;

namespace {
constexpr double kSpeed = 20; // the phone comes online 40 simulated seconds in: two real seconds
} // namespace

class TstPhonePairingSimulated : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fromPreparingToTheCodeToPaired() {
        platform::testing::seam().reduceMotion = true;
        test::SimulatedSession session(kSpeed);
        AppState &state = session.start();
        int nextCalls = 0;
        PhonePairingView view(state, [&nextCalls] { ++nextCalls; });
        view.resize(520, 560);
        view.show();
        QVERIFY(view.preparingPanel()->isVisible());
        QCOMPARE(view.preparingLabel()->text(), QStringLiteral("Starting Kestro engine…"));
        QCOMPARE(view.actionButton()->text(), QStringLiteral("Pair later"));

        QString why;
        QVERIFY2(session.waitForEngine(&why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(view.qrCard()->isVisible(), 10000);
        QVERIFY(!view.preparingPanel()->isVisible());
        const QJsonObject payload = QJsonDocument::fromJson(view.qrCode()->payload().toUtf8()).object();
        QCOMPARE(payload.value(QStringLiteral("v")).toInt(), 2);
        QCOMPARE(payload.value(QStringLiteral("signing_key")).toString(), state.relaySigningKeyHex());
        QCOMPARE(payload.value(QStringLiteral("channel")).toString(), state.relayChannel());
        QCOMPARE(payload.value(QStringLiteral("auth_token")).toString(), api::readAuthToken());
        QVERIFY(!state.relaySigningKeyHex().isEmpty());
        QVERIFY(view.qrCode()->hasCode());
        QVERIFY(view.waitingLine()->isVisible());
        QVERIFY(!state.phoneConnected());

        QTRY_VERIFY_WITH_TIMEOUT(state.phoneConnected(), 15000);
        QTRY_VERIFY(view.pairedBadge()->isVisible());
        QVERIFY(view.checkMark().celebrated);
        QCOMPARE(view.checkProgress(), 1.0);
        QVERIFY(!view.waitingLine()->isVisible());
        QCOMPARE(view.actionButton()->text(), QStringLiteral("Proceed"));
        QTest::mouseClick(view.actionButton(), Qt::LeftButton);
        QCOMPARE(nextCalls, 1);
        QVERIFY(!state.phonePairDeferred());
        platform::testing::seam().reduceMotion.reset();
    }
};

QTEST_MAIN(TstPhonePairingSimulated)
#include "tst_phone_pairing_simulated_ui.moc"
