// The update offer and the download window, on the offscreen platform,
// against the stand-in's published build over real HTTP, with real files.
// Only starting the swap script and quitting are recorded instead of done.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "nostrel/system/app.h"
#include "nostrel/ui/updates/okno_obnovleniya.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/small_windows.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace nostrel::ui;
using nostrel::client::Client;
using testing_support::read_text;
using testing_support::ScriptedWindows;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// Drives the update offer and the download window by their buttons and checks the texts, states
// and folders that result. The fixture publishes a build of three files and an installation that
// already holds one of them; open() gives the window an environment that records the swap and
// counts the quits. A test then goes from the check to the choice, the download, and either the
// swap or a wait while the program is busy. The flags busy and fail_apply are read at the moment
// the window calls back, so a test can flip them midway. wait_checked() has to come before the
// main button is pressed.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            out.push_back(tolvern::path_text(e.path().lexically_relative(root)));
        }
    }
    // Directory iteration has no promised order, and the result is compared with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Looks at direct children only, which is enough to see whether a staging folder was made or left
// behind.
std::vector<fs::path> folders_in(const fs::path& root) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(root)) {
        out.push_back(e.path());
    }
    return out;
}

}  // namespace

// The noun follows the last digit (1, then 2 to 4, then the rest), except that endings 11 to 14
// take the last form. So 21 gives "файл" like 1, while 111 ends in 11 and gives "файлов".
TEST(UpdateTexts, FileCountsAndMegabytes) {
    struct Case {
        long long n;
        const char* text;
    };
    for (const Case& c :
         {Case{1, "1 файл"}, Case{2, "2 файла"}, Case{4, "4 файла"}, Case{5, "5 файлов"},
          Case{11, "11 файлов"}, Case{12, "12 файлов"}, Case{14, "14 файлов"}, Case{21, "21 файл"},
          Case{22, "22 файла"}, Case{111, "111 файлов"}, Case{0, "0 файлов"}}) {
        EXPECT_EQ(_файлов(c.n), QString::fromUtf8(c.text));
    }
    // Megabytes are decimal: 83400000 / 1000000 is 83.4, where dividing by 1048576 would give
    // 79.5.
    EXPECT_EQ(мегабайты(83400000), "83.4");
    EXPECT_EQ(мегабайты(83449999), "83.4");
    EXPECT_EQ(мегабайты(0), "0.0");
    EXPECT_EQ(мегабайты(250000), "0.2");  // a half goes to the even neighbour
    // Larger than 32 bits can hold; a wrapped value would be 705032704 and read "705.0".
    EXPECT_EQ(мегабайты(5000000000ULL), "5000.0");
}

TEST(UpdateOffer, NamesBothVersionsAndAnswers) {
    ПредложениеОбновления offer(QStringLiteral("9.1.0"));
    auto labels = offer.findChildren<QLabel*>();
    // The labels are told apart by position below, so their number is settled first.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Доступна версия 9.1.0");
    // By default QLabel guesses whether a text is rich; as plain text the version is shown
    // character for character.
    EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(labels[1]->text(),
              QStringLiteral("У вас версия ") + nostrel::ВЕРСИЯ() +
                  ". Скачается только изменившееся, программа перезапустится. Записи и очередь "
                  "отправки сохранятся.");
    EXPECT_EQ(offer.windowTitle(), "Обновление");
    EXPECT_TRUE(offer.кнопка_обновить()->isDefault());
    offer.show();
    offer.кнопка_позже()->click();
    EXPECT_EQ(offer.result(), QDialog::Rejected);
    // Answering hides the dialog, so it is shown again before the other button is tried.
    offer.show();
    offer.кнопка_обновить()->click();
    EXPECT_EQ(offer.result(), QDialog::Accepted);
}

class UpdateWindowTest : public testing_support::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        fs::create_directories(build.path() / "plugins");
        // The only large file. With the 10 bytes of plugins/new.dll the download comes to 300010
        // bytes, which the window states as 2 files and 0.3 MB.
        write_text(build / "Orvanta Rec.exe", std::string(300000, 'n'));
        write_text(build / "Qt6Core.dll", "the same library");
        write_text(build.path() / "plugins" / "new.dll", "new plugin");
        write_text(install / "Orvanta Rec.exe", "old program");
        // Same content as in the build, so this file must not be downloaded. The program above
        // differs, and plugins/new.dll is absent here.
        write_text(install / "Qt6Core.dll", "the same library");
        standin->control("POST", "/_test/build",
                         {{"folder", tolvern::path_text(build.path())}, {"version", "9.1.0"}});
    }

    // The callbacks capture the fixture, so the window must not outlive it; tests hold it in a
    // local, which goes first.
    std::unique_ptr<UpdateWindow> open(bool installed = true) {
        СредаОбновления среда;
        среда.установлено = installed;
        среда.программа = install.path();
        среда.временная = temp.path();
        // Takes the place of writing and starting the swap script. The throw comes before anything
        // is recorded, so a failed attempt leaves applied empty, and the returned path names a
        // file that is not created.
        среда.применить = [this](const fs::path& program, const fs::path& staging) {
            if (fail_apply) {
                throw std::runtime_error("нет доступа");
            }
            applied.emplace_back(program, staging);
            // Listed at the moment of the hand-over, so the tests see just what the script would
            // be given.
            staged = files_under(staging);
            return staging.parent_path() / "обновить.cmd";
        };
        // Counted instead of done, since really quitting would end the test program.
        среда.выйти = [this] { ++quits; };
        auto w = std::make_unique<UpdateWindow>(
            Client(me), [this] { return busy; }, nullptr, среда);
        w->show();
        return w;
    }

    // Waits on the text and not on состояние(), because the state remains "проверка" even after
    // the check when there is nothing to download.
    void wait_checked(UpdateWindow& w) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return w.статус() != "Проверяю, что изменилось…"; }, 10000));
    }

    TempDir build, install, temp;
    bool busy = false;
    bool fail_apply = false;
    int quits = 0;
    // One pair of program folder and staging folder for each swap that went through.
    std::vector<std::pair<fs::path, fs::path>> applied;
    std::vector<std::string> staged;
    // Collects the message boxes the window raises, so that tests can read them through asked().
    ScriptedWindows windows;
};

TEST_F(UpdateWindowTest, NotInstalledHasNothingToUpdate) {
    auto w = open(false);
    // Read without waiting: for a program that is not installed the answer stands as soon as the
    // window opens.
    EXPECT_EQ(w->статус(),
              "Программа запущена из исходников — обновлять нечего. Код меняется гитом.");
    EXPECT_FALSE(w->кнопка_главная()->isVisible());
}

TEST_F(UpdateWindowTest, EverythingPresentNeedsNoDownload) {
    // overwrite_existing is needed because two of the three files are already in the installation,
    // and the copy would otherwise fail on them.
    fs::copy(build.path(), install.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto w = open();
    wait_checked(*w);
    EXPECT_EQ(w->статус(), "У вас уже всё нужное от версии 9.1.0. Качать нечего.");
    // With nothing to fetch the window never moves on to "выбор", and the main button stays
    // disabled.
    EXPECT_EQ(w->состояние(), "проверка");
    EXPECT_FALSE(w->кнопка_главная()->isEnabled());
}

TEST_F(UpdateWindowTest, DownloadsOnlyWhatChangedThenSwapsAndQuits) {
    auto w = open();
    wait_checked(*w);
    EXPECT_EQ(w->состояние(), "выбор");
    EXPECT_TRUE(w->кнопка_главная()->isEnabled());
    EXPECT_EQ(w->статус(), QStringLiteral("Версия 9.1.0, у вас ") + nostrel::ВЕРСИЯ() +
                               ".\n\nСкачать нужно 2 файла — 0.3 МБ. Остальное у вас уже есть и "
                               "заново качаться не будет. После загрузки программа "
                               "перезапустится сама.");
    w->кнопка_главная()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !applied.empty(); }, 10000));
    EXPECT_EQ(applied[0].first, install.path());
    // The staging folder is made directly inside the temporary folder given to the window, which
    // is why folders_in(temp) can count such folders.
    EXPECT_EQ(applied[0].second.parent_path(), temp.path());
    // Qt6Core.dll is missing from the list because the installed copy is identical; the subfolder
    // of the plugin is kept.
    EXPECT_EQ(staged, (std::vector<std::string>{"Orvanta Rec.exe", "plugins/new.dll"}));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(w->полоса()->value(), 1000);
    // The staging folder now belongs to the script; the installation is untouched.
    w.reset();
    EXPECT_TRUE(fs::exists(applied[0].second));
    EXPECT_EQ(read_text(install / "Orvanta Rec.exe"), "old program");
    EXPECT_TRUE(windows.asked().empty());
}

TEST_F(UpdateWindowTest, BusyWhenPressedStaysInChoice) {
    auto w = open();
    wait_checked(*w);
    // Set after the check, so the refusal shows that the window asks again at the press.
    busy = true;
    w->кнопка_главная()->click();
    EXPECT_EQ(w->статус(), "Завершите запись или отправку файла перед обновлением.");
    EXPECT_EQ(w->состояние(), "выбор");
    // The refusal comes before a staging folder is made, so there is nothing to tidy up.
    EXPECT_TRUE(folders_in(temp.path()).empty());
}

TEST_F(UpdateWindowTest, ARecordingDuringTheDownloadDefersTheRestart) {
    // Stretches the download: in pieces of 65536 bytes the 300000-byte program takes five, four
    // full ones (262144) and one of 37856.
    standin->fault({{"path", "/widget/file"}, {"kind", "slow"}, {"chunk", 65536}, {"ms", 100}});
    auto w = open();
    wait_checked(*w);
    w->кнопка_главная()->click();
    EXPECT_EQ(w->состояние(), "загрузка");
    EXPECT_EQ(w->кнопка_закрыть()->text(), "Отменить");
    busy = true;  // a recording starts
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->состояние() == "готово"; }, 20000));
    EXPECT_EQ(w->статус(),
              "Файлы готовы. Жду завершения записи или отправки файла, затем "
              "перезапущу программу автоматически.");
    EXPECT_EQ(w->кнопка_закрыть()->text(), "Отменить обновление");
    // Leaves time for a swap to happen wrongly while busy is still set.
    QTest::qWait(1500);
    EXPECT_TRUE(applied.empty());
    busy = false;  // recording and upload over
    // No button is pressed here: the window has to notice by itself that the program is free
    // again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !applied.empty(); }, 3000));
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateWindowTest, ClosingWhileWaitingThrowsTheFilesAway) {
    auto w = open();
    wait_checked(*w);
    w->кнопка_главная()->click();
    busy = true;  // the answer of the download comes on a later turn of the loop
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->состояние() == "готово"; }, 10000));
    // The finished files are kept while the window waits, so their removal below is the work of
    // the close button.
    ASSERT_EQ(folders_in(temp.path()).size(), 1u);
    w->кнопка_закрыть()->click();
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_TRUE(folders_in(temp.path()).empty());
    EXPECT_TRUE(applied.empty());
    // The lock went with the window.
    EXPECT_TRUE(nostrel::обновление::занять_обновление());
}

TEST_F(UpdateWindowTest, CancelStopsAfterThePieceAndRemovesTheStaging) {
    // Small pieces leave time to cancel: 300000 / 4096 makes 74 of them.
    standin->fault({{"path", "/widget/file"}, {"kind", "slow"}, {"chunk", 4096}, {"ms", 50}});
    auto w = open();
    wait_checked(*w);
    w->кнопка_главная()->click();
    // Makes sure that some data has arrived, so the cancel falls inside the download and not
    // before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->полоса()->value() > 0; }, 10000));
    w->кнопка_закрыть()->click();
    // Cancelling is only a request. The window stays open with its button disabled until the
    // download has really stopped, and closes afterwards.
    EXPECT_EQ(w->статус(), "Останавливаю загрузку…");
    EXPECT_FALSE(w->кнопка_закрыть()->isEnabled());
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 10000));
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_TRUE(folders_in(temp.path()).empty());
    // A cancel is the user's own choice and must not be reported as an error.
    EXPECT_TRUE(windows.asked().empty());
    EXPECT_TRUE(applied.empty());
}

TEST_F(UpdateWindowTest, AFailedDownloadOffersItAgain) {
    // The fault is used up by one request, so the second try succeeds with no change on the
    // server. The "detail" text of the answer is what the message box quotes.
    standin->fault({{"path", "/widget/file"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", R"({"detail": "Диск сервера переполнен"})"}});
    auto w = open();
    wait_checked(*w);
    w->кнопка_главная()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.asked().empty(); }, 10000));
    EXPECT_EQ(windows.asked()[0].текст,
              "Не удалось скачать: Диск сервера переполнен\n\nПрограмма осталась прежней "
              "версии, ничего не сломалось.");
    EXPECT_EQ(windows.asked()[0].заголовок, "Обновление");
    EXPECT_EQ(w->состояние(), "выбор");
    EXPECT_EQ(w->статус(), "Не удалось скачать обновление. Повторите попытку.");
    EXPECT_TRUE(w->кнопка_главная()->isEnabled());
    EXPECT_EQ(w->кнопка_закрыть()->text(), "Закрыть");
    EXPECT_FALSE(w->полоса()->isVisible());
    // A failed download removes its own staging folder, unlike a failed restart, which keeps the
    // files.
    EXPECT_TRUE(folders_in(temp.path()).empty());
    // The second try goes through.
    w->кнопка_главная()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !applied.empty(); }, 10000));
}

TEST_F(UpdateWindowTest, AScriptThatDoesNotStartKeepsTheFilesForAnotherTry) {
    fail_apply = true;
    auto w = open();
    wait_checked(*w);
    w->кнопка_главная()->click();
    // A state apart from "выбор": the download is complete, so the main button now repeats only
    // the restart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->состояние() == "ошибка_запуска"; }, 10000));
    EXPECT_EQ(w->статус(),
              "Не удалось перезапустить программу. Файлы сохранены для повторной попытки.");
    EXPECT_EQ(w->кнопка_главная()->text(), "Повторить перезапуск");
    EXPECT_TRUE(w->кнопка_главная()->isEnabled());
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].текст, "Не удалось обновить: нет доступа");
    // The folder is optional, so it is checked before it is dereferenced.
    ASSERT_TRUE(w->загрузка());
    EXPECT_TRUE(fs::exists(*w->загрузка()));
    EXPECT_EQ(quits, 0);
    fail_apply = false;
    w->кнопка_главная()->click();
    // Checked without waiting, as the retry runs within the click itself. The size is 1 and not 2
    // because the first attempt threw before recording.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateWindowTest, ACommandLineInstallHoldsTheLock) {
    // The lock lasts as long as this object, so it has to stay in a named local through the whole
    // test. It must turn away a second holder in the same process too.
    auto held = nostrel::обновление::занять_обновление();
    ASSERT_TRUE(held);
    auto w = open();
    wait_checked(*w);
    w->кнопка_главная()->click();
    EXPECT_EQ(w->статус(), "Обновление уже выполняется.");
    EXPECT_EQ(w->состояние(), "выбор");
    EXPECT_TRUE(folders_in(temp.path()).empty());
}

TEST_F(UpdateWindowTest, AHostileListIsRefusedBeforeAnythingIsFetched) {
    // Size and checksum are well formed, which leaves the path as the reason to refuse. The
    // doubled backslash in the raw string is a JSON escape, so the path has a single one, as in
    // the expected message.
    standin->fault({{"path", "/widget/manifest"},
                    {"kind", "status"},
                    {"status", 200},
                    {"body", R"({"version": "9.9", "files": [{"path": "C:\\evil.exe",)"
                             R"( "size": 1, "sha256": ")" +
                                 std::string(64, 'a') + R"("}]})"}});
    auto w = open();
    wait_checked(*w);
    EXPECT_EQ(w->статус(),
              "Не удалось узнать, что обновлять: Опись сборки содержит "
              "недопустимый путь: C:\\evil.exe");
    EXPECT_FALSE(w->кнопка_главная()->isEnabled());
}
