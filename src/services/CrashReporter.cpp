#include "services/CrashReporter.h"

#include "platform/Platform.h"
#include "services/AppEventClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::services::crashreport {

namespace {

constexpr qsizetype kMaxTextCharacters = 200;
constexpr qsizetype kMaxStackCharacters = 4000;
// The most the next launch reads of a report. A real one is a few kilobytes: the signal form is
// under 600 bytes (a 200-character version and a 255-byte breadcrumb, both ASCII); the exception
// form holds at most 4000 characters of call stack (symbol names, ASCII in practice) and 4000 of
// exception text besides the breadcrumb and the version: about 8 KB, and under 50 KB even if every
// character were written as a six-byte JSON escape. A larger file was not written by this
// reporter and is dropped unread.
constexpr qint64 kMaxReportBytes = qint64{64} * 1024;
constexpr size_t kBreadcrumbSize = 256;
constexpr int kMaxFrames = 128;

struct NamedSignal {
    int number;
    const char *name;
    size_t length;
};

template <size_t N> constexpr NamedSignal named(int number, const char (&name)[N]) { return {number, name, N - 1}; }

// The signals handled, in the order their handlers are installed.
constexpr NamedSignal kSignals[] = {named(SIGSEGV, "SIGSEGV"), named(SIGABRT, "SIGABRT"), named(SIGBUS, "SIGBUS"),
                                    named(SIGFPE, "SIGFPE"), named(SIGILL, "SIGILL")};
constexpr NamedSignal kUnknownSignal = named(0, "UNKNOWN");

constexpr char kSignalMiddle[] = R"(","stack_summary":")";
constexpr char kSignalSuffix[] = "\"}";

// Everything the signal handler touches, prepared by install() and never freed or moved: the
// handler must not allocate, lock, format or serialise.
struct Prepared {
    char *path = nullptr;     // NUL-terminated report path
    char *tempPath = nullptr; // the same with ".tmp" appended: a report is written there first
    char *signalPrefix = nullptr;
    size_t signalPrefixLength = 0;
    char breadcrumb[kBreadcrumbSize] = {}; // always NUL-terminated; the last byte is never written
};

std::atomic<Prepared *> g_prepared{nullptr};
std::atomic<bool> g_exceptionWritten{false};
std::terminate_handler g_previousTerminate = nullptr;
// The alternate signal stack, kept for the life of the process; only the kernel would refer to it
// otherwise, and a leak checker would report it at exit.
void *g_signalStack = nullptr;
static_assert(std::atomic<Prepared *>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

const NamedSignal &namedSignal(int number) {
    for (const NamedSignal &s : kSignals) {
        if (s.number == number)
            return s;
    }
    return kUnknownSignal;
}

// Async-signal-safe: write(2) until done; false when a write failed (a full disk).
bool writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

struct Piece {
    const char *data;
    size_t length;
};

// Async-signal-safe: writes the pieces to the temporary file, owner-only, and puts it in place of
// the report only when every byte was written. A write that fails (a full disk) therefore leaves
// whatever report was there before, never an empty or cut one.
void replaceReport(const Prepared &p, std::initializer_list<Piece> pieces) {
    const int fd = ::open(p.tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    bool whole = ::fchmod(fd, 0600) == 0;
    for (const Piece &piece : pieces)
        whole = whole && writeAll(fd, piece.data, piece.length);
    whole = ::close(fd) == 0 && whole;
    if (!whole || ::rename(p.tempPath, p.path) != 0)
        ::unlink(p.tempPath);
}

size_t breadcrumbLength(const char *breadcrumb) {
    size_t n = 0;
    while (n < kBreadcrumbSize - 1 && breadcrumb[n] != '\0')
        ++n;
    return n;
}

extern "C" void onFatalSignal(int signalNumber) {
    const int savedErrno = errno;
    const Prepared *p = g_prepared.load(std::memory_order_acquire);
    if (p && !g_exceptionWritten.load(std::memory_order_acquire)) {
        const NamedSignal &name = namedSignal(signalNumber);
        replaceReport(*p, {{p->signalPrefix, p->signalPrefixLength},
                           {name.name, name.length},
                           {kSignalMiddle, sizeof kSignalMiddle - 1},
                           {p->breadcrumb, breadcrumbLength(p->breadcrumb)},
                           {kSignalSuffix, sizeof kSignalSuffix - 1}});
    }
    // End as the process would have without us: default action, same signal. The signal stays
    // blocked until this handler returns, then the default action ends the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signalNumber, &dfl, nullptr);
    errno = savedErrno;
    ::raise(signalNumber);
}

QString currentExceptionTypeName() {
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

QString currentExceptionReason(const std::exception_ptr &exception) {
    // Re-throwing is the only way to reach what() of an exception that is already in flight.
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
}

QString callStack() {
    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    char **symbols = ::backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void writeExceptionReport(const Prepared &p) {
    const std::exception_ptr exception = std::current_exception();
    if (!exception)
        return; // std::terminate() without an exception: the abort signal reports it
    const QJsonObject report{
        {QStringLiteral("platform"), platformName()},
        {QStringLiteral("version"), platform::appVersionString()},
        {QStringLiteral("signal_or_exc"),
         firstCharacters(currentExceptionTypeName() + QStringLiteral(": ") + currentExceptionReason(exception),
                         kMaxStackCharacters)},
        {QStringLiteral("stack_summary"), firstCharacters(callStack(), kMaxStackCharacters)},
        {QStringLiteral("breadcrumb"),
         QString::fromLatin1(p.breadcrumb, static_cast<qsizetype>(breadcrumbLength(p.breadcrumb)))},
    };
    const QByteArray bytes = QJsonDocument(report).toJson(QJsonDocument::Compact);
    replaceReport(p, {{bytes.constData(), static_cast<size_t>(bytes.size())}});
    g_exceptionWritten.store(true, std::memory_order_release);
}

[[noreturn]] void onTerminate() {
    if (const Prepared *p = g_prepared.load(std::memory_order_acquire))
        writeExceptionReport(*p);
    // The runtime's own handler prints what escaped, then aborts.
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

void installAlternateSignalStack() {
    // A handler for a stack overflow needs a stack of its own.
    const size_t size = std::max<size_t>(static_cast<size_t>(SIGSTKSZ), size_t{64} * 1024);
    g_signalStack = std::malloc(size);
    if (!g_signalStack)
        return;
    stack_t stack{};
    stack.ss_sp = g_signalStack;
    stack.ss_size = size;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
}

char *copyToHeap(const QByteArray &bytes) {
    char *out = static_cast<char *>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
    std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
    out[bytes.size()] = '\0';
    return out;
}

bool isAllowed(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    switch (u) {
    case u' ':
    case u'.':
    case u'_':
    case u':':
    case u'(':
    case u')':
    case u'-':
    case u'/':
        return true;
    default:
        return false;
    }
}

} // namespace

QString reportPath() { return platform::appDataDirectory() + QStringLiteral("/crash_report.json"); }

QString firstCharacters(const QString &text, qsizetype count) {
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    return text;
}

QString sanitize(const QString &text) {
    QString out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end - start == 1 && isAllowed(text.at(start)))
            out.append(text.at(start));
        else
            out.append(QLatin1Char('?'));
        start = end;
    }
    return out;
}

const char *signalName(int signalNumber) { return namedSignal(signalNumber).name; }

void install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    auto *p = new Prepared; // never freed: the handlers may run until the very end
    const QString path = reportPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    p->path = copyToHeap(QFile::encodeName(path));
    p->tempPath = copyToHeap(QFile::encodeName(path + QStringLiteral(".tmp")));
    const QByteArray prefix = QByteArrayLiteral("{\"platform\":\"") + platformName().toUtf8() +
                              QByteArrayLiteral("\",\"version\":\"") +
                              sanitize(firstCharacters(platform::appVersionString(), kMaxTextCharacters)).toLatin1() +
                              QByteArrayLiteral("\",\"signal_or_exc\":\"signal:");
    p->signalPrefix = copyToHeap(prefix);
    p->signalPrefixLength = static_cast<size_t>(prefix.size());
    g_prepared.store(p, std::memory_order_release);

    g_previousTerminate = std::set_terminate(onTerminate);

    installAlternateSignalStack();
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (const NamedSignal &s : kSignals)
        ::sigaction(s.number, &action, nullptr);
}

void recordBreadcrumb(const QString &breadcrumb) {
    Prepared *p = g_prepared.load(std::memory_order_acquire);
    if (!p)
        return;
    const QByteArray bytes = sanitize(firstCharacters(breadcrumb, kMaxTextCharacters)).toLatin1();
    const size_t length = std::min(static_cast<size_t>(bytes.size()), kBreadcrumbSize - 1);
    // The new terminator goes in before the new bytes, so a handler that interrupts the copy
    // always finds one: at worst it writes a mix of the old and the new text.
    p->breadcrumb[length] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(p->breadcrumb, bytes.constData(), length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void sendPendingReport(AppEventClient &client) {
    const QString path = reportPath();
    QFile file(path);
    if (!file.exists())
        return;
    const bool readable = file.open(QIODevice::ReadOnly);
    // One byte more than a report may hold tells a report from a larger file without reading it.
    const QByteArray bytes = readable ? file.read(kMaxReportBytes + 1) : QByteArray();
    file.close();
    // Gone from here on, whatever follows: a report is forwarded at most once.
    QFile::remove(path);
    if (!readable || bytes.size() > kMaxReportBytes)
        return;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject report = document.object();

    const auto stringOr = [&report](const char *key, const QString &fallback) {
        const QJsonValue v = report.value(QLatin1String(key));
        return v.isString() ? v.toString() : fallback;
    };
    const QString version = stringOr("version", QStringLiteral("unknown"));
    const QString signalOrException = stringOr("signal_or_exc", QStringLiteral("unknown"));
    // Both are cut to what the event can carry before the breadcrumb is looked for in the stack,
    // so the search stays small whatever the file holds. For every report this reporter writes
    // (a stack of at most 4000 characters, a breadcrumb of at most 200) the cut changes nothing.
    QString stack = firstCharacters(stringOr("stack_summary", QString()), kMaxStackCharacters);
    const QString breadcrumb = firstCharacters(stringOr("breadcrumb", QString()), kMaxStackCharacters);
    if (!breadcrumb.isEmpty() && !stack.contains(breadcrumb)) {
        const QString last = QStringLiteral("[last: ") + breadcrumb + QLatin1Char(']');
        stack = stack.isEmpty() ? last : last + QLatin1Char('\n') + stack;
    }
    stack = firstCharacters(stack, kMaxStackCharacters);

    client.track(QStringLiteral("crash_report"), {{QStringLiteral("platform"), platformName()},
                                                  {QStringLiteral("version"), version},
                                                  {QStringLiteral("signal_or_exc"), signalOrException},
                                                  {QStringLiteral("stack_summary"), stack}});
}

void sendPendingReport() { sendPendingReport(AppEventClient::shared()); }

} // namespace kestro::services::crashreport
