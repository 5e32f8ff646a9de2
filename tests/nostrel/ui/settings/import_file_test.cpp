// Importing contacts from a file that cannot be read: the person reads the
// cause in Russian, the system's own words only in brackets after it, and
// nothing reaches the server.
#include <gtest/gtest.h>

#include <QPushButton>

#include "nostrel/ui/settings/kontakty.h"
#include "settings_bench.h"
#include "small_windows.h"
#include "spin.h"
#include "tolvern/files.h"

using namespace nostrel::ui;
using settings_bench::SettingsTest;
using settings_bench::WAIT_MS;
using testing_support::ScriptedWindows;
using testing_support::spin_until;

class ImportFileTest : public SettingsTest {};

TEST_F(ImportFileTest, AFileThatCannotBeReadIsToldInRussian) {
    // The CSV is an ordinary file, so the second case's path люди.csv/лишнее.xlsx runs through a
    // file where a folder is expected. The first case names something absent from a folder that
    // does exist. The two causes must therefore be told apart.
    testing_support::write_text(folder / "люди.csv", "Имя;Почта\nПервый;first@x.test\n");
    struct Case {
        const char* what;
        std::string path;
        std::string cause;
    };
    const Case cases[] = {
        {"no such file", tolvern::path_text(folder / "нет такого.xlsx"),
         "такой папки или файла нет"},
        {"a file where a folder should be", tolvern::path_text(folder / "люди.csv" / "лишнее.xlsx"),
         "в пути вместо папки стоит файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both dialogs are replaced by functions that return at once, so nothing waits for a
        // person. The opening one hands the panel the path of the current case, and the saving one
        // returns an empty string.
        ФайловыеДиалоги dialogs{
            .сохранить = [](QWidget*, const QString&, const QString&,
                            const QString&) { return QString(); },
            .открыть = [&c](QWidget*, const QString&,
                            const QString&) { return QString::fromStdString(c.path); },
        };
        ScriptedWindows windows;
        ПанельКонтактов panel(client(), nullptr, dialogs);
        panel.show();
        // Taken just before the import, so that the count of POST requests below covers nothing
        // from earlier cases.
        const long long since = standin->last_seq();
        panel.загрузить_из_файла();
        ASSERT_TRUE(spin_until([&] { return !panel.ввоз_идёт(); }, WAIT_MS));
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].заголовок, "Загрузка");
        const std::string shown = windows.asked()[0].текст.toStdString();
        // Finding this text at position 0 proves that the message begins with the path and the
        // Russian cause. The wording inside the brackets comes from the system and is left
        // unchecked, apart from the closing bracket.
        const std::string start = "Не удалось прочитать файл " + c.path + ": " + c.cause + " (";
        EXPECT_EQ(shown.rfind(start, 0), 0u) << shown;
        EXPECT_EQ(shown.back(), ')') << shown;
        EXPECT_EQ(count("POST", "/directory/parse", since), 0u);
        EXPECT_TRUE(panel.кнопка_загрузить()->isEnabled());
        panel.остановить();
    }
}
