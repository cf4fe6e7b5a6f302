#pragma once

// The dashboard's one-time "All set" card: it fades in half a second after the dashboard first
// shows it, goes away by itself after eight seconds or at once when clicked, and never shows again
// once its flag is stored. Its opacities follow coachcard::Timeline on the platform clock.
//
// It tells the user everything is green, so it waits for a calm dashboard: shown over a warning, a
// failed engine or an engine still starting, it stays away (and stores nothing) until the
// dashboard turns calm; a card on screen goes once the dashboard stops being calm.

#include "platform/SettingsKeys.h"
#include "state/CoachCard.h"

#include <QTimer>
#include <QWidget>

namespace kestro::ui {

class TextLabel;

class DashboardFirstRunCoach : public QWidget {
    Q_OBJECT
public:
    // `owner` times the automatic dismissal's write of the flag (the application's state), so the
    // flag is stored even when the card is gone by then.
    DashboardFirstRunCoach(const platform::settings::Key<bool> &flagKey, QObject &owner, QWidget *parent = nullptr);

    // The dashboard shows the card's place: reads the flag and, when it is unset, brings the card in
    // and schedules its dismissal. Runs by itself the first time the card is shown.
    void appear();
    // A click, or the automatic dismissal: stores the flag and fades the card out.
    void dismiss();
    // Whether the dashboard under the card is calm; the dashboard tells it on every redraw.
    void setDashboardCalm(bool calm);
    bool dashboardCalm() const { return m_calm; }

    // Whether the card is in the view (it may be transparent) and how opaque it is now.
    bool isPresent() const { return m_present; }
    double opacity() const { return m_opacity; }
    const state::coachcard::Timeline &timeline() const { return m_timeline; }
    QString flagKey() const { return m_flagKey.key(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    // Recomputes the frame for the clock's present time; stops the frame timer once nothing moves.
    void frame();
    QRect cardRect() const;

    platform::settings::Key<bool> m_flagKey;
    QObject &m_owner;
    state::coachcard::Timeline m_timeline{true, {}, {}}; // nothing to show until it appears
    bool m_appeared = false;
    bool m_calm = false; // nothing is known to be green until the dashboard says so
    bool m_dismissed = false;
    bool m_present = false;
    double m_opacity = 0;
    QTimer m_frames;
    TextLabel *m_title;
    TextLabel *m_body;
};

} // namespace kestro::ui
