// The system's side of the launch lock (see `занять_запуск` in
// single_instance.h), without Qt: a lock that the system drops with the
// process, so that a widget that died holds nothing.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace nostrel::launch_lock {

// Takes the lock named `name` (macOS, Linux: the path of a lock file; Windows:
// the launch listener's name), waiting at most `wait`. The lock is held while
// the returned guard lives. Throws std::runtime_error with the reason when
// the lock cannot be had or the wait runs out.
std::shared_ptr<void> take(const std::string& name, std::chrono::milliseconds wait);

}  // namespace nostrel::launch_lock
