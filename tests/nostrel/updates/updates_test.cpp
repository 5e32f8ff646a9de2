// What is missing from an installation, downloads against the stand-in's
// published build over real HTTP, the attempt files of command-line installs
// and the one update lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nostrel/server/client.h"
#include "nostrel/updates/obnovlenie.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace nostrel::обновление;
using nostrel::client::Client;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
using tolvern::Json;

namespace {

// Repeatable content: the same length and seed give the same bytes, so a test can rebuild what it
// expects. With seed 'a' (97) the values run 97, 104, 111 and so on; at i = 36 the step is 252 %
// 251 = 1, giving 98. The pattern repeats after 251 bytes.
std::string bytes(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(seed + i * 7 % 251);
    }
    return s;
}

// Builds a list entry that truly describes the content. The checksum function takes a file, so the
// content passes through a temporary one, removed before the return.
Файл entry(const std::string& path, const std::string& content) {
    fs::path tmp = fs::temp_directory_path() / "orvanta-updates-sum";
    write_text(tmp, content);
    Файл f{path, content.size(), сумма(tmp)};
    fs::remove(tmp);
    return f;
}

// Keeps the order of the list, so comparisons with it also check the order of the result.
std::vector<std::string> names(const std::vector<Файл>& files) {
    std::vector<std::string> out;
    for (const Файл& f : files) {
        out.push_back(f.path);
    }
    return out;
}

// Regular files at any depth, with "/" between folders on every platform. Sorted, because
// directory iteration has no set order. Tests compare the whole list, so a leftover partial file
// would show up too.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            out.push_back(e.path().lexically_relative(root).generic_string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(WhatIsMissing, SizeFirstThenChecksum) {
    TempDir install;
    write_text(install / "same.dll", "one");
    // Three bytes here and three in the list, so only the checksum tells them apart. The next file
    // has four bytes against three and already differs by size.
    write_text(install / "other-sum.dll", "abc");
    write_text(install / "other-size.dll", "abcd");
    fs::create_directories(install.path() / "sub");
    write_text(install.path() / "sub" / "deep.dll", "deep");
    Опись о;
    о.files = {entry("same.dll", "one"),
               entry("other-sum.dll", "xyz"),
               entry("other-size.dll", "abc"),
               entry("sub/deep.dll", "deep"),
               entry("missing/new.dll", "new"),
               Файл{"no-size.dll", std::nullopt, {}},
               Файл{"same.dll-nosum", 3, std::nullopt}};
    // Both files exist, and the second even has the listed three bytes, yet both are needed: an
    // entry without a size or a checksum cannot be confirmed. Of the seven entries only same.dll
    // and sub/deep.dll are left out.
    write_text(install / "no-size.dll", "");
    write_text(install / "same.dll-nosum", "one");
    EXPECT_EQ(names(чего_не_хватает(install.path(), о)),
              (std::vector<std::string>{"other-sum.dll", "other-size.dll", "missing/new.dll",
                                        "no-size.dll", "same.dll-nosum"}));

    // A folder where a file should be is needed; an installation with every file needs nothing.
    Опись whole;
    whole.files = {entry("same.dll", "one"), entry("sub/deep.dll", "deep")};
    EXPECT_TRUE(чего_не_хватает(install.path(), whole).empty());
    whole.files.push_back(entry("sub", "x"));
    EXPECT_EQ(names(чего_не_хватает(install.path(), whole)), std::vector<std::string>{"sub"});
}

TEST(Installed, MarkerOrApplicationBundle) {
    TempDir t;
    EXPECT_FALSE(установлено(Платформа::windows, t.path()));
    // An empty marker is enough: its presence counts, not its content.
    write_text(t / МЕТКА_УСТАНОВКИ, "");
    EXPECT_TRUE(установлено(Платформа::windows, t.path()));
    EXPECT_TRUE(установлено(Платформа::linux, t.path()));
    // The marker means nothing on macOS; there the folder's place inside an .app bundle decides,
    // as the next two lines show.
    EXPECT_FALSE(установлено(Платформа::macos, t.path()));
    EXPECT_TRUE(установлено(Платформа::macos, "/Applications/Orvanta Rec.app/Contents/MacOS"));
    EXPECT_FALSE(установлено(Платформа::macos, "/work/build/bin"));
    // Of the four pairs tried, only Windows with true gives true; the same flag on Linux or macOS
    // does not.
    EXPECT_TRUE(по_файлам({Платформа::windows, true}));
    EXPECT_FALSE(по_файлам({Платформа::windows, false}));
    EXPECT_FALSE(по_файлам({Платформа::linux, true}));
    EXPECT_FALSE(по_файлам({Платформа::macos, true}));
}

TEST(StagingFolders, NewOnesAreOursAndOnlyOursAreTidied) {
    TempDir temp;
    fs::path a = новая_папка_загрузки(temp.path());
    fs::path b = новая_папка_загрузки(temp.path());
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), temp.path());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(tolvern::path_text(a.filename()).rfind(ПРИСТАВКА_ЗАГРУЗКИ, 0), 0u);
    // One of the two folders is not empty, so tidying has to remove contents as well.
    write_text(a / "x.dll", "x");
    fs::create_directories(temp.path() / tolvern::u8path("Мирвена-чужое"));
    write_text(temp.path() / tolvern::u8path("Мирвена-обновление-файл"), "not a folder");
    // The result counts the folders removed, here a and b. Two things must survive: a folder whose
    // name lacks the full prefix, and a plain file that has a fitting name but is no folder.
    EXPECT_EQ(убрать_старые_загрузки(temp.path()), 2);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(temp.path() / tolvern::u8path("Мирвена-чужое")));
    EXPECT_TRUE(fs::exists(temp.path() / tolvern::u8path("Мирвена-обновление-файл")));
}

TEST(StagingFolders, OneThatCannotBeMadeIsExplainedInRussian) {
    TempDir temp;
    // A plain file in the parent's place makes creating a folder below it fail with the system's
    // "Not a directory".
    write_text(temp / "файл", "a file where the temporary folder should be");
    testing_support::JournalCapture journal;
    try {
        новая_папка_загрузки(temp.path() / "файл");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Не удалось создать папку загрузки ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(": в пути вместо папки стоит файл")) << text;
        // The system's English text must not leak into the message for the user; it belongs in the
        // journal.
        EXPECT_EQ(text.find("Not a directory"), std::string::npos) << text;
    }
    // The system's own words stay for whoever reads the journal.
    EXPECT_TRUE(journal.contains("Not a directory")) << journal.text();
}

TEST(UpdateLock, OneHolderAtATimeReleasedFromAnyThread) {
    auto first = занять_обновление();
    ASSERT_TRUE(first);
    // A second attempt comes back empty at once instead of waiting for the holder; waiting here
    // would hang the test, since this same thread holds the lock.
    EXPECT_FALSE(занять_обновление());
    std::optional<Захват> moved(std::move(*first));
    first.reset();  // the moved-from hold releases nothing
    EXPECT_FALSE(занять_обновление());
    // Taken on the test's thread and released on another. A std::mutex held by the lock could not
    // allow this, as it must be unlocked by the thread that locked it.
    std::thread([&] { moved.reset(); }).join();
    auto again = занять_обновление();
    EXPECT_TRUE(again);
}

TEST(CommandLineState, FromTheStateAndResultFiles) {
    TempDir profile;
    // The two variables steer the state and result files into the temporary profile, so that an
    // attempt left on the machine cannot change the answers.
    testing_support::ScopedEnv local("LOCALAPPDATA", std::nullopt);
    testing_support::ScopedEnv xdg("XDG_DATA_HOME", tolvern::path_text(profile.path()));
    const auto state = [](const std::string& own) { return состояние_cli(own); };
    // With neither file present the answer is idle with an empty target, not an error.
    EXPECT_EQ(state("1.0"), (Json{{"state", "idle"}, {"current", "1.0"}, {"target", ""}}));

    начать_попытку("2.0");
    EXPECT_EQ(tolvern::json_parse(read_text(путь_состояния())),
              (Json{{"state", "restarting"}, {"target", "2.0"}}));
    // No temporary neighbour may be left once the state is written.
    EXPECT_FALSE(fs::exists(fs::path(путь_состояния()).replace_extension(".tmp")));
    EXPECT_EQ(state("1.0")["state"], "restarting");

    struct Case {
        const char* result;
        const char* own;
        Json expected;
    };
    // The state file still names 2.0 as the target; each case replaces only the result file.
    // Spaces and line ends around the word do not count. "copied" is a success only when the
    // running version is the target: own 2.0 gives succeeded, own 1.0 gives failed with
    // version_mismatch. An unknown word decides nothing, and the state stays restarting.
    for (const Case& c : {
             Case{"copied\n",
                  "2.0",
                  {{"state", "succeeded"}, {"current", "2.0"}, {"target", "2.0"}}},
             Case{" copied \r\n",
                  "1.0",
                  {{"state", "failed"},
                   {"current", "1.0"},
                   {"target", "2.0"},
                   {"reason", "version_mismatch"}}},
             Case{"copy_failed\r\n",
                  "1.0",
                  {{"state", "failed"},
                   {"current", "1.0"},
                   {"target", "2.0"},
                   {"reason", "copy_failed"}}},
             Case{"wait_timeout\n",
                  "1.0",
                  {{"state", "failed"},
                   {"current", "1.0"},
                   {"target", "2.0"},
                   {"reason", "wait_timeout"}}},
             Case{"something\n",
                  "1.0",
                  {{"state", "restarting"}, {"current", "1.0"}, {"target", "2.0"}}},
         }) {
        write_text(путь_результата(), c.result);
        EXPECT_EQ(state(c.own), c.expected) << c.result;
    }
    // Writes the same kind of one-word file that the cases above read, so a failure to launch is
    // reported the same way as a failure to copy.
    завершить_попытку("launch_failed");
    EXPECT_EQ(read_text(путь_результата()), "launch_failed\n");
    EXPECT_EQ(state("1.0")["reason"], "launch_failed");
    // A new attempt forgets the last result.
    начать_попытку("3.0");
    // If the old file stayed, its launch_failed would be taken for the outcome of the attempt at
    // 3.0.
    EXPECT_FALSE(fs::exists(путь_результата()));

    // The first is not JSON at all; the other two parse, but are not objects. Each counts as
    // having no attempt, and none may throw.
    for (const char* broken : {"not json", "[1, 2]", "\"text\""}) {
        write_text(путь_состояния(), broken);
        EXPECT_EQ(state("1.0"), (Json{{"state", "idle"}, {"current", "1.0"}, {"target", ""}}))
            << broken;
    }
    // A state file without "state" reads as idle, but its target is still reported.
    write_text(путь_состояния(), R"({"target": "4.0"})");
    EXPECT_EQ(state("1.0"), (Json{{"state", "idle"}, {"current", "1.0"}, {"target", "4.0"}}));
}

class Download : public testing_support::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        fs::create_directories(build.path() / "sub");
        write_text(build / "first.dll", bytes(300000, 'a'));
        write_text(build / "second.dll", bytes(900000, 'b'));  // four pieces of the stream
        write_text(build.path() / "sub" / "third.dll", bytes(10, 'c'));
        write_text(build / "empty.dat", "");
        standin->control("POST", "/_test/build",
                         {{"folder", tolvern::path_text(build.path())}, {"version", "9.1.0"}});
        опись = Опись::из(Client(me).опись_сборки());
    }

    // The reference points into the list, so it lives as long as the fixture leaves the list
    // alone. A path that is not in the build throws, which ends the test instead of passing on a
    // made-up entry.
    const Файл& file(const std::string& path) {
        for (const Файл& f : опись.files) {
            if (f.path == path) {
                return f;
            }
        }
        throw std::logic_error(path);
    }

    TempDir build;
    TempDir staging;
    Опись опись;
};

TEST_F(Download, FetchesEveryFileWithProgressAndEmptyFiles) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> ход;
    // The list is fetched in this order, which is why the last progress report names
    // sub/third.dll. The empty file adds nothing to the total but must still be created.
    std::vector<Файл> нужно = {file("first.dll"), file("empty.dat"), file("sub/third.dll")};
    скачать(Client(me), нужно, staging.path(),
            [&](std::uint64_t got, std::uint64_t total, const std::string& path) {
                ход.emplace_back(got, total, path);
            });
    EXPECT_EQ(files_under(staging.path()),
              (std::vector<std::string>{"empty.dat", "first.dll", "sub/third.dll"}));
    EXPECT_EQ(read_text(staging / "first.dll"), bytes(300000, 'a'));
    EXPECT_EQ(fs::file_size(staging / "empty.dat"), 0u);
    ASSERT_FALSE(ход.empty());
    // 300000 + 0 + 10 bytes. Both numbers count over the whole list, not over the current file,
    // and at the end they are equal.
    EXPECT_EQ(ход.back(), std::make_tuple(300010ull, 300010ull, std::string("sub/third.dll")));
    // The first report comes after one full piece of 262144 bytes; the remaining 37856 bytes of
    // first.dll follow in the next.
    EXPECT_EQ(std::get<0>(ход.front()), 262144u);

    // The download replaces a file left in the staging folder.
    write_text(staging / "first.dll", "old");
    скачать(Client(me), {file("first.dll")}, staging.path());
    EXPECT_EQ(read_text(staging / "first.dll"), bytes(300000, 'a'));
    EXPECT_TRUE(
        чего_не_хватает(staging.path(), Опись{"", {file("first.dll"), file("empty.dat")}}).empty());
}

TEST_F(Download, OneByteOverFailsAtOnceAndLeavesNoPart) {
    Файл short_one = file("second.dll");
    // The list now allows 899999 bytes while the server sends 900000.
    short_one.size = *short_one.size - 1;
    int calls = 0;
    try {
        скачать(Client(me), {short_one}, staging.path(),
                [&](std::uint64_t, std::uint64_t, const std::string&) { ++calls; });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Неверный размер файла second.dll");
    }
    // Three pieces make 786432 bytes, within the limit. The last 113568 bring the sum to 900000,
    // and the size check fails before that piece is reported.
    EXPECT_EQ(calls, 3);  // three whole pieces; the fourth is one byte too many
    EXPECT_TRUE(files_under(staging.path()).empty());
}

TEST_F(Download, WrongChecksumOrShortFileFails) {
    Файл wrong = file("first.dll");
    // Well formed but wrong, so the file is fetched in full and fails only when the checksums are
    // compared.
    wrong.sha256 = std::string(64, '0');
    try {
        скачать(Client(me), {wrong}, staging.path());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Не совпала контрольная сумма файла first.dll");
    }
    Файл longer = file("sub/third.dll");
    // The server sends ten bytes and the list says eleven: the stream ends too early, and the
    // message is the same as for a file that is too long.
    longer.size = 11;
    try {
        скачать(Client(me), {longer}, staging.path());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Неверный размер файла sub/third.dll");
    }
    // Without a size nothing is fetched; without a checksum its turn fails.
    Файл no_size = file("first.dll");
    no_size.size.reset();
    // The attempts above have already asked for files, so only requests after this point may be
    // counted.
    const long long before = standin->last_seq();
    EXPECT_THROW(скачать(Client(me), {file("empty.dat"), no_size}, staging.path()),
                 std::runtime_error);
    // Sizes are checked for the whole list before the first request: even empty.dat, which comes
    // first and is in order, was not asked for.
    EXPECT_TRUE(standin->requests("GET", "/widget/file", before).empty());
    Файл no_sum = file("first.dll");
    no_sum.sha256.reset();
    EXPECT_THROW(скачать(Client(me), {file("empty.dat"), no_sum}, staging.path()),
                 std::runtime_error);
    // A missing checksum is noticed later, at the file's own turn, so empty.dat before it has been
    // fetched and stays. The list also shows that the failures above left no partial files.
    EXPECT_EQ(files_under(staging.path()), std::vector<std::string>{"empty.dat"});
}

TEST_F(Download, AFullDiskIsSaidToBeFull) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to stand for a full disk";
    }
    // The file being fetched lands on a device that is always full.
    fs::create_symlink("/dev/full", staging / "second.dll.part");
    // The download writes to the file's name with ".part" added, so the link made above catches
    // those writes, and each fails for lack of space.
    testing_support::JournalCapture journal;
    try {
        скачать(Client(me), {file("second.dll")}, staging.path());
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // The message names the partial file, the one actually being written, and gives the reason
        // in Russian; the system's wording goes to the journal.
        EXPECT_EQ(std::string(e.what()), "Не удалось записать файл " +
                                             tolvern::path_text(staging / "second.dll.part") +
                                             ": на диске не осталось места");
    }
    EXPECT_TRUE(journal.contains("No space left on device")) << journal.text();
    EXPECT_TRUE(files_under(staging.path()).empty());
}

TEST_F(Download, CancelInTheSecondOfThree) {
    std::atomic<bool> cancel{false};
    try {
        скачать(
            Client(me), {file("first.dll"), file("second.dll"), file("sub/third.dll")},
            staging.path(),
            [&](std::uint64_t, std::uint64_t, const std::string& path) {
                if (path == "second.dll") {
                    // Set from inside the progress call, after the first piece of second.dll, so
                    // the cancel arrives in the middle of a file.
                    cancel = true;
                }
            },
            [&] { return cancel.load(); });
        ADD_FAILURE() << "not cancelled";
    } catch (const Отменено&) {
    }
    // A file that was finished before the cancel stays, the half-fetched one is removed, and the
    // third was never completed.
    EXPECT_EQ(files_under(staging.path()), std::vector<std::string>{"first.dll"});
}

TEST_F(Download, CancelReachesASilentServer) {
    standin->fault({{"path", "/widget/file"}, {"kind", "silence"}, {"ms", 120000}});
    std::atomic<bool> cancel{false};
    // The call below blocks this thread, and with no bytes arriving there is no progress to react
    // to, so the cancel has to come from another thread and be noticed during the wait itself.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        скачать(Client(me), {file("first.dll")}, staging.path(), {}, [&] { return cancel.load(); }),
        Отменено);
    // Always reached, since EXPECT_THROW also catches exceptions of the wrong type. Destroying a
    // thread that was not joined would end the whole test program.
    canceller.join();
    // Far below the server's two minutes of silence and the 300 s time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(files_under(staging.path()).empty());
}

TEST_F(Download, HostileListAndFileFromTheServer) {
    // Size and checksum are well formed, so the path alone, which climbs out of the folder with
    // "..", is the ground for refusal. The whole list is rejected while it is being read, before
    // any download could start.
    standin->fault({{"path", "/widget/manifest"},
                    {"kind", "status"},
                    {"status", 200},
                    {"body", Json{{"version", "9.9"},
                                  {"files", Json::array({{{"path", "..\\..\\evil.exe"},
                                                          {"size", 1},
                                                          {"sha256", std::string(64, 'a')}}})}}
                                 .dump()}});
    try {
        Опись::из(Client(me).опись_сборки());
        ADD_FAILURE() << "accepted";
    } catch (const ОшибкаОписи& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Опись сборки содержит недопустимый путь: ..\\..\\evil.exe");
    }
    // A file the server swaps for other bytes of the same length.
    standin->fault({{"path", "/widget/file"},
                    {"kind", "status"},
                    {"status", 200},
                    {"content_type", "application/octet-stream"},
                    {"body", std::string(10, 'x')}});
    // Ten bytes, as listed, so the size check passes and the checksum has to catch the swap. The
    // entry comes from the list read in SetUp, not from the refused one.
    EXPECT_THROW(скачать(Client(me), {file("sub/third.dll")}, staging.path()), std::runtime_error);
    EXPECT_TRUE(files_under(staging.path()).empty());
}
