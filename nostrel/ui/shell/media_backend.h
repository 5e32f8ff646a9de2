// The media back end of Qt Multimedia, chosen before the application object
// is made. On Linux Qt's default (GStreamer) crashes in the player's
// constructor when GStreamer's plugins are missing, which the Qt Multimedia
// package does not pull in; its FFmpeg back end ships in the same package and
// plays through PulseAudio. Other systems keep Qt's default. A back end named
// in QT_MEDIA_BACKEND is left as it is.
#pragma once

#include <QtGlobal>

namespace nostrel::ui {

inline void выбрать_медиа_основу() {
#ifdef __linux__
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
#endif
}

}  // namespace nostrel::ui
