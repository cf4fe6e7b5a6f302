/*
 * Reads and writes typed keys through QSettings. A read checks that the key is present, then that
 * its stored type is acceptable, and only then converts; a failed check gives nullopt, which the
 * callers in the key type turn into the default.
 */
#include "platform/SettingsKeys.h"

#include <QSettings>
#include <QVariant>

namespace kestro::platform::settings {

QString TextDefault::value() const {
    if (compute)
        return compute();
    // A null literal means the key has no default and gives a null QString.
    return literal ? QString::fromUtf8(literal) : QString();
}

namespace {

// The type a value of T has when the settings file hands it back.
template <typename T> int storedTypeId() {
    if constexpr (std::is_same_v<T, StringMap>)
        return QMetaType::QVariantMap;
    else
        return QMetaType::fromType<T>().id();
}

QVariant toStored(bool value) { return value; }
QVariant toStored(const QString &value) { return value; }
QVariant toStored(const StringMap &value) {
    QVariantMap out;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

} // namespace

template <typename T> std::optional<T> Key<T>::stored(const QSettings &store) const {
    if (!store.contains(key()))
        return std::nullopt;
    const QVariant v = store.value(key());
    // A boolean kept as the text "true" comes back as a QString, so its type differs from bool;
    // AnyValue skips this check and lets the conversion below yield true.
    if (accept == Accept::OwnType && v.typeId() != storedTypeId<T>())
        return std::nullopt;
    if constexpr (std::is_same_v<T, StringMap>) {
        // Taken only as a whole: one value that is not text refuses the map.
        StringMap out;
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.value().typeId() != QMetaType::QString)
                return std::nullopt;
            out.insert(it.key(), it.value().toString());
        }
        return out;
    } else {
        return v.value<T>();
    }
}

template <typename T> std::optional<T> Key<T>::stored() const { return stored(*userDefaults()); }

template <typename T> void Key<T>::write(QSettings &store, const T &value) const {
    store.setValue(key(), toStored(value));
}

template <typename T> void Key<T>::write(const T &value) const { write(*userDefaults(), value); }

template <typename T> void Key<T>::remove() const { userDefaults()->remove(key()); }

// The member bodies live in this file, so another value type needs its own instantiation here,
// besides a toStored overload.
template struct Key<bool>;
template struct Key<QString>;
template struct Key<StringMap>;

} // namespace kestro::platform::settings
