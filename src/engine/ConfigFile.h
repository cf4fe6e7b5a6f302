#pragma once

// The engine's YAML configuration file and its environment file: the writer (which keeps the
// previous file's watchers section and API token), its readers, and the watch-list parser.

#include "model/Models.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestro::engine::config {

QString configDirectory(); // home + "/.config/kestro"
QString configFilePath();  // the directory + "/config.yaml"
QString envFilePath();     // the directory + "/.env"

// What the writer takes from the application state.
struct WriterInput {
    QString machineName;
    QString tier1Model, tier2Model, tier3Model, tier4Model;
    QString proxyURL;
    QString accessToken; // the credential when not empty
    QString proxyApiKey; // else this
    QString relayChannel;
    QString relayWorkerURL;
};

// Lines "    provider: openai" .. "    api_key: ..." of one tier, without a final line feed.
QString tierBody(const QString &model, const QString &baseURL, const QString &apiKey);

// The token of the api block ("" when none), from a file or from its text.
QString readApiAuthToken(const QString &configPath);
QString authTokenFromText(const QString &text);

// The body (the line without its indent) of the api block's first auth_token line, the one the
// token reader takes; nothing when there is none.
std::optional<QString> authTokenLineBody(const QString &text);

// The token line the writer keeps: the engine's line unchanged but for a two-space indent; ""
// when the file has no token (or an empty one).
QString keptAuthTokenLine(const QString &text);

// The previous file's watchers section, ending with exactly one line feed; nothing when absent.
std::optional<QString> extractWatchersBlock(const QString &configPath);
std::optional<QString> watchersBlockFromText(const QString &text);
QString defaultWatchersBlock();

// The whole file text (no final line feed) for the input, the kept token line (none when empty)
// and the watchers section.
QString buildConfigText(const WriterInput &input, const QString &tokenLine, const QString &watchersBlock);

// Writes config.yaml (and .env when there is a credential) atomically, owner-only, as a pair:
// both new files are written in full before either replaces its old one, so a failed write (a
// full disk) leaves both old files as they were. Returns the line that tells the user why the
// files were not written; nothing when they were.
std::optional<QString> writeConfig(const WriterInput &input);

// Takes every OPENAI_API_KEY line out of the environment file, keeping its other lines; a file
// left with nothing but blank lines is removed. No file, nothing to do. False when the file holds
// such a line and could not be rewritten or removed (`failure` then gets "<path>: <reason>").
bool removeEnvCredential(QString *failure = nullptr);

// Watch lists and thresholds from the file text; never fails.
model::WatchersConfig parseConfig(const QString &text);

// A value written so that it reads back as the same plain YAML scalar and cannot change the
// file's structure.
QString yamlScalar(const QString &value);

// The value with only the characters YAML allows in a scalar that stays on one line: no control
// characters (tab included), no line breaks (NEL, U+2028, U+2029), no byte-order mark, no
// U+FFFE or U+FFFF and no unpaired surrogate. Such a value also stays on its line in the
// environment file and is written to UTF-8 exactly as it is.
QString printableSingleLine(const QString &value);

// The LLM credential the writer hands to the engine, cleaned as above and trimmed of blanks at
// both ends: the access token when one remains, else the proxy key.
QString writerCredential(const WriterInput &input);

// Strict decimal number: optional sign, digits, optional fraction, optional exponent, nothing
// else (no blanks, "inf", "nan", hex or units). Nothing when the text is not such a finite number.
std::optional<double> parseDecimal(const QString &text);

// Atomic replace, mode 0600 whether new or replaced. Returns false on failure, leaving the old
// file as it was; `failure` then gets "<path>: <reason>".
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *failure = nullptr);

// Reads the whole file as UTF-8; nothing when it cannot be read or is not valid UTF-8.
std::optional<QString> readUtf8File(const QString &path);

} // namespace kestro::engine::config
