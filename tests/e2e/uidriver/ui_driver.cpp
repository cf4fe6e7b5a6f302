// Preloaded (LD_PRELOAD) into the real application by end-to-end tests. Once the application
// object exists it reads a script, one step a line, from the file named by KESTRO_UI_DRIVER_SCRIPT
// and plays it through the windows, retrying each step every 100 ms until it can be done:
//
//   click TEXT     clicks the shown, enabled button whose text is TEXT
//   uncheck TEXT   unchecks the shown check box whose text is TEXT
//   see NAME       waits for a shown widget whose object name is NAME
//
// Each step done appends "done N STEP" to the file named by KESTRO_UI_DRIVER_LOG; the end of the
// script appends "finished". Test-only: the application itself knows nothing of it.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kRetryMs = 100;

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

bool play(const QString &step) {
    const qsizetype space = step.indexOf(QLatin1Char(' '));
    const QString verb = step.left(space);
    const QString arg = space < 0 ? QString() : step.mid(space + 1);
    if (verb == QLatin1String("click")) {
        auto *button = findShown<QAbstractButton>(
            [&arg](QAbstractButton *b) { return b->isEnabled() && !qobject_cast<QCheckBox *>(b) && b->text() == arg; });
        if (button)
            button->click();
        return button != nullptr;
    }
    if (verb == QLatin1String("uncheck")) {
        auto *box = findShown<QCheckBox>([&arg](QCheckBox *b) { return b->isEnabled() && b->text() == arg; });
        if (box && box->isChecked())
            box->click();
        return box && !box->isChecked();
    }
    if (verb == QLatin1String("see"))
        return findShown<QWidget>([&arg](QWidget *w) { return w->objectName() == arg; }) != nullptr;
    return false;
}

class Driver : public QObject {
public:
    Driver(QStringList steps, QString logPath)
        : QObject(QCoreApplication::instance()), m_steps(std::move(steps)), m_log(std::move(logPath)) {
        m_timer.setInterval(kRetryMs);
        connect(&m_timer, &QTimer::timeout, this, &Driver::tick);
        m_timer.start();
    }

private:
    void tick() {
        if (m_next >= m_steps.size())
            return;
        if (!play(m_steps[m_next]))
            return;
        append(QStringLiteral("done %1 %2").arg(m_next + 1).arg(m_steps[m_next]));
        if (++m_next == m_steps.size()) {
            append(QStringLiteral("finished"));
            m_timer.stop();
        }
    }
    void append(const QString &line) {
        QFile file(m_log);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line.toUtf8() + '\n');
    }

    QStringList m_steps;
    QString m_log;
    qsizetype m_next = 0;
    QTimer m_timer;
};

void startDriver() {
    QFile script(qEnvironmentVariable("KESTRO_UI_DRIVER_SCRIPT"));
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || !script.open(QIODevice::ReadOnly))
        return;
    QStringList steps;
    const QStringList lines = QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty())
            steps.append(line.trimmed());
    }
    new Driver(steps, qEnvironmentVariable("KESTRO_UI_DRIVER_LOG"));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
