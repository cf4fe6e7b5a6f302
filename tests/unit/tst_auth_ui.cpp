// The sign-in screen offscreen: texts of the two modes, when the button can be pressed, the
// checks before sending, success (session kept, user signed in) and failure (message shown, form
// kept), the running request, and that the password never reaches the log.

#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "services/KeychainStore.h"
#include "state/AppState.h"
#include "state/EngineLifecycle.h"
#include "state/SettingsPage.h"
#include "support/TestEnv.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/TextLabel.h"
#include "ui/shell/AuthView.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::services;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;
using hostedauth::AuthError;
using hostedauth::Session;
using hostedauth::SessionResult;

namespace {

// A Qt message handler is a plain function pointer and cannot carry captured state, so the
// collected lines live in a global. passwordIsNeverLogged() empties it before use.
QStringList g_log;
// Keeps the text of a message whatever its severity and passes nothing on, so these messages are
// not printed while the handler is installed.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message) { g_log.append(message); }

// The hosted service: answers after a short wait and records the calls.
struct FakeService {
    // Success by default; tests assign an AuthError to get a failure. The answer is read after the
    // wait, so a change made while a call is pending still affects that call.
    SessionResult answer = Session{QStringLiteral("access-1"), QStringLiteral("refresh-1"), QStringLiteral("user-1"),
                                   QStringLiteral("a@b.c")};
    // Long enough for a test to see the loading state after submit(). Tests that act during the
    // request raise it.
    std::chrono::milliseconds delay{30};
    QStringList calls;
    // The texts are taken by value because the coroutine suspends: references to the caller's
    // strings could be dangling when it resumes.
    QCoro::Task<SessionResult> call(QString kind, QString email, QString password) {
        calls.append(kind + QLatin1Char(':') + email + QLatin1Char(':') + QString::number(password.size()));
        co_await platform::sleepFor(delay);
        co_return answer;
    }
    // Both functions capture this object, so it must outlive the views that hold them and any call
    // still waiting.
    AuthView::Service service() {
        return {[this](QString e, QString p) { return call(QStringLiteral("signIn"), std::move(e), std::move(p)); },
                [this](QString e, QString p) { return call(QStringLiteral("signUp"), std::move(e), std::move(p)); }};
    }
};

// The order of the members matters. The environment comes first because AppState reads it during
// construction, and destruction runs backwards: the view goes before the fake service and the
// state it works with, and the environment goes last.
struct Fixture {
    test::TestEnv env;
    std::unique_ptr<AppState> state;
    FakeService fake;
    std::unique_ptr<AuthView> view;
    Fixture() {
        // Production mode without stored items gives a state that is signed out and has no engine
        // running, the starting point of the sign-in tests. It has to be set before the state is
        // created.
        env.setMode(QByteArray("production"));
        state = std::make_unique<AppState>();
        view = std::make_unique<AuthView>(*state, fake.service());
        view->resize(600, 600);
        // isVisible() is true only for children of a shown window, so the visibility checks depend
        // on this call.
        view->show();
    }
    // Leaving out the confirmation empties that field; it does not keep what was there.
    void fill(const QString &email, const QString &password, const QString &confirmation = QString()) {
        view->emailField()->setText(email);
        view->passwordField()->setText(password);
        view->confirmField()->setText(confirmation);
    }
    bool waitIdle() {
        // A view that has been destroyed counts as idle, so the condition never follows a null
        // pointer. After 3 seconds the wait gives up and returns false, which callers turn into a
        // failure. They look at the keychain and the error right afterwards, so the result must
        // have been handled by the time loading ends.
        return QTest::qWaitFor([this] { return !view || !view->isLoading(); }, 3000);
    }
};

} // namespace

// Drives the sign-in screen against a fake service that answers after a delay. Each test gets its
// own Fixture, fills the fields and submits through the button, the Return key or submit(); the
// view checks the input, calls the service and hands a session to AppState, which the tests then
// read together with the keychain. Requests and animations need the event loop, so their results
// are waited for, while layout tests deliver only layout events to catch the state in between.
class TestAuthUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void texts();
    void buttonEnabled();
    void checksBeforeSending_data();
    void checksBeforeSending();
    void toggleKeepsTextsAndClearsTheError();
    void modeSwitch_data();
    void modeSwitch();
    void fieldsHaveTheInsetLook();
    void signInSuccess();
    void signUpSuccessSignsInAtOnce();
    void signInStartsTheEngine_data();
    void signInStartsTheEngine();
    void failuresShowTheirMessage_data();
    void failuresShowTheirMessage();
    void runningRequest();
    void lateResultAfterTheScreenWent();
    void returnSubmits();
    void passwordIsNeverLogged();
    void headerKeepsItsRoom_data();
    void headerKeepsItsRoom();
};

void TestAuthUi::texts() {
    Fixture f;
    AuthView &v = *f.view;
    QCOMPARE(v.findChild<TextLabel *>(QStringLiteral("productName"))->text(), QStringLiteral("Kestro"));
    QCOMPARE(v.subtitleText(), QStringLiteral("Welcome back"));
    QCOMPARE(v.emailField()->placeholderText(), QStringLiteral("Email"));
    QCOMPARE(v.passwordField()->placeholderText(), QStringLiteral("Password"));
    QCOMPARE(v.passwordField()->echoMode(), QLineEdit::Password);
    QVERIFY(!v.confirmField()->isVisible());
    QCOMPARE(v.submitButton()->text(), QStringLiteral("Log In"));
    QCOMPARE(v.modeButton()->text(), QStringLiteral("Don't have an account? Sign up"));
    QVERIFY(!v.errorLabel()->isVisible());
    // headerKeepsItsRoom() resizes the view down to 400 by 400.
    QVERIFY(v.minimumWidth() >= 400 && v.minimumHeight() >= 400);

    // A real click on the link, so its connection to the mode switch is tested along with the
    // texts.
    QTest::mouseClick(v.modeButton(), Qt::LeftButton);
    QCOMPARE(v.subtitleText(), QStringLiteral("Create your account"));
    QVERIFY(v.confirmField()->isVisible());
    QCOMPARE(v.confirmField()->placeholderText(), QStringLiteral("Confirm password"));
    QCOMPARE(v.confirmField()->echoMode(), QLineEdit::Password);
    QCOMPARE(v.submitButton()->text(), QStringLiteral("Create Account"));
    QCOMPARE(v.modeButton()->text(), QStringLiteral("Already have an account? Log in"));
}

void TestAuthUi::buttonEnabled() {
    Fixture f;
    AuthView &v = *f.view;
    QVERIFY(!v.submitButton()->isEnabled());
    f.fill(QStringLiteral("a@b.c"), QString());
    QVERIFY(!v.submitButton()->isEnabled());
    f.fill(QString(), QStringLiteral("secret1"));
    QVERIFY(!v.submitButton()->isEnabled());
    f.fill(QStringLiteral("a@b.c"), QStringLiteral("secret1"));
    QVERIFY(v.submitButton()->isEnabled());
    v.toggleMode();
    // The confirmation counts only in sign-up mode, so switching alone disables a button that was
    // enabled a moment ago.
    QVERIFY(!v.submitButton()->isEnabled()); // confirmation still empty
    // The button only asks for text in every shown field. "x" does not match "secret1" and still
    // enables it; the comparison is made when the form is submitted.
    v.confirmField()->setText(QStringLiteral("x"));
    QVERIFY(v.submitButton()->isEnabled());
    // Pressing a disabled button sends nothing.
    v.confirmField()->clear();
    QTest::mouseClick(v.submitButton(), Qt::LeftButton);
    QVERIFY(f.fake.calls.isEmpty());
}

void TestAuthUi::checksBeforeSending_data() {
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("error");
    QTest::newRow("sign up, same short") << true << "abc"
                                         << "abc"
                                         << "Password must be at least 6 characters";
    QTest::newRow("sign up, different") << true << "abcdefgh"
                                        << "abcdefgX"
                                        << "Passwords don't match";
    // This row breaks both rules and so fixes their order: the mismatch is reported before the
    // length. In the first row the passwords agree, so only the length of 3 is left to complain
    // about.
    QTest::newRow("sign up, different short") << true << "ab"
                                              << "cd"
                                              << "Passwords don't match";
    // Log-in has no confirmation to compare, so only the length is checked; 5 characters is the
    // longest password that is still refused.
    QTest::newRow("log in, short") << false << "abcde"
                                   << ""
                                   << "Password must be at least 6 characters";
}

void TestAuthUi::checksBeforeSending() {
    QFETCH(bool, signUp);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, error);
    Fixture f;
    if (signUp)
        f.view->toggleMode();
    f.fill(QStringLiteral("a@b.c"), password, confirmation);
    QTest::mouseClick(f.view->submitButton(), Qt::LeftButton);
    // A missing error becomes an empty string, so the comparison fails with both texts printed.
    QCOMPARE(f.view->error().value_or(QString()), error);
    QVERIFY(f.view->errorLabel()->isVisible());
    QCOMPARE(f.view->errorLabel()->text(), error);
    QVERIFY(!f.view->isLoading());
    QVERIFY(f.fake.calls.isEmpty());
}

void TestAuthUi::toggleKeepsTextsAndClearsTheError() {
    Fixture f;
    // Three characters are enough to enable the button but too few to pass the check, which gives
    // an error without asking the service.
    f.fill(QStringLiteral("a@b.c"), QStringLiteral("abc"));
    f.view->submit();
    QVERIFY(f.view->error());
    f.view->toggleMode();
    QVERIFY(!f.view->error());
    QVERIFY(!f.view->errorLabel()->isVisible());
    QCOMPARE(f.view->emailField()->text(), QStringLiteral("a@b.c"));
    QCOMPARE(f.view->passwordField()->text(), QStringLiteral("abc"));
    // The confirmation must survive two switches, although the field is hidden in log-in mode in
    // between.
    f.view->confirmField()->setText(QStringLiteral("abc"));
    f.view->toggleMode();
    f.view->toggleMode();
    QCOMPARE(f.view->confirmField()->text(), QStringLiteral("abc"));
}

namespace {
// Lets the posted layout requests run (a child's new size posts its parent's), nothing else.
void layOut() {
    // Handling one request can post another for the parent, so a new size climbs level by level;
    // four rounds let it rise through the nested layouts. Timers are not run, so an animation
    // stays where it is.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}
// The height that can really be seen. visibleRegion() leaves out what the parents clip, while
// height() gives the full height of the field even when it is mostly folded away.
int shownHeight(const QWidget *w) { return w->isVisible() ? w->visibleRegion().boundingRect().height() : 0; }
} // namespace

void TestAuthUi::modeSwitch_data() {
    QTest::addColumn<bool>("reduceMotion");
    QTest::newRow("animated") << false;
    QTest::newRow("reduced motion") << true;
}

void TestAuthUi::modeSwitch() {
    QFETCH(bool, reduceMotion);
    platform::testing::seam().reduceMotion = reduceMotion;
    Fixture f;
    AuthView &v = *f.view;
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // The position before any switch; the button must be lower in sign-up mode and back at exactly
    // this place at the end.
    const int submitTop = v.submitButton()->y();
    // Sign-up: the confirmation field grows in below the password field and the form grows with
    // it (at once with reduced motion).
    QTest::mouseClick(v.modeButton(), Qt::LeftButton);
    layOut();
    QVERIFY(v.confirmField()->isVisible());
    if (!reduceMotion) {
        // modeTransition() measures the progress of the current switch from 0 to 1 in both
        // directions, so it is small just after either click, also on the way back to log-in.
        QVERIFY(v.modeTransition() < 0.5);
        QVERIFY2(shownHeight(v.confirmField()) < v.confirmField()->height() / 2,
                 qPrintable(QString::number(shownHeight(v.confirmField()))));
    }
    // With reduced motion the value is there at once; otherwise the macro runs the event loop
    // until the animation has ended.
    QTRY_COMPARE(v.modeTransition(), 1.0);
    layOut();
    QCOMPARE(shownHeight(v.confirmField()), v.confirmField()->height());
    // The confirmation field sits in a parent of its own, so the parent's offset is added to
    // compare it with the password field. QRect::bottom() is the last row inside, hence the 1; the
    // gap is 12. A password field at 100 with a height of 36 ends at row 135, so the confirmation
    // must begin at 148.
    QCOMPARE(v.confirmField()->y() + v.confirmField()->parentWidget()->y(),
             v.passwordField()->geometry().bottom() + 1 + 12);
    QVERIFY(v.submitButton()->y() > submitTop);

    // Log-in: it folds away again, visible until the end.
    QTest::mouseClick(v.modeButton(), Qt::LeftButton);
    layOut();
    if (!reduceMotion) {
        // The field has to stay visible while it folds, or it would vanish at once and leave an
        // empty gap closing.
        QVERIFY(v.confirmField()->isVisible());
        QVERIFY(v.modeTransition() < 0.5);
    }
    QTRY_VERIFY(!v.confirmField()->isVisible());
    layOut();
    QCOMPARE(v.submitButton()->y(), submitTop);
}

void TestAuthUi::fieldsHaveTheInsetLook() {
    // Without animation the confirmation field has its full size right after the switch and can be
    // measured with the other two.
    platform::testing::seam().reduceMotion = true;
    Fixture f;
    AuthView &v = *f.view;
    v.toggleMode();
    layOut();
    for (QLineEdit *field : {v.emailField(), v.passwordField(), v.confirmField()}) {
        const QString name = field->objectName();
        // The system font, not the theme's.
        QCOMPARE(field->font().family(), QApplication::font().family());
        // The sunken surface inside the edge.
        QImage image(field->size(), QImage::Format_ARGB32);
        // A new QImage has undefined contents. Filled with the theme background, it also shows
        // clearly where the field painted nothing.
        image.fill(theme::background());
        // DrawChildren without DrawWindowBackground leaves out the window background, so the
        // sampled colour has to come from the field's own painting.
        field->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Four pixels in at half height lies past the edge and before the text, which starts at 10
        // or later.
        QCOMPARE(image.pixelColor(4, field->height() / 2).rgb(), theme::surfaceSunken().rgb());
        // Room between the text and the edge on every side (the cursor spans the text line).
        const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QString where = name + QStringLiteral(" cursor ") + QString::number(cursor.center().x()) +
                              QLatin1Char(',') + QString::number(cursor.top()) + QLatin1Char('-') +
                              QString::number(cursor.bottom()) + QStringLiteral(" in ") +
                              QString::number(field->height());
        QVERIFY2(cursor.center().x() >= 10, qPrintable(where));
        QVERIFY2(cursor.top() >= 5, qPrintable(where));
        // The last row is height - 1. In a field 36 high, a cursor ending at row 30 leaves 36 - 1
        // - 30 = 5 and just passes.
        QVERIFY2(field->height() - 1 - cursor.bottom() >= 5, qPrintable(where));
    }
}

void TestAuthUi::signInSuccess() {
    Fixture f;
    f.fill(QStringLiteral(" a@b.c "), QStringLiteral("secret1"));
    f.view->submit();
    // submit() returns while the fake service is still waiting, so the loading state can be seen
    // before any event is handled.
    QVERIFY(f.view->isLoading());
    QVERIFY(f.waitIdle());
    // The e-mail is sent as typed, not trimmed.
    QCOMPARE(f.fake.calls, QStringList{"signIn: a@b.c :7"});
    QCOMPARE(f.env.keychain->items.value(QStringLiteral("supabase_access_token")), QStringLiteral("access-1"));
    QCOMPARE(f.env.keychain->items.value(QStringLiteral("supabase_refresh_token")), QStringLiteral("refresh-1"));
    QCOMPARE(f.env.keychain->items.value(QStringLiteral("supabase_user_id")), QStringLiteral("user-1"));
    // This address comes from the session the service returned, not from the field, which still
    // has its blanks.
    QCOMPARE(f.env.keychain->items.value(QStringLiteral("supabase_email")), QStringLiteral("a@b.c"));
    QCOMPARE(f.state->accessToken(), QStringLiteral("access-1"));
    QVERIFY(f.state->isAuthenticated());
    QVERIFY(!f.view->error());
}

void TestAuthUi::signUpSuccessSignsInAtOnce() {
    Fixture f;
    f.view->toggleMode();
    f.fill(QStringLiteral("new@b.c"), QStringLiteral("secret12"), QStringLiteral("secret12"));
    f.view->submit();
    QVERIFY(f.waitIdle());
    // A single entry: the session returned by the sign-up is used directly, with no log-in request
    // after it.
    QCOMPARE(f.fake.calls, QStringList{"signUp:new@b.c:8"});
    QVERIFY(f.state->isAuthenticated());
}

void TestAuthUi::signInStartsTheEngine_data() {
    QTest::addColumn<bool>("onboarded");
    // Being onboarded decides only about the permission request; the engine must start in both
    // rows.
    QTest::newRow("first run ahead") << false;
    QTest::newRow("onboarded") << true;
}

// A fresh sign-in starts the engine as a launch with a stored session does (the first run's
// pairing waits for it), and so does signing in again after Log Out.
void TestAuthUi::signInStartsTheEngine() {
    QFETCH(bool, onboarded);
    Fixture f;
    f.state->setIsOnboarded(onboarded);
    // Counts launches by their log line, with or without "bundled". The daemon pointer could not
    // tell a second launch from the first.
    const auto launches = [&f] {
        return f.state->daemonLogs().filter(QRegularExpression(QStringLiteral("^Starting (bundled )?daemon: "))).size();
    };
    QVERIFY(!f.state->engine().daemon()); // production without a stored session: nothing started at launch
    f.fill(QStringLiteral("a@b.c"), QStringLiteral("secret1"));
    f.view->submit();
    QVERIFY(f.waitIdle());
    QTRY_COMPARE(launches(), 1);
    QVERIFY(f.state->engine().pollTimer());
    QCOMPARE(*f.env.notificationAuthorizationRequests, onboarded ? 1 : 0);

    settingspage::logOut(*f.state);
    QVERIFY(!f.state->isAuthenticated());
    // A second view on the same state and service. waitIdle() watches the fixture's own view, so
    // the wait below asks the state instead.
    AuthView again(*f.state, f.fake.service());
    again.emailField()->setText(QStringLiteral("a@b.c"));
    again.passwordField()->setText(QStringLiteral("secret1"));
    again.submit();
    QTRY_VERIFY(f.state->isAuthenticated());
    // The log still holds the line of the first launch, so a total of 2 means exactly one new
    // start after logging out.
    QTRY_COMPARE(launches(), 2);
    f.state->shutdown();
}

void TestAuthUi::failuresShowTheirMessage_data() {
    // The kind travels as an int, which a test table can hold without a metatype declaration, and
    // is cast back when the answer is built.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("confirm e-mail") << int(AuthError::Kind::ConfirmEmail) << ""
                                    << "Check your email to confirm your account, then log in.";
    // The server's words must come through unchanged, tags and ampersand included. The other kinds
    // carry an empty message here and show a fixed text.
    QTest::newRow("server message, as text") << int(AuthError::Kind::Server) << "<b>Invalid</b> login & more"
                                             << "<b>Invalid</b> login & more";
    QTest::newRow("network") << int(AuthError::Kind::Network) << ""
                             << "Network error";
    QTest::newRow("parse") << int(AuthError::Kind::Parse) << ""
                           << "Invalid response";
}

void TestAuthUi::failuresShowTheirMessage() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    Fixture f;
    f.fake.answer = AuthError{AuthError::Kind(kind), message};
    f.view->toggleMode();
    // Valid, matching passwords pass the view's own checks, so the error shown can only come from
    // the service.
    f.fill(QStringLiteral("a@b.c"), QStringLiteral("secret1"), QStringLiteral("secret1"));
    f.view->submit();
    QVERIFY(f.waitIdle());
    QCOMPARE(f.view->error().value_or(QString()), shown);
    QCOMPARE(f.view->errorLabel()->text(), shown);
    QVERIFY(f.view->errorLabel()->isVisible());
    QVERIFY(f.view->isSignUp());
    QCOMPARE(f.view->emailField()->text(), QStringLiteral("a@b.c"));
    QVERIFY(!f.state->isAuthenticated());
    // A refused request must not leave parts of a session behind, since a later launch reads these
    // items.
    QVERIFY(f.env.keychain->items.isEmpty());
    QVERIFY(f.view->submitButton()->isEnabled());
}

void TestAuthUi::runningRequest() {
    Fixture f;
    // Leaves time for the second submit and the mode switch while the first request is still
    // pending.
    f.fake.delay = 200ms;
    f.fill(QStringLiteral("a@b.c"), QStringLiteral("secret1"));
    f.view->submit();
    QVERIFY(f.view->submitButton()->isLoading());
    QVERIFY(!f.view->submitButton()->isEnabled());
    // A second submit is refused; the mode link still works and the request keeps its mode.
    f.view->submit();
    QVERIFY(f.view->modeButton()->isEnabled());
    QTest::mouseClick(f.view->modeButton(), Qt::LeftButton);
    QVERIFY(f.view->isSignUp());
    QVERIFY(f.waitIdle());
    // One entry, and it says signIn: the second submit sent nothing, and switching to sign-up did
    // not change the request already under way.
    QCOMPARE(f.fake.calls, QStringList{"signIn:a@b.c:7"});
    QVERIFY(!f.view->submitButton()->isLoading());
}

void TestAuthUi::lateResultAfterTheScreenWent() {
    Fixture f;
    f.fake.delay = 100ms;
    f.fill(QStringLiteral("a@b.c"), QStringLiteral("secret1"));
    f.view->submit();
    // Destroys the view while the service is waiting. The session must still be stored, so
    // handling the result cannot depend on the view; the state and the service live on in the
    // fixture.
    f.view.reset();
    // Waits on the state, because waitIdle() returns at once when the view is gone.
    QVERIFY(QTest::qWaitFor([&] { return f.state->isAuthenticated(); }, 3000));
    QCOMPARE(f.env.keychain->items.value(QStringLiteral("supabase_access_token")), QStringLiteral("access-1"));
}

void TestAuthUi::returnSubmits() {
    Fixture f;
    // Too short a password on purpose: the length error proves that Return submitted the form
    // without involving the service.
    f.fill(QStringLiteral("a@b.c"), QStringLiteral("abc"));
    QTest::keyClick(f.view->passwordField(), Qt::Key_Return);
    QCOMPARE(f.view->error().value_or(QString()), QStringLiteral("Password must be at least 6 characters"));
    // Return with the button disabled does nothing.
    f.view->emailField()->clear();
    // Switching clears the error left by the first half, so an error found afterwards could only
    // come from the second Return. The empty e-mail and confirmation keep the button disabled.
    f.view->toggleMode();
    QTest::keyClick(f.view->passwordField(), Qt::Key_Return);
    QVERIFY(!f.view->error());
}

void TestAuthUi::passwordIsNeverLogged() {
    g_log.clear();
    // The previous handler is kept to be put back after the block. The fixture lives inside the
    // block, so messages from its construction and destruction are captured too.
    QtMessageHandler previous = qInstallMessageHandler(captureLog);
    {
        Fixture f;
        const QString secret = QStringLiteral("hunter2-UNIQUE-secret");
        // The refused request comes first and the accepted one second, so both paths are covered.
        // The form keeps its texts after a failure, so the second submit() needs no new input.
        f.fake.answer = AuthError{AuthError::Kind::Server, QStringLiteral("Invalid login credentials")};
        f.fill(QStringLiteral("a@b.c"), secret);
        f.view->submit();
        QVERIFY(f.waitIdle());
        f.fake.answer = Session{QStringLiteral("t"), QStringLiteral("r"), QStringLiteral("u"), QStringLiteral("a@b.c")};
        f.view->submit();
        QVERIFY(f.waitIdle());
        QVERIFY(f.state->isAuthenticated());
    }
    qInstallMessageHandler(previous);
    // The search uses only the start of the password, so a line holding a shortened copy is found
    // as well.
    for (const QString &line : std::as_const(g_log))
        QVERIFY2(!line.contains(QStringLiteral("hunter2")), qPrintable(line));
}

void TestAuthUi::headerKeepsItsRoom_data() {
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QSize>("size");
    // 55 characters three times makes 165, over the limit of 100 that the test uses to tell long
    // errors from short ones.
    const QString longError = QStringLiteral("Check your email to confirm your account, then log in. ").repeated(3);
    // Three sizes, two modes and three error cases give 18 rows, with names such as "sign-up,
    // 400x400, long error".
    for (const QSize size : {QSize(780, 520), QSize(400, 400), QSize(900, 600)}) {
        const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        for (const bool signUp : {false, true}) {
            const QString mode = signUp ? QStringLiteral("sign-up") : QStringLiteral("log-in");
            QTest::addRow("%s, %s, no error", qPrintable(mode), qPrintable(at)) << signUp << QString() << size;
            QTest::addRow("%s, %s, error", qPrintable(mode), qPrintable(at))
                << signUp << QStringLiteral("Password must be at least 6 characters") << size;
            QTest::addRow("%s, %s, long error", qPrintable(mode), qPrintable(at)) << signUp << longError << size;
        }
    }
}

// The shield, the product name and the subtitle keep their room and the 8 points between them
// whatever shows below them: no error, an error, one over several lines, in either mode, at the
// window's smallest size too.
void TestAuthUi::headerKeepsItsRoom() {
    QFETCH(bool, signUp);
    QFETCH(QString, error);
    QFETCH(QSize, size);
    // With animation the form would still be growing after the switch, and the positions would
    // depend on the moment of measuring.
    platform::testing::seam().reduceMotion = true;
    Fixture f;
    AuthView &v = *f.view;
    if (signUp)
        v.toggleMode();
    if (!error.isEmpty()) {
        // The service turns the request down with that message.
        f.fake.answer = AuthError{AuthError::Kind::Server, error};
        // The confirmation matters only in the sign-up rows, where it has to match for the request
        // to be sent.
        f.fill(QStringLiteral("a@b.c"), QStringLiteral("secret1"), QStringLiteral("secret1"));
        v.submit();
        QVERIFY(f.waitIdle());
        QCOMPARE(v.errorLabel()->text(), error);
    }
    v.resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    layOut();
    auto *shield = v.findChild<QWidget *>(QStringLiteral("shield"));
    auto *title = v.findChild<TextLabel *>(QStringLiteral("productName"));
    auto *subtitle = v.findChild<TextLabel *>(QStringLiteral("subtitle"));
    QVERIFY(shield && title && subtitle);
    // The widgets may have different parents, so their rectangles are brought into the view's
    // coordinates before they are compared.
    const auto rectIn = [&v](const QWidget *w) { return QRect(w->mapTo(&v, QPoint()), w->size()); };
    const QRect shieldRect = rectIn(shield);
    const QRect titleRect = rectIn(title);
    const QRect subtitleRect = rectIn(subtitle);
    const QString where = QStringLiteral("shield %1-%2, title %3-%4, subtitle %5-%6")
                              .arg(shieldRect.top())
                              .arg(shieldRect.bottom())
                              .arg(titleRect.top())
                              .arg(titleRect.bottom())
                              .arg(subtitleRect.top())
                              .arg(subtitleRect.bottom());
    // A negative top would mean that the shield was pushed or scrolled out at the upper edge.
    QVERIFY2(shieldRect.top() >= 0, qPrintable(where));
    QCOMPARE(shieldRect.height(), 48);
    // The rows strictly between the two: a shield ending at row 67 and a title starting at 76 give
    // 76 - 67 - 1 = 8.
    QVERIFY2(titleRect.top() - shieldRect.bottom() - 1 >= 8, qPrintable(where));
    // A label lower than its size hint would be squeezed by the content below it.
    QVERIFY2(titleRect.height() >= title->sizeHint().height(), qPrintable(where));
    QVERIFY2(subtitleRect.top() - titleRect.bottom() - 1 >= 8, qPrintable(where));
    QVERIFY2(subtitleRect.height() >= subtitle->sizeHint().height(), qPrintable(where));
    // A card that fits is shown whole, in the middle, without scrolling.
    const auto *scroll = v.findChild<QScrollArea *>();
    QVERIFY(scroll);
    // Holds for 780x520 and 900x600 with no error or the short one of 38 characters. At 400x400,
    // or with the long error, the card may scroll.
    if (size.height() >= 520 && error.size() < 100) {
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        const int below = v.height() - rectIn(v.modeButton()).bottom();
        // The space above the shield and the space below the mode link may differ by 2 pixels plus
        // a tenth of the height, which is 54 at a height of 520 and 62 at 600.
        QVERIFY2(std::abs(shieldRect.top() - below) <= 2 + v.height() / 10, qPrintable(where));
    }
    if (!error.isEmpty()) {
        const QRect errorRect = rectIn(v.errorLabel());
        QVERIFY(v.errorLabel()->isVisible());
        // heightForWidth() gives the height the wrapped text needs at the label's actual width, so
        // no line of a long message may be cut off.
        QVERIFY2(errorRect.height() >= v.errorLabel()->heightForWidth(errorRect.width()), qPrintable(where));
    }
    // The override is not part of the fixture and would carry over to later rows, so it is taken
    // back here.
    platform::testing::seam().reduceMotion.reset();
}

// The widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestAuthUi)
#include "tst_auth_ui.moc"
