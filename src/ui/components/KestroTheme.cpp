#include "ui/components/KestroTheme.h"

#include "platform/LoaderPages.h"
#include "platform/Log.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QResource>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

#include <dlfcn.h>

namespace kestro::ui::theme {

namespace {
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }
QColor white(double opacity) { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, float(opacity)); }

bool g_fontsRegistered = false;

// Registration reads a font's tables here and there, and the kernel maps the neighbouring pages
// of each page read along with it, so every page of the twelve files stayed resident, although
// only the faces drawn are read again later. The pages of a font compiled into a loaded object
// are its file's read-only bytes, so dropping them loses nothing: they are read again from the
// file when needed. Anything else (a resource registered from memory) is left alone.
void letPagesGo(const uchar *data, qint64 size) {
    Dl_info object{};
    if (dladdr(data, &object) == 0 || !object.dli_fname)
        return;
    platform::releaseWholePages(data, size);
}

// A compiled-in font is handed to the font database where it lies in the executable. Through
// QFile the database would copy each file into the heap at registration and again for every face
// it opens, about two megabytes held for the whole run; untouched pages of the mapping cost
// nothing. Files elsewhere (and compressed resources) are read as before.
int addFont(const QString &path) {
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.size() > 0) {
        const int id = QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size()));
        letPagesGo(resource.data(), resource.size());
        return id;
    }
    return QFontDatabase::addApplicationFont(path);
}

// The static instances that give the real weights. Registered quietly after the two variable
// files; their absence shows in the summary line only through the family check.
const char *const kStaticFonts[] = {
    "Geist-Light",     "Geist-Regular",     "Geist-Medium",     "Geist-SemiBold",     "Geist-Bold",
    "GeistMono-Light", "GeistMono-Regular", "GeistMono-Medium", "GeistMono-SemiBold", "GeistMono-Bold",
};
} // namespace

// Function-local statics: created once on first read (thread-safe), then shared read-only.
const QColor &background() {
    static const QColor c = rgb(0.114, 0.118, 0.129);
    return c;
}
const QColor &surface() {
    static const QColor c = rgb(0.149, 0.153, 0.169);
    return c;
}
const QColor &surfaceRaised() {
    static const QColor c = rgb(0.184, 0.188, 0.208);
    return c;
}
const QColor &surfaceSunken() {
    static const QColor c = rgb(0.09, 0.094, 0.106);
    return c;
}
const QColor &hairline() {
    static const QColor c = white(0.10);
    return c;
}
const QColor &textPrimary() {
    static const QColor c = white(0.95);
    return c;
}
const QColor &textSecondary() {
    static const QColor c = white(0.55);
    return c;
}
const QColor &textTertiary() {
    static const QColor c = white(0.35);
    return c;
}
const QColor &accent() {
    static const QColor c = rgb(0.306, 0.659, 1.0);
    return c;
}
const QColor &accentSoft() {
    static const QColor c = [] {
        QColor soft = accent();
        soft.setAlphaF(soft.alphaF() * 0.12f);
        return soft;
    }();
    return c;
}
const QColor &success() {
    static const QColor c = rgb(0.188, 0.82, 0.345);
    return c;
}
const QColor &warning() {
    static const QColor c = rgb(1.0, 0.624, 0.039);
    return c;
}
const QColor &critical() {
    static const QColor c = rgb(1.0, 0.271, 0.227);
    return c;
}

QFont font(const QString &family, qreal pointSize, Weight weight, qreal tracking) {
    QFont f(family);
    // A design point is one logical pixel.
    f.setPixelSize(qMax(1, qRound(pointSize)));
    f.setWeight(static_cast<QFont::Weight>(static_cast<int>(weight)));
    f.setStyleStrategy(QFont::PreferAntialias);
    if (tracking != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

void registerFonts() {
    if (g_fontsRegistered)
        return;
    g_fontsRegistered = true; // before any work: a failing registration is not retried

    const QString prefix = platform::seam().fontResources;
    for (const char *name : {"Geist-Variable", "GeistMono-Variable"}) {
        const QString file = QString::fromLatin1(name) + QStringLiteral(".ttf");
        const QString path = prefix + file;
        if (!QFile::exists(path)) {
            platform::stdoutLine(QStringLiteral("[KestroTheme] Missing font resource: ") + file);
            continue;
        }
        if (addFont(path) < 0) {
            platform::stdoutLine(QStringLiteral("[KestroTheme] Font register failed ") + QString::fromLatin1(name) +
                                 QStringLiteral(": the font database did not accept the file"));
        }
    }
    for (const char *name : kStaticFonts) {
        const QString path = prefix + QString::fromLatin1(name) + QStringLiteral(".ttf");
        if (QFile::exists(path))
            addFont(path);
    }

    const QStringList families = QFontDatabase::families();
    const bool geist = families.contains(fontFamily);
    const bool mono = families.contains(monoFontFamily);
    platform::stdoutLine(QStringLiteral("[KestroTheme] Geist registered: ") +
                         (geist ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", Geist Mono: ") +
                         (mono ? QStringLiteral("true") : QStringLiteral("false")));
}

namespace testing {
void resetRegistration() { g_fontsRegistered = false; }
} // namespace testing

// ---- the application's look -----------------------------------------------------------------------------

namespace {
// A token's colour laid over the window background: the 3D roles (light, mid, dark, shadow) take
// opaque colours, which styles shade from.
QColor over(const QColor &top, const QColor &below) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}
} // namespace

QPalette palette() {
    QPalette pal;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        const QColor text = off ? textTertiary() : textPrimary();
        pal.setColor(group, QPalette::Window, background());
        pal.setColor(group, QPalette::WindowText, text);
        pal.setColor(group, QPalette::Base, off ? background() : surface());
        pal.setColor(group, QPalette::AlternateBase, surfaceRaised());
        pal.setColor(group, QPalette::Text, text);
        pal.setColor(group, QPalette::PlaceholderText, textTertiary());
        pal.setColor(group, QPalette::Button, off ? surface() : surfaceRaised());
        pal.setColor(group, QPalette::ButtonText, text);
        pal.setColor(group, QPalette::BrightText, Qt::white);
        pal.setColor(group, QPalette::ToolTipBase, surfaceRaised());
        pal.setColor(group, QPalette::ToolTipText, textPrimary());
        pal.setColor(group, QPalette::Highlight, off ? over(hairline(), surfaceRaised()) : accent());
        pal.setColor(group, QPalette::HighlightedText, off ? textTertiary() : QColor(Qt::white));
        pal.setColor(group, QPalette::Link, accent());
        pal.setColor(group, QPalette::LinkVisited, accent());
        pal.setColor(group, QPalette::Light, over(hairline(), surfaceRaised()));
        pal.setColor(group, QPalette::Midlight, surfaceRaised());
        pal.setColor(group, QPalette::Mid, over(hairline(), background()));
        pal.setColor(group, QPalette::Dark, surfaceSunken());
        pal.setColor(group, QPalette::Shadow, QColor(Qt::black));
    }
    return pal;
}

void applyApplicationLook() {
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion); // the application takes ownership
    QApplication::setPalette(palette());
    // Tooltips keep a palette of their own, set from the style's standard one.
    QToolTip::setPalette(palette());
}

} // namespace kestro::ui::theme
