// The sign-in panel and window: their states and facts, a real sign-in
// through xdg-open and headless Chromium on the stand-in's form, cancelling,
// every way the window ends, and an opener that finds no browser.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "nostrel/signin/auth.h"
#include "nostrel/ui/signin/signin_panel.h"
#include "nostrel/ui/signin/signin_window.h"
#include "signin_bench.h"

using namespace nostrel;
using namespace nostrel::ui;
using signin_bench::SigninTest;
using signin_bench::WAIT_MS;

namespace {

// Names and reasons may contain markup characters, and a label left to detect the format itself
// could render them as rich text. Empty labels are passed over because they show nothing.
void expect_plain_labels(const QWidget& widget) {
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

// Texts of the facts frame, row by row: "label=value".
QStringList facts(const SigninPanel& panel) {
    QStringList out;
    // A missing frame gives the same empty list as a frame without rows, so a test that cares
    // about the difference has to check the pointer as well.
    if (!panel.факты()) {
        return out;
    }
    const auto labels = panel.факты()->findChildren<QLabel*>();
    // Labels are taken in pairs, name then value, in the order findChildren returns them. The
    // bound i + 1 keeps a label without a partner from being read past the end.
    for (int i = 0; i + 1 < labels.size(); i += 2) {
        out << labels[i]->text() + "=" + labels[i + 1]->text();
    }
    return out;
}

}  // namespace

TEST(SigninPanelLook, TheNounFollowsTheNumber) {
    struct Case {
        long long n;
        const char* text;
    };
    // The last digit picks the form, except that 11 to 14 take the plural in any hundred: 21 goes
    // with 1, but 11 and 111 go with 0, while 22 goes with 3 and 12 does not.
    for (const Case& c :
         {Case{21, "21 запись"}, Case{12, "12 записей"}, Case{3, "3 записи"}, Case{0, "0 записей"},
          Case{111, "111 записей"}, Case{1, "1 запись"}, Case{11, "11 записей"},
          Case{14, "14 записей"}, Case{22, "22 записи"}, Case{104, "104 записи"}}) {
        EXPECT_EQ(записей(c.n), QString::fromUtf8(c.text)) << c.n;
    }
}

TEST(SigninPanelLook, StatesAndFacts) {
    Settings s;
    s.owner = "ivanova";
    // The tags are part of the name on purpose: the facts row further down must show them
    // literally.
    s.author = "Иванова <b>Анна</b>";

    SigninPanel first(s);
    EXPECT_EQ(first.заголовок()->text(), "Записывайте встречи без ботов");
    EXPECT_EQ(first.пояснение()->text(),
              "Orvanta Rec слушает звук на вашем компьютере и готовит саммари.");
    EXPECT_EQ(first.когда()->text(), "Откроется браузер для входа в корпоративную учётную запись.");
    EXPECT_EQ(first.кнопка_войти()->text(), "Войти через Orvanta");
    EXPECT_TRUE(first.кнопка_войти()->isEnabled());
    EXPECT_TRUE(first.кнопка_не_сейчас()->isHidden());
    EXPECT_TRUE(first.кнопка_отменить()->isHidden());
    EXPECT_EQ(first.факты(), nullptr) << "facts belong to the repeated sign-in";
    EXPECT_EQ(first.карточка()->minimumHeight(), 450);
    EXPECT_EQ(first.карточка()->width(), 470);

    SigninPanel again(s, true, QStringLiteral("Сессия истекла — нужно <i>войти</i> заново"), 21);
    EXPECT_EQ(again.заголовок()->text(), "Войдите снова");
    EXPECT_EQ(again.пояснение()->text(),
              "Сессия закончилась. Запись продолжается, файлы отправятся после входа.");
    EXPECT_EQ(again.когда()->text(), "Сессия истекла — нужно <i>войти</i> заново");
    EXPECT_FALSE(again.кнопка_не_сейчас()->isHidden());
    EXPECT_TRUE(again.кнопка_отменить()->isHidden());
    EXPECT_EQ(again.карточка()->minimumHeight(), 520);
    EXPECT_EQ(facts(again),
              (QStringList{"Учётная запись=Иванова <b>Анна</b>", "Ждут отправки=21 запись"}));
    expect_plain_labels(again);

    struct Case {
        std::string author, owner;
        int waiting;
        QStringList rows;
    };
    // The account row prefers the author, falls back to the owner and is dropped when both are
    // empty; the waiting row is dropped at 0. With owner "ivanova" and 0 waiting one row is left,
    // and with neither there is no frame at all.
    for (const Case& c :
         {Case{"", "ivanova", 12, {"Учётная запись=ivanova", "Ждут отправки=12 записей"}},
          Case{"", "ivanova", 3, {"Учётная запись=ivanova", "Ждут отправки=3 записи"}},
          Case{"", "ivanova", 0, {"Учётная запись=ivanova"}},
          Case{"", "", 111, {"Ждут отправки=111 записей"}}, Case{"", "", 0, {}}}) {
        Settings who;
        who.author = c.author;
        who.owner = c.owner;
        SigninPanel panel(who, true, {}, c.waiting);
        EXPECT_EQ(facts(panel), c.rows) << c.waiting;
        EXPECT_EQ(panel.факты() != nullptr, !c.rows.isEmpty()) << "no rows, no frame";
        EXPECT_TRUE(panel.когда()->isHidden()) << "no reason, no small print";
    }
}

class SigninPanelTest : public SigninTest {};

TEST_F(SigninPanelTest, SignsInAndKeepsWhatChangedMeanwhile) {
    // Set before the click, since the opener reads the mode when it is run.
    browser_signs_in(true);
    SigninPanel panel(fresh());
    panel.файл_настроек(settings_file());
    QSignalSpy signed_in(&panel, &SigninPanel::signedIn);
    panel.кнопка_войти()->click();
    // No event loop has turned since the click, so these checks require the panel to enter its
    // waiting state within the click itself.
    EXPECT_TRUE(panel.ждёт());
    EXPECT_EQ(panel.заголовок()->text(), "Ждём вход в браузере");
    EXPECT_EQ(panel.пояснение()->text(),
              "Завершите вход в открывшемся окне. Здесь всё обновится само.");
    EXPECT_EQ(panel.кнопка_войти()->text(), "Ждём…");
    EXPECT_FALSE(panel.кнопка_войти()->isEnabled());
    EXPECT_TRUE(panel.когда()->isHidden());
    EXPECT_FALSE(panel.кнопка_отменить()->isHidden());

    // The settings window saves a change while the browser is open.
    Settings changed = load(settings_file());
    changed.microphone = "Гарнитура";
    changed.profile = "brief";
    save(changed, settings_file());

    ASSERT_TRUE(QTest::qWaitFor([&] { return signed_in.count() == 1; }, WAIT_MS))
        << panel.ошибка()->text().toStdString();
    const Settings saved = load(settings_file());
    EXPECT_EQ(saved.owner, "ivanova");
    EXPECT_FALSE(saved.subject.empty());
    EXPECT_FALSE(saved.author.empty());
    EXPECT_EQ(saved.server, standin->server());
    EXPECT_EQ(saved.microphone, "Гарнитура") << "a change made meanwhile survives";
    EXPECT_EQ(saved.profile, "brief");
    EXPECT_EQ(panel.настройки(), saved);
    // Searches the whole text of the file, so a key with "token" in its name fails the test just
    // as a value would.
    EXPECT_FALSE(testing_support::read_text(settings_file()).find("token") != std::string::npos);
    // The session holds the tokens and the store the refresh token.
    EXPECT_FALSE(auth::session_for(saved)->access_token().empty());
    EXPECT_TRUE(auth::NativeVault().read(auth::session_key(saved)).has_value());
    EXPECT_FALSE(panel.ждёт());
    EXPECT_EQ(panel.идущих(), 0);
}

TEST_F(SigninPanelTest, CancelRestoresAtOnceAndTheCancelledRunChangesNothing) {
    SigninPanel panel(fresh());
    panel.файл_настроек(settings_file());
    QSignalSpy signed_in(&panel, &SigninPanel::signedIn);
    panel.кнопка_войти()->click();
    // The mode is still the one from SetUp, which only notes the address, so this sign-in stays
    // pending until it is cancelled. Its port is kept to tell later when the first run has let go.
    const int first_port = port_of(wait_for_address(1));

    panel.кнопка_отменить()->click();
    EXPECT_FALSE(panel.ждёт()) << "ready at once";
    EXPECT_EQ(panel.заголовок()->text(), "Записывайте встречи без ботов");
    EXPECT_TRUE(panel.кнопка_войти()->isEnabled());
    EXPECT_TRUE(panel.кнопка_отменить()->isHidden());
    EXPECT_TRUE(panel.ошибка()->isHidden());

    // A second sign-in at once; the first one ends meanwhile, and its
    // result ("cancelled") must not reach the panel.
    browser_signs_in(true);
    panel.кнопка_войти()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listening(first_port); }, WAIT_MS));
    // At most one run may remain: the second, or none if it has already finished too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.идущих() <= 1; }, WAIT_MS));
    // The second sign-in may complete during the waits above, and then the panel is rightly no
    // longer waiting. These checks hold only while it is still under way.
    if (signed_in.count() == 0) {
        EXPECT_TRUE(panel.ждёт()) << "the first run's late end left the second one waiting";
        EXPECT_TRUE(panel.ошибка()->text().isEmpty()) << panel.ошибка()->text().toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return signed_in.count() == 1; }, WAIT_MS))
        << panel.ошибка()->text().toStdString();
    EXPECT_EQ(load(settings_file()).owner, "ivanova");
}

TEST_F(SigninPanelTest, EveryEndOfTheWindowFreesTheLoopbackPort) {
    struct Case {
        const char* how;
        // The window is passed as a reference to the pointer so that the case which deletes it can
        // also set the caller's pointer to null.
        std::function<void(SigninWindow*&)> end;
    };
    const std::vector<Case> cases = {
        {"Escape", [](SigninWindow*& w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"frame", [](SigninWindow*& w) { w->close(); }},
        {"Не сейчас", [](SigninWindow*& w) { w->панель()->кнопка_не_сейчас()->click(); }},
        {"deleted",
         [](SigninWindow*& w) {
             delete w;
             w = nullptr;
         }},
    };
    // The address file keeps growing across the cases, so each one waits for the next line: the
    // first case for address 1, the fourth for address 4. Asking for address 1 again would return
    // the port of an ended sign-in.
    std::size_t opened = 0;
    for (const Case& c : cases) {
        Settings who = fresh();
        who.owner = "ivanova";
        auto* window = new SigninWindow(who, true, QStringLiteral("Сессия истекла"), 2);
        window->show();
        window->панель()->кнопка_войти()->click();
        const int port = port_of(wait_for_address(++opened));
        // Shows that the port was open before the window ended; otherwise the closed port checked
        // below would prove nothing.
        ASSERT_TRUE(listening(port)) << c.how;
        c.end(window);
        if (window) {
            EXPECT_FALSE(window->isVisible()) << c.how;
            EXPECT_EQ(window->result(), QDialog::Rejected) << c.how;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !listening(port); }, WAIT_MS)) << c.how;
        // Frees the window in the cases that only closed it. After the deleting case the pointer
        // is null and this does nothing.
        delete window;
    }
}

TEST_F(SigninPanelTest, NoBrowserIsToldAtOnce) {
    // Replaces the opener from SetUp for this test only. /bin/false exits with a failure at once,
    // so no address is noted and xdg-open has nothing to show.
    testing_support::ScopedEnv browser("BROWSER", "/bin/false");
    SigninPanel panel(fresh());
    panel.кнопка_войти()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.ждёт(); }, WAIT_MS));
    EXPECT_EQ(panel.ошибка()->text(), "Не удалось открыть браузер для входа");
    EXPECT_FALSE(panel.ошибка()->isHidden());
    EXPECT_TRUE(panel.кнопка_войти()->isEnabled());
    EXPECT_EQ(load(settings_file()).owner, "") << "nothing saved";
}

TEST_F(SigninPanelTest, AFailedSaveIsShownAndNothingIsAnnounced) {
    browser_signs_in(true);
    SigninPanel panel(fresh());
    // The settings file cannot be written: its folder is a file.
    testing_support::write_text(folder / "не-папка", "x");
    // A path below a regular file cannot be created whatever the user's permissions, so the save
    // fails even for root, where a read-only folder might not stop it.
    const auto unwritable = folder / "не-папка" / "settings.json";
    panel.файл_настроек(unwritable);
    QSignalSpy signed_in(&panel, &SigninPanel::signedIn);
    panel.кнопка_войти()->click();
    // Waits for the panel to stop waiting rather than for the signal, which must not come here.
    // The sign-in itself runs to its end in the browser, and the failure comes at the save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.ждёт(); }, WAIT_MS));
    EXPECT_EQ(signed_in.count(), 0);
    // Only the beginning is compared, because the cause of the failed save follows the colon.
    EXPECT_TRUE(panel.ошибка()->text().startsWith("Не удалось сохранить настройки: "))
        << panel.ошибка()->text().toStdString();
    EXPECT_FALSE(panel.ошибка()->isHidden());
    EXPECT_EQ(panel.настройки().owner, "") << "the panel keeps what it had";
}
