#pragma once

// The monitoring tab of the settings page (WatchersSettingsView): the alert thresholds, the
// watched containers and processes, "Detect stack" and "Save & Restart Daemon". The lists and
// thresholds are the state's own; the tab keeps only the two names being typed and whether a
// detection runs. Each showing reloads the watcher settings (from the running engine, else the
// configuration file); leaving adds any name typed but not added yet.

#include "ui/components/PaintedButton.h"
#include "ui/components/Spinner.h"
#include "ui/components/SteppedSlider.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QVBoxLayout;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class GlyphButton;
class RoundedButton;
class TextLabel;

// A titled card: the title upper-cased above a raised rounded card holding `content`.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString &title, QWidget *content, QWidget *parent = nullptr);
};

// One labelled percentage slider (50 to 99 in steps of 5) with its percent label. A value off
// that grid (loaded from the file or the engine) is kept, and shown by the label, until the user
// moves the slider.
class ThresholdRow : public QWidget {
    Q_OBJECT
public:
    ThresholdRow(const QString &label, QWidget *parent = nullptr);
    void setValue(double value); // from the state: moves the knob, writes nothing
    double value() const { return m_value; }
    SteppedSlider *slider() const { return m_slider; }
    TextLabel *percentLabel() const { return m_percent; }

Q_SIGNALS:
    // The user moved the slider to a new value.
    void valueEdited(double value);

private:
    double m_value = 0;
    bool m_applying = false;
    SteppedSlider *m_slider;
    TextLabel *m_percent;
};

// A watch list: its rows (or the empty text), a divider and the add row.
class WatchListBlock : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QString emptyText;
        QString glyph;
        QColor glyphColor;
        QString placeholder;
        QString fieldName; // the add field's accessible name
    };
    using Get = std::function<QStringList()>;
    using Set = std::function<void(const QStringList &)>;
    WatchListBlock(const Look &look, Get get, Set set, QWidget *parent = nullptr);

    // Adds the typed name under the rules of the watch lists.
    void addTyped();
    // Removes every entry equal to `name`.
    void remove(const QString &name);
    // Shows the list as the state holds it now.
    void refresh();

    QLineEdit *field() const { return m_field; }
    QAbstractButton *addButton() const { return m_add; }
    // The names shown, in order (empty while the empty text shows).
    QStringList shownNames() const;
    TextLabel *emptyLabel() const { return m_empty; }
    // The remove button of the row at `index`.
    GlyphButton *removeButton(qsizetype index) const;

protected:
    void showEvent(QShowEvent *) override;

private:
    class Row;
    Look m_look;
    Get m_get;
    Set m_set;
    QVBoxLayout *m_rows;
    QList<Row *> m_rowWidgets;
    TextLabel *m_empty;
    QLineEdit *m_field;
    QAbstractButton *m_add;
    bool m_shownOnce = false;
    bool m_stale = false; // the list changed while the block was hidden
};

// "Detect stack" with a magnifying glass, or a spinning arc and "Detecting…" while a detection runs
// (disabled then).
class DetectButton : public PaintedButton {
    Q_OBJECT
public:
    explicit DetectButton(QWidget *parent = nullptr);
    void setScanning(bool scanning);
    bool isScanning() const { return m_scanning; }
    QSize sizeHint() const override;

    Spinner &spinner() { return m_spinner; }

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;

private:
    bool m_scanning = false;
    Spinner m_spinner{this, Spinner::stepped}; // last: it holds the gate
};

class WatchersSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit WatchersSettingsView(state::AppState &state, QWidget *parent = nullptr);

    QList<ThresholdRow *> thresholdRows() const { return m_thresholds; } // CPU, memory, disk
    WatchListBlock *containerBlock() const { return m_containers; }
    WatchListBlock *processBlock() const { return m_processes; }
    DetectButton *detectButton() const { return m_detect; }
    RoundedButton *saveButton() const { return m_save; }
    bool isScanning() const { return m_scanning; }

    void startDetection();
    void saveAndRestart();
    void loadWatchersOnAppear();
    void commitPendingEntries();

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void refreshThresholds();

    QPointer<state::AppState> m_state;
    QList<ThresholdRow *> m_thresholds;
    WatchListBlock *m_containers;
    WatchListBlock *m_processes;
    DetectButton *m_detect;
    RoundedButton *m_save;
    bool m_scanning = false;
};

} // namespace kestro::ui
