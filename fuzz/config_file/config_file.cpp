// The configuration writer and its readers. The input is the previous config.yaml and the writer's
// fields, cut at NUL bytes; when it starts with byte 0x01 the fields after the file are UTF-16LE
// (so that lone surrogates reach the writer), otherwise UTF-8.
//
// Properties of the file written over the previous one:
// - the lines are exactly the writer's keys in their order, one value per line: no value adds a
//   key, a line or a section, and outside the kept watchers section and token line only
//   characters YAML allows;
// - every value reads back as the text given (control characters removed) under YAML's rules for
//   plain, single- and double-quoted scalars;
// - the engine's token line is kept as it was (only its indent is the writer's), and the token and
//   the watch lists read back through the project's readers as they were;
// - .env holds exactly the credential, as the environment reader reads it;
// - writing the same input again gives the same bytes.

#include "FuzzCheck.h"
#include "engine/ConfigFile.h"
#include "engine/EngineEnvironment.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

using namespace kestro;
using namespace kestro::engine;
using namespace kestro::model;

namespace {

QTemporaryDir *g_home = nullptr;

QString decodeField(const QByteArray &bytes, bool utf16) {
    if (!utf16)
        return QString::fromUtf8(bytes);
    return QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
}

bool isYamlPrintable(char32_t c) {
    // YAML 1.2 c-printable: tab, LF, CR, 0x20-0x7E, NEL, 0xA0-0xD7FF, 0xE000-0xFFFD, 0x10000 and up.
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Plain scalars that a YAML loader resolves to something other than a string: the implicit types
// of YAML 1.1 as the engine's Python loader has them, and the core schema of YAML 1.2.
bool resolvesToNonString(const QString &v) {
    static const QRegularExpression yaml11(QStringLiteral(
        "^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
        "|[-+]?[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
        "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+"
        "|<<|~|null|Null|NULL|="
        "|[0-9]{4}-[0-9]{2}-[0-9]{2}"
        "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]*)?"
        "(?:[ \\t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)$"));
    static const QRegularExpression yaml12(QStringLiteral(
        "^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
        "|[-+]?\\.(?:inf|Inf|INF))$"));
    return yaml11.match(v).hasMatch() || yaml12.match(v).hasMatch();
}

bool isYamlBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The string a one-line YAML scalar stands for; nothing when it is not a string scalar on its own.
std::optional<QString> readScalar(const QString &s) {
    if (s.isEmpty())
        return std::nullopt;
    // Line breaks to YAML 1.1 besides the line feed.
    for (const QChar c : s) {
        if (c == QLatin1Char('\r') || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029))
            return std::nullopt;
    }
    if (s.front() == QLatin1Char('"')) {
        if (s.size() < 2 || s.back() != QLatin1Char('"'))
            return std::nullopt;
        QString out;
        for (qsizetype i = 1; i < s.size() - 1; ++i) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('"'))
                return std::nullopt;
            if (c == QLatin1Char('\\')) {
                // The writer needs no other escape; any other would mean something else to YAML.
                if (i + 1 >= s.size() - 1)
                    return std::nullopt;
                const QChar next = s.at(++i);
                if (next != QLatin1Char('\\') && next != QLatin1Char('"'))
                    return std::nullopt;
                out.append(next);
                continue;
            }
            out.append(c);
        }
        return out;
    }
    if (s.front() == QLatin1Char('\'')) {
        if (s.size() < 2 || s.back() != QLatin1Char('\''))
            return std::nullopt;
        QString out;
        for (qsizetype i = 1; i < s.size() - 1; ++i) {
            if (s.at(i) == QLatin1Char('\'')) {
                if (i + 1 >= s.size() - 1 || s.at(i + 1) != QLatin1Char('\''))
                    return std::nullopt;
                ++i;
            }
            out.append(s.at(i));
        }
        return out;
    }
    static const QLatin1String indicators("-?:,[]{}#&*!|>'\"%@`");
    if (indicators.contains(s.front()) || isYamlBlank(s.front()) || isYamlBlank(s.back()) ||
        s.back() == QLatin1Char(':') || s.contains(QLatin1String(": ")) || s.contains(QLatin1String(" #")) ||
        s.contains(QLatin1String("\t#")) || resolvesToNonString(s))
        return std::nullopt;
    return s;
}

// Walks the written lines against the writer's layout.
class Layout {
public:
    explicit Layout(const QStringList &lines) : m_lines(lines) {}

    void fixed(const QString &line) {
        KESTRO_FUZZ_CHECK(m_next < m_lines.size() && m_lines.at(m_next) == line,
                          "expected" << line << "at line" << m_next << "of" << m_lines);
        ++m_next;
    }
    void value(const QString &prefix, const QString &expected) {
        KESTRO_FUZZ_CHECK(m_next < m_lines.size() && m_lines.at(m_next).startsWith(prefix),
                          "expected" << prefix << "at line" << m_next << "of" << m_lines);
        const std::optional<QString> read = readScalar(m_lines.at(m_next).mid(prefix.size()));
        KESTRO_FUZZ_CHECK(read == expected, "line" << m_lines.at(m_next) << "does not read back as" << expected);
        ++m_next;
    }
    void optionalValue(const QString &prefix, const QString &expected) {
        if (!expected.isEmpty())
            value(prefix, expected);
    }
    void block(const QString &text) {
        for (const QString &line : text.split(QLatin1Char('\n')))
            fixed(line);
    }
    void end() const { KESTRO_FUZZ_CHECK(m_next == m_lines.size(), "lines added after" << m_next << ":" << m_lines); }

private:
    const QStringList &m_lines;
    qsizetype m_next = 0;
};

bool sameWatchers(const WatchersConfig &a, const WatchersConfig &b) {
    return a.containers == b.containers && a.processes == b.processes && a.cpu == b.cpu && a.memory == b.memory &&
           a.disk == b.disk;
}

QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kestro-fuzz-XXXXXX"));
    platform::testing::seam().homeOverride = g_home->path();
    QDir().mkpath(config::configDirectory());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QByteArray input = fuzz::bytesOf(data, size);
    const bool utf16 = input.startsWith('\x01');
    if (utf16)
        input.remove(0, 1);
    const QList<QByteArray> f = fuzz::fields(input, 11);

    config::WriterInput in;
    QString *targets[] = {&in.machineName, &in.tier1Model,  &in.tier2Model,  &in.tier3Model,   &in.tier4Model,
                          &in.proxyURL,    &in.accessToken, &in.proxyApiKey, &in.relayChannel, &in.relayWorkerURL};
    for (int i = 0; i < 10; ++i)
        *targets[i] = decodeField(f.at(i + 1), utf16);

    const QString path = config::configFilePath();
    const QString envPath = config::envFilePath();
    QFile::remove(envPath);
    QFile::remove(path);
    if (!f.at(0).isEmpty())
        KESTRO_FUZZ_CHECK(config::writeFileAtomically(path, f.at(0)), "cannot write" << path);

    const QString token = config::readApiAuthToken(path);
    // The engine's token line goes back as it was; only its indent is the writer's own.
    QString tokenLine;
    if (!token.isEmpty()) {
        const std::optional<QString> previous = config::readUtf8File(path);
        KESTRO_FUZZ_CHECK(previous.has_value(), "a token read from a file that is not UTF-8");
        tokenLine = QStringLiteral("  ") + config::authTokenLineBody(*previous).value_or(QString());
    }
    const std::optional<QString> keptWatchers = config::extractWatchersBlock(path);
    const QString watchers = keptWatchers.value_or(config::defaultWatchersBlock());

    config::writeConfig(in);
    const QByteArray written = readBytes(path);
    const std::optional<QString> text = config::readUtf8File(path);
    KESTRO_FUZZ_CHECK(text.has_value(), "the written file is not UTF-8:" << written);
    KESTRO_FUZZ_CHECK(QFileInfo(path).permissions() ==
                          (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                      "not owner-only");

    // The layout, line by line.
    const QString credential = config::writerCredential(in);
    const QString baseURL = config::printableSingleLine(in.proxyURL);
    QString machine = config::printableSingleLine(in.machineName);
    if (machine.isEmpty())
        machine = QStringLiteral("mac");
    const QStringList lines = text->split(QLatin1Char('\n'));
    Layout layout(lines);
    layout.value(QStringLiteral("machine_name: "), machine);
    layout.fixed(QStringLiteral("poll_interval: 5.0"));
    layout.fixed(QStringLiteral("log_level: INFO"));
    layout.fixed(QString());
    layout.fixed(QStringLiteral("tiers:"));
    const QString models[] = {in.tier1Model, in.tier2Model, in.tier3Model, in.tier4Model};
    for (int i = 0; i < 4; ++i) {
        layout.fixed(QStringLiteral("  tier%1:").arg(i + 1));
        layout.fixed(QStringLiteral("    provider: openai"));
        layout.value(QStringLiteral("    model: "), config::printableSingleLine(models[i]));
        layout.optionalValue(QStringLiteral("    base_url: "), baseURL);
        layout.optionalValue(QStringLiteral("    api_key: "), credential);
    }
    layout.fixed(QString());
    layout.block(watchers); // ends with a line feed: its last piece is the blank line after it
    layout.fixed(QStringLiteral("relay:"));
    layout.fixed(QStringLiteral("  method: cloudflare"));
    layout.value(QStringLiteral("  channel: "), config::printableSingleLine(in.relayChannel));
    layout.value(QStringLiteral("  worker_url: "), config::printableSingleLine(in.relayWorkerURL));
    layout.fixed(QString());
    layout.fixed(QStringLiteral("api:"));
    layout.fixed(QStringLiteral("  host: 127.0.0.1"));
    layout.fixed(QStringLiteral("  port: 8420"));
    if (!tokenLine.isEmpty())
        layout.fixed(tokenLine);
    layout.end();

    // Only characters YAML allows, outside the section and the token line kept from the previous file.
    QString outside = *text;
    outside.chop(tokenLine.size()); // the last line
    outside.remove(watchers);
    const QList<uint> codePoints = outside.toUcs4();
    for (const uint c : codePoints)
        KESTRO_FUZZ_CHECK(isYamlPrintable(c), "character" << Qt::hex << c << "written");

    // The project's readers.
    KESTRO_FUZZ_CHECK(config::authTokenFromText(*text) == token,
                      "token" << token << "reads back as" << config::authTokenFromText(*text));
    KESTRO_FUZZ_CHECK(sameWatchers(config::parseConfig(*text), config::parseConfig(watchers)), "watch lists changed");
    KESTRO_FUZZ_CHECK(config::extractWatchersBlock(path) == watchers, "watchers section changed");

    // The environment file.
    const std::optional<QString> env = engine::readEnvFile(envPath);
    if (credential.isEmpty()) {
        KESTRO_FUZZ_CHECK(!env.has_value(), ".env written without a credential");
    } else {
        KESTRO_FUZZ_CHECK(env.has_value(), ".env missing or not UTF-8");
        const auto entries = engine::parseEnvFile(*env);
        KESTRO_FUZZ_CHECK(entries.size() == 1 && entries.at(0).first == QLatin1String("OPENAI_API_KEY") &&
                              entries.at(0).second == credential,
                          ".env reads back as" << entries << "for" << credential);
    }

    // A second write of the same input changes nothing.
    config::writeConfig(in);
    KESTRO_FUZZ_CHECK(readBytes(path) == written, "a rewrite changed the file:" << written << readBytes(path));
    return 0;
}
