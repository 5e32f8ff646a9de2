// The clip player module as the speakers window loads it: from the build's
// program folder it loads; missing or not loading, the person reads why in
// Russian, with the loader's own words in brackets after it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

#include "nostrel/ui/speakers/clip_player.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace К = nostrel::ui::кто_говорил;
using testing_support::TempDir;

namespace {

QString q(const fs::path& p) {
    return QString::fromStdString(tolvern::path_text(p));
}

// The file of a library this process has loaded, found by one of its functions.
fs::path library_of(const void* function) {
    Dl_info info{};
    if (dladdr(function, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return fs::path(info.dli_fname);
}

std::string failure(const QStringList& folders) {
    try {
        К::загрузить_модуль(folders);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "the module loaded";
    return {};
}

}  // namespace

TEST(PlayerModule, LoadsFromTheBuildsProgramFolder) {
    TempDir empty;
    const К::PlayerModule module =
        К::загрузить_модуль({q(empty.path()), q(testing_support::build_dir() / "bin")});
    EXPECT_NE(module.есть_вывод, nullptr);
    EXPECT_NE(module.создать, nullptr);
}

TEST(PlayerModule, MissingOrBrokenIsToldInRussian) {
    TempDir nothing;
    TempDir garbage;
    testing_support::write_text(garbage / "orvanta-rec-player.so", "not a library at all");
    TempDir stranger;
    double (*cube_root)(double) = &::cbrt;
    const fs::path libm = library_of(reinterpret_cast<const void*>(cube_root));
    ASSERT_FALSE(libm.empty());
    fs::copy_file(libm, stranger / "orvanta-rec-player.so");

    const std::string missing =
        "Проигрыватель отрывков не установлен: рядом с программой нет модуля orvanta-rec-player";
    const std::string broken =
        "Проигрыватель отрывков не загрузился: модуль orvanta-rec-player повреждён, другой "
        "версии или ему не хватает библиотек Qt Multimedia";
    struct Case {
        const char* what;
        QStringList folders;
        std::string cause;
    };
    const Case cases[] = {
        {"no module anywhere", {q(nothing.path()), q(nothing / "нет такой папки")}, missing},
        {"a file that is no library", {q(nothing.path()), q(garbage.path())}, broken},
        {"a library without the player's entry points", {q(stranger.path())}, broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = failure(c.folders);
        ASSERT_EQ(text.rfind(c.cause + " (", 0), 0u) << text;
        ASSERT_EQ(text.back(), ')') << text;
        // The loader's words, in brackets only.
        const std::string detail =
            text.substr(c.cause.size() + 2, text.size() - c.cause.size() - 3);
        EXPECT_FALSE(detail.empty());
        EXPECT_TRUE(QString::fromStdString(detail).contains(QRegularExpression("[A-Za-z]")))
            << detail;
    }
}
