// One running copy per user: the first copy holds the lock and listens; a later copy is refused,
// reaches the first and asks it to show its window; a lock left by a dead copy is taken over.

#include "platform/SingleInstance.h"
#include "support/Waits.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kestro::platform;
using namespace std::chrono_literals;

// Each test makes its own temporary directory, so the lock and socket files of one test can't meet
// those of another. Several SingleInstance objects in one process play the separate copies:
// acquire() decides which is primary, notifyPrimary() is the call from a later copy, and a signal
// spy on showRequested shows what reached the first. The spies only see a message while events are
// processed, which the QTRY macros do as they wait.
class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondCopyIsRefusedAndRaisesTheFirst();
    void userOnlyAccess();
    void otherKeysRunSideBySide();
    void releasedOnExit();
    void staleFilesAreTakenOver();
    void noFirstCopyToReach();
    void strangeMessagesAreIgnored();
};

void TestSingleInstance::secondCopyIsRefusedAndRaisesTheFirst() {
    QTemporaryDir dir;
    SingleInstance first(dir.path(), QStringLiteral("com.kestro.test"));
    QVERIFY(first.acquire());
    QVERIFY(first.isPrimary());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    SingleInstance second(dir.path(), QStringLiteral("com.kestro.test"));
    QVERIFY(!second.acquire());
    QVERIFY(!second.isPrimary());
    // The second copy talks to the first through the socket while the first's event loop runs.
    bool reached = false;
    // The zero timer holds the call back until QTRY_COMPARE below processes events. Both copies
    // live in this one thread, so the first needs that loop to answer.
    QTimer::singleShot(0, this, [&] { reached = second.notifyPrimary(2000); });
    QTRY_COMPARE(shown.size(), 1);
    QVERIFY(reached);
}

void TestSingleInstance::userOnlyAccess() {
    QTemporaryDir dir;
    SingleInstance first(dir.path(), QStringLiteral("k"));
    QVERIFY(first.acquire());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
    // The mask 0077 picks the group and other bits: mode 0600 leaves 0 and passes, while 0644
    // would leave 044 and fail.
    QCOMPARE(st.st_mode & 0077, 0u);
    QCOMPARE(::stat(QFile::encodeName(first.lockPath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0077, 0u);
}

void TestSingleInstance::otherKeysRunSideBySide() {
    QTemporaryDir dir;
    SingleInstance a(dir.path(), QStringLiteral("com.kestro.a"));
    SingleInstance b(dir.path(), QStringLiteral("com.kestro.b"));
    QVERIFY(a.acquire());
    QVERIFY(b.acquire());
}

void TestSingleInstance::releasedOnExit() {
    QTemporaryDir dir;
    {
        // The inner scope ends this object before the next one tries the same key, so its
        // destruction alone must free the lock.
        SingleInstance first(dir.path(), QStringLiteral("k"));
        QVERIFY(first.acquire());
    }
    SingleInstance next(dir.path(), QStringLiteral("k"));
    QVERIFY(next.acquire());
}

void TestSingleInstance::staleFilesAreTakenOver() {
    QTemporaryDir dir;
    // A lock naming a process that is gone, and a socket file nobody listens on.
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    QVERIFY(gone.waitForFinished());
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
    // Built before the files are planted, because it supplies their paths; it takes nothing until
    // acquire() below.
    SingleInstance probe(dir.path(), QStringLiteral("k"));
    {
        QFile lock(probe.lockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(deadPid) + "\nkestro\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    {
        QFile socket(probe.socketPath());
        QVERIFY(socket.open(QIODevice::WriteOnly));
    }
    QVERIFY(probe.acquire());
    QSignalSpy shown(&probe, &SingleInstance::showRequested);
    // After the takeover the probe must work as a full first copy: it refuses this one and hears
    // its request.
    SingleInstance later(dir.path(), QStringLiteral("k"));
    QVERIFY(!later.acquire());
    QTimer::singleShot(0, this, [&] { later.notifyPrimary(2000); });
    QTRY_COMPARE(shown.size(), 1);
}

void TestSingleInstance::noFirstCopyToReach() {
    QTemporaryDir dir;
    SingleInstance lone(dir.path(), QStringLiteral("k"));
    QVERIFY(!lone.notifyPrimary(200));
}

void TestSingleInstance::strangeMessagesAreIgnored() {
    QTemporaryDir dir;
    SingleInstance first(dir.path(), QStringLiteral("k"));
    QVERIFY(first.acquire());
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    QLocalSocket socket;
    socket.connectToServer(first.socketPath());
    QVERIFY(socket.waitForConnected(1000));
    socket.write("quit\n" + QByteArray(200, 'x') + "\n");
    socket.flush();
    // Silence can't be waited for as an event, so the test lets a fixed time pass before it checks
    // the count.
    kestro::test::expectNothingFor(100ms);
    QCOMPARE(shown.size(), 0);
    socket.abort();
    // A fresh connection shows that the listener outlived both the unknown lines and the dropped
    // client.
    QLocalSocket again;
    again.connectToServer(first.socketPath());
    QVERIFY(again.waitForConnected(1000));
    again.write("show\n");
    again.flush();
    QTRY_COMPARE(shown.size(), 1);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
