#include "nostrel/ui/speakers/clip_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <stdexcept>

#include "tolvern/failure_text.h"

namespace nostrel::ui::кто_говорил {

namespace {

constexpr const char* MODULE_NAME = "orvanta-rec-player";

// Whether a folder holds a file of the module, loadable or not.
bool лежит_в(const QString& папка) {
    const QStringList files =
        QDir(папка).entryList({QString::fromUtf8(MODULE_NAME) + QStringLiteral(".*")}, QDir::Files);
    for (const QString& file : files) {
        if (QLibrary::isLibrary(file)) {
            return true;
        }
    }
    return false;
}

QStringList папки_модуля() {
    // Beside the program (a build, Windows, macOS), then in an installation's
    // lib/orvanta-rec/ under the program's prefix; a build's own programs
    // (tests) find it in the build's program folder.
    const QString program_folder = QCoreApplication::applicationDirPath();
    QStringList folders{program_folder, QDir(program_folder).filePath("../lib/orvanta-rec")};
#ifdef ORVANTA_PLAYER_BUILD_FOLDER
    folders << QString::fromUtf8(ORVANTA_PLAYER_BUILD_FOLDER);
#endif
    return folders;
}

}  // namespace

PlayerModule загрузить_модуль(const QStringList& папки) {
    // The loader's own words go in brackets; a module that is there but does
    // not load says more than the folders where there was none.
    QString missing;
    QString broken;
    for (const QString& folder : папки) {
        // A loaded library stays loaded when the QLibrary object goes.
        QLibrary lib(QDir(folder).filePath(QString::fromUtf8(MODULE_NAME)));
        if (!lib.load()) {
            QString& reason = лежит_в(folder) ? broken : missing;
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
        if (broken.isEmpty()) {
            broken = lib.errorString();
        }
    }
    const std::string name(MODULE_NAME);
    if (!broken.isEmpty()) {
        throw std::runtime_error(tolvern::с_подробностью(
            "Проигрыватель отрывков не загрузился: модуль " + name +
                " повреждён, другой версии или ему не хватает библиотек Qt Multimedia",
            broken.toStdString()));
    }
    throw std::runtime_error(tolvern::с_подробностью(
        "Проигрыватель отрывков не установлен: рядом с программой нет модуля " + name,
        missing.toStdString()));
}

const PlayerModule& модуль_проигрывателя() {
    static const PlayerModule module = загрузить_модуль(папки_модуля());
    return module;
}

}  // namespace nostrel::ui::кто_говорил
