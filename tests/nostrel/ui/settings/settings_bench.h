// What the settings window and contacts tests share: the stand-in with
// "ivanova" signed in, a settings file of her own in a temporary folder, and
// a way to work a modal window the code under test opens with exec().
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "modal_window.h"
#include "nostrel/ui/settings/setup_window.h"
#include "standin.h"
#include "support.h"

namespace settings_bench {

constexpr int WAIT_MS = 60000;

// Parts of the window that would reach the real system: a silent sound
// panel with two devices of each kind, this platform without an installed
// build.
nostrel::ui::ОкружениеНастроек окружение(const std::filesystem::path& file);

class SettingsTest : public testing_support::StandInTest {
protected:
    void SetUp() override;

    nostrel::client::Client client() const { return nostrel::client::Client(me); }
    std::size_t count(const std::string& method, const std::string& path, long long since) {
        return standin->requests(method, path, since).size();
    }
    // The settings file now.
    nostrel::Settings on_disk() const { return nostrel::load(file); }
    std::unique_ptr<nostrel::ui::SetupWindow> open(const nostrel::Settings& settings,
                                                   bool with_client = true);

    testing_support::TempDir folder;
    std::filesystem::path file;
};

// A folder nothing can be written into, not even by root (which ignores the
// permission bits: the folder is then made immutable). Writable again when
// it goes. `ready` is false where neither works.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    bool ready() const { return ready_; }

private:
    std::filesystem::path path_;
    bool immutable_ = false;
    bool ready_ = false;
};

using testing_support::when_shown;

// Waits until every background request has answered.
void settle();

// Every label of a window that shows text shows it as plain text: names,
// addresses, versions and server errors never turn into markup.
void expect_plain_labels(const QWidget& window);

}  // namespace settings_bench
