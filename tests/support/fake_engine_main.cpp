// kestro_fake_engine: the fake engine as a program of its own, for end-to-end tests and for
// trying the application with a simulated engine.
//
//   kestro_fake_engine [--port N] [--scenario FILE] [--simulate DIR] [--speed X] [--record FILE]
//                      [--load EVENTS,TASKS] [--no-metrics] [anything else, ignored]
//
// Listens on 127.0.0.1 (port 8420 unless --port). --simulate runs the simulated engine from the
// data folder DIR (see SimulatedEngine.h), --speed X making its clock run X times as fast. The
// scenario (format in FakeEngine.h) is --scenario; its routes override the simulation's. With
// neither option: "scenario.json" next to the executable, else a "simulated" folder next to it,
// else the file named by KESTRO_FAKE_SCENARIO. --record appends one JSON line per request,
// flushed at once. --load serves EVENTS events and TASKS tasks, the same on every poll (see
// LoadScenario.h), with machine stats that have no history under --no-metrics. Every request is also printed to stdout
// as "<METHOD> <path>". Other arguments (such as the "start" the application passes to its engine) are ignored. SIGTERM
// and SIGINT end it cleanly.

#include "FakeEngine.h"
#include "LoadScenario.h"
#include "SimulatedEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

bool installSignalHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

void printLine(const QByteArray &line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const QString &message) {
    std::fprintf(stderr, "kestro_fake_engine: %s\n", qPrintable(message));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);

    quint16 port = 8420;
    QString scenario;
    QString simulation;
    double speed = 1.0;
    QString recordPath;
    int loadEvents = -1;
    int loadTasks = -1;
    bool metrics = true;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (name == QLatin1String("--no-metrics")) {
            metrics = false;
            continue;
        }
        static const QStringList options{QStringLiteral("--port"),     QStringLiteral("--scenario"),
                                         QStringLiteral("--simulate"), QStringLiteral("--speed"),
                                         QStringLiteral("--record"),   QStringLiteral("--load")};
        if (!options.contains(name))
            continue; // unknown arguments are the caller's business
        if (eq < 0) {
            if (i + 1 >= args.size()) {
                printError(QStringLiteral("%1 needs a value").arg(name));
                return 2;
            }
            value = args[++i];
        }
        if (name == QLatin1String("--port")) {
            bool ok = false;
            port = value.toUShort(&ok);
            if (!ok) {
                printError(QStringLiteral("invalid port \"%1\"").arg(value));
                return 2;
            }
        } else if (name == QLatin1String("--scenario")) {
            scenario = value;
        } else if (name == QLatin1String("--simulate")) {
            simulation = value;
        } else if (name == QLatin1String("--speed")) {
            bool ok = false;
            speed = value.toDouble(&ok);
            if (!ok || speed <= 0) {
                printError(QStringLiteral("invalid speed \"%1\"").arg(value));
                return 2;
            }
        } else if (name == QLatin1String("--load")) {
            const QStringList counts = value.split(QLatin1Char(','));
            bool eventsOk = false;
            bool tasksOk = false;
            if (counts.size() == 2) {
                loadEvents = counts[0].toInt(&eventsOk);
                loadTasks = counts[1].toInt(&tasksOk);
            }
            if (!eventsOk || !tasksOk || loadEvents < 0 || loadTasks < 0) {
                printError(QStringLiteral("invalid load \"%1\" (EVENTS,TASKS)").arg(value));
                return 2;
            }
        } else {
            recordPath = value;
        }
    }

    if (scenario.isEmpty() && simulation.isEmpty() && loadEvents < 0) {
        const QDir here(QCoreApplication::applicationDirPath());
        if (QFileInfo::exists(here.filePath(QStringLiteral("scenario.json"))))
            scenario = here.filePath(QStringLiteral("scenario.json"));
        else if (QFileInfo(here.filePath(QStringLiteral("simulated"))).isDir())
            simulation = here.filePath(QStringLiteral("simulated"));
        else
            scenario = qEnvironmentVariable("KESTRO_FAKE_SCENARIO");
    }

    kestro::test::FakeEngine engine;
    kestro::test::SimulatedEngine simulated(engine);
    if (!simulation.isEmpty()) {
        QString error;
        if (!simulated.load(simulation, &error)) {
            printError(error);
            return 2;
        }
        simulated.setSpeed(speed);
        simulated.start();
        printLine(
            QStringLiteral("kestro_fake_engine simulating from %1 at speed %2").arg(simulation).arg(speed).toUtf8());
    }
    if (loadEvents >= 0)
        kestro::test::serveLoad(engine, loadEvents, loadTasks, metrics);
    if (!scenario.isEmpty()) {
        QString error;
        if (!engine.loadScenario(scenario, &error)) {
            printError(error);
            return 2;
        }
    }

    QFile record(recordPath);
    if (!recordPath.isEmpty() && !record.open(QIODevice::WriteOnly | QIODevice::Append)) {
        printError(QStringLiteral("cannot open %1: %2").arg(recordPath, record.errorString()));
        return 2;
    }
    QObject::connect(&engine, &kestro::test::FakeEngine::requestReceived, &engine,
                     [&record](const kestro::test::RecordedRequest &request) {
                         printLine((request.method + QLatin1Char(' ') + request.path).toUtf8());
                         if (record.isOpen()) {
                             record.write(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact) + '\n');
                             record.flush();
                         }
                     });

    if (!installSignalHandlers()) {
        printError(QStringLiteral("cannot install signal handlers"));
        return 1;
    }
    QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });

    if (!engine.listen(QHostAddress::LocalHost, port)) {
        printError(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(engine.errorString()));
        return 1;
    }
    printLine(kestro::test::listeningLine(engine));
    return app.exec();
}
