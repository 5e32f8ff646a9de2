// One widget per user: a new launch hands over to the running one.
#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <memory>

namespace nostrel {

inline constexpr const char* LOCK_NAME = "Мирвена-виджет";
inline constexpr int ОТКЛИК_МС = 500;

// ORVANTA_REC_LOCK_NAME when present (even when empty), otherwise LOCK_NAME.
QString lock_name();

// True when a running widget accepted the call within ОТКЛИК_МС.
bool позвать_работающий();

// Starts the launch listener: every connection is closed at once and
// `show_panel` is called. Returns the listener (null when listening failed,
// which is journalled); the caller keeps it for the whole run.
std::unique_ptr<QLocalServer> слушать_запуски(std::function<void()> show_panel);

}  // namespace nostrel
