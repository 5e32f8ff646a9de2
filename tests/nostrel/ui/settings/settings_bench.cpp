/*
 * Builds the surroundings in which the settings window is tested and checks what it leaves behind.
 * SettingsTest::SetUp writes the signed-in user's settings to a temporary file, and open() shows a
 * window on that same file, with sound devices and file dialogs replaced by окружение().
 * ReadOnlyFolder makes writes fail for as long as it lives. settle() waits for background work, so
 * a test can look at the final state after closing a window.
 */
#include "settings_bench.h"

#include <unistd.h>

#include <QLabel>
#include <QTest>
#include <cstdlib>

#include "nostrel/system/potok.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"

namespace settings_bench {

namespace {

// Never calls the callback it is given, so no sound level arrives, and reports no error.
class SilentListener : public nostrel::capture::LevelListener {
public:
    void start(const nostrel::capture::Device&, Callback) override {}
    void stop() noexcept override {}
    std::string ошибка() const override { return {}; }
};

}  // namespace

nostrel::ui::ОкружениеНастроек окружение(const std::filesystem::path& file) {
    nostrel::ui::ОкружениеНастроек env;
    env.файл_настроек = file;
    env.обновления = {nostrel::обновление::Платформа::linux, false};
    // Two devices of each kind let a test choose one that is not first. In the microphone list
    // position 0 is "Встроенный микрофон" and position 1 is "Гарнитура", although their device
    // indexes are 1 and 2.
    env.звук = nostrel::ui::PanelZvuka::Источники{
        .устройства =
            [] {
                using nostrel::capture::Device;
                return std::vector<Device>{
                    Device{.index = 1,
                           .name = "Встроенный микрофон",
                           .kind = nostrel::capture::MICROPHONE},
                    Device{.index = 2, .name = "Гарнитура", .kind = nostrel::capture::MICROPHONE},
                    Device{.index = 3, .name = "Динамики", .kind = nostrel::capture::SYSTEM},
                    Device{.index = 4, .name = "Наушники", .kind = nostrel::capture::SYSTEM},
                };
            },
        .прослушивание = [] { return std::make_unique<SilentListener>(); },
    };
    env.файлы = {.сохранить = [](QWidget*, const QString&, const QString&,
                                 const QString&) { return QString(); },
                 .открыть = [](QWidget*, const QString&, const QString&) { return QString(); }};
    return env;
}

namespace {

bool writable(const std::filesystem::path& folder) {
    return ::access(tolvern::path_text(folder).c_str(), W_OK) == 0;
}

int chattr(const char* flag, const std::filesystem::path& folder) {
    // The quotes keep a path with spaces in one piece. Error output is dropped because a refusal
    // is an expected outcome, seen by the caller as a non-zero result.
    const std::string command =
        std::string("chattr ") + flag + " '" + tolvern::path_text(folder) + "' 2>/dev/null";
    return std::system(command.c_str());
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path path) : path_(std::move(path)) {
    namespace fs = std::filesystem;
    fs::create_directories(path_);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
    // For an ordinary user the permission bits are enough and this step is skipped. The immutable
    // flag is tried only where the folder still counts as writable, as it does for root.
    if (writable(path_)) {
        immutable_ = chattr("+i", path_) == 0;
    }
    // access() answers root by the bits alone: try for real.
    const fs::path probe = path_ / ".probe";
    std::FILE* f = std::fopen(tolvern::path_text(probe).c_str(), "w");
    if (f) {
        std::fclose(f);
        fs::remove(probe);
    }
    ready_ = f == nullptr;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // The flag has to go first: while a folder is immutable its permissions cannot be changed, and
    // it could not be deleted afterwards.
    if (immutable_) {
        chattr("-i", path_);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

void settle() {
    EXPECT_TRUE(testing_support::spin_until([] { return nostrel::поток::идут() == 0; }, WAIT_MS))
        << "background work still running";
}

void expect_plain_labels(const QWidget& window) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

void SettingsTest::SetUp() {
    StandInTest::SetUp();
    // A skip in the base SetUp() returns only from that function, so this one has to stop by
    // itself.
    if (IsSkipped()) {
        return;
    }
    file = folder / "settings.json";
    nostrel::save(me, file);
}

std::unique_ptr<nostrel::ui::SetupWindow> SettingsTest::open(const nostrel::Settings& settings,
                                                             bool with_client) {
    std::optional<nostrel::client::Client> c;
    if (with_client) {
        // Without a client the window gets an empty optional, which is how tests show it to
        // someone who has no session.
        c = nostrel::client::Client(settings);
    }
    auto window = std::make_unique<nostrel::ui::SetupWindow>(
        settings, nullptr, c, nullptr, std::function<bool()>{}, окружение(file));
    window->show();
    return window;
}

}  // namespace settings_bench
