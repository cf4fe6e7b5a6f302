/*
 * Shows one form that serves both log-in and sign-up. Its state is the mode, the loading flag and
 * the current error; whatever changes one of them then calls sync, which derives texts, visibility
 * and the enabled state from them. The look of a mode switch is separate: applyModeTransition
 * takes a progress from 0 to 1 and sets heights and opacities. A submit is checked locally, handed
 * to the state's task runner and comes back through finish. The build methods must run before sync
 * and applyModeTransition, which use the widgets they create.
 */
#include "ui/shell/AuthView.h"

#include "platform/MotionPreference.h"
#include "platform/TaskRunner.h"
#include "state/AppState.h"
#include "state/SignInForm.h"
#include "ui/components/Buttons.h"
#include "ui/components/Icons.h"
#include "ui/components/InsetField.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/ScrollBars.h"
#include "ui/components/SpringAnimator.h"
#include "ui/components/SystemColors.h"
#include "ui/components/TextLabel.h"
#include "ui/components/WidgetOpacity.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kestro::ui {

using namespace theme;

namespace {
constexpr int kFieldsMaxWidth = 280;
constexpr int kLabelWidth = 200;
constexpr int kButtonPadH = 8;
constexpr int kButtonHeight = 28;
constexpr int kHeaderIcon = 48;

// The platform's default animation: ease in and out over 0.35 seconds.
constexpr int kModeSwitchMs = 350;
constexpr int kFieldSpacing = 12;

// Shows the confirmation field 12 points below the password field, as much of it as the mode
// switch has grown in: its height follows `presence` (0 folded away, 1 fully in) and the field
// is clipped to it.
class RevealHolder : public QWidget {
public:
    RevealHolder(QWidget *content, QWidget *parent) : QWidget(parent), m_content(content) {
        content->setParent(this);
        content->show(); // a new parent leaves a widget hidden
        // The fixed vertical policy makes the layout use the height from sizeHint exactly, so the
        // holder takes no spare space.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void setPresence(double presence) {
        m_presence = qBound(0.0, presence, 1.0);
        // Tells the parent layout to ask for the size again; without it the holder would keep its
        // old height during the animation.
        updateGeometry();
    }
    QSize sizeHint() const override {
        const QSize content = m_content->sizeHint();
        // The gap above the field is part of the height. For a field 24 high, half presence gives
        // (12 + 24) * 0.5 = 18: the 12 point gap and the top 6 of the field.
        return {content.width(), int(std::lround((kFieldSpacing + content.height()) * m_presence))};
    }
    // The minimum height equals the wanted one, so a tight layout cannot fold the field further
    // than the presence says.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *) override {
        // The field keeps its full height at a fixed offset however low the holder is. What sticks
        // out is clipped by the parent, so the field is uncovered and not squashed.
        m_content->setGeometry(0, kFieldSpacing, width(), m_content->sizeHint().height());
    }

private:
    QWidget *m_content;
    double m_presence = 0;
};

class HeaderIcon : public QWidget {
public:
    explicit HeaderIcon(QWidget *parent) : QWidget(parent) { setFixedSize(kHeaderIcon, kHeaderIcon); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        icons::paint(p, rect(), QStringLiteral("shield-half"), accent());
    }
};
} // namespace

// ---- ProminentButton -------------------------------------------------------------------------------------

ProminentButton::ProminentButton(QWidget *parent)
    : PaintedButton({.radius = radiusSmall,
                     .normal = {.fill = accent(), .content = Qt::white},
                     .pressed = faded({.fill = accent(), .content = Qt::white}, 0.8),
                     .disabled = faded({.fill = accent(), .content = Qt::white}, 0.4)},
                    parent) {
    setFont(QApplication::font());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spinner = new BusySpinner(this);
    m_spinner->hide();
}

// Kept apart from the button's face, so a mode switch fades the label while the coloured plate
// stays as it is.
void ProminentButton::setLabelOpacity(double opacity) {
    m_labelOpacity = qBound(0.0, opacity, 1.0);
    update();
}

void ProminentButton::setLoading(bool loading) {
    m_loading = loading;
    // The spinner is a child widget over the plate; paintContent leaves the label out meanwhile,
    // so the two do not overlap.
    m_spinner->setVisible(loading);
    update();
}

// Always 216 by 28, whatever the text, so the button does not change size when the mode changes
// its label.
QSize ProminentButton::sizeHint() const { return {kLabelWidth + 2 * kButtonPadH, kButtonHeight}; }

void ProminentButton::resizeEvent(QResizeEvent *) {
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void ProminentButton::paintContent(QPainter &p, const ButtonFace &face) {
    if (m_loading)
        return;
    // Multiplied into the painter's current opacity, so fading already set on it still counts: 0.5
    // with a label at 0.4 draws at 0.2.
    p.setOpacity(p.opacity() * m_labelOpacity);
    p.setPen(face.content);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- AuthView -----------------------------------------------------------------------------------------------

AuthView::Service AuthView::Service::hosted() {
    // The two functions are matched to the members by position, log-in first. Both have the same
    // signature, so swapping them would still compile.
    return {[](QString email, QString password) {
                return services::hostedauth::signIn(std::move(email), std::move(password));
            },
            [](QString email, QString password) {
                return services::hostedauth::signUp(std::move(email), std::move(password));
            }};
}

// Uses the hosted service; the other constructor takes the calls from outside and does the
// building.
AuthView::AuthView(state::AppState &state, QWidget *parent) : AuthView(state, Service::hosted(), parent) {}

AuthView::AuthView(state::AppState &state, Service service, QWidget *parent)
    : QWidget(parent), m_state(&state), m_service(std::move(service)) {
    setObjectName(QStringLiteral("authView"));
    setMinimumSize(400, 400);

    // The card sits in the middle of the screen and scrolls when the screen is shorter than it
    // (a long error message from the service): squeezed, its parts would be drawn over each other.
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    QScrollArea *scroll = makeScrollArea(this);
    page->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(content);
    // Equal stretches above and below the card keep it in the middle as long as there is height to
    // spare.
    outer->addStretch(1);
    auto *card = new QVBoxLayout;
    card->setContentsMargins(40, 40, 40, 40);
    card->setSpacing(24);
    card->setAlignment(Qt::AlignHCenter);
    outer->addLayout(card);
    outer->addStretch(1);
    buildHeader(card);
    buildFields(card);
    buildError(card);
    buildButtons(card);
    setUpModeAnimation();
    scroll->setWidget(content);
    // Fills in the texts and the enabled state of the initial mode, now that the widgets exist.
    sync();
    // Puts the form at the end of a transition without animating. In log-in mode the presence is 1
    // - 1 = 0, so the confirmation field starts hidden and the texts start fully opaque.
    applyModeTransition(1.0);
}

// The header: the shield, the product name and the subtitle.
void AuthView::buildHeader(QVBoxLayout *card) {
    auto *header = new QVBoxLayout;
    header->setSpacing(8);
    auto *shield = new HeaderIcon(this);
    shield->setObjectName(QStringLiteral("shield"));
    header->addWidget(shield, 0, Qt::AlignHCenter);
    QFont largeTitle = QApplication::font();
    largeTitle.setPixelSize(26);
    largeTitle.setWeight(QFont::Bold);
    auto *product = new TextLabel(largeTitle, textPrimary(), this);
    product->setText(QStringLiteral("Kestro"));
    product->setObjectName(QStringLiteral("productName"));
    header->addWidget(product, 0, Qt::AlignHCenter);
    m_subtitle = new TextLabel(theme::font(fontFamily, 13, Weight::Regular), textSecondary(), this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    header->addWidget(m_subtitle, 0, Qt::AlignHCenter);
    card->addLayout(header);
}

// The fields: email, password and the confirmation that grows in for a sign-up.
void AuthView::buildFields(QVBoxLayout *card) {
    auto *fieldsBox = new QWidget(this);
    fieldsBox->setMaximumWidth(kFieldsMaxWidth);
    // Equal minimum and maximum widths hold the fields at 280 however wide the window is.
    fieldsBox->setMinimumWidth(kFieldsMaxWidth);
    auto *fields = new QVBoxLayout(fieldsBox);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(0); // the 12 points between fields are spacers, so the third can grow in
    auto makeField = [&](const QString &placeholder, bool secret, const QString &name) {
        auto *field = new InsetField(fieldsBox);
        field->setPlaceholderText(placeholder);
        field->setAccessibleName(placeholder);
        field->setObjectName(name);
        if (secret)
            field->setEchoMode(QLineEdit::Password);
        // Connected before the submit button and the labels exist, so no field may get text while
        // the form is still being built: sync uses those widgets.
        connect(field, &QLineEdit::textChanged, this, &AuthView::sync);
        connect(field, &QLineEdit::returnPressed, this, [this] {
            // Return follows the button's rule, so it does nothing while the form is incomplete or
            // a request is running.
            if (m_submit->isEnabled())
                submit();
        });
        return field;
    };
    m_email = makeField(QStringLiteral("Email"), false, QStringLiteral("email"));
    m_password = makeField(QStringLiteral("Password"), true, QStringLiteral("password"));
    m_confirm = makeField(QStringLiteral("Confirm password"), true, QStringLiteral("confirmPassword"));
    m_confirmHolder = new RevealHolder(m_confirm, fieldsBox);
    fields->addWidget(m_email);
    fields->addSpacing(kFieldSpacing);
    fields->addWidget(m_password);
    // No spacer comes before the holder. Its gap is inside it and folds away with the field, where
    // a spacer would leave 12 empty points in log-in mode.
    fields->addWidget(m_confirmHolder);
    card->addWidget(fieldsBox, 0, Qt::AlignHCenter);
}

// The error text under the fields.
void AuthView::buildError(QVBoxLayout *card) {
    m_errorLabel = new TextLabel(theme::font(fontFamily, 11, Weight::Medium), systemcolors::red(), this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Error text may be wider than the fields, up to 360, before it wraps.
    m_errorLabel->setMaximumWidth(kFieldsMaxWidth + 80);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    card->addWidget(m_errorLabel, 0, Qt::AlignHCenter);
}

// The submit button and the link that switches between log-in and sign-up.
void AuthView::buildButtons(QVBoxLayout *card) {
    m_submit = new ProminentButton(this);
    m_submit->setObjectName(QStringLiteral("submit"));
    connect(m_submit, &QAbstractButton::clicked, this, &AuthView::submit);
    card->addWidget(m_submit, 0, Qt::AlignHCenter);

    m_mode = new TextButton(QString(), theme::font(fontFamily, 11, Weight::Medium), accent(), this);
    m_mode->setObjectName(QStringLiteral("modeLink"));
    connect(m_mode, &QAbstractButton::clicked, this, &AuthView::toggleMode);
    card->addWidget(m_mode, 0, Qt::AlignHCenter);
}

// The switch between log-in and sign-up, drawn as it goes.
void AuthView::setUpModeAnimation() {
    // Runs from 0 to 1 for both directions; applyModeTransition turns the value round for a switch
    // to log-in.
    m_modeAnimation = new QVariantAnimation(this);
    m_modeAnimation->setStartValue(0.0);
    m_modeAnimation->setEndValue(1.0);
    m_modeAnimation->setDuration(kModeSwitchMs);
    m_modeAnimation->setEasingCurve(easeInOutCurve());
    connect(m_modeAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { applyModeTransition(v.toDouble()); });
}

double AuthView::modeTransition() const {
    // Outside a run the switch counts as complete. The animation's own value cannot be used then:
    // with reduced motion it never runs, and stopping it midway leaves a value in between.
    return m_modeAnimation->state() == QAbstractAnimation::Running ? m_modeAnimation->currentValue().toDouble() : 1.0;
}

void AuthView::applyModeTransition(double progress) {
    // The confirmation field grows in with sign-up and folds away with log-in; the texts of the
    // new mode fade in.
    const double presence = m_isSignUp ? progress : 1.0 - progress;
    static_cast<RevealHolder *>(m_confirmHolder)->setPresence(presence);
    // On the way to log-in the holder stays visible until it has folded away completely. Hiding it
    // then also takes the confirmation field out of the Tab key order.
    m_confirmHolder->setVisible(m_isSignUp || presence > 0);
    setWidgetOpacity(m_confirm, presence);
    // These follow the progress and not the presence: sync has already put in the new texts, so
    // they fade in whichever way the mode goes.
    m_subtitle->setOpacity(progress);
    m_submit->setLabelOpacity(progress);
    setWidgetOpacity(m_mode, progress);
}

QString AuthView::subtitleText() const { return m_subtitle->text(); }

// Rebuilds what the widgets show from the members and the typed text. It may be called at any time
// after construction and any number of times. It must not write to the fields, since their
// textChanged signal calls it again.
void AuthView::sync() {
    m_subtitle->setText(state::signinform::subtitle(m_isSignUp));
    m_submit->setText(state::signinform::submitTitle(m_isSignUp));
    m_submit->setLoading(m_isLoading);
    // Depends on the typed text as well as the mode and the loading flag, which is why each text
    // change comes through here.
    m_submit->setEnabled(state::signinform::submitEnabled(m_isLoading, m_isSignUp, m_email->text(), m_password->text(),
                                                          m_confirm->text()));
    m_mode->setText(state::signinform::modeLinkText(m_isSignUp));
    // The two link texts can differ in width, so the layout is asked to measure the link again.
    m_mode->updateGeometry();
    m_errorLabel->setText(m_error.value_or(QString()));
    // A hidden label takes no room in the card, so the button moves up when there is no error.
    m_errorLabel->setVisible(m_error.has_value());
}

void AuthView::setError(const std::optional<QString> &error) {
    m_error = error;
    sync();
}

void AuthView::setLoading(bool loading) {
    m_isLoading = loading;
    sync();
}

void AuthView::toggleMode() {
    m_isSignUp = !m_isSignUp;
    // The error belongs to the attempt in the previous mode. The typed e-mail and passwords stay.
    m_error.reset();
    sync();
    // Starting an animation that is already running does nothing in Qt, so a quick second click
    // needs the stop to begin again from 0.
    m_modeAnimation->stop();
    // With reduced motion the form goes straight to its final look and the animation is not
    // started.
    if (platform::reduceMotion()) {
        applyModeTransition(1.0);
        return;
    }
    // Sets the first frame before the start, so the new texts are not seen at full opacity and
    // then faded in again.
    applyModeTransition(0.0);
    m_modeAnimation->start();
}

void AuthView::submit() {
    // The button is disabled while loading, but a direct call could still get here; this keeps it
    // to one request at a time.
    if (m_isLoading)
        return;
    // A problem found locally is shown at once and nothing is sent; the form stays ready for
    // another try.
    if (const auto problem = state::signinform::validationError(m_isSignUp, m_password->text(), m_confirm->text())) {
        setError(problem);
        return;
    }
    m_isLoading = true;
    m_error.reset();
    // Shows the spinner, disables the button and removes the old error before the task starts.
    sync();
    // The mode, e-mail and password as they are now; a later mode switch does not change the
    // request already sent.
    const AuthCall call = m_isSignUp ? m_service.signUp : m_service.signIn;
    // Owned by the state: the session is kept even when the screen goes first.
    if (m_state)
        m_state->tasks().start(&state::signinform::send, m_state, call, m_email->text(), m_password->text(),
                               [view = QPointer<AuthView>(this)](const std::optional<QString> &error) {
                                   // The pointer turns null when the screen is destroyed, so a
                                   // late answer does not touch a deleted widget.
                                   if (view)
                                       view->finish(error);
                               });
}

// Loading ends on success and on failure alike, so the form can be used again. Without an error
// the label is hidden; nothing here leaves the screen.
void AuthView::finish(const std::optional<QString> &error) {
    m_error = error;
    m_isLoading = false;
    sync();
}

} // namespace kestro::ui
