#pragma once

// The design tokens every themed view draws with: colours, springs, font families, corner radii
// and spacings. Nothing else in the views writes a literal that one of these covers.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QSize>
#include <QString>

namespace kestro::ui::theme {

// ---- colours (sRGB fractions; each created once on first read) ----------------------------------
const QColor &background();    // 0.114, 0.118, 0.129
const QColor &surface();       // 0.149, 0.153, 0.169
const QColor &surfaceRaised(); // 0.184, 0.188, 0.208
const QColor &surfaceSunken(); // 0.09, 0.094, 0.106
const QColor &hairline();      // white at 0.10
const QColor &textPrimary();   // white at 0.95
const QColor &textSecondary(); // white at 0.55
const QColor &textTertiary();  // white at 0.35
const QColor &accent();        // 0.306, 0.659, 1.0
const QColor &accentSoft();    // accent at 0.12
const QColor &success();       // 0.188, 0.82, 0.345
const QColor &warning();       // 1.0, 0.624, 0.039
const QColor &critical();      // 1.0, 0.271, 0.227

// ---- springs ------------------------------------------------------------------------------------
struct Spring {
    double response;        // seconds: the undamped period
    double dampingFraction; // 1 = critically damped
    double blendDuration;
};
inline constexpr Spring springSnappy{0.3, 0.75, 0.0};
inline constexpr Spring springGentle{0.6, 0.85, 0.0};

// ---- font families --------------------------------------------------------------------------------
inline const QString fontFamily = QStringLiteral("Geist");
inline const QString monoFontFamily = QStringLiteral("Geist Mono");

// ---- corner radii and spacings (points = logical pixels) ------------------------------------------
inline constexpr qreal radiusLarge = 14;
inline constexpr qreal radiusMedium = 10;
inline constexpr qreal radiusSmall = 6;
inline constexpr qreal spacingXS = 8;
inline constexpr qreal spacingS = 12;
inline constexpr qreal spacingM = 16;
inline constexpr qreal spacingL = 24;
inline constexpr qreal spacingXL = 32;
inline constexpr qreal spacingXXL = 64;

// The main window's smallest size, whatever screen it shows: the largest that any of its screens
// needs (the shell with its sidebar), so a screen is never cut off by its own window.
inline constexpr QSize windowMinimumSize{780, 520};

// ---- the application's look ------------------------------------------------------------------------------
// The theme as a palette: every role of every colour group (disabled included) from the tokens, so
// stock controls (menus, tooltips, pop-ups, check boxes, push buttons, sliders) read as part of the
// dark application.
QPalette palette();

// Gives the whole application that palette and a style that draws every stock control from it
// (Fusion, whatever the desktop's own style), so pop-ups and tooltips, which are windows of their
// own and inherit nothing from the main window, match too.
void applyApplicationLook();

// ---- fonts ------------------------------------------------------------------------------------------
enum class Weight { Light = 300, Regular = 400, Medium = 500, Semibold = 600, Bold = 700 };

// A font of the family at a size in points and a weight, with optional tracking in points.
// Built at each use; the theme keeps no font cache.
QFont font(const QString &family, qreal pointSize, Weight weight, qreal tracking = 0);

// Registers the shipped Geist and Geist Mono files (the seam's fontResources folder) for this process and prints the
// "[KestroTheme] " lines to standard output. Later calls do nothing.
void registerFonts();

namespace testing {
// Clears the registered flag so a test can run the registration again (with the seam's
// fontResources pointing elsewhere).
void resetRegistration();
} // namespace testing

} // namespace kestro::ui::theme
