// The notification chime: the system's own notification sound when a meeting
// reaches the person. A sound that fails never fails the program.
#pragma once

namespace nostrel::ui::звонок {

// Plays the notification sound; true when a sound was played.
bool позвонить();

}  // namespace nostrel::ui::звонок
