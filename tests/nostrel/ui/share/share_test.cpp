// Sharing a meeting against the stand-in server: the colleagues, the inert
// "Пока никто", opening and closing access, the login for a nameless
// colleague, and the refusals.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "nostrel/ui/share/podelitsya.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/small_windows.h"

using nostrel::client::Client;
using nostrel::ui::Поделиться;
using testing_support::ScriptedWindows;
using tolvern::Json;

namespace {

// Returns the row texts from top to bottom, so one comparison checks wording, order and count. An
// empty list gives an empty result, which differs from a list holding the "Пока никто" row.
QStringList rows(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        out << list->item(i)->text();
    }
    return out;
}

// Picks by the login stored as item data, because the visible text may be a full name. The ASSERT
// leaves this helper but not the calling test, which would go on with the previous choice.
void choose(QComboBox* box, const QString& login) {
    const int at = box->findData(login);
    ASSERT_GE(at, 0) << login.toStdString();
    box->setCurrentIndex(at);
}

}  // namespace

class ShareTest : public testing_support::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // lines below would still use the server.
        if (IsSkipped()) {
            return;
        }
        // The account has to exist before a window is built, since the constructor loads the
        // colleagues. Its empty name makes the login the visible text.
        standin->control("POST", "/_test/employees",
                         {{"login", "nameless"},
                          {"name", ""},
                          {"email", "nameless@orvanta.test"},
                          {"role", "user"},
                          {"password", "demo"}});
        id = testing_support::ready_meeting(*standin, me, "<p>Итог</p>");
    }
    // With id 7, path("/share") gives "/meetings/7/share". Before SetUp has stored the id the
    // number would be 0.
    std::string path(const std::string& tail = {}) {
        return "/meetings/" + std::to_string(id) + tail;
    }
    long long id = 0;
};

TEST_F(ShareTest, OpenAndCloseAccess) {
    ScriptedWindows windows;
    Поделиться window(Client(me), id, QStringLiteral("Пилот <b>«Кварц»</b>"));
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Поделиться встречей"));
    EXPECT_EQ(window.коллеги()->findData(QStringLiteral("ivanova")), -1) << "not oneself";
    EXPECT_GE(window.коллеги()->findText(QStringLiteral("Петров Сергей Игоревич")), 0);
    EXPECT_EQ(window.коллеги()->itemText(window.коллеги()->findData(QStringLiteral("nameless"))),
              QStringLiteral("nameless"));

    // Nobody yet: one inert row.
    EXPECT_EQ(rows(window.видят()), QStringList{QStringLiteral("Пока никто")});
    // The list owns this item, so the pointer is used before the first share refills the list.
    QListWidgetItem* nobody = window.видят()->item(0);
    EXPECT_FALSE(nobody->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    // The click goes to the viewport because visualItemRect answers in viewport coordinates.
    QTest::mouseClick(window.видят()->viewport(), Qt::LeftButton, {},
                      window.видят()->visualItemRect(nobody).center());
    EXPECT_TRUE(window.видят()->selectedItems().isEmpty());
    // Marks the end of the log so far. The request counts further down start from this mark too,
    // so they cover both windows.
    long long seq = standin->last_seq();
    window.кнопка_закрыть()->click();
    EXPECT_EQ(standin->log(seq).size(), 0u);

    choose(window.коллеги(), QStringLiteral("petrov"));
    window.кнопка_открыть()->click();
    choose(window.коллеги(), QStringLiteral("nameless"));
    window.кнопка_открыть()->click();
    EXPECT_EQ(rows(window.видят()),
              (QStringList{QStringLiteral("Петров Сергей Игоревич"), QStringLiteral("nameless")}));
    EXPECT_EQ(standin->requests("POST", path("/share"), seq).size(), 2u);

    // A fresh window shows what the server keeps.
    Поделиться again(Client(me), id, QStringLiteral("Пилот"));
    EXPECT_EQ(rows(again.видят()), rows(window.видят()));
    // Row 0 is Петров by the comparison above. The DELETE path then shows that the row leads back
    // to the login, not to the displayed name.
    again.видят()->setCurrentRow(0);
    again.кнопка_закрыть()->click();
    EXPECT_EQ(rows(again.видят()), QStringList{QStringLiteral("nameless")});
    EXPECT_EQ(standin->requests("DELETE", path("/share/petrov"), seq).size(), 1u);
    EXPECT_TRUE(windows.asked().empty());
}

TEST_F(ShareTest, Refusals) {
    // Set before the window exists, because the constructor asks for the colleagues. One request
    // uses the fault up: the second window below gets its list.
    standin->fault({{"method", "GET"},
                    {"path", "/colleagues"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", {{"detail", "Справочник сотрудников недоступен"}}}});
    ScriptedWindows windows;
    Поделиться window(Client(me), id, QStringLiteral("Пилот"));
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].вид, nostrel::ui::окна::Вид::предупредить);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Поделиться"));
    EXPECT_EQ(windows.asked()[0].текст, QStringLiteral("Справочник сотрудников недоступен"));
    EXPECT_EQ(window.коллеги()->count(), 0);
    const long long seq = standin->last_seq();
    window.кнопка_открыть()->click();
    EXPECT_EQ(standin->log(seq).size(), 0u) << "nobody chosen, nothing sent";

    // A refused share keeps the list; a failed reload empties it.
    Поделиться other(Client(me), id, QStringLiteral("Пилот"));
    choose(other.коллеги(), QStringLiteral("petrov"));
    other.кнопка_открыть()->click();
    // Planted after access was opened, so the row exists and only its removal is refused.
    standin->fault({{"method", "DELETE"},
                    {"path", path("/share/petrov")},
                    {"kind", "status"},
                    {"status", 403},
                    {"body", {{"detail", "Закрывать доступ может только автор"}}}});
    other.видят()->setCurrentRow(0);
    other.кнопка_закрыть()->click();
    EXPECT_EQ(windows.asked().back().текст, QStringLiteral("Закрывать доступ может только автор"));
    EXPECT_EQ(rows(other.видят()), QStringList{QStringLiteral("Петров Сергей Игоревич")});

    // Sharing with smirnova goes out first, and it is the reload after it that meets the
    // unreadable answer.
    standin->fault({{"method", "GET"}, {"path", path("/shares")}, {"kind", "malformed"}});
    choose(other.коллеги(), QStringLiteral("smirnova"));
    other.кнопка_открыть()->click();
    EXPECT_EQ(windows.asked().back().заголовок, QStringLiteral("Поделиться"));
    EXPECT_EQ(windows.asked().back().текст,
              QStringLiteral("Сервер прислал ответ, который не удалось прочитать"));
    // Zero rows, not the single "Пока никто": a failed reload does not claim that nobody has
    // access.
    EXPECT_EQ(other.видят()->count(), 0);
}
