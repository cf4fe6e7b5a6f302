#pragma once

// Every key the application keeps in its user defaults, with its type, its default and the run
// modes that read it back, in one table. Readers and writers go through these keys, never through
// a spelled-out name, so a key cannot drift between the code that writes it and the code that
// reads it.

#include "platform/Platform.h"

#include <QMap>
#include <QString>

#include <optional>
#include <type_traits>

class QSettings;

namespace kestro::platform::settings {

using StringMap = QMap<QString, QString>;

// The run modes that read a stored value back at start-up. Every mode writes what it holds.
enum class KeptIn {
    BothModes,
    ProductionOnly, // beta mode holds its fixed value instead and never reads the stored one
};

// Which stored values count. The settings file keeps booleans as text ("true"), so a boolean
// converts whatever is stored; a text key takes only text unless it says otherwise.
enum class Accept {
    OwnType,  // a value of another type reads as not stored
    AnyValue, // any stored value counts, converted as QVariant converts it
};

// A text default: a fixed UTF-8 literal, or one computed when read (a build setting).
struct TextDefault {
    const char *literal = nullptr;
    QString (*compute)() = nullptr;

    constexpr TextDefault() = default;
    constexpr TextDefault(const char *text) : literal(text) {}
    constexpr TextDefault(QString (*computed)()) : compute(computed) {}

    QString value() const;
};

template <typename T> struct DefaultOf { using type = T; };
template <> struct DefaultOf<QString> { using type = TextDefault; };
template <> struct DefaultOf<StringMap> {
    using type = std::nullptr_t; // always the empty map
};

template <typename T> struct Key {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, QString> || std::is_same_v<T, StringMap>);
    using Default = typename DefaultOf<T>::type;

    const char *name;
    KeptIn keptIn = KeptIn::BothModes;
    Default fallback{};  // what reading gives when nothing usable is stored
    Default betaValue{}; // ProductionOnly keys: what beta mode holds instead of the stored value
    Accept accept = std::is_same_v<T, bool> ? Accept::AnyValue : Accept::OwnType;

    QString key() const { return QString::fromLatin1(name); }

    // The stored value, or nothing when the key is absent or holds something this key refuses.
    std::optional<T> stored(const QSettings &store) const;
    std::optional<T> stored() const;
    // The stored value, else the fallback.
    T read(const QSettings &store) const { return stored(store).value_or(defaultValue(fallback)); }
    T read() const { return stored().value_or(defaultValue(fallback)); }
    // What a start-up in the given run mode holds: beta mode never reads a production-only key.
    T atStartup(const QSettings &store, bool production) const {
        if (keptIn == KeptIn::ProductionOnly && !production)
            return defaultValue(betaValue);
        return read(store);
    }

    void write(QSettings &store, const T &value) const;
    void write(const T &value) const;
    void remove() const;

    static T defaultValue(const Default &d) {
        if constexpr (std::is_same_v<T, QString>)
            return d.value();
        else if constexpr (std::is_same_v<T, StringMap>)
            return {};
        else
            return d;
    }
};

extern template struct Key<bool>;
extern template struct Key<QString>;
extern template struct Key<StringMap>;

// ---- the application's choices (saved together by the settings save) ------------------------------
inline constexpr Key<bool> isOnboarded{.name = "isOnboarded", .fallback = false};
// No default: a start-up without one makes a fresh channel, and any stored value counts (an empty
// text included) so that the engine's channel, once stored, is reused.
inline constexpr Key<QString> relayChannel{.name = "relayChannel", .accept = Accept::AnyValue};
// Holds the raw policy word ("auto", "alwaysShow", "alwaysHide"); other words read as "auto".
inline constexpr Key<QString> machinesTabPolicy{.name = "machinesTabPolicy", .fallback = "auto"};
inline constexpr Key<QString> tier1Model{.name = "tier1Model",
                                         .keptIn = KeptIn::ProductionOnly,
                                         .fallback = "claude-haiku-4-5-20251001",
                                         .betaValue = "deepseek-v4-flash"};
inline constexpr Key<QString> tier2Model{.name = "tier2Model",
                                         .keptIn = KeptIn::ProductionOnly,
                                         .fallback = "claude-sonnet-4-6",
                                         .betaValue = "claude-sonnet-4-5-20250929"};
inline constexpr Key<QString> tier3Model{.name = "tier3Model",
                                         .keptIn = KeptIn::ProductionOnly,
                                         .fallback = "claude-opus-4-6",
                                         .betaValue = "deepseek-v4-pro-thinking"};
inline constexpr Key<QString> tier4Model{.name = "tier4Model",
                                         .keptIn = KeptIn::ProductionOnly,
                                         .fallback = "gpt-5.4-mini",
                                         .betaValue = "deepseek-v4-flash"};
inline constexpr Key<QString> embeddingModel{.name = "embeddingModel",
                                             .keptIn = KeptIn::ProductionOnly,
                                             .fallback = "text-embedding-3-small",
                                             .betaValue = "text-embedding-3-small"};
inline constexpr Key<QString> proxyURL{
    .name = "proxyURL", .keptIn = KeptIn::ProductionOnly, .fallback = hostedProxyUrl, .betaValue = hostedProxyUrl};

// ---- written at once by their owners ----------------------------------------------------------------
// Stored by the state object at every assignment of the property.
inline constexpr Key<bool> phonePairDeferred{.name = "phonePairDeferred", .fallback = false};
// Set while the engine runs a demo break; present at launch, it makes the first poll clean up.
inline constexpr Key<bool> demoBreakActive{.name = "demoBreakActive", .fallback = false};

// ---- one-time hints of the first-run views (each view is the key's only reader and writer) --------
inline constexpr Key<bool> hasSeenBrandAnimation{.name = "hasSeenBrandAnimation", .fallback = false};
inline constexpr Key<bool> hasSeenFirstRunCoach{.name = "hasSeenFirstRunCoach", .fallback = false};

// ---- the usage-event client ---------------------------------------------------------------------------
// The version text of the last run that started the client; none on a first run.
inline constexpr Key<QString> lastRunVersion{.name = "AppEventClient.lastRunVersion"};
// The settings snapshot last reported; a map with any non-text value reads as none.
inline constexpr Key<StringMap> settingsBaseline{.name = "AppEventClient.settingsBaseline"};

// ---- the keychain -----------------------------------------------------------------------------------
// A setting kept in the keychain rather than the user defaults (the sign-in session's items belong
// to the sign-in client).
struct KeychainItem {
    const char *name;
    KeptIn keptIn;
    QString key() const { return QString::fromLatin1(name); }
};
inline constexpr KeychainItem proxyApiKey{.name = "proxyApiKey", .keptIn = KeptIn::ProductionOnly};

} // namespace kestro::platform::settings
