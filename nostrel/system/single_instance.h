// One widget per user: a new launch hands over to the running one.
#pragma once

#include <QLocalServer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "nostrel/wire/launch_name.h"

namespace nostrel {

inline constexpr int ОТКЛИК_МС = 500;

// ORVANTA_REC_LOCK_NAME when present (even when empty), otherwise LOCK_NAME.
QString lock_name();

// How long a launch waits for another launch that checks or starts at the same moment.
inline constexpr std::chrono::milliseconds ОЧЕРЕДЬ_ЗАПУСКОВ{30000};

// Taken by a launch before its call to a running widget and held until its
// own listener listens: two launches at the same moment take turns, so the
// second one finds the first. Waits at most `wait`; nothing when the lock
// cannot be had in time or at all (the launch then goes on without it, as
// before there was a lock). Released when the guard goes or the process ends.
std::shared_ptr<void> занять_запуск(std::chrono::milliseconds wait = ОЧЕРЕДЬ_ЗАПУСКОВ);

// True when a running widget accepted the call within ОТКЛИК_МС.
bool позвать_работающий();

// Starts the launch listener: every connection is closed at once and
// `show_panel` is called. Returns the listener (null when listening failed,
// which is journalled); the caller keeps it for the whole run.
std::unique_ptr<QLocalServer> слушать_запуски(std::function<void()> show_panel);

}  // namespace nostrel
