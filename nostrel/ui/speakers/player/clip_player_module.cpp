// The speakers window's clip player over Qt Multimedia, built as a module of
// its own so that the widget loads Qt Multimedia only with the first clip.
#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <utility>

#include "nostrel/ui/speakers/clip_player.h"

namespace {

using nostrel::ui::кто_говорил::ClipPlayer;
using nostrel::ui::кто_говорил::PlayerErrorCallback;
using nostrel::ui::кто_говорил::PlayerFailure;

class MediaClipPlayer final : public ClipPlayer {
public:
    explicit MediaClipPlayer(PlayerErrorCallback on_error) : on_error_(std::move(on_error)) {
        player_.setAudioOutput(&output_);
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, &player_,
                         [this](QMediaPlayer::Error error, const QString& text) {
                             if (error != QMediaPlayer::NoError && on_error_) {
                                 on_error_(failure(error), text);
                             }
                         });
    }

    void play(const QString& file) override {
        player_.setSource(QUrl::fromLocalFile(file));
        player_.play();
    }

    void stop() override {
        player_.stop();
        player_.setSource(QUrl());
    }

private:
    // The clip is a file of our own on the local disk: a resource or format
    // error means its bytes are no sound the player can read.
    static PlayerFailure failure(QMediaPlayer::Error error) {
        return error == QMediaPlayer::ResourceError || error == QMediaPlayer::FormatError
                   ? PlayerFailure::unreadable
                   : PlayerFailure::other;
    }

    PlayerErrorCallback on_error_;
    // The output outlives the player that plays into it.
    QAudioOutput output_;
    QMediaPlayer player_;
};

}  // namespace

extern "C" Q_DECL_EXPORT bool orvanta_player_has_output() {
    return !QMediaDevices::audioOutputs().isEmpty();
}

extern "C" Q_DECL_EXPORT ClipPlayer* orvanta_player_create(PlayerErrorCallback on_error) {
    return new MediaClipPlayer(std::move(on_error));
}
