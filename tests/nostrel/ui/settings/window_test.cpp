// The settings window against the stand-in server and a real settings file:
// what autosave writes (and keeps), the sign-in state line, who the user is
// (slow or not), the summary address, the update check and a sign-in through
// the stand-in's form in headless Chromium.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "nostrel/signin/auth.h"
#include "nostrel/system/app.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/templates/templates_panel.h"
#include "settings_bench.h"
#include "signin_bench.h"
#include "small_windows.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"

using namespace nostrel;
using namespace nostrel::ui;
using settings_bench::expect_plain_labels;
using settings_bench::SettingsTest;
using settings_bench::settle;
using settings_bench::WAIT_MS;
using testing_support::ScriptedWindows;
using tolvern::Json;

namespace fs = std::filesystem;

class SetupWindowTest : public SettingsTest {};

TEST_F(SetupWindowTest, AutosaveWritesOnlyWhatChangedAndKeepsTheRest) {
    // These values are given to the window and also saved to the file. The test later changes some
    // through the window and some behind its back, and the rest must come through untouched.
    Settings kept = me;
    kept.author = "Иванова Анна";
    kept.profile = "brief";
    kept.panel_position = {5, 7};
    kept.microphone = "Гарнитура";
    kept.system = "Наушники";
    kept.zoom_folder = "/zoom";
    save(kept, file);

    {
        // Opening, looking at every section and closing writes nothing.
        const std::string before = tolvern::read_file(file);
        // The time is compared as well as the text, because rewriting the file with the same
        // content would leave the text equal.
        const auto written = fs::last_write_time(file);
        auto window = open(kept);
        QSignalSpy changed(window.get(), &SetupWindow::settingsChanged);
        // The sound section is left out here; LookingAtTheSoundSectionWritesNothing covers it.
        for (const QString key : {"аккаунт", "саммари", "обновления"}) {
            window->показать_раздел(key);
        }
        window->reject();
        settle();
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(tolvern::read_file(file), before);
        EXPECT_EQ(fs::last_write_time(file), written);
    }

    auto window = open(kept);
    QSignalSpy changed(window.get(), &SetupWindow::settingsChanged);
    // The tray chooses a template and moves the panel while the window is open.
    Settings by_tray = on_disk();
    // Saved after the window has read its settings, so the window still holds "brief" and {5, 7}.
    // If it wrote its whole copy back, these two changes would be lost.
    by_tray.profile = "protocol";
    by_tray.panel_position = {100, 200};
    save(by_tray, file);

    window->поле_имени()->setFocus();
    // With the old name selected, the first key replaces it; otherwise the typed text would be
    // added to "Иванова Анна".
    window->поле_имени()->selectAll();
    // The spaces at both ends must be gone from the saved name: "  Anna Ivanova " becomes "Anna
    // Ivanova".
    QTest::keyClicks(window->поле_имени(), "  Anna Ivanova ");  // key events know ASCII only
    window->close();                                            // the title-bar close
    settle();
    // Many key presses and the close give a single signal, so the name is saved once and not
    // letter by letter.
    EXPECT_EQ(changed.count(), 1);
    const Settings after = on_disk();
    EXPECT_EQ(after.author, "Anna Ivanova");
    EXPECT_EQ(after.profile, "protocol") << "the tray's choice survives";
    EXPECT_EQ(after.panel_position, (std::pair<int, int>{100, 200}));
    EXPECT_EQ(after.microphone, "Гарнитура") << "the sound section was never opened";
    EXPECT_EQ(after.system, "Наушники");
    EXPECT_EQ(after.zoom_folder, "/zoom");
    EXPECT_EQ(after.owner, me.owner);
    // After a save the window's baseline is what the file now holds, including the tray's template
    // and position. A later comparison with an older baseline could take the tray's changes for
    // the user's.
    EXPECT_EQ(window->базовые(), after);
}

TEST_F(SetupWindowTest, TheSoundSectionAndTheCheckBoxSaveAtOnce) {
    auto window = open(me);
    QSignalSpy changed(window.get(), &SetupWindow::settingsChanged);
    window->сразу_себе()->setChecked(!me.auto_self);
    // Checked without running the event loop, so the save and the signal must happen inside
    // setChecked() itself.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(on_disk().auto_self, !me.auto_self);

    window->показать_раздел("звук");
    ASSERT_NE(window->панель_звука(), nullptr);
    EXPECT_TRUE(window->панель_звука()->слушает());
    // Position 1 of the microphone list is "Гарнитура", the second microphone from окружение().
    window->панель_звука()->микрофоны()->setCurrentIndex(1);
    EXPECT_EQ(on_disk().microphone, "Гарнитура");
    window->показать_раздел("саммари");
    EXPECT_FALSE(window->панель_звука()->слушает()) << "listened to only while open";
    window->reject();
    // One signal came from the check box and one from the microphone. Switching sections and
    // closing add none, since everything is already saved.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(SetupWindowTest, AFailedWriteIsShownAndChangesNothing) {
    const fs::path closed = folder / "закрытая";
    fs::create_directories(closed);
    // The settings file has to be in place before the folder is closed, because nothing can be
    // created there afterwards.
    save(me, closed / "settings.json");
    // Declared before the window, so it is destroyed after it and the folder refuses writes for
    // the whole life of the window.
    settings_bench::ReadOnlyFolder read_only(closed);
    if (!read_only.ready()) {
        GTEST_SKIP() << "no folder here refuses writes";
    }
    ScriptedWindows windows;
    auto env = settings_bench::окружение(closed / "settings.json");
    // Built directly, because open() would point the window at the ordinary settings file and not
    // at the one in the closed folder.
    SetupWindow window(me, nullptr, client(), nullptr, {}, env);
    QSignalSpy changed(&window, &SetupWindow::settingsChanged);
    window.поле_имени()->setText("Новое имя");
    EXPECT_FALSE(window.сохранить());
    // The name is still unsaved after the first failure, so closing tries once more and shows the
    // second warning.
    window.reject();
    ASSERT_EQ(windows.asked().size(), 2u) << "once by hand, once on closing";
    EXPECT_EQ(windows.asked()[0].заголовок, "Настройки");
    EXPECT_EQ(windows.asked()[0].вид, окна::Вид::предупредить);
    EXPECT_EQ(changed.count(), 0);
    // The baseline moves only after a successful write. Had it taken the new name here, the window
    // would have seen nothing left to save on closing.
    EXPECT_EQ(window.базовые(), me);
}

TEST_F(SetupWindowTest, TheStateLineFollowsTheCredentialStore) {
    // An owner and a subject are set, but no credential is stored under that subject. This must
    // read as a lost sign-in, not as nobody having signed in.
    Settings lost = me;
    lost.owner = "petrov";
    lost.subject = "nobody-stored-this";
    lost.author = "Петров Сергей";
    Settings nobody;
    nobody.server = me.server;
    Settings signed_in = me;
    signed_in.author = "Иванова Анна";
    struct Case {
        const char* what;
        Settings settings;
        QString line, button;
        bool sign_out;
    };
    // The name shown is the author when there is one and the owner otherwise: "Иванова Анна" in
    // the first case, "ivanova" in the second. Signing out is offered only where the credential is
    // found.
    for (const Case& c : {
             Case{"signed in", signed_in, "Вошли как Иванова Анна. Пропуск продлевается сам",
                  "Сменить учётную запись", true},
             Case{"signed in, no author", me, "Вошли как ivanova. Пропуск продлевается сам",
                  "Сменить учётную запись", true},
             Case{"refresh token missing", lost, "Вход потерян — войдите заново (Петров Сергей)",
                  "Войти", false},
             Case{"nobody", nobody, "Вход не выполнен", "Войти", false},
         }) {
        auto window = open(c.settings, false);
        EXPECT_EQ(window->строка_входа()->text(), c.line) << c.what;
        EXPECT_EQ(window->кнопка_войти()->text(), c.button) << c.what;
        EXPECT_EQ(window->кнопка_выйти()->isEnabled(), c.sign_out) << c.what;
        expect_plain_labels(*window);
        window->reject();
    }

    auto window = open(me, false);
    window->показать_раздел("обновления");
    // An unknown key is ignored and the section on show stays.
    window->показать_раздел("нет-такого");
    EXPECT_EQ(window->текущий_раздел(), "обновления");
    EXPECT_EQ(window->названия_разделов(),
              (QStringList{"Аккаунт", "Звук", "Контакты", "Саммари", "Обновления"}));
    // The reason given is put in front of the invitation to sign in, and the window turns to the
    // account section, where the button is.
    window->предложить_вход("Сессия истекла.");
    EXPECT_EQ(window->текущий_раздел(), "аккаунт");
    EXPECT_EQ(window->строка_входа()->text(),
              "Сессия истекла. Нажмите «Войти», чтобы открыть браузер.");
    // Without a client the sections that need the server say so.
    ScriptedWindows windows;
    window->показать_раздел("контакты");
    EXPECT_EQ(window->панель_контактов(), nullptr);
    window->проверить_обновления();
    window->отправить_журнал();
    // Two windows for two calls: the update check and the journal each warn once, while opening
    // the contacts section raises no window and merely leaves its panel unmade.
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Обновление");
    EXPECT_EQ(windows.asked()[1].заголовок, "Журнал");
    window->reject();
}

TEST_F(SetupWindowTest, ASlowServerNeverHoldsTheWindowAndOnlyAnAdminGetsTheButton) {
    // The fault must be set before the window opens, since the window asks for /me on its own. The
    // 1500 ms leave time to check the state before the answer.
    standin->fault({{"method", "GET"}, {"path", "/me"}, {"kind", "delay"}, {"ms", 1500}});
    auto window = open(me);
    EXPECT_FALSE(window->кто_я_известен()) << "the window is up before the answer";
    EXPECT_TRUE(window->блок_почты()->isHidden());
    EXPECT_TRUE(window->кнопка_администрирование()->isHidden());
    window->показать_раздел("обновления");  // and works meanwhile
    EXPECT_EQ(window->текущий_раздел(), "обновления");
    ASSERT_TRUE(testing_support::spin_until([&] { return window->кто_я_известен(); }, WAIT_MS));
    // isHidden() looks at the widget's own flag, whereas isVisible() would be false here simply
    // because another section is on show.
    EXPECT_FALSE(window->кнопка_администрирование()->isHidden()) << "ivanova is an administrator";
    EXPECT_FALSE(window->блок_почты()->isHidden());
    EXPECT_EQ(window->адрес()->text(), "ivanova@orvanta.test");
    window->открыть_администрирование();
    ASSERT_NE(window->окно_администратора(), nullptr);
    // A QPointer becomes null when its object is destroyed, so the comparison below also fails if
    // the first window was closed and replaced by a new one.
    QPointer<ОкноАдминистратора> first = window->окно_администратора();
    window->открыть_администрирование();
    EXPECT_EQ(window->окно_администратора(), first) << "one administrator's window";
    EXPECT_NE(first->человек()->text().indexOf("Иванова"), -1) << "it knows who opened it";
    window->reject();
    settle();

    auto user = open(standin->sign_in("smirnova"));
    ASSERT_TRUE(testing_support::spin_until([&] { return user->кто_я_известен(); }, WAIT_MS));
    EXPECT_TRUE(user->кнопка_администрирование()->isHidden());
    user->reject();

    // A closed window takes no late answer.
    standin->fault({{"method", "GET"}, {"path", "/me"}, {"kind", "delay"}, {"ms", 500}});
    auto closed = open(me);
    // The window is closed while /me is still held back for 500 ms. The object itself lives on, so
    // after settle() it can be asked whether the late answer changed anything.
    closed->reject();
    settle();
    EXPECT_FALSE(closed->кто_я_известен());
    EXPECT_TRUE(closed->кнопка_администрирование()->isHidden());
}

TEST_F(SetupWindowTest, TheSummaryAddress) {
    auto window = open(me);
    ASSERT_TRUE(testing_support::spin_until([&] { return window->кто_я_известен(); }, WAIT_MS));
    window->изменить_адрес();
    EXPECT_EQ(window->поле_адреса()->text(), "ivanova@orvanta.test");
    EXPECT_TRUE(window->кнопка_вернуть_адрес()->isHidden()) << "no personal address yet";

    // The policy refuses at once, without a request.
    const long long since = standin->last_seq();
    window->поле_адреса()->setText("ivanova@gmail.com");
    window->сохранить_адрес();
    EXPECT_NE(window->ошибка_адреса()->text().indexOf("не подходит"), -1)
        << window->ошибка_адреса()->text().toStdString();
    EXPECT_EQ(count("PUT", "/me/summary-email", since), 0u);
    // A real key press is used, because the error has to go away through typing and not through a
    // call from code.
    QTest::keyClick(window->поле_адреса(), Qt::Key_Backspace);
    EXPECT_TRUE(window->ошибка_адреса()->text().isEmpty()) << "typing clears the error";

    window->поле_адреса()->setText(" Anna.Ivanova@Orvanta.test ");
    window->сохранить_адрес();
    EXPECT_FALSE(window->кнопка_сохранить_адрес()->isEnabled()) << "while it is on its way";
    // Success is seen by the editor closing. On a failure it stays open, so this wait would run
    // out.
    ASSERT_TRUE(testing_support::spin_until([&] { return window->редактор_адреса()->isHidden(); },
                                            WAIT_MS));
    EXPECT_EQ(window->адрес()->text(), "anna.ivanova@orvanta.test");
    // Asked through a separate client, so it is the server's record that is checked and not what
    // the window remembers.
    EXPECT_EQ(client().me().summary_email, "anna.ivanova@orvanta.test");

    window->изменить_адрес();
    EXPECT_FALSE(window->кнопка_вернуть_адрес()->isHidden());
    window->кнопка_вернуть_адрес()->click();
    ASSERT_TRUE(testing_support::spin_until([&] { return window->редактор_адреса()->isHidden(); },
                                            WAIT_MS));
    EXPECT_EQ(window->адрес()->text(), "ivanova@orvanta.test") << "back to the account's";
    // Going back stores an empty personal address, and the window then shows the one that belongs
    // to the account.
    EXPECT_EQ(client().me().summary_email, "");

    // An older server without the route.
    standin->fault({{"method", "PUT"},
                    {"path", "/me/summary-email"},
                    {"kind", "status"},
                    {"status", 404},
                    {"body", Json{{"detail", "Not Found"}}}});
    window->изменить_адрес();
    window->поле_адреса()->setText("anna@orvanta.test");
    window->сохранить_адрес();
    // The editor stays open on a failure, so the end of the request is recognised by the save
    // button coming back to life.
    ASSERT_TRUE(testing_support::spin_until(
        [&] { return window->кнопка_сохранить_адрес()->isEnabled(); }, WAIT_MS));
    EXPECT_EQ(window->ошибка_адреса()->text(), client::СТАРЫЙ_СЕРВЕР_ПОЧТА);
    EXPECT_FALSE(window->редактор_адреса()->isHidden());
    expect_plain_labels(*window);
    window->reject();
}

TEST_F(SetupWindowTest, TheUpdateCheck) {
    const QString own = QString::fromUtf8(ВЕРСИЯ());
    // The spy must be new for each call, since exactly one signal is expected. A failed ASSERT
    // leaves only this lambda, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
    auto check = [](SetupWindow& window, QSignalSpy& learned) {
        window.проверить_обновления();
        EXPECT_FALSE(window.кнопка_проверить()->isEnabled());
        ASSERT_TRUE(testing_support::spin_until(
            [&] { return window.кнопка_проверить()->isEnabled(); }, WAIT_MS));
        ASSERT_EQ(learned.count(), 1);
    };
    {
        auto window = open(me);
        QSignalSpy learned(window.get(), &SetupWindow::versionLearned);
        ASSERT_NO_FATAL_FAILURE(check(*window, learned));
        EXPECT_EQ(window->строка_обновлений()->text(), "На сервере пока ничего не выложено.");
        // The signal comes even when there is nothing to offer, and then carries an empty version.
        EXPECT_EQ(learned.at(0).at(0).toString(), QString());
        EXPECT_TRUE(window->кнопка_обновить()->isHidden());
        window->reject();
    }
    standin->control("POST", "/_test/build",
                     {{"folder", tolvern::path_text(folder.path())}, {"version", "999.0.0"}});
    {
        // Run from sources: nothing to install with.
        auto window = open(me);
        QSignalSpy learned(window.get(), &SetupWindow::versionLearned);
        ASSERT_NO_FATAL_FAILURE(check(*window, learned));
        EXPECT_EQ(window->строка_обновлений()->text(),
                  "На сервере версия 999.0.0, у вас " + own +
                      ". Программа запущена из исходников — обновлять нечего, код меняется гитом.");
        // The server does have a newer version, but this copy cannot install it, so listeners are
        // told of none.
        EXPECT_EQ(learned.at(0).at(0).toString(), QString());
        EXPECT_TRUE(window->кнопка_обновить()->isHidden());
        window->reject();
    }
    {
        // An installed Windows build updates itself.
        auto env = settings_bench::окружение(file);
        env.обновления = {обновление::Платформа::windows, true};
        SetupWindow window(me, nullptr, client(), nullptr, {}, env);
        QSignalSpy learned(&window, &SetupWindow::versionLearned);
        ASSERT_NO_FATAL_FAILURE(check(window, learned));
        EXPECT_EQ(window.строка_обновлений()->text(),
                  "Есть новая версия 999.0.0, у вас " + own +
                      ". Обновление скачает только изменившееся и перезапустит программу.");
        EXPECT_EQ(learned.at(0).at(0).toString(), "999.0.0");
        EXPECT_FALSE(window.кнопка_обновить()->isHidden());
        // An empty version takes the offer back: both the button and the line disappear.
        window.показать_обновление({});
        EXPECT_TRUE(window.кнопка_обновить()->isHidden());
        EXPECT_TRUE(window.строка_обновлений()->isHidden());
        window.reject();
    }
    {
        // An installed macOS build whose updater bridge could not be loaded.
        auto env = settings_bench::окружение(file);
        env.обновления = {обновление::Платформа::macos, true};
        SetupWindow window(me, nullptr, client(), nullptr, {}, env);
        const long long since = standin->last_seq();
        // The text is checked at once, without waiting, because the refusal comes before any
        // request. The count of zero further down confirms that the server was not asked.
        window.проверить_обновления();
        EXPECT_EQ(window.строка_обновлений()->text(),
                  "Модуль обновлений macOS недоступен. Переустановите приложение.");
        window.обновить();
        EXPECT_EQ(window.строка_обновлений()->text(),
                  "Модуль обновлений macOS недоступен. Переустановите приложение.");
        settle();
        EXPECT_EQ(count("GET", "/widget/version", since), 0u);
        window.reject();
    }
    // The error text contains tags on purpose: they must appear on the screen as typed characters
    // and not turn the word bold.
    standin->fault({{"method", "GET"},
                    {"path", "/widget/version"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", Json{{"detail", "Сервер <b>занят</b>"}}}});
    auto window = open(me);
    QSignalSpy learned(window.get(), &SetupWindow::versionLearned);
    window->проверить_обновления();
    ASSERT_TRUE(testing_support::spin_until([&] { return window->кнопка_проверить()->isEnabled(); },
                                            WAIT_MS));
    EXPECT_EQ(window->строка_обновлений()->text(),
              "Не удалось спросить сервер: Сервер <b>занят</b>");
    // A failed check has learned nothing, so unlike an empty answer it sends no signal.
    EXPECT_EQ(learned.count(), 0);
    expect_plain_labels(*window);
    window->reject();
}

class SetupSigninTest : public signin_bench::SigninTest {};

TEST_F(SetupSigninTest, ASignInThroughTheFormKeepsANameTypedMeanwhile) {
    const Settings nobody = fresh();
    auto env = settings_bench::окружение(settings_file());
    // No client is passed, as nobody has signed in yet. The window has to obtain its session from
    // the sign-in itself.
    SetupWindow window(nobody, nullptr, std::nullopt, nullptr, {}, env);
    window.show();
    QSignalSpy session(&window, &SetupWindow::session_changed);
    // Arranged before войти() starts waiting, so that someone is there to fill in the form.
    browser_signs_in(true);
    window.войти();
    EXPECT_EQ(window.строка_входа()->text(), "Ждём вход в браузере…");
    EXPECT_FALSE(window.кнопка_войти()->isEnabled());
    EXPECT_FALSE(window.кнопка_выйти()->isEnabled());
    window.поле_имени()->setFocus();
    QTest::keyClicks(window.поле_имени(), "Anya");
    // The tray writes the template meanwhile.
    Settings by_tray = load(settings_file());
    by_tray.profile = "brief";
    save(by_tray, settings_file());
    ASSERT_TRUE(testing_support::spin_until([&] { return !window.вход_идёт(); }, WAIT_MS));
    ASSERT_EQ(session.count(), 1) << window.строка_входа()->text().toStdString();
    // The account's full name arrives with the sign-in but must not replace what the user has
    // typed. The state line still shows the account's name, and the typed one reaches the file by
    // the time the window is closed.
    EXPECT_EQ(window.поле_имени()->text(), "Anya");
    EXPECT_EQ(window.строка_входа()->text(),
              "Вошли как Иванова Анна Сергеевна. Пропуск продлевается сам");
    EXPECT_TRUE(window.кнопка_выйти()->isEnabled());
    window.reject();
    const Settings after = load(settings_file());
    EXPECT_EQ(after.owner, "ivanova");
    EXPECT_EQ(after.author, "Anya");
    EXPECT_EQ(after.profile, "brief");

    // Signing out keeps the owner and disables both buttons while it runs.
    SetupWindow again(after, nullptr, client::Client(after), nullptr, {}, env);
    again.show();
    ScriptedWindows windows;
    // The answer is prepared beforehand, because выйти() asks for confirmation and would otherwise
    // find none waiting.
    windows.answer(ScriptedWindows::yes());
    QSignalSpy out(&again, &SetupWindow::session_changed);
    again.выйти();
    EXPECT_FALSE(again.кнопка_войти()->isEnabled());
    EXPECT_FALSE(again.кнопка_выйти()->isEnabled());
    ASSERT_TRUE(testing_support::spin_until([&] { return out.count() == 1; }, WAIT_MS));
    // Because the owner stays in the settings, the line speaks of a lost sign-in and names "Anya",
    // not "Вход не выполнен".
    EXPECT_EQ(again.строка_входа()->text(), "Вход потерян — войдите заново (Anya)");
    EXPECT_TRUE(again.кнопка_войти()->isEnabled());
    again.reject();
    EXPECT_EQ(load(settings_file()).owner, "ivanova");
}

TEST_F(SetupWindowTest, LookingAtTheSoundSectionWritesNothing) {
    // Nothing saved: the system's default devices.
    Settings by_default = me;
    by_default.microphone.clear();
    by_default.system.clear();
    save(by_default, file);
    {
        const std::string before = tolvern::read_file(file);
        const auto written = fs::last_write_time(file);
        auto window = open(by_default);
        QSignalSpy changed(window.get(), &SetupWindow::settingsChanged);
        window->показать_раздел("звук");
        ASSERT_NE(window->панель_звука(), nullptr);
        // The list shows its first entry although no device is saved. What is displayed must
        // therefore not be taken for a choice when the window closes.
        EXPECT_EQ(window->панель_звука()->микрофоны()->currentIndex(), 0) << "the list shows one";
        window->показать_раздел("аккаунт");
        window->reject();
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(tolvern::read_file(file), before);
        EXPECT_EQ(fs::last_write_time(file), written);
        EXPECT_EQ(window->result_settings(), by_default);
    }
    {
        // A device saved once and unplugged since stays saved for its return.
        Settings gone = by_default;
        gone.microphone = "Старая гарнитура";
        gone.system = "Старые колонки";
        save(gone, file);
        const std::string before = tolvern::read_file(file);
        auto window = open(gone);
        window->показать_раздел("звук");
        window->reject();
        EXPECT_EQ(tolvern::read_file(file), before);
        // Puts the defaults back, so the window opened next agrees with its file.
        save(by_default, file);
    }
    // Picking the microphone writes the microphone only: the system sound
    // still follows the system's default.
    auto window = open(by_default);
    QSignalSpy changed(window.get(), &SetupWindow::settingsChanged);
    window->показать_раздел("звук");
    window->панель_звука()->микрофоны()->setCurrentIndex(1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(on_disk().microphone, "Гарнитура");
    // Only the list that was touched is saved. An empty name stands for the system's default, and
    // writing the first entry here would tie the user to that device.
    EXPECT_EQ(on_disk().system, "");
    window->reject();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(on_disk().system, "");

    // Picking the first entry on purpose is a choice like any other.
    auto again = open(on_disk());
    again->показать_раздел("звук");
    // A combo box sends no change signal when set to the index it already has. Moving to 1 and
    // back to 0 makes the first entry, "Динамики", a real choice.
    again->панель_звука()->системные()->setCurrentIndex(1);
    again->панель_звука()->системные()->setCurrentIndex(0);
    again->reject();
    EXPECT_EQ(on_disk().system, "Динамики");
    EXPECT_EQ(on_disk().microphone, "Гарнитура");
}

TEST_F(SetupSigninTest, ASignInMadeInTheWindowReachesEverySection) {
    const Settings nobody = fresh();
    auto env = settings_bench::окружение(settings_file());
    SetupWindow window(nobody, nullptr, std::nullopt, nullptr, {}, env);
    window.show();
    // Every section that needs the server says so before the sign-in.
    window.показать_раздел("контакты");
    EXPECT_EQ(window.панель_контактов(), nullptr);
    window.показать_раздел("саммари");
    EXPECT_EQ(window.панель_шаблонов()->сообщение(),
              "Сначала войдите по учётной записи: шаблоны хранятся на сервере.");
    EXPECT_FALSE(window.панель_шаблонов()->кнопка_создать_свой()->isEnabled());
    window.показать_раздел("аккаунт");

    QSignalSpy session(&window, &SetupWindow::session_changed);
    browser_signs_in(true);
    window.войти();
    ASSERT_TRUE(testing_support::spin_until([&] { return !window.вход_идёт(); }, WAIT_MS));
    ASSERT_EQ(session.count(), 1) << window.строка_входа()->text().toStdString();

    // Who she is: asked again with the new session; ivanova administers.
    ASSERT_TRUE(testing_support::spin_until([&] { return window.кто_я_известен(); }, WAIT_MS));
    EXPECT_FALSE(window.кнопка_администрирование()->isHidden());
    EXPECT_FALSE(window.блок_почты()->isHidden());
    EXPECT_EQ(window.адрес()->text(), "ivanova@orvanta.test");

    window.показать_раздел("контакты");
    ASSERT_NE(window.панель_контактов(), nullptr);
    // Labels of every section are searched, but only those on the screen count, so an old notice
    // that is merely hidden does no harm.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->isVisible() && label->text().startsWith("Сначала войдите"))
            << label->text().toStdString();
    }
    window.показать_раздел("саммари");
    EXPECT_TRUE(window.панель_шаблонов()->сообщение().isEmpty())
        << window.панель_шаблонов()->сообщение().toStdString();
    EXPECT_FALSE(window.панель_шаблонов()->карточки().empty());
    EXPECT_TRUE(window.панель_шаблонов()->кнопка_создать_свой()->isEnabled());
    EXPECT_TRUE(window.панель_шаблонов()->ссылка_все()->isEnabled());

    // The journal and the administrator's window open without a warning.
    ScriptedWindows windows;
    window.отправить_журнал();
    window.открыть_администрирование();
    // Without a client отправить_журнал() raises a warning, so an empty list shows that it now
    // uses the session obtained in this window.
    EXPECT_TRUE(windows.asked().empty());
    ASSERT_NE(window.окно_администратора(), nullptr);
    EXPECT_NE(window.окно_администратора()->человек()->text().indexOf("Иванова"), -1);
    window.reject();
    settle();
}
