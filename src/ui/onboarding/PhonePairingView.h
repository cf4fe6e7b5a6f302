#pragma once

// The phone pairing step, kept minimal: "Proceed" moves on, "Pair later" remembers that the user
// deferred pairing and moves on.

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace kestro {

class AppState;

class PhonePairingView : public QWidget {
    Q_OBJECT
public:
    PhonePairingView(AppState &state, std::function<void()> onNext, QWidget *parent = nullptr);

    QAbstractButton *proceedButton() const { return m_proceed; }
    QAbstractButton *pairLaterButton() const { return m_pairLater; }

private:
    QPointer<AppState> m_state;
    std::function<void()> m_onNext;
    QAbstractButton *m_proceed;
    QAbstractButton *m_pairLater;
};

} // namespace kestro
