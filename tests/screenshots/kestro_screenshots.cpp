// Renders the dashboard in each fixture state, the status ring in its five states, the brand
// mark, the main window's screens, and the real main window against the simulated engine to PNG
// files in the directory given as the only argument, at 1x and 2x.

#include "platform/Platform.h"
#include "shell_screenshots.h"
#include "support/DashboardScenarios.h"
#include "ui/components/BrandMark.h"
#include "ui/components/KestroTheme.h"
#include "ui/components/StatusRing.h"
#include "ui/components/Toast.h"
#include "ui/monitoring/DashboardView.h"
#include "ui/shell/MenuBarView.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

using namespace kestro;
using namespace kestro::state;
using namespace kestro::ui;

namespace {

// Writes the image as PNG, a format Qt picks from the file name's ending. The path goes to
// standard output on success and to standard error on failure.
bool save(const QImage &image, const QDir &dir, const QString &name) {
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Renders the widget at a pixel density chosen here and not taken from the screen. A 760 x 600
// widget at scale 2 gives an image of 1520 x 1200 pixels.
QImage grab(QWidget &w, qreal scale) {
    QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
    // Has to be set before rendering: with it the painter works in logical units, and without it
    // the widget would fill just a quarter of the 2x image.
    image.setDevicePixelRatio(scale);
    // A new QImage has uninitialised pixels, so they are cleared for the places the widget leaves
    // unpainted.
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

} // namespace

// Exits with 2 for a wrong call or a directory that cannot be made, 1 when a picture or a wait
// failed, and 0 otherwise. After the set-up a failure does not stop the run, so one call reports
// all the pictures it could write.
int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestro_screenshots DIR\n");
        return 2;
    }
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the directory itself with any missing parents, and also succeeds when it already
    // exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 2;
    }
    // Fonts and look are in place before the first widget is built, so sizes are measured with the
    // right font.
    theme::registerFonts();
    theme::applyApplicationLook();

    // First, with a private environment of its own: the real window against the simulated engine.
    bool ok = renderSimulatedScreens(dir);

    // Created once the simulated run is over. Its state is shared by all the screens below, so a
    // block that changes it affects the blocks after it.
    test::QuietState quiet;
    // Stills: the ring's breathed-in look, no transitions in flight.
    platform::testing::seam().reduceMotion = true;
    // "Open Docker" shows when the runtime's folder exists; point it at one that does.
    platform::testing::seam().containerRuntimes.first().installPath = QDir::tempPath();
    AppState &state = quiet.state();
    // The main window's screens without the dashboard's one-time card over them.
    platform::userDefaults()->setValue(DashboardView::coachFlagKey, true);

    const QList<qreal> scales{1.0, 2.0};
    for (test::Scenario scenario : test::allScenarios()) {
        test::applyScenario(state, scenario);
        DashboardView::Callbacks callbacks;
        // A function that does nothing, so the view has something to call where leaving it unset
        // would give it an empty callback.
        callbacks.onRunDemo = [] {};
        DashboardView view(state, callbacks);
        view.resize(760, 600);
        view.show();
        QCoreApplication::processEvents();
        // Brings the view up to date after its first events, before it is drawn.
        view.refresh();
        // The scale is a whole number, so the cast loses nothing: 2.0 gives a name that ends in
        // "@2x".
        for (qreal scale : scales)
            ok &= save(grab(view, scale), dir,
                       QStringLiteral("dashboard-%1@%2x").arg(test::scenarioName(scenario)).arg(int(scale)));
    }

    // A toast over the dashboard.
    {
        test::applyScenario(state, test::Scenario::Calm);
        DashboardView view(state);
        view.resize(760, 600);
        // A child of the view and also a local variable. Declared after the view, it is destroyed
        // first and leaves the parent's list, so the view does not delete it again.
        ToastOverlay overlay(state, &view);
        state.setTransientToast(QStringLiteral("Docker is back. Closing stale alert."));
        view.show();
        QCoreApplication::processEvents();
        for (qreal scale : scales)
            ok &= save(grab(view, scale), dir, QStringLiteral("dashboard-toast@%1x").arg(int(scale)));
        // The toast is in the shared state and would otherwise turn up on later screens.
        state.setTransientToast(std::nullopt);
    }

    const QList<std::pair<QString, StatusRingState>> rings{{QStringLiteral("starting"), StatusRingState::starting()},
                                                           {QStringLiteral("offline"), StatusRingState::offline()},
                                                           {QStringLiteral("calm"), StatusRingState::calm()},
                                                           {QStringLiteral("warning"), StatusRingState::warning(3)},
                                                           {QStringLiteral("critical"), StatusRingState::critical()}};
    // The ring is put on a small canvas in the theme's background colour, so it is seen against
    // the colour it has in the app and not the system palette's.
    for (const auto &[name, ringState] : rings) {
        QWidget canvas;
        canvas.setAutoFillBackground(true);
        QPalette pal = canvas.palette();
        pal.setColor(QPalette::Window, theme::background());
        canvas.setPalette(pal);
        StatusRing ring(ringState, 180, &canvas);
        // The canvas takes the ring's preferred size, which leaves no margin around it in the
        // picture.
        canvas.resize(ring.sizeHint());
        canvas.show();
        QCoreApplication::processEvents();
        for (qreal scale : scales)
            ok &= save(grab(canvas, scale), dir, QStringLiteral("ring-%1@%2x").arg(name).arg(int(scale)));
    }

    // The three sizes are whole numbers held as doubles, so the cast in the name is exact, as in
    // "mark-18@1x".
    for (double size : {18.0, 32.0, 96.0}) {
        QWidget canvas;
        canvas.setAutoFillBackground(true);
        QPalette pal = canvas.palette();
        pal.setColor(QPalette::Window, theme::background());
        canvas.setPalette(pal);
        KestroMark mark(size, theme::textPrimary(), &canvas);
        canvas.resize(mark.size());
        canvas.show();
        QCoreApplication::processEvents();
        for (qreal scale : scales)
            ok &= save(grab(canvas, scale), dir, QStringLiteral("mark-%1@%2x").arg(int(size)).arg(int(scale)));
    }
    for (qreal scale : scales) {
        // Here the mark is painted straight into an image without a widget: 16 x 16 pixels at 1x
        // and 32 x 32 at 2x, on a transparent ground.
        QImage icon(QSize(16, 16) * scale, QImage::Format_ARGB32_Premultiplied);
        icon.setDevicePixelRatio(scale);
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        // The drawing reports success itself, so a failure counts even though an image can still
        // be saved.
        ok &= drawKestroMarkIcon(&p, 16);
        // Painting has to end before the image is saved, because a painter still holds the image
        // while it is active.
        p.end();
        ok &= save(icon, dir, QStringLiteral("mark-icon@%1x").arg(int(scale)));
    }
    // The tray icon as a panel shows it, on a dark and on a light panel.
    for (const auto &[panelName, panel] : {std::pair{QStringLiteral("dark"), QColor(0x19, 0x19, 0x19)},
                                           std::pair{QStringLiteral("light"), QColor(0xF0, 0xF0, 0xF0)}}) {
        const QIcon tray = MenuBarView::trayIcon();
        for (qreal scale : scales) {
            // A strip of 96 x 28 logical pixels stands for the panel.
            QImage strip(QSize(96, 28) * scale, QImage::Format_ARGB32_Premultiplied);
            strip.setDevicePixelRatio(scale);
            strip.fill(panel);
            QPainter p(&strip);
            const QPixmap icon = tray.pixmap(QSize(16, 16), scale);
            // Centres the 16-pixel icon in the strip: (96 - 16) / 2 = 40 across and (28 - 16) / 2
            // = 6 down.
            p.drawPixmap(QPointF(40, 6), icon);
            p.end();
            ok &= save(strip, dir, QStringLiteral("tray-icon-%1@%2x").arg(panelName).arg(int(scale)));
        }
    }
    // The groups run one after another on the same state, and &= calls each of them even when an
    // earlier one has failed.
    ok &= renderShellScreens(state, dir);
    ok &= renderChatScreens(state, dir);
    ok &= renderOnboardingScreens(state, dir);
    ok &= renderSettingsScreens(state, dir);
    ok &= renderPairingScreens(state, dir);
    ok &= renderFitScreens(state, dir);
    ok &= renderDemoScreens(state, dir);
    return ok ? 0 : 1;
}
