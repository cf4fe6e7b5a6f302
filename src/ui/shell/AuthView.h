#pragma once

// The sign-in screen of production run mode: log in or create an account against the hosted
// authentication service, then keep the session in the keychain and mark the state as signed in
// (the router then leaves this screen). The typed password lives only in its field: it is read
// when the form is sent and never stored or logged elsewhere; server messages are shown as plain
// text.

#include "state/SignInForm.h"
#include "ui/components/BusySpinner.h"
#include "ui/components/PaintedButton.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;
class QLineEdit;
class QVariantAnimation;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class TextLabel;

// The prominent submit button: accent fill, its label 200 points wide, a spinner while loading.
class ProminentButton : public PaintedButton {
    Q_OBJECT
public:
    explicit ProminentButton(QWidget *parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // The label's opacity, for the fade of a new label.
    void setLabelOpacity(double opacity);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;
    void resizeEvent(QResizeEvent *) override;

private:
    bool m_loading = false;
    double m_labelOpacity = 1.0;
    BusySpinner *m_spinner;
};

class AuthView : public QWidget {
    Q_OBJECT
public:
    using AuthCall = state::signinform::AuthCall;
    // The two requests; the application uses the hosted service's client, tests a fake.
    struct Service {
        AuthCall signIn;
        AuthCall signUp;
        static Service hosted();
    };

    explicit AuthView(state::AppState &state, QWidget *parent = nullptr);
    AuthView(state::AppState &state, Service service, QWidget *parent = nullptr);

    // Validates and starts the request (the submit button, and Return in a field).
    void submit();
    // Switches between logging in and creating an account; keeps the typed texts. The switch is
    // animated: the confirmation field grows in (or folds away) and the new texts fade in.
    void toggleMode();
    // 0 at the start of a mode switch, 1 once it has settled.
    double modeTransition() const;

    bool isSignUp() const { return m_isSignUp; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> error() const { return m_error; }
    QString subtitleText() const;

    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *confirmField() const { return m_confirm; }
    ProminentButton *submitButton() const { return m_submit; }
    QAbstractButton *modeButton() const { return m_mode; }
    TextLabel *errorLabel() const { return m_errorLabel; }

private:
    // The constructor's steps, in the order it takes them.
    void buildHeader(QVBoxLayout *card);
    void buildFields(QVBoxLayout *card);
    void buildError(QVBoxLayout *card);
    void buildButtons(QVBoxLayout *card);
    void setUpModeAnimation();

    void finish(const std::optional<QString> &error);
    void setError(const std::optional<QString> &error);
    void setLoading(bool loading);
    void sync();
    void applyModeTransition(double progress);

    QPointer<state::AppState> m_state;
    Service m_service;
    bool m_isSignUp = false;
    bool m_isLoading = false;
    std::optional<QString> m_error;

    TextLabel *m_subtitle;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QLineEdit *m_confirm;
    QWidget *m_confirmHolder; // clips the confirmation field while it grows in or folds away
    TextLabel *m_errorLabel;
    ProminentButton *m_submit;
    QAbstractButton *m_mode;
    QVariantAnimation *m_modeAnimation;
};

} // namespace kestro::ui
