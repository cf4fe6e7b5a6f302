// Keyboard and assistive technology on every screen offscreen: the focus ring that shows for
// keyboard focus only, selection as checked buttons in an exclusive group, and the screens'
// accessible trees (every control named, every drawn text exposed with its role and content).

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/DiagnosisController.h"
#include "state/SettingsPage.h"
#include "state/chat/ChatSessionModel.h"
#include "support/DashboardScenarios.h"
#include "support/FakeLocalStack.h"
#include "support/Waits.h"
#include "ui/components/Buttons.h"
#include "ui/components/PaintedButton.h"
#include "ui/onboarding/PhonePairingView.h"
#include "ui/onboarding/StackRevealView.h"
#include "ui/onboarding/WelcomeStepView.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/MainWindowView.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

using namespace kestro;
using namespace kestro::model;
using namespace kestro::state;
using namespace kestro::ui;
using namespace std::chrono_literals;

namespace {

QCoro::Task<CreateTaskResult> noTask(QString, std::optional<qint64>) { co_return CreateTaskResult{}; }

void addPlan(chat::ChatSessionModel &session) {
    using chat::ChatMessage;
    session.appendMessage(
        ChatMessage::make(chat::role::user, QStringLiteral("Please restart nginx"), chat::kind::text));
    ChatMessage plan = ChatMessage::assistant(QString(), chat::kind::steps);
    plan.steps = QList<TaskStep>{{{QStringLiteral("command"), QStringLiteral("nginx -t")},
                                  {QStringLiteral("description"), QStringLiteral("Check the configuration")}},
                                 {{QStringLiteral("command"), QStringLiteral("systemctl reload nginx")},
                                  {QStringLiteral("description"), QStringLiteral("Reload nginx")}}};
    plan.taskId = QStringLiteral("sess-1");
    session.appendMessage(plan);
    session.setCurrentTaskId(QStringLiteral("sess-1"));
}

// Every screen a user reaches, built from a quiet state, shown in a window of its own.
struct Screens {
    test::QuietState quiet;
    test::FakeLocalStack stack;
    DiagnosisController *diagnosis = nullptr;
    std::unique_ptr<QWidget> window;

    Screens() {
        quiet.env().setMode(QByteArray("production")); // every settings tab; no session starts nothing
        platform::testing::seam().reduceMotion = true;
        diagnosis = new DiagnosisController(quiet.state(), noTask);
        stack.detections = {{0ms, {true, {QStringLiteral("web")}, {QStringLiteral("nginx")}}}};
    }
    ~Screens() {
        window.reset();
        test::settle();
    }

    static QStringList names() {
        QStringList out{QStringLiteral("dashboard"), QStringLiteral("dashboard-warning"), QStringLiteral("chat-plan")};
        for (settingspage::Tab t : settingspage::visibleTabs(true))
            out.append(QStringLiteral("settings-") + settingspage::raw(t));
        out << QStringLiteral("welcome") << QStringLiteral("stack") << QStringLiteral("pairing");
        return out;
    }

    QWidget *open(const QString &name) {
        AppState &state = quiet.state();
        if (name.startsWith(QStringLiteral("dashboard")) || name == QStringLiteral("chat-plan")) {
            // One task shows the hero with its primary button; several, the list of issues.
            test::applyScenario(state, name == QStringLiteral("dashboard-warning") ? test::Scenario::Warning
                                                                                   : test::Scenario::MultiIssue);
            auto *view = new MainWindowView(state, *diagnosis);
            window.reset(view);
            if (name == QStringLiteral("chat-plan")) {
                view->select(SidebarDestination::Chat);
                addPlan(view->chatSession());
            }
        } else if (name.startsWith(QStringLiteral("settings-"))) {
            auto *view = new SettingsView(state);
            window.reset(view);
            for (settingspage::Tab t : settingspage::visibleTabs(true))
                if (QStringLiteral("settings-") + settingspage::raw(t) == name)
                    view->select(t);
        } else if (name == QStringLiteral("welcome")) {
            window = std::make_unique<WelcomeStepView>(state, [] {});
        } else if (name == QStringLiteral("stack")) {
            auto *view = new StackRevealView(stack, {}, nullptr);
            window.reset(view);
            window->show();
            if (!QTest::qWaitFor([view] { return view->model().phase() == stackreveal::Phase::Done; }))
                return nullptr;
            view->model().toggleCustomize();
        } else if (name == QStringLiteral("pairing")) {
            window = std::make_unique<PhonePairingView>(state, [] {});
        }
        if (!window)
            return nullptr;
        window->resize(1000, 700);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return nullptr;
        test::settle();
        return window.get();
    }
};

bool isControl(QAccessible::Role role) {
    static const QList<QAccessible::Role> controls{
        QAccessible::Button,   QAccessible::CheckBox, QAccessible::RadioButton, QAccessible::PageTab,
        QAccessible::ComboBox, QAccessible::Slider,   QAccessible::SpinBox,     QAccessible::EditableText};
    return controls.contains(role);
}

// What a screen reader would stumble on below `iface`: a control without a name, a control it
// cannot reach, a picture without a name, a text without a role or with another content.
void collectFaults(QAccessibleInterface *iface, QStringList &faults) {
    if (!iface || iface->state().invisible)
        return;
    QObject *object = iface->object();
    const QString who = QString::fromLatin1(object ? object->metaObject()->className() : "?") + QLatin1Char(' ') +
                        (object ? object->objectName() : QString());
    const QAccessible::Role role = iface->role();
    const QString name = iface->text(QAccessible::Name);
    const bool readOnlyText = role == QAccessible::EditableText && iface->state().readOnly;
    if (isControl(role) && !readOnlyText && name.trimmed().isEmpty())
        faults.append(QStringLiteral("unnamed control: ") + who);
    // The input bar's send and stop follow Return in the field, and the search's clear button
    // follows Escape: the only controls the keyboard reaches another way.
    static const QStringList keyedElsewhere{QStringLiteral("Send"), QStringLiteral("Stop"), QStringLiteral("Clear")};
    if (isControl(role) && !readOnlyText && !iface->state().focusable && !keyedElsewhere.contains(name))
        faults.append(QStringLiteral("control out of the keyboard's reach: ") + who + QLatin1Char(' ') + name);
    if (role == QAccessible::Graphic && name.trimmed().isEmpty())
        faults.append(QStringLiteral("unnamed picture: ") + who);
    const QVariant text = object ? object->property("text") : QVariant();
    if (text.typeId() == QMetaType::QString && !text.toString().isEmpty() && !isControl(role)) {
        if (role != QAccessible::StaticText)
            faults.append(QStringLiteral("text without a role: ") + who + QLatin1Char(' ') + text.toString());
        else if (name != text.toString() && iface->text(QAccessible::Value) != text.toString())
            faults.append(QStringLiteral("text read otherwise: ") + who + QLatin1Char(' ') + text.toString());
    }
    for (int i = 0; i < iface->childCount(); ++i)
        collectFaults(iface->child(i), faults);
}

// One notch of the wheel over the middle of `w`, as the window system delivers it.
void wheel(QWidget *w, int delta) {
    const QPointF local = QRectF(w->rect()).center();
    QWheelEvent event(local, w->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(w, &event); // sendEvent() would make it a synthetic one, which never propagates
}

int controlValue(QWidget *control) {
    if (auto *slider = qobject_cast<QSlider *>(control))
        return slider->value();
    return qobject_cast<QComboBox *>(control)->currentIndex();
}

// The painted buttons the keyboard reaches on a screen.
// How many pixels of `b` differ clearly between the two pictures: a ring a user can see changes
// a band all around the button, not a few edge pixels.
int clearlyChanged(const QImage &a, const QImage &b) {
    int n = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) >= 96)
                ++n;
        }
    return n;
}

// The keyboard brings the focus to `w`, as a user does: from it to the next stop and back.
bool focusByKeyboard(QWidget *w) {
    w->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    return w->hasFocus();
}

QList<PaintedButton *> focusableButtons(QWidget *screen) {
    QList<PaintedButton *> out;
    for (PaintedButton *b : screen->findChildren<PaintedButton *>())
        if (b->isVisibleTo(screen) && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus))
            out.append(b);
    return out;
}

} // namespace

class TestKeyboardAccess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keyboardFocusDrawsARing_data();
    void keyboardFocusDrawsARing();
    void pointerFocusDrawsNoRing();
    void selectionIsAnExclusiveCheck_data();
    void selectionIsAnExclusiveCheck();
    void everyControlIsNamedAndEveryTextRead_data();
    void everyControlIsNamedAndEveryTextRead();
    void thresholdsReadInPercent();
    void thinkingIsReadLast();
    void sidebarIsReadBeforeTheScreen();
    void scrollAreaIsAStopOnlyWhileItScrolls_data();
    void rowsTakeTheirPlaceInTheTabOrder();
    void scrollAreaIsAStopOnlyWhileItScrolls();
    void wheelScrollsThePageUnlessTheControlHasFocus_data();
    void wheelScrollsThePageUnlessTheControlHasFocus();
};

void TestKeyboardAccess::keyboardFocusDrawsARing_data() {
    QTest::addColumn<QString>("screen");
    for (const QString &name : Screens::names())
        QTest::newRow(qPrintable(name)) << name;
}

// Every painted button the keyboard reaches looks different while it holds the keyboard focus,
// and the same again once it loses it.
void TestKeyboardAccess::keyboardFocusDrawsARing() {
    QFETCH(QString, screen);
    Screens screens;
    QWidget *window = screens.open(screen);
    QVERIFY(window);
    const QList<PaintedButton *> buttons = focusableButtons(window);
    QVERIFY(!buttons.isEmpty());
    for (PaintedButton *b : buttons) {
        const QString who = b->metaObject()->className() + QStringLiteral(" ") + b->accessibleName();
        window->setFocus(Qt::OtherFocusReason);
        test::settle();
        const QImage plain = b->grab().toImage();
        QVERIFY2(focusByKeyboard(b), qPrintable(who));
        test::settle();
        const QImage ringed = b->grab().toImage();
        QVERIFY2(clearlyChanged(plain, ringed) >= b->width() + b->height(),
                 qPrintable(who + QStringLiteral(": no ring to see, ") +
                            QString::number(clearlyChanged(plain, ringed)) + QStringLiteral(" pixels")));
        b->clearFocus();
        test::settle();
        QVERIFY2(b->grab().toImage() == plain, qPrintable(who + QStringLiteral(": ring stays")));
    }
}

// A click gives the focus without a ring; the keyboard then brings it.
void TestKeyboardAccess::pointerFocusDrawsNoRing() {
    QWidget window;
    auto *field = new QLineEdit(&window);
    auto *button = new RoundedButton(RoundedButton::Style::Secondary, QStringLiteral("Cancel"), &window);
    button->move(0, 40);
    window.resize(300, 120);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(button->hasFocus());
    QVERIFY(!button->showsFocusRing());
    QTRY_COMPARE(button->pressScale(), 1.0); // once the press has faded
    // Both pictures are taken after the press: text drawn while it scaled can leave the glyph
    // cache drawing the same text a shade differently from a picture taken before it.
    const QImage clicked = button->grab().toImage();
    field->setFocus();
    const QImage plain = button->grab().toImage();
    QCOMPARE(clicked, plain);
    QTest::keyClick(field, Qt::Key_Tab);
    QVERIFY(button->hasFocus());
    QVERIFY(button->showsFocusRing());
    QVERIFY(button->grab().toImage() != plain);
}

void TestKeyboardAccess::selectionIsAnExclusiveCheck_data() {
    QTest::addColumn<QString>("screen");
    QTest::newRow("sidebar") << QStringLiteral("dashboard");
    QTest::newRow("settings tabs") << QStringLiteral("settings-llm");
}

// The sidebar's destinations and the settings tabs tell assistive technology which one is
// selected: checked buttons of one exclusive group; a click moves the check.
void TestKeyboardAccess::selectionIsAnExclusiveCheck() {
    QFETCH(QString, screen);
    Screens screens;
    QWidget *window = screens.open(screen);
    QVERIFY(window);
    QList<QAbstractButton *> entries;
    if (auto *shell = qobject_cast<MainWindowView *>(window))
        for (SidebarRow *r : shell->rows())
            entries.append(r);
    else if (auto *settings = qobject_cast<SettingsView *>(window))
        for (SettingsTabButton *b : settings->tabButtons())
            entries.append(b);
    QVERIFY(entries.size() >= 3);
    const auto checkedNames = [&] {
        QStringList out;
        for (QAbstractButton *b : entries) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
            if (b->isChecked() && iface->state().checked && iface->state().selected)
                out.append(iface->text(QAccessible::Name));
        }
        return out;
    };
    for (QAbstractButton *b : entries) {
        QVERIFY(b->isCheckable());
        QVERIFY(b->group());
        QVERIFY(b->group()->exclusive());
        QCOMPARE(b->group(), entries.first()->group());
        QCOMPARE(QAccessible::queryAccessibleInterface(b)->role(), QAccessible::PageTab);
    }
    QCOMPARE(checkedNames(), QStringList{entries.first()->text()});
    QTest::mouseClick(entries[2], Qt::LeftButton);
    test::settle();
    QCOMPARE(checkedNames(), QStringList{entries[2]->text()});
}

void TestKeyboardAccess::everyControlIsNamedAndEveryTextRead_data() { keyboardFocusDrawsARing_data(); }

void TestKeyboardAccess::everyControlIsNamedAndEveryTextRead() {
    QFETCH(QString, screen);
    Screens screens;
    // A watched name gives the monitoring tab a row with its remove button; the deferred pairing
    // gives the sidebar its reminder with the dismiss cross.
    screens.quiet.state().setWatchedContainers({QStringLiteral("web")});
    QWidget *window = screens.open(screen);
    QVERIFY(window);
    screens.quiet.state().setPhonePairDeferred(true);
    screens.quiet.state().setWatchedContainers({QStringLiteral("web")});
    test::settle();
    QStringList faults;
    collectFaults(QAccessible::queryAccessibleInterface(window), faults);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The threshold sliders read and take the percent the page shows, not the knob's step.
void TestKeyboardAccess::thresholdsReadInPercent() {
    Screens screens;
    screens.quiet.state().setCpuThreshold(85);
    QWidget *window = screens.open(QStringLiteral("settings-monitoring"));
    QVERIFY(window);
    auto *slider = window->findChild<QSlider *>(QStringLiteral("thresholdSlider"));
    QVERIFY(slider);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(slider);
    QCOMPARE(iface->role(), QAccessible::Slider);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("CPU"));
    QVERIFY(iface->valueInterface());
    QCOMPARE(iface->valueInterface()->currentValue().toDouble(), 85.0);
    QCOMPARE(iface->text(QAccessible::Value), settingspage::percentLabel(85));
    QCOMPARE(iface->valueInterface()->minimumValue().toDouble(), settingspage::thresholdMinimum);
    iface->valueInterface()->setCurrentValue(60.0);
    QCOMPARE(screens.quiet.state().cpuThreshold(), 60.0);
}

// "Thinking…" is drawn below the conversation, and read after it.
void TestKeyboardAccess::thinkingIsReadLast() {
    Screens screens;
    auto *shell = qobject_cast<MainWindowView *>(screens.open(QStringLiteral("chat-plan")));
    QVERIFY(shell);
    shell->chatSession().setIsLoading(true);
    test::settle();
    auto *list = shell->findChild<QAbstractScrollArea *>(QStringLiteral("chatMessageList"));
    QVERIFY(list);
    QAccessibleInterface *viewport = QAccessible::queryAccessibleInterface(list->viewport());
    QStringList shown;
    for (int i = 0; i < viewport->childCount(); ++i)
        if (!viewport->child(i)->state().invisible)
            shown.append(QString::fromLatin1(viewport->child(i)->object()->metaObject()->className()));
    QVERIFY(shown.size() >= 3);
    QCOMPARE(shown.last(), QStringLiteral("kestro::ui::LoadingDotLabel"));
    QCOMPARE(shown.count(QStringLiteral("kestro::ui::LoadingDotLabel")), 1);
}

// The sidebar is drawn at the leading edge, so it is read before the screen beside it.
void TestKeyboardAccess::sidebarIsReadBeforeTheScreen() {
    Screens screens;
    QWidget *window = screens.open(QStringLiteral("dashboard"));
    QVERIFY(window);
    auto *sidebar = window->findChild<QWidget *>(QStringLiteral("sidebar"));
    auto *detail = window->findChild<QWidget *>(QStringLiteral("detailColumn"));
    QVERIFY(sidebar && detail);
    QAccessibleInterface *parent = QAccessible::queryAccessibleInterface(sidebar)->parent();
    QVERIFY(parent);
    const int sidebarAt = parent->indexOfChild(QAccessible::queryAccessibleInterface(sidebar));
    const int detailAt = parent->indexOfChild(QAccessible::queryAccessibleInterface(detail));
    QVERIFY(sidebarAt >= 0 && detailAt >= 0);
    QVERIFY2(sidebarAt < detailAt, qPrintable(QStringLiteral("sidebar %1, screen %2").arg(sidebarAt).arg(detailAt)));
    // Inside it, the destinations (made from the state after the rest) come before the footer.
    QAccessibleInterface *column = QAccessible::queryAccessibleInterface(sidebar);
    const auto at = [column, sidebar](const char *name) {
        return column->indexOfChild(QAccessible::queryAccessibleInterface(sidebar->findChild<QWidget *>(name)));
    };
    QVERIFY(at("row-dashboard") >= 0);
    QVERIFY2(at("row-dashboard") < at("engineStatus"), "the footer is read before the destinations");
}

void TestKeyboardAccess::scrollAreaIsAStopOnlyWhileItScrolls_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QSize>("size");
    for (const QString &name : Screens::names()) {
        QTest::newRow(qPrintable(name + QStringLiteral(", roomy"))) << name << QSize(1000, 700);
        QTest::newRow(qPrintable(name + QStringLiteral(", short"))) << name << QSize(1000, 380);
    }
}

// The keyboard stops at a scroll area only when the area can scroll, and it shows it holds the
// focus: its bar's handle changes colour.
void TestKeyboardAccess::scrollAreaIsAStopOnlyWhileItScrolls() {
    QFETCH(QString, screen);
    QFETCH(QSize, size);
    Screens screens;
    QWidget *window = screens.open(screen);
    QVERIFY(window);
    window->resize(size);
    test::settle();
    for (QAbstractScrollArea *area : window->findChildren<QAbstractScrollArea *>()) {
        QScrollBar *bar = area->verticalScrollBar();
        if (!area->isVisibleTo(window) || qobject_cast<QAbstractItemView *>(area) || area->inherits("QPlainTextEdit") ||
            area->inherits("QTextEdit"))
            continue; // item and text views keep their own focus: a selection, a caret
        const QString who =
            QString::fromLatin1(area->metaObject()->className()) + QLatin1Char(' ') + area->objectName();
        const bool stop = area->focusPolicy() & Qt::TabFocus;
        if (bar->maximum() == bar->minimum()) {
            QVERIFY2(!stop, qPrintable(who + QStringLiteral(": a stop with nothing to scroll")));
            continue;
        }
        if (!stop)
            continue;
        // Moving the focus may scroll the area: the pictures are compared at the scroll it left.
        QVERIFY2(focusByKeyboard(area), qPrintable(who));
        test::settle();
        const QImage marked = bar->grab().toImage();
        area->clearFocus();
        test::settle();
        QVERIFY2(clearlyChanged(bar->grab().toImage(), marked) >= 60,
                 qPrintable(who + QStringLiteral(": the focus does not show")));
    }
}

// Rows made after the controls below them (a list filled from the state) are reached with Tab
// and read where they are drawn: above the field that adds to the list.
void TestKeyboardAccess::rowsTakeTheirPlaceInTheTabOrder() {
    Screens screens;
    screens.quiet.state().setWatchedContainers({QStringLiteral("web"), QStringLiteral("db")});
    QWidget *window = screens.open(QStringLiteral("settings-monitoring"));
    QVERIFY(window);
    screens.quiet.state().setWatchedContainers({QStringLiteral("web"), QStringLiteral("db"), QStringLiteral("api")});
    test::settle();
    QStringList stops;
    for (QWidget *w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if (w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops.append(w->accessibleName());
    const QStringList expected{QStringLiteral("Remove web"), QStringLiteral("Remove db"), QStringLiteral("Remove api"),
                               QStringLiteral("Container to watch")};
    qsizetype at = -1;
    for (const QString &name : expected) {
        const qsizetype next = stops.indexOf(name);
        QVERIFY2(next > at, qPrintable(name + QStringLiteral(" out of order: ") + stops.join(QStringLiteral(", "))));
        at = next;
    }
    // Read in the same order.
    QStringList read;
    const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *iface) {
        if (!iface || iface->state().invisible)
            return;
        if (iface->role() == QAccessible::Button || iface->role() == QAccessible::EditableText)
            read.append(iface->text(QAccessible::Name));
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    at = -1;
    for (const QString &name : expected) {
        const qsizetype next = read.indexOf(name);
        QVERIFY2(next > at,
                 qPrintable(name + QStringLiteral(" read out of order: ") + read.join(QStringLiteral(", "))));
        at = next;
    }
}

void TestKeyboardAccess::wheelScrollsThePageUnlessTheControlHasFocus_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("control");
    QTest::newRow("threshold slider") << QStringLiteral("settings-monitoring") << QStringLiteral("thresholdSlider");
    QTest::newRow("model picker") << QStringLiteral("settings-llm") << QStringLiteral("tier1Picker");
}

void TestKeyboardAccess::wheelScrollsThePageUnlessTheControlHasFocus() {
    QFETCH(QString, screen);
    QFETCH(QString, control);
    Screens screens;
    QWidget *window = screens.open(screen);
    QVERIFY(window);
    window->resize(900, 360); // short enough for the page to scroll
    test::settle();
    auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
    auto *target = window->findChild<QWidget *>(control);
    QVERIFY(scroll && target);
    QScrollBar *bar = scroll->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QVERIFY(target->visibleRegion().contains(target->rect().center()));
    const int value = controlValue(target);
    // Focused, it turns towards a value it can still take.
    const int delta =
        qobject_cast<QComboBox *>(target) && value == qobject_cast<QComboBox *>(target)->count() - 1 ? 120 : -120;

    wheel(target, -120);
    wheel(target, -120);
    QCOMPARE(controlValue(target), value);
    QVERIFY(!target->hasFocus());
    QVERIFY(bar->value() > 0);

    bar->setValue(0);
    target->setFocus(Qt::TabFocusReason);
    wheel(target, delta);
    QVERIFY(controlValue(target) != value);
    QCOMPARE(bar->value(), 0);
}

QTEST_MAIN(TestKeyboardAccess)
#include "tst_keyboard_access_ui.moc"
