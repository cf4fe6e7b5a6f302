/*
 * Decides what the pairing screen and the sidebar reminder show, from plain inputs. view builds a
 * complete description for one moment, starting from the defaults of View and changing what the
 * inputs call for. The copy confirmation is worked out from the list of copy times instead of a
 * running timer. The celebration keeps its state in a CheckMark owned by the caller, which
 * initialCheckMark creates and phoneConnectedChanged updates.
 */
#include "state/PhonePairing.h"

#include <algorithm>

namespace kestro::state::phonepairing {

View view(const Inputs &in) {
    View v;
    // An existing image takes precedence over the engine's state, so a card stays up even after
    // the engine is gone, with no preparing text or warm-up hint.
    if (in.hasQrImage) {
        v.codeArea = View::CodeArea::QrCard;
    } else if (!in.daemonRunning && in.daemonFailure) {
        // Gone for good: waiting would never end, so say what the supervisor said.
        v.preparingText = QStringLiteral("Daemon not running");
        v.busy = false;
        if (!in.daemonFailure->isEmpty())
            v.warmUpHint = *in.daemonFailure;
    } else {
        v.preparingText = in.daemonRunning ? QStringLiteral("Generating pairing code\u2026")
                                           : QStringLiteral("Starting Kestro engine\u2026");
        if (in.elapsedSeconds >= warmUpHintSeconds)
            v.warmUpHint = QStringLiteral("First launch warms up the engine, about half a minute.");
    }
    // Computed apart from the branches above because the phone hint must also be held back while a
    // QR card is showing.
    const bool engineGone = !in.daemonRunning && in.daemonFailure.has_value();
    if (in.phoneConnected) {
        v.status = View::Status::Paired;
        v.action = QStringLiteral("Proceed");
    } else {
        // The phone hint would send the user looking at the Wi-Fi while the engine is the trouble.
        if (in.elapsedSeconds >= softTimeoutSeconds && !engineGone)
            v.softTimeoutHint =
                QStringLiteral("Still nothing. Make sure your phone's on the same Wi-Fi, or just pair later.");
        v.action = QStringLiteral("Pair later");
        v.actionDefers = true;
    }
    return v;
}

QString title() { return QStringLiteral("Connect your phone."); }

QString subtitle() {
    return QStringLiteral("Scan from the Kestro iOS app. Kestro will notify your phone when action is needed.");
}

QString waitingText() { return QStringLiteral("Waiting for your phone\u2026"); }

QString pairedText() { return QStringLiteral("Paired. Notifications will arrive on your phone."); }

QString copyLinkText(bool copied) {
    return copied ? QStringLiteral("Copied. In the iPhone app: Scan QR code \u2192 Enter manually \u2192 paste.")
                  : QStringLiteral("Can't scan? Copy pairing code");
}

std::optional<QString> payloadToRender(const std::optional<QString> &payload, const QString &lastPayload) {
    if (!payload || *payload == lastPayload)
        return std::nullopt;
    return payload;
}

bool codeCopiedAt(const QList<Millis> &copies, Millis now) {
    std::optional<Millis> lastCopy;
    for (const Millis copy : copies) {
        if (copy <= now && (!lastCopy || copy > *lastCopy))
            lastCopy = copy;
    }
    if (!lastCopy)
        return false;
    // Any reset that has run since the last copy turned the confirmation off.
    return std::none_of(copies.begin(), copies.end(), [&](Millis copy) {
        // Copies at 0 and 1000 ms: the first reset, at 2500, falls after the last copy and ends
        // the confirmation there. Copies at 0 and 3000 ms: the reset at 2500 precedes the last
        // copy and is ignored, so the confirmation lasts until 5500.
        const Millis reset = copy + copyConfirmation;
        return reset > *lastCopy && reset <= now;
    });
}

CheckMark initialCheckMark(bool phoneConnected) {
    if (!phoneConnected)
        return {};
    // Being marked as celebrated already makes phoneConnectedChanged return None for this screen.
    return {1.0, 1.0, true};
}

Celebration phoneConnectedChanged(CheckMark &mark, bool connected, bool reduceMotion) {
    // Going offline leaves the mark as it is, so a phone that reconnects is not celebrated twice.
    if (!connected || mark.celebrated)
        return Celebration::None;
    mark.celebrated = true;
    // The end values are stored whatever the motion setting; the returned value tells the caller
    // how to get there.
    mark.scale = 1;
    mark.opacity = 1;
    return reduceMotion ? Celebration::AtOnce : Celebration::SpringWithHaptic;
}

bool showsReminderPill(bool phonePairDeferred, bool phoneConnected) { return phonePairDeferred && !phoneConnected; }

QString reminderPillText() { return QStringLiteral("phone: pair \u2192"); }

QString reminderDismissTip() { return QStringLiteral("Dismiss \u2014 I can pair later from Settings"); }

} // namespace kestro::state::phonepairing
