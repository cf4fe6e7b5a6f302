#pragma once

// The phone pairing screen and the sidebar's reminder without their windows: what the screen
// shows for its inputs (QR image or not, phone online or not, engine running or not, seconds
// since it was shown), when the QR image is made again, how long the copy confirmation lasts, the
// one celebration of a pairing, and when the reminder pill shows.

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace kestro::state::phonepairing {

using Millis = std::chrono::milliseconds;

inline constexpr int warmUpHintSeconds = 20;
inline constexpr int softTimeoutSeconds = 60;
inline constexpr int qrSide = 240;
inline constexpr Millis tickInterval{1000};
inline constexpr Millis copyConfirmation{2500};
// The sidebar's sheet closes itself this long after a phone comes online.
inline constexpr Millis sheetAutoClose{1200};

struct Inputs {
    bool hasQrImage = false;
    bool phoneConnected = false;
    bool daemonRunning = false;
    int elapsedSeconds = 0; // whole seconds since the screen was shown
    // Set once the supervisor reported the engine gone for good: its failure line (empty after a
    // clean exit). Nothing is warming up any more, so no hint says so.
    std::optional<QString> daemonFailure = std::nullopt;
};

struct View {
    enum class CodeArea { Preparing, QrCard };
    enum class Status { Waiting, Paired };
    CodeArea codeArea = CodeArea::Preparing;
    QString preparingText;             // the preparing panel's line (empty with a QR card)
    bool busy = true;                  // the spinner turns: something is under way
    std::optional<QString> warmUpHint; // under it, from 20 s; the failure line once the engine is gone
    Status status = Status::Waiting;
    std::optional<QString> softTimeoutHint; // under the waiting line, from 60 s
    QString action;                         // "Proceed" or "Pair later"
    bool actionDefers = false;              // "Pair later" stores the deferral before going on
    bool operator==(const View &) const = default;
};
View view(const Inputs &in);

QString title();    // "Connect your phone."
QString subtitle(); // the line under it
QString waitingText();
QString pairedText();
// The copy link, or its confirmation while it shows.
QString copyLinkText(bool copied);

// The payload to render now: nothing when there is no payload yet (an image already shown stays)
// or it is the one the image on screen was made from.
std::optional<QString> payloadToRender(const std::optional<QString> &payload, const QString &lastPayload);

// Whether the copy confirmation shows at `now`, given the moments of every copy so far (any
// order). Each copy shows it and schedules its own reset; an earlier copy's reset is not
// cancelled by a later copy, so two copies within 2.5 s return to the link 2.5 s after the first.
bool codeCopiedAt(const QList<Millis> &copies, Millis now);

// The check mark of the paired badge: it starts at half size and transparent, and springs to full
// size once per screen, on a phone coming online while the screen shows. With reduced motion it
// is set at once and there is no haptic tick.
struct CheckMark {
    double scale = 0.5;
    double opacity = 0;
    bool celebrated = false;
    bool operator==(const CheckMark &) const = default;
};
// The mark as a screen starts: hidden, unless a phone is already online when it is shown; that
// badge shows complete, and there is nothing left to celebrate.
CheckMark initialCheckMark(bool phoneConnected);
enum class Celebration { None, AtOnce, SpringWithHaptic };
// Applies a change of the phone's online state and says how to show it.
Celebration phoneConnectedChanged(CheckMark &mark, bool connected, bool reduceMotion);

// The sidebar pill shows while pairing was put off and no phone is online.
bool showsReminderPill(bool phonePairDeferred, bool phoneConnected);
QString reminderPillText();   // "phone: pair →"
QString reminderDismissTip(); // the cross's tooltip

} // namespace kestro::state::phonepairing
