// The open windows of the widget, one per key ("записи", "настройки", …):
// opening a key whose window is shown brings that window to the front
// instead of building a second one. Each window's own file builds it and
// opens it here; the tray owns one registry and only lights the panel's
// buttons of the open keys, so adding a window never edits the tray.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>

namespace nostrel::ui {

class WindowRegistry : public QObject {
    Q_OBJECT

public:
    explicit WindowRegistry(QObject* parent = nullptr);
    // Deletes the windows still open.
    ~WindowRegistry() override;

    // Opens the window of a key once: a visible one is raised and activated
    // and returned; otherwise a hidden one of that key goes and `build`
    // makes a new one, which is shown, raised and activated. A dialog is
    // forgotten when it finishes, any window when it is destroyed. Nothing
    // when `build` gives nothing.
    QWidget* open(const QString& key, const std::function<QWidget*()>& build);
    // The window of a key, or nothing.
    QWidget* window(const QString& key) const;
    // The keys whose windows are open.
    QSet<QString> keys() const;

signals:
    // A window was opened or forgotten.
    void changed();

private:
    std::map<QString, QPointer<QWidget>> windows_;
};

}  // namespace nostrel::ui
