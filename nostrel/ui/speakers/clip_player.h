// Plays the voice clips of the speakers window. Qt Multimedia, and the sound
// server's client library with it, lives in a module of its own beside the
// program ("orvanta-rec-player"), loaded with the first clip instead of at
// every start of the widget.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace nostrel::ui::кто_говорил {

class ClipPlayer {
public:
    virtual ~ClipPlayer() = default;
    // Plays a file from its start; a failure goes to the error callback.
    virtual void play(const QString& file) = 0;
    // Stops and lets go of the file.
    virtual void stop() = 0;
};

// Why a clip did not play: its file is no sound the player can read (broken,
// empty, of a format it does not know), or anything else.
enum class PlayerFailure { unreadable, other };
// `detail` is the player's own words (Qt's, in English).
using PlayerErrorCallback = std::function<void(PlayerFailure failure, const QString& detail)>;

// What the module offers; its two entry points have C names (below).
struct PlayerModule {
    // True when the system has a device to play sound on.
    bool (*есть_вывод)();
    // A new player; failures of playback go to `on_error`.
    ClipPlayer* (*создать)(PlayerErrorCallback on_error);
};

inline constexpr const char* PLAYER_HAS_OUTPUT = "orvanta_player_has_output";
inline constexpr const char* PLAYER_CREATE = "orvanta_player_create";

// The module, loaded once. Throws std::runtime_error with a text for the
// person when it cannot be loaded; a later call tries again.
const PlayerModule& модуль_проигрывателя();
// The module from the first of these folders that holds one that loads.
// Throws std::runtime_error as above.
PlayerModule загрузить_модуль(const QStringList& папки);

}  // namespace nostrel::ui::кто_говорил
