#include "nostrel/ui/speakers/clip_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <stdexcept>

namespace nostrel::ui::кто_говорил {

namespace {

constexpr const char* MODULE_NAME = "orvanta-rec-player";

PlayerModule load() {
    // Beside the program (a build, Windows, macOS), then in an installation's
    // lib/orvanta-rec/ under the program's prefix; a build's own programs
    // (tests) find it in the build's program folder.
    const QString program_folder = QCoreApplication::applicationDirPath();
    QStringList folders{program_folder, QDir(program_folder).filePath("../lib/orvanta-rec")};
#ifdef ORVANTA_PLAYER_BUILD_FOLDER
    folders << QString::fromUtf8(ORVANTA_PLAYER_BUILD_FOLDER);
#endif
    QString reason;
    for (const QString& folder : folders) {
        // A loaded library stays loaded when the QLibrary object goes.
        QLibrary lib(QDir(folder).filePath(QString::fromUtf8(MODULE_NAME)));
        if (!lib.load()) {
            if (reason.isEmpty()) {
                reason = lib.errorString();
            }
            continue;
        }
        PlayerModule module{
            reinterpret_cast<bool (*)()>(lib.resolve(PLAYER_HAS_OUTPUT)),
            reinterpret_cast<ClipPlayer* (*)(PlayerErrorCallback)>(lib.resolve(PLAYER_CREATE))};
        if (module.есть_вывод && module.создать) {
            return module;
        }
        reason = lib.errorString();
    }
    throw std::runtime_error("Не удалось загрузить проигрыватель " + std::string(MODULE_NAME) +
                             ": " + reason.toStdString());
}

}  // namespace

const PlayerModule& модуль_проигрывателя() {
    static const PlayerModule module = load();
    return module;
}

}  // namespace nostrel::ui::кто_говорил
