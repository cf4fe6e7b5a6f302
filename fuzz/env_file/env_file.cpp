// The environment-file reader. The input is the user's .env and the project's .env, cut at a NUL
// byte, each read as the application reads the file (strict UTF-8).
//
// Properties: every entry has a non-empty key without "=" and a non-empty value, neither holding a
// line feed, the value without the line's trailing blanks; the engine's environment holds, for each key,
// the last value of the project's file, else the last value of the user's file.

#include "FuzzCheck.h"
#include "engine/EngineEnvironment.h"
#include "engine/ProcessTools.h"
#include "platform/Utf8.h"

#include <QHash>

using namespace kestro;

namespace {

bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

using Entries = QList<QPair<QString, QString>>;

void checkEntries(const Entries &entries) {
    for (const auto &[key, value] : entries) {
        KESTRO_FUZZ_CHECK(!key.isEmpty() && !value.isEmpty(), "empty key or value:" << key << value);
        KESTRO_FUZZ_CHECK(!key.contains(QLatin1Char('=')), "key holds '=':" << key);
        KESTRO_FUZZ_CHECK(!key.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\n')),
                          "line feed in" << key << value);
        KESTRO_FUZZ_CHECK(!isBlank(value.back()), "value keeps trailing blanks:" << value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QList<QByteArray> f = fuzz::fields(fuzz::bytesOf(data, size), 2);
    const std::optional<QString> user = platform::decodeUtf8(f.at(0));
    const std::optional<QString> project = platform::decodeUtf8(f.at(1));

    QHash<QString, QString> expected;
    for (const std::optional<QString> &text : {user, project}) {
        if (!text)
            continue;
        const Entries entries = engine::parseEnvFile(*text);
        checkEntries(entries);
        for (const auto &[key, value] : entries)
            expected.insert(key, value);
    }

    engine::EnvironmentInput in;
    in.home = QStringLiteral("/home/fuzz");
    in.projectDir = QStringLiteral("/home/fuzz/Documents/kestro");
    in.appVersion = QStringLiteral("1.0 (1)");
    in.userEnvText = user;
    in.projectEnvText = project;
    const QProcessEnvironment env = engine::buildEnvironment(in);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (it.key() == QLatin1String("LITELLM_LOCAL_MODEL_COST_MAP"))
            continue; // always set after the files
        KESTRO_FUZZ_CHECK(env.value(it.key()) == it.value(),
                          "environment has" << env.value(it.key()) << "for" << it.key() << "instead of" << it.value());
    }
    KESTRO_FUZZ_CHECK(!env.value(QStringLiteral("OPENAI_API_KEY")).isEmpty(), "no LLM key");
    return 0;
}
