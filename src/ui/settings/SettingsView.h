#pragma once

// A deliberately minimal settings page that stands in until the real one lands: its tabs follow
// the run mode and it applies a tab requested through AppState::pendingSettingsTab as the real
// page does; the tabs have no content yet.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace kestro {

class AppState;
class TextLabel;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { Llm, Monitoring, Infrastructure };
    static QString raw(Tab t); // "llm", "monitoring", "infrastructure"
    static QString title(Tab t);
    static std::optional<Tab> tabFromRaw(const QString &value);
    // Production: LLM, Monitoring, Infrastructure; beta: without LLM.
    static QList<Tab> tabs();

    explicit SettingsView(AppState &state, QWidget *parent = nullptr);
    Tab selectedTab() const { return m_selected; }
    void select(Tab tab);

protected:
    void showEvent(QShowEvent *) override;

private:
    void applyPendingTab();

    QPointer<AppState> m_state;
    Tab m_selected;
    QList<QAbstractButton *> m_buttons;
    TextLabel *m_content;
};

} // namespace kestro
