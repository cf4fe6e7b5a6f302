// The parsers of lsof's output. The input is one output as lsof printed it: it is decoded as the
// supervisor decodes it, then read both as `lsof -t` and as `lsof -F pc` output.
//
// Properties: the process ids are the lines that are a decimal number with blanks around it, in
// line order, and printing the ids back one per line reads back the same; the
// listener's pid and command are the rests of the last "p" and "c" lines.

#include "FuzzCheck.h"
#include "engine/ProcessTools.h"
#include "platform/Utf8.h"

#include <QRegularExpression>

using namespace kestro;
using namespace kestro::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::optional<QString> text = platform::decodeUtf8(fuzz::bytesOf(data, size));
    if (!text)
        return 0;
    const QStringList lines = text->split(QLatin1Char('\n'));

    const QList<qint64> pids = proc::parseLsofPids(*text);
    // Lines that are a decimal number in range once their blanks are trimmed, in order.
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    QList<qint64> expected;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        bool ok = false;
        const qint64 value = trimmed.toLongLong(&ok, 10);
        if (ok && decimal.match(trimmed).hasMatch())
            expected.append(value);
    }
    KESTRO_FUZZ_CHECK(pids == expected, "ids" << pids << "instead of" << expected << "from" << lines);
    QStringList printed;
    for (const qint64 pid : pids)
        printed.append(QString::number(pid));
    KESTRO_FUZZ_CHECK(proc::parseLsofPids(printed.join(QLatin1Char('\n'))) == pids, "ids do not read back");

    const proc::LsofListener listener = proc::parseLsofFields(*text);
    std::optional<QString> pid;
    std::optional<QString> command;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('p')))
            pid = line.mid(1);
        else if (line.startsWith(QLatin1Char('c')))
            command = line.mid(1);
    }
    KESTRO_FUZZ_CHECK(listener.pid == pid && listener.command == command,
                      "listener" << listener.pid << listener.command << "for" << lines);
    return 0;
}
