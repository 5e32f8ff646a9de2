/*
 * Keeps one current window per key and lets go of it once it is finished or destroyed. open()
 * raises a visible window, or builds and registers a new one in place of a hidden one. Two
 * handlers connected there remove the entry later, and both emit changed().
 */
#include "nostrel/ui/shell/window_registry.h"

#include <QDialog>

namespace nostrel::ui {

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry() {
    // Nobody hears of these: the registry and its owner are going.
    blockSignals(true);
    // Each delete fires the destroyed handler, which looks into windows_; looping over a moved-out
    // map keeps that handler from erasing entries under the loop.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [key, w] : windows) {
        delete w.data();
    }
}

QWidget* WindowRegistry::window(const QString& key) const {
    auto it = windows_.find(key);
    return it == windows_.end() ? nullptr : it->second.data();
}

QSet<QString> WindowRegistry::keys() const {
    QSet<QString> out;
    for (const auto& [key, w] : windows_) {
        if (w) {
            out.insert(key);
        }
    }
    return out;
}

QWidget* WindowRegistry::open(const QString& key, const std::function<QWidget*()>& build) {
    if (QWidget* w = window(key); w && w->isVisible()) {
        w->raise();
        w->activateWindow();
        return w;
    }
    if (QWidget* old = window(key)) {
        old->deleteLater();
    }
    QWidget* w = build();
    if (!w) {
        return nullptr;
    }
    windows_[key] = w;
    auto forget = [this, key, w] {
        auto it = windows_.find(key);
        if (it != windows_.end() && it->second == w) {
            windows_.erase(it);
            w->deleteLater();
        }
        emit changed();
    };
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
        connect(dialog, &QDialog::finished, this, forget);
    }
    connect(w, &QObject::destroyed, this, [this, key] {
        auto it = windows_.find(key);
        // The pointer is already null when destroyed fires, so a non-null entry is a successor
        // under the same key and stays.
        if (it != windows_.end() && !it->second) {
            windows_.erase(it);
        }
        emit changed();
    });
    w->show();
    w->raise();
    w->activateWindow();
    emit changed();
    return w;
}

}  // namespace nostrel::ui
