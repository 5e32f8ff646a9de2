// The tray's finishing paths that end at the server: Zoom's tracks sent in
// place of the own ones, and recordings of older versions prepared again.
// Against the stand-in server over real HTTP.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/ui/shell/tray.h"
#include "small_windows.h"
#include "sound_support.h"
#include "standin.h"
#include "support.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"
#include "tray_bench.h"

namespace fs = std::filesystem;
using namespace nostrel;
using testing_support::ScriptedWindows;
using namespace tray_bench;

namespace {

// Two minutes for one upload pass. It is a limit and not a delay, since spin_until() returns once
// the pass has ended.
constexpr int WAIT_MS = 120000;

// Names in the tests are UTF-8 and many are Cyrillic, so they go through u8path instead of the
// platform's narrow encoding.
fs::path p(const std::string& s) {
    return tolvern::u8path(s);
}

class TrayServer : public testing_support::StandInTest {
protected:
    // Waits for the running upload pass, if any, to end.
    static void settle(Tray& tray) {
        EXPECT_TRUE(testing_support::spin_until([&] { return !tray.upload_running(); }, WAIT_MS))
            << "the upload still runs";
    }
};

TEST_F(TrayServer, ZoomTracksGoUpAndTheOwnTracksStayUntilTheServerHasThem) {
    testing_support::TempDir zoom;
    const fs::path meeting = zoom / p("2026-09-14 10.04.00 Планёрка") / "Audio Record";
    testing_support::write_tone_file(meeting / p("Анна Петрова.m4a"), 440);
    testing_support::write_tone_file(meeting / p("Гость.m4a"), 880);
    Settings s = me;
    s.zoom_folder = tolvern::path_text(zoom.path());
    Bench b(s);
    // One minute after the 10.04.00 in the Zoom folder's name, on the same day, so the recording
    // and Zoom's meeting belong to the same time.
    b.clock = [] { return QDateTime(QDate(2026, 9, 14), QTime(10, 5, 0)); };
    // Run by the bench from a zero timer once the finish window exists. Without it the window
    // would be rejected and there would be nothing to send.
    b.answer = [](FinishWindow& w) {
        w.поле_названия()->setText(QStringLiteral("Планёрка"));
        w.accept();
    };
    // The server refuses at first: the task and every track wait.
    standin->fault(
        {{"method", "POST"}, {"path", "/meetings"}, {"kind", "unavailable"}, {"count", -1}});
    auto tray = b.make();
    QSignalSpy notes(tray.get(), &Tray::notified);
    ScriptedWindows windows;
    ASSERT_TRUE(tray->start());
    // Ends the recording and leads to the finish window. The upload that follows meets the
    // refusal, so the folder is left queued.
    tray->stop();
    settle(*tray);
    const fs::path folder = b.only_folder();
    EXPECT_EQ(state_of(folder), "queued");
    auto task = outbox::read_task(folder);
    // The task points at the first track and lists them all. Each speaker's name is the file name
    // without its extension: "Гость.m4a" gives "Гость".
    EXPECT_EQ(task.path, folder / p("Анна Петрова.m4a"));
    EXPECT_EQ(task.дорожки, (std::vector<outbox::Дорожка>{{"Анна Петрова", "Анна Петрова.m4a"},
                                                          {"Гость", "Гость.m4a"}}));
    // The tray's own tracks must outlast a refused upload; they go once the server has the
    // meeting.
    EXPECT_TRUE(fs::exists(folder / p("микрофон.wav")));
    EXPECT_TRUE(fs::exists(folder / p("система.wav")));
    EXPECT_FALSE(fs::exists(folder / p("запись.opus")));  // nothing packed
    // At least one, because later notices may follow; the one about Zoom's tracks has to come
    // first.
    ASSERT_GE(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(),
              QStringLiteral("Взял запись Zoom: Анна Петрова, Гость"));

    standin->control("DELETE", "/_test/faults");
    // Marks the place in the server's log, so the refused attempts before it are not counted among
    // the requests checked below.
    const long long since = standin->last_seq();
    tray->flush();
    settle(*tray);
    auto m = recordings_store::load(folder);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["state"], "uploaded");
    EXPECT_TRUE((*m)["meeting_id"].is_number_integer());
    EXPECT_FALSE(fs::exists(folder / p(outbox::TASK)));
    // After the upload the own tracks and the task file are gone, while the copies of Zoom's
    // tracks stay in the folder.
    EXPECT_FALSE(fs::exists(folder / p("микрофон.wav")));
    EXPECT_FALSE(fs::exists(folder / p("система.wav")));
    EXPECT_TRUE(fs::exists(folder / p("Анна Петрова.m4a")));
    EXPECT_TRUE(fs::exists(folder / p("Гость.m4a")));
    auto sent = standin->requests("POST", "/meetings", since);
    ASSERT_EQ(sent.size(), 1u);
    // Both tracks travel in a single request, in the order of the task.
    ASSERT_EQ(sent[0]["files"].size(), 2u);
    EXPECT_EQ(sent[0]["files"][0]["field"], "tracks");
    EXPECT_EQ(sent[0]["files"][1]["filename"], "Гость.m4a");
}

TEST_F(TrayServer, AnOlderVersionsTaskIsSentOnceItsOwnerIsConfirmed) {
    Bench b(me);
    const fs::path folder = b.records / p("2025-11-03 14-00");
    testing_support::write_tone_file(folder / p("запись.m4a"), 440);
    // The owner is left out, and no recording data is saved in the folder. This is all that an
    // older version's task leaves to work with.
    outbox::put(folder, "Старая встреча", "letter", "", folder / p("запись.m4a"),
                "2025-11-03T14:00:00+03:00", "recorded");
    // Without recording data there is no recording id, so the folder's path behind "legacy:" names
    // the entry.
    const std::string id = "legacy:" + tolvern::path_text(folder);
    auto tray = b.make();
    settle(*tray);  // the first look of the start
    {
        ScriptedWindows windows;
        // Refusing must change nothing: no recording data appears and the task stays without an
        // owner, so the question can be asked again, as it is below.
        windows.answer(ScriptedWindows::cancel());
        tray->prepare_local(id);
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Владелец записи"));
        EXPECT_EQ(
            windows.asked()[0].текст,
            QStringLiteral("У старого задания не указан владелец. Подтвердите, что запись ваша."));
    }
    EXPECT_FALSE(recordings_store::load(folder));
    EXPECT_EQ(outbox::read_task(folder).owner, "");

    const long long since = standin->last_seq();
    ScriptedWindows windows;
    windows.answer(ScriptedWindows::yes());
    tray->prepare_local(id);
    settle(*tray);
    // Confirming builds the recording data from the task. The title, start time and source are
    // carried over, and the owner and subject are those of the signed-in person.
    auto m = recordings_store::load(folder);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["state"], "uploaded");
    EXPECT_EQ((*m)["owner"], me.owner);
    EXPECT_EQ((*m)["subject"], me.subject);
    EXPECT_EQ((*m)["title"], "Старая встреча");
    EXPECT_EQ((*m)["started_at"], "2025-11-03T14:00:00+03:00");
    EXPECT_EQ((*m)["source"], "recorded");
    EXPECT_FALSE(fs::exists(folder / p(outbox::TASK)));
    auto sent = standin->requests("POST", "/meetings", since);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(testing_support::field(sent[0]["form"], "title"), "Старая встреча");
    // The id is made up on the way, so its value is not known here. What matters is that the
    // server and the saved data hold the same one.
    EXPECT_EQ(testing_support::field(sent[0]["form"], "recording_id"),
              (*m)["recording_id"].get<std::string>());
}

TEST_F(TrayServer, AQueuedRecordingWithoutOwnerIsRewrittenForTheSignedInOne) {
    Bench b(me);
    const fs::path folder = b.records / p("2025-11-04 09-00");
    testing_support::write_tone_file(folder / p("запись.m4a"), 440);
    // Unlike the test before, recording data exists and has an id, but no owner. It is therefore
    // addressed by that id and the question is worded for a recording, not a task.
    recordings_store::save(folder, {{"version", 1},
                                    {"recording_id", "r-old"},
                                    {"state", "queued"},
                                    {"folder", tolvern::path_text(folder)},
                                    {"title", "Без владельца"}});
    outbox::put(folder, "Без владельца", "letter", "", folder / p("запись.m4a"), "", "recorded");
    auto tray = b.make();
    settle(*tray);
    const long long since = standin->last_seq();
    ScriptedWindows windows;
    windows.answer(ScriptedWindows::yes());
    tray->prepare_local("r-old");
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].текст,
              QStringLiteral("У старой записи не указан владелец. Подтвердите, что она ваша."));
    settle(*tray);
    auto m = recordings_store::load(folder);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["state"], "uploaded");
    EXPECT_EQ((*m)["owner"], me.owner);
    auto sent = standin->requests("POST", "/meetings", since);
    ASSERT_EQ(sent.size(), 1u);
    // Taking ownership must keep the old id and not make a new one.
    EXPECT_EQ(testing_support::field(sent[0]["form"], "recording_id"), "r-old");
}

TEST_F(TrayServer, AnUnreadableListOfMeetingsLosesNeitherTheSentCountNorLaterAnnouncements) {
    Bench b(me);
    const fs::path folder = b.records / p("2026-02-10 11-00");
    testing_support::write_tone_file(folder / p("запись.m4a"), 440);
    // This task already carries an id, owner and subject, so it is sent without a question.
    outbox::put(folder, "Планёрка", "letter", "", folder / p("запись.m4a"), "", "recorded", {},
                false, "r-1", me.owner, me.subject);
    // The first list of meetings of the start comes back broken off.
    standin->fault({{"method", "GET"}, {"path", "/meetings"}, {"kind", "malformed"}, {"count", 1}});
    auto tray = b.make();
    QSignalSpy notes(tray.get(), &Tray::notified);
    settle(*tray);
    // Exactly one list was asked for and it was the broken one, so the notice below was given
    // without a readable list.
    ASSERT_EQ(standin->requests("GET", "/meetings").size(), 1u);
    EXPECT_EQ(standin->requests("GET", "/meetings")[0]["fault"], "malformed");
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(), QStringLiteral("Отправлено встреч: 1"));

    // The uploaded meeting becomes ready later: announced once.
    auto meetings = client::Client(me).history();
    // This request comes after the single fault has been used up, so it is answered properly and
    // gives the meeting's id.
    ASSERT_EQ(meetings.size(), 1u);
    standin->control("POST", "/_test/meetings/" + std::to_string(meetings[0].id),
                     {{"status", "ready"}});
    tray->flush();
    settle(*tray);
    // The second pass sees the same ready meeting again. The count of 2 is the notice of sending
    // plus one announcement, not two.
    tray->flush();
    settle(*tray);
    ASSERT_EQ(notes.count(), 2);
    EXPECT_EQ(notes.at(1).at(0).toString(),
              QStringLiteral("Протокол готов: Планёрка. Откройте «Мои записи»."));
}

TEST_F(TrayServer, AnUnreadableAnswerToTheSelfSendingIsJournalledAndTheNextMeetingIsSent) {
    testing_support::TempDir files;
    testing_support::write_tone_file(files / p("встреча.m4a"), 440);
    client::Client c(me);
    std::vector<long long> ids;
    for (const char* title : {"Первая", "Вторая"}) {
        // Both meetings are on the server and ready, with a letter, before the tray exists, so its
        // first look finds them together.
        auto card = c.send(files / p("встреча.m4a"), title, "letter", "", "", "uploaded", true);
        standin->control("POST", "/_test/meetings/" + std::to_string(card.id),
                         {{"status", "ready"}, {"letter", "<p>Итоги</p>"}});
        ids.push_back(card.id);
    }
    // Created after the preparation, so it holds what is journalled from here on.
    testing_support::JournalCapture journal;
    // The answer to the first letter sent is broken off.
    standin->fault(
        {{"method", "POST"}, {"path", "/meetings/*/send"}, {"kind", "malformed"}, {"count", 1}});
    Bench b(me);
    auto tray = b.make();
    settle(*tray);
    // One request for each meeting: the broken answer neither keeps the second letter back nor
    // causes the first to be sent again.
    for (long long id : ids) {
        EXPECT_EQ(standin->requests("POST", "/meetings/" + std::to_string(id) + "/send").size(),
                  1u);
    }
    EXPECT_TRUE(journal.contains("не ушёл автору")) << journal.text();
    EXPECT_TRUE(journal.contains("отправлен автору сам")) << journal.text();
    // The failure belongs to one letter. The pass as a whole must not be reported as failed.
    EXPECT_FALSE(journal.contains("Отправка не удалась")) << journal.text();
}

TEST_F(TrayServer, APassForSettingsNoLongerInForceIsDropped) {
    // Petrov has a finished meeting on the server.
    const Settings petrov = standin->sign_in("petrov");
    testing_support::TempDir files;
    testing_support::write_tone_file(files / p("встреча.m4a"), 440);
    // Finished before Petrov signs in, so for him it is old news. The checks below depend on this
    // order.
    auto card = client::Client(petrov).send(files / p("встреча.m4a"), "Петрова встреча", "letter",
                                            "", "", "uploaded", false);
    standin->control("POST", "/_test/meetings/" + std::to_string(card.id), {{"status", "ready"}});
    // Ivanova's first look waits long for her list of meetings...
    standin->fault(
        {{"method", "GET"}, {"path", "/meetings"}, {"kind", "delay"}, {"ms", 3000}, {"count", 1}});
    Bench b(me);
    auto tray = b.make();
    // Makes sure the first pass is still under way, held by the three-second delay, when the
    // settings change.
    ASSERT_TRUE(tray->upload_running());
    QSignalSpy notes(tray.get(), &Tray::notified);
    // ...and meanwhile Petrov signs in on this computer.
    nostrel::save(petrov, b.settings_file);
    tray->настройки_приняты();
    settle(*tray);
    // Ivanova's late answer is not taken as Petrov's first look: his finished
    // meeting was there before he signed in and is not announced.
    EXPECT_EQ(notes.count(), 0);
    // A further pass for Petrov. If Ivanova's list had been kept as the starting point, his
    // meeting would look new and be announced here.
    tray->flush();
    settle(*tray);
    EXPECT_EQ(notes.count(), 0);
    auto lists = standin->requests("GET", "/meetings");
    ASSERT_GE(lists.size(), 2u);
    // The first list was asked for with Ivanova's token and the last with another, so the passes
    // after the change did use the new settings.
    EXPECT_NE(lists[0]["bearer_sha256"], lists[lists.size() - 1]["bearer_sha256"]);
}

}  // namespace
