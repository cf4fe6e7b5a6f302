// The phone pairing screen's rules: what shows for each combination of QR image, phone, engine
// and elapsed time (with the 20 s and 60 s hints), when the QR image is made again, the copy
// confirmation's timing, the one celebration, and the sidebar reminder.

#include "state/PhonePairing.h"

#include <QtTest>

using namespace kestro;
using namespace kestro::state;
using namespace std::chrono_literals;
using phonepairing::View;

// Elapsed time and copy times go into the tested functions as plain numbers, so no test waits for
// a clock and the exact limits can be hit.
class TstPhonePairing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screen_data() {
        // The first four columns are the input and the other six the expected screen. The two
        // hints are only flags here, as their wording is fixed and screen() checks it.
        QTest::addColumn<bool>("qr");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<View::CodeArea>("area");
        QTest::addColumn<QString>("preparing");
        QTest::addColumn<bool>("warmUp");
        QTest::addColumn<View::Status>("status");
        QTest::addColumn<bool>("softTimeout");
        QTest::addColumn<QString>("action");

        // Without a QR image the text depends on the engine: the first one while it is down, the
        // second once it answers.
        const QString starting = QStringLiteral("Starting Kestro engine\u2026");
        const QString generating = QStringLiteral("Generating pairing code\u2026");
        QTest::newRow("engine down, just shown") << false << false << false << 0 << View::CodeArea::Preparing
                                                 << starting << false << View::Status::Waiting << false << "Pair later";
        QTest::newRow("engine down, 19 s") << false << false << false << 19 << View::CodeArea::Preparing << starting
                                           << false << View::Status::Waiting << false << "Pair later";
        // The limit itself counts: 19 s shows no warm-up hint, 20 s does.
        QTest::newRow("engine down, 20 s") << false << false << false << 20 << View::CodeArea::Preparing << starting
                                           << true << View::Status::Waiting << false << "Pair later";
        QTest::newRow("engine down, 59 s") << false << false << false << 59 << View::CodeArea::Preparing << starting
                                           << true << View::Status::Waiting << false << "Pair later";
        // The second hint joins the first instead of replacing it, so from 60 s on both are
        // present while the engine is down.
        QTest::newRow("engine down, 60 s") << false << false << false << 60 << View::CodeArea::Preparing << starting
                                           << true << View::Status::Waiting << true << "Pair later";
        QTest::newRow("engine up, no key yet") << false << false << true << 5 << View::CodeArea::Preparing << generating
                                               << false << View::Status::Waiting << false << "Pair later";
        QTest::newRow("QR shown") << true << false << true << 5 << View::CodeArea::QrCard << "" << false
                                  << View::Status::Waiting << false << "Pair later";
        // 25 s is past the warm-up limit, but the engine answers and the image is there, so there
        // is nothing to wait for.
        QTest::newRow("QR shown, 25 s: no warm-up hint") << true << false << true << 25 << View::CodeArea::QrCard << ""
                                                         << false << View::Status::Waiting << false << "Pair later";
        // The 60 s hint is about the phone, so it comes with the image on screen as well.
        QTest::newRow("QR shown, 60 s") << true << false << true << 60 << View::CodeArea::QrCard << "" << false
                                        << View::Status::Waiting << true << "Pair later";
        // At 70 s the hint would be due, but a connected phone suppresses it. The image stays, and
        // only the status and the action change.
        QTest::newRow("paired") << true << true << true << 70 << View::CodeArea::QrCard << "" << false
                                << View::Status::Paired << false << "Proceed";
        // The code area and the status are decided apart from each other: with no image the area
        // is still preparing, while the phone already counts as paired.
        QTest::newRow("paired without a QR image") << false << true << true << 3 << View::CodeArea::Preparing
                                                   << generating << false << View::Status::Paired << false << "Proceed";
    }
    void screen() {
        QFETCH(bool, qr);
        QFETCH(bool, phone);
        QFETCH(bool, daemon);
        QFETCH(int, elapsed);
        QFETCH(View::CodeArea, area);
        QFETCH(QString, preparing);
        QFETCH(bool, warmUp);
        QFETCH(View::Status, status);
        QFETCH(bool, softTimeout);
        QFETCH(QString, action);
        // The fifth value is left out here, which means the engine may still come up. That differs
        // from passing an empty one, as the clean exit row of engineGoneForGood does.
        const View v = phonepairing::view({qr, phone, daemon, elapsed});
        QCOMPARE(v.codeArea, area);
        QCOMPARE(v.preparingText, preparing);
        QCOMPARE(v.warmUpHint.has_value(), warmUp);
        // QCOMPARE leaves the test when it fails, so the hint is known to hold a value once this
        // line is reached with warmUp set.
        if (warmUp)
            QCOMPARE(*v.warmUpHint, QStringLiteral("First launch warms up the engine, about half a minute."));
        QCOMPARE(v.status, status);
        QCOMPARE(v.softTimeoutHint.has_value(), softTimeout);
        if (softTimeout)
            QCOMPARE(*v.softTimeoutHint,
                     QStringLiteral("Still nothing. Make sure your phone's on the same Wi-Fi, or just pair later."));
        QCOMPARE(v.action, action);
        // "Pair later" stores the deferral; "Proceed" stores nothing.
        QCOMPARE(v.actionDefers, !phone);
    }

    void engineGoneForGood_data() {
        // There are no columns for the image and the phone, since both stay false here. The fifth
        // value given to view() is the failure text.
        QTest::addColumn<bool>("daemon");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("preparing");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("hint"); // empty: none
        QTest::addColumn<bool>("softTimeout");
        // The view does not read this text. It hands it on unchanged as the hint.
        const QString gaveUp = QStringLiteral("Daemon crashed 3 times — giving up. Check logs at /h/daemon.log");
        const QString notRunning = QStringLiteral("Daemon not running");
        // A failure shows from second 0, without the 20 s the warm-up hint waits for.
        QTest::newRow("failed launch, just shown")
            << false << 0 << "Failed to start daemon: execve failed" << notRunning << false
            << "Failed to start daemon: execve failed" << false;
        // No warm-up hint and no phone hint: nothing is warming up, and the phone is not the trouble.
        QTest::newRow("given up, 70 s") << false << 70 << gaveUp << notRunning << false << gaveUp << false;
        // An empty failure text still means that the engine has stopped. The title says so, no
        // hint appears, and 30 s brings no warm-up hint either.
        QTest::newRow("clean exit") << false << 30 << "" << notRunning << false << "" << false;
        // An engine that answers again outranks the old report.
        QTest::newRow("an engine answers again")
            << true << 5 << gaveUp << "Generating pairing code…" << true << "" << false;
    }
    void engineGoneForGood() {
        QFETCH(bool, daemon);
        QFETCH(int, elapsed);
        QFETCH(QString, failure);
        QFETCH(QString, preparing);
        QFETCH(bool, busy);
        QFETCH(QString, hint);
        QFETCH(bool, softTimeout);
        const View v = phonepairing::view({false, false, daemon, elapsed, failure});
        QCOMPARE(v.codeArea, View::CodeArea::Preparing);
        QCOMPARE(v.preparingText, preparing);
        // The view is busy only while something is under way: false for the three rows with a
        // stopped engine, true once the engine answers and the code is being made.
        QCOMPARE(v.busy, busy);
        // The failure text travels in the same field as the warm-up hint, so the two cannot show
        // together. An absent hint becomes an empty string to match the column.
        QCOMPARE(v.warmUpHint.value_or(QString()), hint);
        QCOMPARE(v.softTimeoutHint.has_value(), softTimeout);
        QCOMPARE(v.action, QStringLiteral("Pair later"));
    }
    void texts() {
        QCOMPARE(phonepairing::title(), QStringLiteral("Connect your phone."));
        QCOMPARE(phonepairing::subtitle(),
                 QStringLiteral("Scan from the Kestro iOS app. Kestro will notify your phone when action is needed."));
        QCOMPARE(phonepairing::waitingText(), QStringLiteral("Waiting for your phone\u2026"));
        QCOMPARE(phonepairing::pairedText(), QStringLiteral("Paired. Notifications will arrive on your phone."));
        // The flag is the answer of codeCopiedAt: for as long as a copy counts as fresh, the link
        // turns into the instruction for pasting.
        QCOMPARE(phonepairing::copyLinkText(false), QStringLiteral("Can't scan? Copy pairing code"));
        QCOMPARE(phonepairing::copyLinkText(true),
                 QStringLiteral("Copied. In the iPhone app: Scan QR code \u2192 Enter manually \u2192 paste."));
        QCOMPARE(phonepairing::reminderPillText(), QStringLiteral("phone: pair \u2192"));
        QCOMPARE(phonepairing::reminderDismissTip(), QStringLiteral("Dismiss \u2014 I can pair later from Settings"));
    }

    void qrRefresh() {
        using phonepairing::payloadToRender;
        // The first argument is the payload wanted now, the second the one already drawn, empty if
        // there is none. The result is what to draw, or nothing if the screen can stay as it is.
        QCOMPARE(payloadToRender(std::nullopt, QString()), std::nullopt);
        QCOMPARE(payloadToRender(std::nullopt, "old"), std::nullopt); // the image on screen stays
        QCOMPARE(payloadToRender(QStringLiteral("p1"), QString()), std::optional<QString>("p1"));
        // An unchanged payload gives nothing, so asking again and again does not redraw the same
        // image.
        QCOMPARE(payloadToRender(QStringLiteral("p1"), "p1"), std::nullopt);
        QCOMPARE(payloadToRender(QStringLiteral("p2"), "p1"), std::optional<QString>("p2"));
    }

    void copyConfirmation_data() {
        // Copies and the current time are milliseconds on one clock with a free zero point.
        QTest::addColumn<QList<int>>("copiesMs");
        QTest::addColumn<int>("nowMs");
        QTest::addColumn<bool>("copied");
        QTest::newRow("never copied") << QList<int>{} << 1000 << false;
        QTest::newRow("just copied") << QList<int>{0} << 0 << true;
        // The confirmation covers the copy's own moment up to, but not including, 2500 ms: 2499
        // still shows it, 2500 does not.
        QTest::newRow("2.4 s later") << QList<int>{0} << 2499 << true;
        QTest::newRow("2.5 s later") << QList<int>{0} << 2500 << false;
        // The copy lies 400 ms ahead of now. A check for less than 2500 ms alone would accept the
        // negative age.
        QTest::newRow("copy still ahead") << QList<int>{500} << 100 << false;
        // The first copy's reset is not cancelled by the second.
        QTest::newRow("two copies, before the first reset") << QList<int>{0, 1000} << 2400 << true;
        // The resets fall at 2500 and 3500. The first one clears the confirmation although the
        // second copy is only 1500 ms old, so looking at the latest copy alone would give the
        // wrong answer.
        QTest::newRow("two copies, after the first reset") << QList<int>{0, 1000} << 2500 << false;
        QTest::newRow("two copies, after both resets") << QList<int>{0, 1000} << 3600 << false;
        // The reset at 2500 comes before the copy at 3000, so it cannot clear that one, which
        // lasts until 5500.
        QTest::newRow("copied again after the reset") << QList<int>{0, 3000} << 4000 << true;
        QTest::newRow("order does not matter") << QList<int>{3000, 0} << 4000 << true;
    }
    void copyConfirmation() {
        QFETCH(QList<int>, copiesMs);
        QFETCH(int, nowMs);
        QFETCH(bool, copied);
        QList<phonepairing::Millis> copies;
        for (int ms : copiesMs)
            copies.append(phonepairing::Millis(ms));
        QCOMPARE(phonepairing::codeCopiedAt(copies, phonepairing::Millis(nowMs)), copied);
    }

    void celebration_data() {
        QTest::addColumn<bool>("reduceMotion");
        // Only the first connection differs between the rows; the later changes give None with
        // either setting.
        QTest::addColumn<phonepairing::Celebration>("first");
        QTest::newRow("motion") << false << phonepairing::Celebration::SpringWithHaptic;
        QTest::newRow("reduced motion") << true << phonepairing::Celebration::AtOnce;
    }
    void celebration() {
        QFETCH(bool, reduceMotion);
        QFETCH(phonepairing::Celebration, first);
        using phonepairing::Celebration;
        phonepairing::CheckMark mark;
        QCOMPARE(mark.scale, 0.5);
        QCOMPARE(mark.opacity, 0.0);
        // A report of no phone before the first connection must not use up the celebration, so the
        // flag has to stay clear.
        QCOMPARE(phonepairing::phoneConnectedChanged(mark, false, reduceMotion), Celebration::None);
        QVERIFY(!mark.celebrated);
        QCOMPARE(phonepairing::phoneConnectedChanged(mark, true, reduceMotion), first);
        // The call also changes the mark it is given: full size, opaque and celebrated, with
        // reduced motion too. The extra parentheses keep the macro from splitting the braces at
        // their commas.
        QCOMPARE(mark, (phonepairing::CheckMark{1, 1, true}));
        // The phone drops off and comes back: the mark stays at full size, no second celebration.
        QCOMPARE(phonepairing::phoneConnectedChanged(mark, false, reduceMotion), Celebration::None);
        QCOMPARE(phonepairing::phoneConnectedChanged(mark, true, reduceMotion), Celebration::None);
        QCOMPARE(mark, (phonepairing::CheckMark{1, 1, true}));
    }

    // A screen shown while a phone is already online starts with the mark complete and never
    // springs it; one shown without a phone starts hidden and celebrates the first connection.
    void checkMarkAtTheStart() {
        using phonepairing::Celebration;
        phonepairing::CheckMark online = phonepairing::initialCheckMark(true);
        QCOMPARE(online, (phonepairing::CheckMark{1, 1, true}));
        // The celebrated flag is already set by initialCheckMark, so the first report of a
        // connected phone changes nothing.
        QCOMPARE(phonepairing::phoneConnectedChanged(online, true, false), Celebration::None);
        phonepairing::CheckMark offline = phonepairing::initialCheckMark(false);
        QCOMPARE(offline, phonepairing::CheckMark{});
        QCOMPARE(phonepairing::phoneConnectedChanged(offline, true, false), Celebration::SpringWithHaptic);
    }

    // These are the four combinations of the two flags. The pill needs a stored deferral and no
    // phone online, so a phone that connects hides it even though the deferral stands.
    void reminderPill_data() {
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("shows");
        QTest::newRow("deferred, no phone") << true << false << true;
        QTest::newRow("deferred, phone online") << true << true << false;
        QTest::newRow("not deferred") << false << false << false;
        QTest::newRow("not deferred, phone online") << false << true << false;
    }
    void reminderPill() {
        QFETCH(bool, deferred);
        QFETCH(bool, phone);
        QFETCH(bool, shows);
        QCOMPARE(phonepairing::showsReminderPill(deferred, phone), shows);
    }

    void timings() {
        // The rows of screen_data use 19, 20, 59 and 60 as plain numbers, so a change to either
        // limit has to be made there too.
        QCOMPARE(phonepairing::warmUpHintSeconds, 20);
        QCOMPARE(phonepairing::softTimeoutSeconds, 60);
        // The copyConfirmation rows at 2499 and 2500 rest on this value in the same way.
        QCOMPARE(phonepairing::copyConfirmation, 2500ms);
        QCOMPARE(phonepairing::sheetAutoClose, 1200ms);
        QCOMPARE(phonepairing::qrSide, 240);
    }
};

QTEST_GUILESS_MAIN(TstPhonePairing)
#include "tst_phone_pairing.moc"
