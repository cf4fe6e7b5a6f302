// The sign-in form's rules as tables: when it can be sent, the checks before sending in their
// order, and the texts of the two modes.

#include "state/SignInForm.h"

#include <QtTest>

using namespace kestro::state::signinform;

// Checks pure functions of the sign-in form without building any window: each slot passes plain
// values in and compares what comes back. Qt Test finds the slots through the meta-object and
// pairs them by name, so a slot ending in _data fills a table and its partner then runs once per
// row. The rows are the only link between the two, and no state is kept in the class. Enabling the
// button and validating the password are tested apart, because input that can be sent may still be
// rejected with a message.
class TestSignInForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void submitEnabled_data();
    void submitEnabled();
    void validation_data();
    void validation();
    void perceivedLength_data();
    void perceivedLength();
    void modeTexts();
};

void TestSignInForm::submitEnabled_data() {
    // Values streamed into a row must follow the order and types of these columns, and QFETCH
    // looks them up by the same names.
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("log in, filled") << false << false << "a@b.c"
                                    << "secret1"
                                    << "" << true;
    QTest::newRow("log in, no email") << false << false << ""
                                      << "secret1"
                                      << "" << false;
    QTest::newRow("log in, no password") << false << false << "a@b.c"
                                         << ""
                                         << "" << false;
    QTest::newRow("log in, loading") << true << false << "a@b.c"
                                     << "secret1"
                                     << "" << false;
    QTest::newRow("sign up, no confirmation") << false << true << "a@b.c"
                                              << "secret1"
                                              << "" << false;
    // The confirmation "x" differs from "secret1", yet the form can be sent: here it only has to
    // be non-empty. The mismatch is left to validationError.
    QTest::newRow("sign up, filled") << false << true << "a@b.c"
                                     << "secret1"
                                     << "x" << true;
    // One character is below the minimum of six, but length does not disable the button, so the
    // user can submit and be told why it fails.
    QTest::newRow("short password still enabled") << false << false << "a"
                                                  << "1"
                                                  << "" << true;
    // A single space is enough, so the fields must not be trimmed before the emptiness test.
    QTest::newRow("spaces count as text") << false << false << " "
                                          << " "
                                          << "" << true;
}

void TestSignInForm::submitEnabled() {
    QFETCH(bool, loading);
    QFETCH(bool, signUp);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(bool, enabled);
    // The full qualification is needed: inside the class, the plain name would find this slot,
    // which takes no arguments, and hide the function under test.
    QCOMPARE(kestro::state::signinform::submitEnabled(loading, signUp, email, password, confirmation), enabled);
}

void TestSignInForm::validation_data() {
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("error"); // "" for none
    const QString mismatch = QStringLiteral("Passwords don't match");
    const QString tooShort = QStringLiteral("Password must be at least 6 characters");
    QTest::newRow("log in, six") << false << "abcdef"
                                 << ""
                                 << "";
    // With the six-character row above, this pins the boundary: six passes, five fails.
    QTest::newRow("log in, five") << false << "abcde"
                                  << "" << tooShort;
    QTest::newRow("log in, confirmation ignored") << false << "abcdefg"
                                                  << "zzz"
                                                  << "";
    QTest::newRow("sign up, same three") << true << "abc"
                                         << "abc" << tooShort;
    QTest::newRow("sign up, different long") << true << "abcdefgh"
                                             << "abcdefgX" << mismatch;
    // Breaks both rules, being two characters long and different. Expecting the mismatch text
    // fixes the order: the comparison comes before the length check.
    QTest::newRow("sign up, different short") << true << "ab"
                                              << "cd" << mismatch;
    QTest::newRow("sign up, match is exact") << true << "abcdef"
                                             << "abcdef " << mismatch;
    QTest::newRow("sign up, fine") << true << "abcdef"
                                   << "abcdef"
                                   << "";
    // Six user-perceived characters, more code units.
    QTest::newRow("six emoji") << false << QString::fromUtf8("😀😀😀😀😀😀") << ""
                               << "";
    QTest::newRow("five emoji, ten code units") << false << QString::fromUtf8("😀😀😀😀😀") << "" << tooShort;
    // Five letters, each an e plus a combining accent, make ten code points. Counting code points
    // would pass the emoji row above but wrongly accept this one.
    QTest::newRow("five accented letters, decomposed")
        << false << QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301") << "" << tooShort;
}

void TestSignInForm::validation() {
    QFETCH(bool, signUp);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, error);
    // No error becomes a null QString, which compares equal to the "" in the table.
    QCOMPARE(validationError(signUp, password, confirmation).value_or(QString()), error);
}

void TestSignInForm::perceivedLength_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("ascii") << "abc" << 3;
    QTest::newRow("emoji") << QString::fromUtf8("😀a") << 2;
    QTest::newRow("combining") << QString::fromUtf8("e\u0301") << 1;
    // Three emoji held together by two zero-width joiners: eight UTF-16 code units, five code
    // points, one perceived character.
    QTest::newRow("family") << QString::fromUtf8("👨‍👩‍👧") << 1;
}

void TestSignInForm::perceivedLength() {
    QFETCH(QString, text);
    QFETCH(int, length);
    QCOMPARE(kestro::state::signinform::perceivedLength(text), length);
}

// Has no data slot, so it runs once, and the first failing comparison ends it. The argument is
// true for sign-up, as in the signUp columns.
void TestSignInForm::modeTexts() {
    QCOMPARE(subtitle(false), QStringLiteral("Welcome back"));
    QCOMPARE(subtitle(true), QStringLiteral("Create your account"));
    QCOMPARE(submitTitle(false), QStringLiteral("Log In"));
    QCOMPARE(submitTitle(true), QStringLiteral("Create Account"));
    QCOMPARE(modeLinkText(false), QStringLiteral("Don't have an account? Sign up"));
    QCOMPARE(modeLinkText(true), QStringLiteral("Already have an account? Log in"));
}

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSignInForm)
#include "tst_signin_form.moc"
