// Preloaded (LD_PRELOAD) into the real application by end-to-end tests. Once the application
// object exists it reads a script, one step a line, from the file named by KESTRO_UI_DRIVER_SCRIPT
// and plays it through the windows, retrying each step every 100 ms until it can be done:
//
//   click TEXT       clicks the shown, enabled button whose text is TEXT
//   click-any A | B  clicks the shown, enabled button whose text is any of A, B, … (for a screen
//                    whose buttons depend on the machine, such as what the stack step finds)
//   uncheck TEXT     unchecks the shown check box whose text is TEXT
//   see NAME         waits for a shown widget whose object name is NAME
//   see-text TEXT    waits for a shown widget whose text (its "text" or "plainText" property)
//                    contains TEXT
//   gone-text TEXT   waits until no shown widget's text contains TEXT
//   send NAME TEXT   types TEXT into the shown, enabled line edit whose object name is NAME and
//                    presses Return there
//   wait S           lets S seconds pass
//
// Each step done appends "done N STEP" to the file named by KESTRO_UI_DRIVER_LOG; the end of the
// script appends "finished". A step still not possible after the step limit (60 s, or
// KESTRO_UI_DRIVER_STEP_LIMIT_S) or an unknown one appends "failed N STEP: why" and stops the
// script there. Test-only: the application itself knows nothing of it.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace {

constexpr int kRetryMs = 100;
constexpr int kDefaultStepLimitS = 60;

enum class Outcome { Done, NotYet, Unknown };

template <typename W, typename Match> W *findShown(Match match) {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (!window->isVisible())
            continue;
        QList<W *> candidates = window->findChildren<W *>();
        if (auto *self = qobject_cast<W *>(window))
            candidates.prepend(self);
        for (W *w : std::as_const(candidates)) {
            if (w->isVisible() && match(w))
                return w;
        }
    }
    return nullptr;
}

// What a widget shows as text: labels and buttons have "text", text views "plainText".
QString shownText(const QWidget *w) {
    for (const char *name : {"text", "plainText"}) {
        const QVariant value = w->property(name);
        if (value.typeId() == QMetaType::QString)
            return value.toString();
    }
    return QString();
}

Outcome play(const QString &step) {
    const qsizetype space = step.indexOf(QLatin1Char(' '));
    const QString verb = step.left(space);
    const QString arg = space < 0 ? QString() : step.mid(space + 1);
    const auto done = [](bool ok) { return ok ? Outcome::Done : Outcome::NotYet; };
    if (verb == QLatin1String("click") || verb == QLatin1String("click-any")) {
        const QStringList texts = verb == QLatin1String("click") ? QStringList{arg} : arg.split(QLatin1String(" | "));
        auto *button = findShown<QAbstractButton>([&texts](QAbstractButton *b) {
            return b->isEnabled() && !qobject_cast<QCheckBox *>(b) && texts.contains(b->text());
        });
        if (button)
            button->click();
        return done(button != nullptr);
    }
    if (verb == QLatin1String("uncheck")) {
        auto *box = findShown<QCheckBox>([&arg](QCheckBox *b) { return b->isEnabled() && b->text() == arg; });
        if (box && box->isChecked())
            box->click();
        return done(box && !box->isChecked());
    }
    if (verb == QLatin1String("send")) {
        const QString name = arg.section(QLatin1Char(' '), 0, 0);
        auto *edit = findShown<QLineEdit>([&name](QLineEdit *e) { return e->isEnabled() && e->objectName() == name; });
        if (edit) {
            edit->setText(arg.section(QLatin1Char(' '), 1));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(edit, &press);
            QCoreApplication::sendEvent(edit, &release);
        }
        return done(edit != nullptr);
    }
    if (verb == QLatin1String("see"))
        return done(findShown<QWidget>([&arg](QWidget *w) { return w->objectName() == arg; }) != nullptr);
    const auto showsText = [&arg](QWidget *w) { return shownText(w).contains(arg); };
    if (verb == QLatin1String("see-text"))
        return done(findShown<QWidget>(showsText) != nullptr);
    if (verb == QLatin1String("gone-text"))
        return done(findShown<QWidget>(showsText) == nullptr);
    return Outcome::Unknown;
}

class Driver : public QObject {
public:
    Driver(QStringList steps, QString logPath, int stepLimitS)
        : QObject(QCoreApplication::instance()), m_steps(std::move(steps)), m_log(std::move(logPath)),
          m_stepLimitMs(qint64(stepLimitS) * 1000) {
        m_timer.setInterval(kRetryMs);
        connect(&m_timer, &QTimer::timeout, this, &Driver::tick);
        m_timer.start();
        m_stepClock.start();
    }

private:
    void tick() {
        if (m_next >= m_steps.size())
            return;
        const QString &step = m_steps[m_next];
        const Outcome outcome = step.startsWith(QLatin1String("wait ")) ? waited(step.mid(5)) : play(step);
        if (outcome == Outcome::Unknown) {
            fail(QStringLiteral("unknown step"));
            return;
        }
        if (outcome == Outcome::NotYet) {
            if (m_stepClock.hasExpired(m_stepLimitMs))
                fail(QStringLiteral("still not possible after %1 s").arg(m_stepLimitMs / 1000));
            return;
        }
        append(QStringLiteral("done %1 %2").arg(m_next + 1).arg(step));
        m_stepClock.restart();
        if (++m_next == m_steps.size()) {
            append(QStringLiteral("finished"));
            m_timer.stop();
        }
    }
    Outcome waited(const QString &seconds) const {
        bool ok = false;
        const double s = seconds.toDouble(&ok);
        if (!ok || s < 0)
            return Outcome::Unknown;
        return m_stepClock.elapsed() >= qint64(s * 1000) ? Outcome::Done : Outcome::NotYet;
    }
    void fail(const QString &why) {
        append(QStringLiteral("failed %1 %2: %3").arg(m_next + 1).arg(m_steps[m_next], why));
        m_timer.stop();
    }
    void append(const QString &line) {
        QFile file(m_log);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line.toUtf8() + '\n');
    }

    QStringList m_steps;
    QString m_log;
    qint64 m_stepLimitMs;
    qsizetype m_next = 0;
    QElapsedTimer m_stepClock; // since the step began
    QTimer m_timer;
};

void startDriver() {
    // The driver is for this process only: the engine and the tools the application starts must
    // not load it too (an instrumented build of it would make each of them report at exit).
    qunsetenv("LD_PRELOAD");
    QFile script(qEnvironmentVariable("KESTRO_UI_DRIVER_SCRIPT"));
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !script.open(QIODevice::ReadOnly))
        return;
    QStringList steps;
    const QStringList lines = QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty())
            steps.append(line.trimmed());
    }
    bool limitSet = false;
    const int limitS = qEnvironmentVariableIntValue("KESTRO_UI_DRIVER_STEP_LIMIT_S", &limitSet);
    new Driver(steps, qEnvironmentVariable("KESTRO_UI_DRIVER_LOG"),
               limitSet && limitS > 0 ? limitS : kDefaultStepLimitS);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
