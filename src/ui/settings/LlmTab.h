#pragma once

// The LLM tab of the settings page (production only): a model picker for each of the four tiers
// from the fixed catalogue, "Use Recommended", the embedding model, the LLM proxy's address and
// key under "Advanced", and "Save & Restart Daemon". It keeps nothing of its own: every control
// shows and changes a property of the state at once, and only the save stores anything.

#include "ui/components/PaintedButton.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class QComboBox;
class QLineEdit;

namespace kestro::state {
class AppState;
} // namespace kestro::state

namespace kestro::ui {

class RoundedButton;

// The "Advanced" disclosure: a chevron (pointing down while open) and the label.
class DisclosureButton : public PaintedButton {
    Q_OBJECT
public:
    DisclosureButton(const QString &text, QWidget *parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const ButtonFace &face) override;

private:
    bool m_open = false;
};

class LlmTab : public QWidget {
    Q_OBJECT
public:
    explicit LlmTab(state::AppState &state, QWidget *parent = nullptr);

    // The tier pickers, tier 1 to 4; each entry shows a model's name and holds its id.
    QList<QComboBox *> tierPickers() const { return m_pickers; }
    QLineEdit *embeddingField() const { return m_embedding; }
    QLineEdit *proxyUrlField() const { return m_proxyUrl; }
    QLineEdit *proxyKeyField() const { return m_proxyKey; }
    DisclosureButton *advancedButton() const { return m_advanced; }
    QWidget *advancedContent() const { return m_advancedContent; }
    RoundedButton *recommendedButton() const { return m_recommended; }
    RoundedButton *saveButton() const { return m_save; }

private:
    // The constructor's steps, in the order it takes them.
    void buildHeader(QVBoxLayout *column);
    void buildTierRows(state::AppState &state, QVBoxLayout *column);
    void buildEmbeddings(state::AppState &state, QVBoxLayout *column);
    void buildAdvanced(state::AppState &state, QVBoxLayout *column);
    void buildSaveRow(QVBoxLayout *column);

    void refreshPickers();

    QPointer<state::AppState> m_state;
    QList<QComboBox *> m_pickers;
    QLineEdit *m_embedding;
    QLineEdit *m_proxyUrl;
    QLineEdit *m_proxyKey;
    DisclosureButton *m_advanced;
    QWidget *m_advancedContent;
    RoundedButton *m_recommended;
    RoundedButton *m_save;
};

} // namespace kestro::ui
