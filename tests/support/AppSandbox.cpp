/*
 * Turns a set of options into a temporary folder and a generated shell script, runs the script as
 * a child process and lets a test steer and observe the application through files. start() comes
 * first: it copies the binaries, writes run.sh and launches it. From then on the test drops `quit`
 * or `second` into the folder, the script polls for them, and pids, outputs and exit codes come
 * back as files that the query methods read afresh on each call. quit() ends the run and reports
 * on it, while the destructor ends one that is still going.
 */
#include "support/AppSandbox.h"

#include "support/FakeTools.h"
#include "support/Namespaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace kestro::test {

// Returns at once when the run never started or has ended. The body runs before the members are
// destroyed, so the folder with the pid files is still there to read.
AppSandbox::~AppSandbox() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    write(QStringLiteral("quit"), "");
    if (!m_process.waitForFinished(15000)) {
        // Leave nothing behind: the processes live in the host's process table.
        killQuietly(read(QStringLiteral("kestro.pid")).toLongLong());
        // Launch records are numbered from 1, so the count itself is the last number.
        for (int n = 1; n <= launches(); ++n)
            killQuietly(launchFile(records(), QStringLiteral("pid"), n).toLongLong());
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// `exec` replaces the shell, so the engine keeps the script's process id. `answers` goes in as raw
// shell text and must be quoted already; the application's own arguments follow at the end through
// "$@".
QByteArray AppSandbox::fakeEngine(const QByteArray &answers) {
    return "exec \"$T/app/bin/kestro_fake_engine\" --port 8420 " + answers + " --record \"$T/requests.jsonl\" \"$@\"\n";
}

QByteArray AppSandbox::healthScenario() {
    return R"([{"method": "GET", "path": "/health", "body": {"status": "ok"}}])";
}

bool AppSandbox::start(const Options &options, QString *why) {
    const QString binaryDir = qEnvironmentVariable("KESTRO_TEST_BINARY_DIR");
    const QString kestro = binaryDir + QStringLiteral("/src/kestro");
    const QString fake = binaryDir + QStringLiteral("/tests/support/kestro_fake_engine");
    // The fake engine's binary is required only when an engine script or a named copy asks for it.
    const bool withEngine = !options.engine.isEmpty() || !options.fakeEngineCopies.isEmpty();
    // `why` is written without a check, so it must not be null.
    if (!QFileInfo(kestro).isExecutable() || (withEngine && !QFileInfo(fake).isExecutable())) {
        *why = QStringLiteral("kestro or kestro_fake_engine is not built under KESTRO_TEST_BINARY_DIR");
        return false;
    }
    QDir().mkpath(path(QStringLiteral("home")));
    QDir().mkpath(path(QStringLiteral("app/bin")));
    QDir().mkpath(path(QStringLiteral("runtime")));
    QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QList<std::pair<QString, QString>> copies{{kestro, QStringLiteral("kestro")}};
    if (withEngine)
        copies.append({fake, QStringLiteral("kestro_fake_engine")});
    for (const QString &name : options.fakeEngineCopies)
        copies.append({fake, name});
    if (!options.preload.isEmpty())
        copies.append({options.preload, QStringLiteral("preload.so")});
    // QFile::copy keeps the permissions, so the copies stay executable, and refuses to overwrite:
    // a name used twice, or a second start() on the same sandbox, ends here with an error.
    for (const auto &[from, name] : copies) {
        if (!QFile::copy(from, path(QStringLiteral("app/bin/") + name))) {
            *why = QStringLiteral("cannot copy %1").arg(from);
            return false;
        }
    }
    if (options.simulationData) {
        // Copied: the source may live under the home, which the run hides.
        QDir().mkpath(path(QStringLiteral("simulated")));
        // Takes the JSON files directly in the folder and does not descend into subfolders.
        const QDir data(qEnvironmentVariable("KESTRO_TEST_SOURCE_DIR") + QStringLiteral("/tests/simulated"));
        for (const QString &file : data.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            if (!QFile::copy(data.filePath(file), path(QStringLiteral("simulated/") + file))) {
                *why = QStringLiteral("cannot copy the simulation's %1").arg(file);
                return false;
            }
        }
    }
    if (!options.scenario.isEmpty())
        write(QStringLiteral("scenario.json"), options.scenario);
    // A plain shell variable, not an exported one, so the engine's script and run.sh each begin
    // with this line.
    const QByteArray t = "T=" + shellQuote(m_dir.path()) + "\n";
    // The bundled engine of the test copy: <prefix>/share/kestro next to <prefix>/bin/kestro.
    if (!options.engine.isEmpty())
        writeScript(path(QStringLiteral("app/share/kestro/dideraz-x86_64/dideraz")),
                    t + recordLaunch(records(), options.launchRecord) + options.engine);

    QByteArray script = t + privateHomeScript();
    // Mounted after the private home is set up and before the application starts. A failed mount
    // ends the script with status 96, so the application never runs against the real file.
    for (const auto &[file, systemPath] : options.bindOver)
        script += "mount --bind \"$T\"/" + shellQuote(file) + " " + shellQuote(systemPath) + " || exit 96\n";
    // No core dumps from here on, for the application and its children alike. `beforeStart` is
    // joined directly to what follows, so it has to end with a newline; the same goes for
    // `afterEnd`.
    script += "ulimit -c 0\n" + options.beforeStart;
    if (!options.driverScript.isEmpty()) {
        write(QStringLiteral("driver.script"), options.driverScript);
        script += "export KESTRO_UI_DRIVER_SCRIPT=\"$T/driver.script\" KESTRO_UI_DRIVER_LOG=\"$T/driver.log\"\n";
    }
    // Ends in a space and not a newline, so the assignment belongs to the one command appended
    // next and not to later ones.
    if (!options.preload.isEmpty())
        script += "LD_PRELOAD=\"$T/app/bin/preload.so\" ";
    // The wait lasts at most 2400 rounds of 0.1 s, about four minutes, and ends early on `quit` or
    // when the application dies. A second copy runs in the foreground, so `quit` goes unnoticed
    // until it exits; its status file keeps it from running again. `wait` yields the application's
    // exit code even if it ended before the signal, and 143 (128 + 15) if SIGTERM killed it.
    script += "\"$T/app/bin/kestro\" > \"$T/kestro.out\" 2>&1 &\n"
              "k=$!\n"
              "echo $k > \"$T/kestro.pid\"\n"
              "i=0\n"
              "while [ ! -f \"$T/quit\" ] && kill -0 $k 2>/dev/null && [ $i -lt 2400 ]; do\n"
              "  if [ -f \"$T/second\" ] && [ ! -f \"$T/second.status\" ]; then\n"
              "    \"$T/app/bin/kestro\" > \"$T/second.out\" 2>&1; echo $? > \"$T/second.status\"\n"
              "  fi\n"
              "  i=$((i+1)); sleep 0.1\n"
              "done\n"
              "kill -TERM $k 2>/dev/null\n"
              "wait $k; echo $? > \"$T/kestro.status\"\n" +
              options.afterEnd + "sleep 0.3\n" + reapLaunchesScript();
    writeScript(path(QStringLiteral("run.sh")), script);
    return startInNamespaces(m_process, path(QStringLiteral("run.sh")), path(QStringLiteral("harness.out")), why);
}

bool AppSandbox::quit(int timeoutMs) {
    write(QStringLiteral("quit"), "");
    // Waiting this way keeps Qt's events running, so the process state can change. The exit code
    // is the script's; the application's own is in kestro.status. On a timeout the run goes on,
    // and the destructor deals with it.
    return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs) &&
           m_process.exitCode() == 0;
}

QString AppSandbox::read(const QString &rel) const {
    QFile f(path(rel));
    // A missing file and an empty one look the same to the caller. Trimming removes the newline
    // `echo` adds, so a pid converts to a number directly.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

void AppSandbox::write(const QString &rel, const QByteArray &content) const {
    QDir().mkpath(QFileInfo(path(rel)).path());
    QFile f(path(rel));
    // Empty content still creates the file, which is enough for `quit`: the script tests only that
    // it exists.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

bool AppSandbox::exists(const QString &rel) const { return QFileInfo::exists(path(rel)); }

int AppSandbox::launches() const { return launchCount(records()); }

QList<RecordedRequest> AppSandbox::requests(const QString &file) const { return readRecordFile(path(file)); }

int AppSandbox::healthRequests() const {
    int n = 0;
    // Counts exact matches in the default record file; each comparison adds 0 or 1.
    for (const auto &r : requests())
        n += r.method == QLatin1String("GET") && r.path == QLatin1String("/health");
    return n;
}

bool AppSandbox::driverStopped() const {
    const QString log = driverLog();
    // read() has trimmed the log, so "finished" can be matched at its very end. A failure counts
    // only at the start of a line, the first or a later one, so the word inside a step's text does
    // not match.
    return log.endsWith(QLatin1String("finished")) || log.startsWith(QLatin1String("failed ")) ||
           log.contains(QLatin1String("\nfailed "));
}

QString AppSandbox::diagnostics() const {
    const QString driver = driverLog();
    // All values go into one arg() call, which replaces the markers in a single pass; a percent
    // sign in a log is therefore not taken for a marker.
    return QStringLiteral("driver's last line: %1\ndriver: %2\nkestro: %3\nsecond: %4\nharness: %5")
        .arg(driver.section(QLatin1Char('\n'), -1), driver, read(QStringLiteral("kestro.out")),
             read(QStringLiteral("second.out")), read(QStringLiteral("harness.out")));
}

} // namespace kestro::test
