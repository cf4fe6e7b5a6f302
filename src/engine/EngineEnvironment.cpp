/*
 * Works out how the engine process is to be run: the paths involved, the program with its
 * arguments and working directory, and the environment. The launch plan and the environment are
 * built separately, so the interpreter mode passed to buildEnvironment has to agree with the plan.
 * The .env files are read and decoded first and reach buildEnvironment as optional text, which
 * keeps that function free of file access. There the order of the steps is the precedence, since a
 * later insert replaces an earlier one.
 */
#include "engine/EngineEnvironment.h"

#include "platform/Platform.h"
#include "platform/Text.h"
#include "platform/Utf8.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace kestro::engine {

QString projectDirectory() { return platform::homeDirectory() + QStringLiteral("/Documents/kestro"); }
QString logFilePath() { return platform::homeDirectory() + QStringLiteral("/.local/share/kestro/daemon.log"); }
QString userEnvFilePath() { return platform::homeDirectory() + QStringLiteral("/.config/kestro/.env"); }
QString projectEnvFilePath() { return projectDirectory() + QStringLiteral("/.env"); }
QString bundledEnginePath() { return platform::resourcesDirectory() + QStringLiteral("/dideraz-x86_64/dideraz"); }

// 8420 applies only when the base address names no port: one ending in ":9000" gives 9000.
int enginePort() { return QUrl(platform::engineBaseUrl()).port(8420); }

QString chooseInterpreter(const QString &projectDir) {
    QStringList candidates{projectDir + QStringLiteral("/.venv/bin/python")};
    candidates += platform::seam().interpreterCandidates;
    for (const QString &c : candidates) {
        // isFile() follows symbolic links, so a .venv whose python is a link to a real interpreter
        // counts, while a dangling link is passed over.
        if (QFileInfo(c).isFile())
            return c;
    }
    return platform::seam().interpreterFallback;
}

LaunchPlan planLaunch() {
    LaunchPlan plan;
    const QString bundled = bundledEnginePath();
    if (QFileInfo(bundled).isFile()) {
        plan.bundled = true;
        plan.program = bundled;
        plan.arguments = {QStringLiteral("start")};
        plan.workingDirectory = platform::homeDirectory();
    } else {
        const QString project = projectDirectory();
        plan.program = chooseInterpreter(project);
        plan.arguments = {QStringLiteral("-m"), QStringLiteral("kestro"), QStringLiteral("start")};
        plan.workingDirectory = project;
    }
    return plan;
}

// Example: "==A=b=c" has its key start at index 2 and its separator at index 3, giving key "A" and
// value "b=c". Quotes get no special treatment here.
QList<QPair<QString, QString>> parseEnvFile(const QString &text) {
    QList<QPair<QString, QString>> entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = platform::trimBlanks(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Leading "=" characters are dropped; the first "=" after a non-empty key ends it and
        // everything after that "=" is the value, further "=" included.
        qsizetype keyStart = 0;
        while (keyStart < line.size() && line.at(keyStart) == QLatin1Char('='))
            ++keyStart;
        const qsizetype eq = line.indexOf(QLatin1Char('='), keyStart);
        if (keyStart >= line.size() || eq < 0)
            continue;
        const QString key = line.mid(keyStart, eq - keyStart);
        const QString value = line.mid(eq + 1);
        // "A=" yields no entry, so a file cannot blank out a variable set earlier.
        if (key.isEmpty() || value.isEmpty())
            continue;
        entries.append({key, value});
    }
    return entries;
}

std::optional<QString> readEnvFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return platform::decodeUtf8(f.readAll());
}

QProcessEnvironment buildEnvironment(const EnvironmentInput &in) {
    QProcessEnvironment env = in.inherited;
    if (in.interpreterMode) {
        const QString inherited = env.value(QStringLiteral("PYTHONPATH"));
        // The project goes first so that its modules are found before inherited ones: "/p" with
        // "/x" gives "/p:/x". With nothing inherited no colon is added, as it would leave an empty
        // entry.
        env.insert(QStringLiteral("PYTHONPATH"),
                   inherited.isEmpty() ? in.projectDir : in.projectDir + QLatin1Char(':') + inherited);
    }
    env.insert(QStringLiteral("HOME"), in.home);
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("KESTRO_MODE"), in.production ? QStringLiteral("production") : QStringLiteral("beta"));
    if (in.preSetup)
        env.insert(QStringLiteral("KESTRO_PRE_SETUP"), QStringLiteral("1"));
    env.insert(QStringLiteral("KESTRO_APP_VERSION"), in.appVersion);

    QString path =
        env.contains(QStringLiteral("PATH")) ? env.value(QStringLiteral("PATH")) : QStringLiteral("/usr/bin:/bin");
    // "/usr/bin:/bin" becomes "/usr/local/bin:/opt/homebrew/bin:/usr/sbin:/usr/bin:/bin"; a path
    // that already mentions /usr/local/bin stays as it is.
    if (!path.contains(QLatin1String("/usr/local/bin")))
        path.prepend(QStringLiteral("/usr/local/bin:/opt/homebrew/bin:/usr/sbin:"));
    env.insert(QStringLiteral("PATH"), path);

    // The project's file overrides the user's, and both override everything above.
    for (const auto &text : {in.userEnvText, in.projectEnvText}) {
        if (!text)
            continue;
        // Values replace whole variables, so a PATH given in a file drops the directories added
        // above.
        for (const auto &[key, value] : parseEnvFile(*text))
            env.insert(key, value);
    }

    // Checked after the files so that a key from any source wins; unset and empty count alike.
    if (env.value(QStringLiteral("OPENAI_API_KEY")).isEmpty())
        env.insert(QStringLiteral("OPENAI_API_KEY"), QString::fromLatin1(placeholderLlmKey));
    // Set last, so no .env file can change it; it makes LiteLLM use its bundled price table
    // instead of fetching one.
    env.insert(QStringLiteral("LITELLM_LOCAL_MODEL_COST_MAP"), QStringLiteral("true"));
    return env;
}

} // namespace kestro::engine
