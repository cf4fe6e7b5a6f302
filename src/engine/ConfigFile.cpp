#include "engine/ConfigFile.h"

#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::engine::config {

namespace {

const QLatin1Char kLineFeed('\n');

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Number of leading spaces and tabs of a line.
qsizetype indentOf(const QString &line) {
    qsizetype i = 0;
    while (i < line.size() && isBlank(line.at(i)))
        ++i;
    return i;
}

// Removes every leading and trailing character found in `set`.
QString trimChars(const QString &s, QLatin1String set) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && set.contains(s.at(begin)))
        ++begin;
    while (end > begin && set.contains(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

const QLatin1String kTokenTrim("\"' \t\n");
const QLatin1String kItemTrim(" \t\"'");
const QLatin1String kTokenKey("auth_token:");

// The token of an auth_token line's body: the rest after the key with every leading and trailing
// quote, space, tab and line feed removed (quotes are stripped, never unescaped).
QString tokenOfLineBody(const QString &body) { return trimChars(body.mid(kTokenKey.size()), kTokenTrim); }

// Plain scalars YAML would resolve to something other than a string (null, booleans of YAML 1.1
// and 1.2, merge/value keys). Compared case-insensitively to stay on the safe side.
bool isReservedWord(const QString &v) {
    static const QStringList words{QStringLiteral("~"),     QStringLiteral("null"), QStringLiteral("true"),
                                   QStringLiteral("false"), QStringLiteral("yes"),  QStringLiteral("no"),
                                   QStringLiteral("on"),    QStringLiteral("off"),  QStringLiteral("y"),
                                   QStringLiteral("n"),     QStringLiteral("="),    QStringLiteral("<<")};
    return words.contains(v, Qt::CaseInsensitive);
}

// Integers, floats (including base 2/8/16, sexagesimal and underscores of YAML 1.1, and .inf/.nan)
// and dates/timestamps: a loader would not hand these back as strings.
bool looksNumericOrDate(const QString &v) {
    static const QRegularExpression number(
        QStringLiteral("^[-+]?(?:0b[01_]+|0o?[0-7_]+|0x[0-9a-f_]+"
                       "|[0-9][0-9_]*(?::[0-5]?[0-9])*(?:\\.[0-9_]*)?(?:e[-+]?[0-9]+)?"
                       "|\\.[0-9_]+(?:e[-+]?[0-9]+)?|\\.inf|\\.nan)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression date(QStringLiteral("^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"));
    return number.match(v).hasMatch() || date.match(v).hasMatch();
}

// Whether a control-free value must be quoted to read back as the same string on one line.
bool needsQuoting(const QString &v) {
    if (v.isEmpty())
        return true;
    if (v.front() == QLatin1Char(' ') || v.back() == QLatin1Char(' '))
        return true;
    static const QLatin1String indicators("-?:,[]{}#&*!|>'\"%@`");
    if (indicators.contains(v.front()))
        return true;
    if (v.contains(QLatin1String(": ")) || v.contains(QLatin1String(" #")) || v.endsWith(QLatin1Char(':')))
        return true;
    return isReservedWord(v) || looksNumericOrDate(v);
}

// Whether a character of the BMP may stand in a one-line YAML scalar. YAML's printable set
// (the same in 1.1 and 1.2) is tab, LF, CR, U+0020..U+007E, U+0085, U+00A0..U+D7FF and
// U+E000..U+FFFD, plus U+10000..U+10FFFF written as a surrogate pair. Of those, the tab and the
// line breaks (LF, CR, NEL, U+2028, U+2029) would end or split the line, and a byte-order mark
// may not appear inside a document. A surrogate reaching this test is unpaired: it has no UTF-8
// form at all.
bool isPrintableOnOneLine(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) // C0 (tab, LF, CR included), DEL, C1 (NEL included)
        return false;
    if (c.isSurrogate())
        return false;
    switch (u) {
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
    case 0xFEFF: // byte-order mark
    case 0xFFFE:
    case 0xFFFF:
        return false;
    default:
        return true;
    }
}

QStringList splitLines(const QString &text) { return text.split(kLineFeed); }

// Appends the pieces of an inline "[a, 'b', "c",]" list to `out`.
void appendInlineList(const QString &rest, QStringList &out) {
    QString list = rest.trimmed();
    if (!list.startsWith(QLatin1Char('[')))
        return;
    while (list.startsWith(QLatin1Char('[')))
        list.remove(0, 1);
    while (list.endsWith(QLatin1Char(']')))
        list.chop(1);
    const QStringList pieces = list.split(QLatin1Char(','));
    for (const QString &piece : pieces) {
        const QString item = trimChars(piece, kItemTrim);
        if (!item.isEmpty())
            out.append(item);
    }
}

} // namespace

QString configDirectory() { return platform::homeDirectory() + QStringLiteral("/.config/kestro"); }
QString configFilePath() { return configDirectory() + QStringLiteral("/config.yaml"); }
QString envFilePath() { return configDirectory() + QStringLiteral("/.env"); }

QString printableSingleLine(const QString &value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            // U+10000..U+10FFFF are all printable to YAML.
            out.append(c);
            out.append(value.at(++i));
            continue;
        }
        if (!isPrintableOnOneLine(c))
            continue;
        out.append(c);
    }
    return out;
}

QString yamlScalar(const QString &value) {
    // Quoting is decided on the text exactly as it will be written.
    QString v = printableSingleLine(value);
    if (!needsQuoting(v))
        return v;
    const bool hasBackslashOrDouble = v.contains(QLatin1Char('\\')) || v.contains(QLatin1Char('"'));
    // Prefer a form without escapes: a reader that only strips quotes (as the token reader does)
    // still gets the value back.
    if (!hasBackslashOrDouble)
        return QLatin1Char('"') + v + QLatin1Char('"');
    if (!v.contains(QLatin1Char('\'')))
        return QLatin1Char('\'') + v + QLatin1Char('\'');
    QString escaped = v;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString writerCredential(const WriterInput &input) {
    // Cleaned and trimmed once, here, so the tiers' api_key and the environment file (whose
    // reader trims blanks) carry the same key.
    const auto clean = [](const QString &credential) { return printableSingleLine(credential).trimmed(); };
    const QString accessToken = clean(input.accessToken);
    return accessToken.isEmpty() ? clean(input.proxyApiKey) : accessToken;
}

std::optional<double> parseDecimal(const QString &text) {
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

QString tierBody(const QString &model, const QString &baseURL, const QString &apiKey) {
    QString body = QStringLiteral("    provider: openai\n    model: ") + yamlScalar(model);
    if (!printableSingleLine(baseURL).isEmpty())
        body += QStringLiteral("\n    base_url: ") + yamlScalar(baseURL);
    if (!printableSingleLine(apiKey).isEmpty())
        body += QStringLiteral("\n    api_key: ") + yamlScalar(apiKey);
    return body;
}

std::optional<QString> readUtf8File(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Stateless: a sequence cut off at the end of the file is an error, not pending input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> authTokenLineBody(const QString &text) {
    bool inApi = false;
    const QStringList lines = splitLines(text);
    for (const QString &line : lines) {
        const qsizetype indent = indentOf(line);
        const QStringView body = QStringView(line).mid(indent);
        if (indent == 0) {
            if (body.startsWith(QLatin1String("api:")))
                inApi = true;
            else if (!body.isEmpty() && !body.startsWith(QLatin1Char('#')))
                inApi = false;
            continue;
        }
        if (inApi && body.startsWith(kTokenKey))
            return body.toString();
    }
    return std::nullopt;
}

QString authTokenFromText(const QString &text) {
    const std::optional<QString> body = authTokenLineBody(text);
    return body ? tokenOfLineBody(*body) : QString();
}

QString keptAuthTokenLine(const QString &text) {
    const std::optional<QString> body = authTokenLineBody(text);
    if (!body || tokenOfLineBody(*body).isEmpty())
        return {};
    // The line goes back as the engine wrote it: its value is never re-quoted or unescaped, so
    // the token the engine reads and the bearer read from this file stay what they were however
    // often the file is rewritten. Only the indent is the writer's own, so the line stays inside
    // the api block that the writer indents by two spaces.
    return QStringLiteral("  ") + *body;
}

QString readApiAuthToken(const QString &configPath) {
    const std::optional<QString> text = readUtf8File(configPath);
    return text ? authTokenFromText(*text) : QString();
}

std::optional<QString> watchersBlockFromText(const QString &text) {
    const QStringList lines = splitLines(text);
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (indentOf(lines.at(i)) == 0 && lines.at(i).startsWith(QLatin1String("watchers:"))) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    qsizetype end = start + 1;
    for (; end < lines.size(); ++end) {
        const QString &line = lines.at(end);
        if (!line.isEmpty() && indentOf(line) == 0 && !line.startsWith(QLatin1Char('#')))
            break;
    }
    const QString section = lines.mid(start, end - start).join(kLineFeed).trimmed();
    return section + kLineFeed;
}

std::optional<QString> extractWatchersBlock(const QString &configPath) {
    const std::optional<QString> text = readUtf8File(configPath);
    return text ? watchersBlockFromText(*text) : std::nullopt;
}

QString defaultWatchersBlock() {
    return QStringLiteral("watchers:\n"
                          "  processes: []\n"
                          "  containers: []\n"
                          "  watch_all_containers: false\n"
                          "  resource_thresholds:\n"
                          "    cpu_percent: 90.0\n"
                          "    memory_percent: 90.0\n"
                          "    disk_percent: 90.0\n");
}

QString buildConfigText(const WriterInput &input, const QString &tokenLine, const QString &watchersBlock) {
    QString machine = printableSingleLine(input.machineName);
    if (machine.isEmpty())
        machine = QStringLiteral("mac");
    const QString credential = writerCredential(input);

    QString text;
    text += QStringLiteral("machine_name: ") + yamlScalar(machine) + kLineFeed;
    text += QStringLiteral("poll_interval: 5.0\n");
    text += QStringLiteral("log_level: INFO\n");
    text += kLineFeed;
    text += QStringLiteral("tiers:\n");
    const QString models[] = {input.tier1Model, input.tier2Model, input.tier3Model, input.tier4Model};
    for (int i = 0; i < 4; ++i) {
        text += QStringLiteral("  tier%1:\n").arg(i + 1);
        text += tierBody(models[i], input.proxyURL, credential) + kLineFeed;
    }
    text += kLineFeed;
    text += watchersBlock;
    text += kLineFeed;
    text += QStringLiteral("relay:\n");
    text += QStringLiteral("  method: cloudflare\n");
    text += QStringLiteral("  channel: ") + yamlScalar(input.relayChannel) + kLineFeed;
    text += QStringLiteral("  worker_url: ") + yamlScalar(input.relayWorkerURL) + kLineFeed;
    text += kLineFeed;
    text += QStringLiteral("api:\n");
    text += QStringLiteral("  host: 127.0.0.1\n");
    text += QStringLiteral("  port: 8420");
    if (!tokenLine.isEmpty())
        text += kLineFeed + tokenLine;
    return text;
}

namespace {

// One file about to be replaced. The new bytes go to a temporary file beside it, written
// unbuffered and synced, so a write that fails (a full disk) is seen here: a buffered write
// would only fail inside QSaveFile::commit(), which then still puts the short file in place.
class Replacement {
public:
    explicit Replacement(const QString &path) : m_file(path) {}

    // Writes all of `bytes` to the temporary file, owner-only whether the file is new or replaced.
    bool prepare(const QByteArray &bytes) {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return failed(m_file.errorString());
        // The temporary file inherits a replaced file's mode; narrow it before anything is written.
        const int fd = m_file.handle();
        if (fd < 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
        if (m_file.write(bytes) != bytes.size())
            return failed(m_file.errorString());
        // Some file systems report a full disk only when the data reaches it.
        if (::fsync(fd) != 0)
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
        return true;
    }

    // Puts the prepared file in place of the old one.
    bool commit() { return m_file.commit() || failed(m_file.errorString()); }

    // "<path>: <reason>" of the step that failed.
    QString failure() const { return m_file.fileName() + QStringLiteral(": ") + m_error; }

private:
    bool failed(const QString &reason) {
        m_error = reason;
        m_file.cancelWriting();
        return false;
    }

    QSaveFile m_file;
    QString m_error;
};

QString keptFilesLine(const QString &failure) {
    return QStringLiteral("Could not write the engine configuration (") + failure +
           QStringLiteral("); the previous files are kept.");
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *failure) {
    Replacement file(path);
    if (file.prepare(bytes) && file.commit())
        return true;
    if (failure)
        *failure = file.failure();
    return false;
}

std::optional<QString> writeConfig(const WriterInput &input) {
    QDir().mkpath(configDirectory());
    const QString path = configFilePath();
    // One reading of the old file gives both engine-owned parts.
    const std::optional<QString> old = readUtf8File(path);
    const QString tokenLine = old ? keptAuthTokenLine(*old) : QString();
    const QString watchers =
        old ? watchersBlockFromText(*old).value_or(defaultWatchersBlock()) : defaultWatchersBlock();

    // Both new files are written in full before either replaces its old one, so the engine never
    // finds the credential of one write in config.yaml and that of another in .env.
    Replacement config(path);
    if (!config.prepare(buildConfigText(input, tokenLine, watchers).toUtf8()))
        return keptFilesLine(config.failure());
    const QString credential = writerCredential(input);
    std::optional<Replacement> env;
    if (!credential.isEmpty()) {
        env.emplace(envFilePath());
        if (!env->prepare((QStringLiteral("OPENAI_API_KEY=") + credential + kLineFeed).toUtf8()))
            return keptFilesLine(env->failure());
    }
    if (!config.commit())
        return keptFilesLine(config.failure());
    if (env && !env->commit())
        return QStringLiteral("Could not replace ") + env->failure() +
               QStringLiteral("; config.yaml holds the new configuration.");
    return std::nullopt;
}

namespace {
// The environment file's bytes without its credential lines (plain or exported, blanks allowed
// around the name and the equals sign).
QByteArray withoutEnvCredential(const QByteArray &envText) {
    static const QByteArray key = QByteArrayLiteral("OPENAI_API_KEY");
    QByteArray kept;
    const QList<QByteArray> lines = envText.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        QByteArray body = line.trimmed();
        if (body.startsWith("export ") || body.startsWith("export\t"))
            body = body.mid(7).trimmed();
        const bool credential = body.startsWith(key) && body.mid(key.size()).trimmed().startsWith('=');
        if (credential)
            continue;
        kept += line;
        if (i + 1 < lines.size())
            kept += '\n';
    }
    return kept;
}
} // namespace

bool removeEnvCredential(QString *failure) {
    const QString path = envFilePath();
    QFile file(path);
    if (!file.exists())
        return true;
    const auto fail = [&](const QString &reason) {
        if (failure)
            *failure = path + QStringLiteral(": ") + reason;
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray old = file.readAll();
    file.close();
    const QByteArray kept = withoutEnvCredential(old);
    if (kept == old)
        return true;
    if (kept.trimmed().isEmpty())
        return file.remove() || fail(file.errorString());
    return writeFileAtomically(path, kept, failure);
}

model::WatchersConfig parseConfig(const QString &text) {
    enum class Section { None, Containers, Processes, Thresholds };
    model::WatchersConfig result;
    bool inWatchers = false;
    Section section = Section::None;

    const QStringList lines = splitLines(text);
    for (const QString &line : lines) {
        const qsizetype indent = indentOf(line);
        const QString body = line.mid(indent);
        if (indent == 0) {
            if (body.startsWith(QLatin1String("watchers:"))) {
                inWatchers = true;
                section = Section::None;
            } else if (!body.isEmpty() && !body.startsWith(QLatin1Char('#'))) {
                inWatchers = false;
                section = Section::None;
            }
            continue;
        }
        if (!inWatchers || indent == 1 || indent == 3)
            continue;
        if (indent == 2) {
            static const QLatin1String containersKey("containers:");
            static const QLatin1String processesKey("processes:");
            if (body.startsWith(containersKey)) {
                section = Section::Containers;
                appendInlineList(body.mid(containersKey.size()), result.containers);
            } else if (body.startsWith(processesKey)) {
                section = Section::Processes;
                appendInlineList(body.mid(processesKey.size()), result.processes);
            } else if (body.startsWith(QLatin1String("resource_thresholds:"))) {
                section = Section::Thresholds;
            }
            continue;
        }
        // Indent 4 or more.
        if (section == Section::Containers || section == Section::Processes) {
            if (!body.startsWith(QLatin1String("- ")))
                continue;
            const QString item = trimChars(body.mid(2), kItemTrim);
            if (!item.isEmpty())
                (section == Section::Containers ? result.containers : result.processes).append(item);
        } else if (section == Section::Thresholds) {
            const QStringList parts = body.split(QLatin1Char(':'));
            if (parts.size() < 2)
                continue;
            const QString key = parts.at(0).trimmed();
            const std::optional<double> value = parseDecimal(parts.at(1).trimmed());
            if (!value)
                continue;
            if (key == QLatin1String("cpu_percent"))
                result.cpu = *value;
            else if (key == QLatin1String("memory_percent"))
                result.memory = *value;
            else if (key == QLatin1String("disk_percent"))
                result.disk = *value;
        }
    }
    return result;
}

} // namespace kestro::engine::config
