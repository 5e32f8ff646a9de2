/*
 * Drives ClientControl the way an outside caller would: a named action with JSON arguments goes
 * into execute, and either a JSON answer or a ControlError comes back. After a command the tests
 * also look at the tray and at the files under the bench's records folder, because the answer
 * alone does not prove what was stored. A recording moves from "recording" to "draft" to "queued",
 * and the last step needs both a title and a profile. Commands share the state of one tray, so
 * their order within a test matters.
 */
#include "nostrel/ui/shell/client_control.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <set>

#include "nostrel/records/outbox.h"
#include "small_windows.h"
#include "tests/support/long_path.h"
#include "tolvern/files.h"
#include "tray_bench.h"

using nostrel::control::ControlError;
using nostrel::ui::ClientControl;
using tolvern::Json;
using namespace tray_bench;

namespace {

// Runs an action and returns the code of its refusal ("" when it succeeded).
std::string code_of(ClientControl& c, const std::string& action, const Json& args,
                    Json* details = nullptr, std::string* message = nullptr) {
    try {
        // The answer is dropped on purpose; only a refusal is of interest here.
        c.execute(action, args);
    } catch (const ControlError& e) {
        // Both outputs are written only on a refusal, so after a success they still hold what an
        // earlier call left in them.
        if (details) {
            *details = e.details();
        }
        if (message) {
            *message = e.what();
        }
        return e.code();
    }
    // Exceptions other than ControlError are not caught, so they fail the test instead of passing
    // for a success.
    return {};
}

// Member order matters: the tray is made from the bench and the control from the tray, and
// destruction runs the other way round, so nothing outlives what it was built from.
struct Control : ::testing::Test {
    Bench b;
    std::unique_ptr<Tray> tray = b.make();
    ClientControl control{*tray};
};

}  // namespace

TEST_F(Control, DispatcherRefusals) {
    std::string message;
    // The action is a valid one, so the refusal comes from the arguments being an array.
    EXPECT_EQ(code_of(control, "status", Json::array(), nullptr, &message), "INVALID_ARGUMENTS");
    EXPECT_EQ(message, "Параметры должны быть JSON-объектом");
    EXPECT_EQ(code_of(control, "app.launch", Json::object(), nullptr, &message), "UNKNOWN_ACTION");
    EXPECT_EQ(message, "Неизвестное действие: app.launch");
    EXPECT_FALSE(control.background("status"));
    EXPECT_FALSE(control.background("record.finalize"));
    EXPECT_FALSE(control.background("outbox.list"));
    EXPECT_TRUE(control.background("meetings.list"));
}

TEST_F(Control, StatusTellsTheState) {
    // With nothing recording, the keys are still present and hold null, so a caller can read them
    // without testing for their existence.
    Json s = control.execute("status", Json::object());
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["recording"]["active"], false);
    EXPECT_TRUE(s["recording"]["started_at"].is_null());
    EXPECT_EQ(s["outbox"]["waiting"], 0);
    EXPECT_EQ(s["session"]["configured"], false);
    EXPECT_EQ(s["ui"]["panel_visible"], true);
    EXPECT_EQ(s["sound"],
              (Json{{"microphone", nullptr}, {"system", nullptr}, {"silent_side", nullptr}}));
    control.execute("record.start", Json::object());
    s = control.execute("status", Json::object());
    EXPECT_EQ(s["recording"]["active"], true);
    EXPECT_TRUE(s["recording"]["started_at"].is_string());
    // The tracks' levels while recording (the fake tracks hear nothing yet).
    for (const char* track : {"microphone", "system"}) {
        // A level of 0.0 has no finite decibel value, which is why dbfs is null rather than a
        // number.
        EXPECT_EQ(s["sound"][track], (Json{{"level", 0.0},
                                           {"dbfs", nullptr},
                                           {"digital_silence", true},
                                           {"heard_seconds_ago", nullptr},
                                           {"seconds", 0}}))
            << track;
    }
    // Both tracks are silent, but with 0 seconds recorded no side is named as the silent one yet.
    EXPECT_TRUE(s["sound"]["silent_side"].is_null());
}

TEST_F(Control, StartStopAndTheirCodes) {
    Json m = control.execute("record.start", Json::object());
    EXPECT_EQ(m["state"], "recording");
    const std::string id = m["recording_id"];
    Json details;
    // The refusal carries the id of the recording already running, so the caller can go on with
    // that one.
    EXPECT_EQ(code_of(control, "record.start", Json::object(), &details), "ALREADY_RECORDING");
    EXPECT_EQ(details["recording_id"], id);
    EXPECT_EQ(code_of(control, "app.quit", Json::object()), "BUSY");
    // The arguments are complete, so BUSY can only come from the recording still being active.
    EXPECT_EQ(code_of(control, "record.finalize",
                      {{"recording_id", id}, {"title", "t"}, {"profile", "letter"}}),
              "BUSY");
    // An id that differs from the active one stops nothing: the details name the active recording
    // and the recorder keeps running.
    EXPECT_EQ(code_of(control, "record.stop", {{"recording_id", "другая"}}, &details),
              "RECORDING_CHANGED");
    EXPECT_EQ(details["active_recording_id"], id);
    EXPECT_TRUE(tray->recorder().active());

    // save_only with a title: the draft and the next step.
    Json stopped = control.execute("record.stop", {{"save_only", true}, {"title", "Встреча"}});
    EXPECT_EQ(stopped["state"], "draft");
    EXPECT_EQ(stopped["next_action"], "record.finalize");
    // A title was given, yet save_only keeps the recording out of the queue.
    EXPECT_EQ(tray->waiting(), 0);

    // A repeated stop answers with the present state; without an id it is refused.
    EXPECT_EQ(control.execute("record.stop", {{"recording_id", id}})["state"], "draft");
    // With no id there is no recording to look up, so the earlier stop does not help and the call
    // is refused.
    EXPECT_EQ(code_of(control, "record.stop", Json::object()), "NOT_RECORDING");
    EXPECT_EQ(b.windows, 0);
}

TEST_F(Control, StopWithPartialMetadataThenFinalize) {
    const std::string id = control.execute("record.start", Json::object())["recording_id"];
    Json details;
    std::string message;
    // A title without a profile is refused only after the recorder has stopped. INVALID_ARGUMENTS
    // therefore does not mean that nothing happened: the recording is kept as a draft and can be
    // finalized later by its id.
    EXPECT_EQ(code_of(control, "record.stop", {{"title", "Планёрка"}}, &details, &message),
              "INVALID_ARGUMENTS");
    EXPECT_EQ(message, "Не хватает метаданных записи");
    EXPECT_EQ(details["fields"], Json::array({"profile"}));
    EXPECT_FALSE(tray->recorder().active());
    EXPECT_EQ(state_of(b.only_folder()), "draft");

    // A missing id and an unknown id are told apart: the first is INVALID_ARGUMENTS, the second
    // NOT_FOUND.
    EXPECT_EQ(code_of(control, "record.finalize", Json::object(), nullptr, &message),
              "INVALID_ARGUMENTS");
    EXPECT_EQ(message, "Обязательный параметр: recording_id");
    EXPECT_EQ(code_of(control, "record.finalize", {{"recording_id", "нет"}}), "NOT_FOUND");

    // The second participant has an empty name, to show that such entries are dropped.
    const Json args{{"recording_id", id},
                    {"title", "Планёрка"},
                    {"profile", "protocol"},
                    {"participants", Json::array({{{"name", "Анна"}}, {{"name", ""}}})}};
    Json queued = control.execute("record.finalize", args);
    EXPECT_EQ(queued["state"], "queued");
    // A person is written as name, company and email joined by "; ". Anna has only a name, so the
    // two empty fields leave "Анна; ; ", and the nameless entry adds nothing.
    EXPECT_EQ(queued["participants"], "Анна; ; ");
    auto task = nostrel::outbox::read_task(b.only_folder());
    EXPECT_EQ(task.profile, "protocol");
    EXPECT_EQ(task.source, "recorded");
    EXPECT_EQ(task.recording_id, id);
    // Nothing is queued twice.
    fs::remove(b.only_folder() / tolvern::u8path(nostrel::outbox::TASK));
    EXPECT_EQ(control.execute("record.finalize", args)["state"], "queued");
    EXPECT_FALSE(fs::exists(b.only_folder() / tolvern::u8path(nostrel::outbox::TASK)));
}

TEST_F(Control, PackFailureIsItsOwnCode) {
    // The fixture has already made the tray by now, so this replacement works only as long as the
    // bench looks up pack at the time of the call.
    b.pack = [](const fs::path&, const fs::path&, const fs::path&) -> fs::path {
        throw std::runtime_error("ffmpeg упал");
    };
    const std::string id = control.execute("record.start", Json::object())["recording_id"];
    std::string message;
    EXPECT_EQ(
        code_of(control, "record.stop", {{"title", "t"}, {"profile", "letter"}}, nullptr, &message),
        "PACK_FAILED");
    EXPECT_EQ(message, "Не удалось упаковать запись: ffmpeg упал");
    // A failed pack loses nothing: the folder stays a draft and занята is false for it, as the
    // next check shows.
    EXPECT_EQ(state_of(b.only_folder()), "draft");
    EXPECT_FALSE(tray->занята(b.only_folder()));
}

TEST_F(Control, ImportAFile) {
    std::string message;
    EXPECT_EQ(code_of(control, "record.import", {{"path", tolvern::path_text(b.dir / "нет.opus")}},
                      nullptr, &message),
              "NOT_FOUND");
    EXPECT_EQ(message, "Файл не найден: " + tolvern::path_text(b.dir / "нет.opus"));
    // The missing file is noticed before a folder is made, so a refused import leaves no empty
    // folder behind.
    EXPECT_TRUE(fs::is_empty(b.records));

    const fs::path file = b.dir / "встреча.opus";
    testing_support::write_text(file, "звук");
    Json m = control.execute("record.import", {{"path", tolvern::path_text(file)}});
    EXPECT_EQ(m["state"], "draft");
    EXPECT_EQ(m["source"], "uploaded");
    EXPECT_EQ(m["next_action"], "record.finalize");
    // only_folder is read while there is a single folder; the second import below adds another.
    const fs::path folder = b.only_folder();
    // rfind with position 0 can match only at the very start, so this is a prefix check; the rest
    // of the folder name is left open.
    EXPECT_EQ(tolvern::path_text(folder.filename()).rfind("Загружено ", 0), 0u);
    EXPECT_EQ(testing_support::read_text(folder / "встреча.opus"), "звук");

    // The same file may be imported again. With a title and a profile it goes straight to
    // "queued", and the count is 1 because the first import is still a draft.
    Json q = control.execute(
        "record.import", {{"path", tolvern::path_text(file)}, {"title", "t"}, {"profile", "p"}});
    EXPECT_EQ(q["state"], "queued");
    EXPECT_EQ(tray->waiting(), 1);
}

TEST_F(Control, OutboxListAndRetry) {
    const fs::path folder = b.records / "2026-01-01 10-00-00";
    fs::create_directories(folder);
    testing_support::write_text(folder / "запись.opus", "x");
    // The task is put into the folder directly, without the control, so the list has to come from
    // what lies on disk.
    nostrel::outbox::put(folder, "Встреча", "letter", "", folder / "запись.opus", "", "recorded",
                         {{"Анна", "a.m4a"}});
    Json list = control.execute("outbox.list", Json::object());
    ASSERT_EQ(list["items"].size(), 1u);
    EXPECT_EQ(list["items"][0]["title"], "Встреча");
    // Each track becomes a two-element array of name and file, not an object.
    EXPECT_EQ(list["items"][0]["дорожки"], Json::array({Json::array({"Анна", "a.m4a"})}));
    // No recording here has this id, yet the retry is accepted and reports the whole queue.
    Json retry = control.execute("outbox.retry", {{"recording_id", "любой"}});
    EXPECT_EQ(retry["accepted"], true);
    EXPECT_EQ(retry["waiting"], 1);
    EXPECT_FALSE(tray->upload_running());  // nobody signed in
}

TEST_F(Control, QuitAnswersFirst) {
    EXPECT_EQ(control.execute("app.quit", Json::object())["quitting"], true);
    // The spy is attached after execute has returned. Had the signal been sent inside execute, the
    // spy would have missed it and the wait below would time out.
    QSignalSpy quitting(tray.get(), &Tray::quitting);
    EXPECT_EQ(quitting.count(), 0);
    EXPECT_TRUE(quitting.wait(1000));
}

TEST(ControlFinalize, AFailedManifestSaveTakesTheTaskAwayAndKeepsTheDraft) {
    Bench b;
    // The manifest there can be read but not replaced (see long_path.h).
    const fs::path folder = testing_support::folder_where_only_the_task_fits(b.dir.path());
    // The records folder must be changed before make, which is why this test does not use the
    // fixture with its ready tray.
    b.records = folder.parent_path();
    testing_support::write_text(folder / "встреча.opus", "звук");
    testing_support::write_text(
        folder / tolvern::u8path(nostrel::recordings_store::MANIFEST),
        tolvern::json_pretty({{"version", 1},
                              {"recording_id", "r-long"},
                              {"state", "draft"},
                              {"folder", tolvern::path_text(folder)},
                              {"source_path", tolvern::path_text(folder / "встреча.opus")},
                              {"source", "uploaded"}}));
    auto tray = b.make();
    ClientControl control{*tray};
    EXPECT_THROW(control.execute("record.finalize",
                                 {{"recording_id", "r-long"}, {"title", "t"}, {"profile", "p"}}),
                 std::exception);
    // A task left here would put the recording in the queue while its manifest still calls it a
    // draft.
    EXPECT_FALSE(fs::exists(folder / tolvern::u8path(nostrel::outbox::TASK)))
        << "no task beside a draft manifest";
    EXPECT_EQ(state_of(folder), "draft");
    EXPECT_FALSE(tray->занята(folder));
}

TEST_F(Control, FiveImportsOfOneFileInOneBurstAllSucceed) {
    const fs::path file = b.dir / "встреча.opus";
    // Large enough for the copies to overlap.
    testing_support::write_text(file, std::string(8 << 20, 'x'));
    std::vector<std::string> failures;
    std::set<std::string> ids;
    int done = 0;
    for (int i = 0; i < 5; ++i) {
        // The zero timers only queue the imports; none starts until the event loop runs in qWait
        // below.
        QTimer::singleShot(0, tray.get(), [&] {
            // Exceptions must not escape into the Qt event loop, so a failure is kept as text and
            // still counted as done.
            try {
                ids.insert(control.execute("record.import", {{"path", tolvern::path_text(file)}})
                               .at("recording_id")
                               .get<std::string>());
            } catch (const std::exception& e) {
                failures.push_back(e.what());
            }
            ++done;
        });
    }
    // Waits in steps of 20 ms, at most 3000 of them, and ends early once the five have finished.
    for (int waited = 0; done < 5 && waited < 60000; waited += 20) {
        QTest::qWait(20);
    }
    ASSERT_EQ(done, 5);
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // The ids are in a set, so two imports sharing an id would leave fewer than five.
    EXPECT_EQ(ids.size(), 5u);
    int folders = 0;
    for (const auto& e : fs::directory_iterator(b.records)) {
        ++folders;
        EXPECT_TRUE(fs::exists(e.path() / "встреча.opus"));
        EXPECT_EQ(state_of(e.path()), "draft");
    }
    // Five folders for five imports: equal file names and nearly equal times must not make two
    // imports share a folder.
    EXPECT_EQ(folders, 5);
}
