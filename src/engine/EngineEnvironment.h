#pragma once

// What the engine process is given: the interpreter and launch mode, and its environment built
// from the application's own environment, fixed variables and the two optional .env files.

#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestro::engine {

// Paths, all under the user's home directory (password database, not $HOME).
QString projectDirectory();   // home + "/Documents/kestro"
QString logFilePath();        // home + "/.local/share/kestro/daemon.log"
QString userEnvFilePath();    // home + "/.config/kestro/.env"
QString projectEnvFilePath(); // project directory + "/.env"
QString bundledEnginePath();  // resources + "/dideraz-x86_64/dideraz"

// The engine's TCP port, taken from the engine base address (8420 in production).
int enginePort();

// The placeholder LLM key handed to an engine that has none of its own.
inline constexpr const char *placeholderLlmKey = "dummy-llmkey";

// The first interpreter that exists as a file: the project's .venv, then the platform
// candidates; the fallback when none does.
QString chooseInterpreter(const QString &projectDir);

struct LaunchPlan {
    bool bundled = false; // executable mode; otherwise an interpreter runs the engine module
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

// Executable mode when the bundled engine exists as a file, else interpreter mode.
LaunchPlan planLaunch();

// Entries of an environment file, in file order (a later entry of the same name wins when
// applied). Lines are cut at "\n" only, so a carriage return stays part of the value.
QList<QPair<QString, QString>> parseEnvFile(const QString &text);

// Reads an environment file whole as UTF-8; nothing when missing, unreadable or not UTF-8.
std::optional<QString> readEnvFile(const QString &path);

struct EnvironmentInput {
    QProcessEnvironment inherited;
    bool interpreterMode = false;
    QString projectDir;
    QString home;
    bool production = false;
    bool preSetup = false;
    QString appVersion; // "<short version> (<build>)"
    std::optional<QString> userEnvText;
    std::optional<QString> projectEnvText;
};

QProcessEnvironment buildEnvironment(const EnvironmentInput &in);

} // namespace kestro::engine
