// The container runtime table behind the platform seam: which runtime counts as installed, and
// how it is started (directly, with its arguments).

#include "platform/Platform.h"
#include "state/LocalStack.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestro;
using namespace kestro::state;

// The tests swap the seam's runtime table for entries that point into a temporary folder, then
// create or leave out files there and ask which runtime is found or launched. The seam is shared
// state that outlives a single test, so cleanup() restores it after each one; the default-table
// check relies on that.
class TestContainerRuntime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { platform::testing::reset(); }
    void defaultTableIsDockerDesktop();
    void firstInstalledRuntimeWins();
    void launchesTheInstalledRuntime();
    void nothingToLaunch();
    void firstRunScreensNameTheInstalledRuntime();
};

void TestContainerRuntime::defaultTableIsDockerDesktop() {
    const auto &table = platform::seam().containerRuntimes;
    QCOMPARE(table.size(), 1);
    QCOMPARE(table.first().installPath, QStringLiteral("/opt/docker-desktop"));
    QCOMPARE(table.first().launchArguments,
             (QStringList{QStringLiteral("--user"), QStringLiteral("start"), QStringLiteral("docker-desktop")}));
    QVERIFY(table.first().launchCandidates.contains(QStringLiteral("/usr/bin/systemctl")));
}

void TestContainerRuntime::firstInstalledRuntimeWins() {
    QTemporaryDir dir;
    auto &seam = platform::testing::seam();
    // An entry lists its name, install path, launch candidates and launch arguments, in that
    // order.
    seam.containerRuntimes = {{QStringLiteral("A"), dir.filePath(QStringLiteral("a")), {}, {}},
                              {QStringLiteral("B"), dir.filePath(QStringLiteral("b")), {}, {}},
                              {QStringLiteral("C"), dir.filePath(QStringLiteral("c")), {}, {}}};
    QVERIFY(!platform::installedContainerRuntime());
    QFile file(dir.filePath(QStringLiteral("c"))); // a file counts as well as a folder
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(platform::installedContainerRuntime()->name, QStringLiteral("C"));
    // "b" appears after "c" but stands earlier in the table, so the answer moves from C to B:
    // table order decides, not creation time.
    QDir(dir.path()).mkdir(QStringLiteral("b"));
    QCOMPARE(platform::installedContainerRuntime()->name, QStringLiteral("B"));
}

void TestContainerRuntime::launchesTheInstalledRuntime() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString script = dir.filePath(QStringLiteral("start-runtime"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The script writes its arguments one per line to a side file and renames that to the marker.
    // The rename is atomic within one folder, so once the marker exists its content is complete.
    file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nmv \"$0.args\" " + marker.toUtf8() + "\n");
    file.close();
    // The file has to be closed before this launch, because Linux refuses to execute a file that
    // is still open for writing.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto &seam = platform::testing::seam();
    // The install path is the folder itself, which exists. The first candidate does not, so the
    // launch has to move on to the script.
    seam.containerRuntimes = {{QStringLiteral("Docker Desktop"),
                               dir.path(),
                               {dir.filePath(QStringLiteral("missing")), script},
                               {QStringLiteral("--user"), QStringLiteral("start"), QStringLiteral("a b; c")}}};
    QVERIFY(platform::launchContainerRuntime());
    // The script runs in its own process, so the marker is polled for rather than expected at
    // once.
    QTRY_VERIFY(QFile::exists(marker));
    QFile args(marker);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // Each argument arrives whole: no shell splits or interprets them.
    QCOMPARE(QString::fromUtf8(args.readAll()), QStringLiteral("--user\nstart\na b; c\n"));
}

void TestContainerRuntime::nothingToLaunch() {
    QTemporaryDir dir;
    auto &seam = platform::testing::seam();
    seam.containerRuntimes = {
        {QStringLiteral("X"), dir.filePath(QStringLiteral("absent")), {QStringLiteral("/bin/true")}, {}}};
    // A usable launch candidate is not enough: the install path is missing, so nothing is started.
    QVERIFY(!platform::launchContainerRuntime());
    seam.containerRuntimes.first().installPath = dir.path();
    seam.containerRuntimes.first().launchCandidates = {dir.filePath(QStringLiteral("no-such-tool"))};
    // Now the runtime counts as installed, but none of its candidates exists.
    QVERIFY(!platform::launchContainerRuntime());
}

void TestContainerRuntime::firstRunScreensNameTheInstalledRuntime() {
    QTemporaryDir dir;
    auto &seam = platform::testing::seam();
    seam.containerRuntimes = {
        {QStringLiteral("Docker Desktop"), dir.filePath(QStringLiteral("docker-desktop")), {}, {}}};
    LocalStack &stack = systemLocalStack();
    // A runtime the machine does not have is absent: no start button, no name.
    QCOMPARE(stack.installedRuntimeName(), std::nullopt);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("docker-desktop")));
    // The same stack object answered "none" a moment ago, so the lookup must follow the disk and
    // not keep its first result.
    QCOMPARE(stack.installedRuntimeName(), std::optional<QString>(QStringLiteral("Docker Desktop")));
}

QTEST_GUILESS_MAIN(TestContainerRuntime)
#include "tst_container_runtime.moc"
