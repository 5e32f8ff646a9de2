// Replies heard for real: a two-channel recording uploaded to the stand-in
// and processed, its clips fetched at the press and played on the private
// PulseAudio daemon, whose "speakers" monitor is recorded to hear them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <cstdint>

#include "nostrel/ui/speakers/golosa.h"
#include "nostrel/ui/speakers/kto_govoril.h"
#include "tests/nostrel/recording/pulse_daemon.h"
#include "tests/nostrel/ui/speakers/speakers_meeting.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using nostrel::client::Client;
using testing_support::field;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::voice_json;
using tolvern::Json;
namespace К = nostrel::ui::кто_говорил;

namespace {

// Twenty seconds: 300 Hz on the left (the author), on the right (the others)
// 500 Hz for ten seconds, then 1500 Hz.
fs::path two_tones(const fs::path& folder) {
    const fs::path out = folder / "запись.opus";
    const int code =
        QProcess::execute("ffmpeg", {"-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=300:duration=20",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=500:duration=10",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=1500:duration=10",
                                     "-filter_complex",
                                     "[1][2]concat=n=2:v=0:a=1[r];[0][r]amerge=inputs=2",
                                     "-ac",
                                     "2",
                                     "-c:a",
                                     "libopus",
                                     QString::fromStdString(tolvern::path_text(out))});
    EXPECT_EQ(code, 0) << "ffmpeg with libopus is needed";
    return out;
}

// What the "speakers" sink plays while `act` runs and the event loop turns
// for `ms`: 16 kHz mono samples.
std::vector<std::int16_t> heard(const std::function<void()>& act, int ms) {
    QProcess rec;
    rec.start("parec", {"--device=speakers.monitor", "--format=s16le", "--rate=16000",
                        "--channels=1", "--latency-msec=50"});
    EXPECT_TRUE(rec.waitForStarted(5000));
    QTest::qWait(300);
    act();
    QTest::qWait(ms);
    rec.terminate();
    rec.waitForFinished(5000);
    const QByteArray bytes = rec.readAllStandardOutput();
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// The frequency of the last second heard, by zero crossings; 0 when that
// second is not loud throughout (nothing played, or it stopped).
double frequency(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t SECOND = 16000;
    if (samples.size() < SECOND) {
        return 0;
    }
    long crossings = 0;
    std::size_t quiet = 0;
    for (std::size_t i = samples.size() - SECOND; i < samples.size(); ++i) {
        quiet += std::abs(samples[i]) < 100 ? 1 : 0;
        if (i > samples.size() - SECOND && (samples[i - 1] < 0) != (samples[i] < 0)) {
            ++crossings;
        }
    }
    return quiet > SECOND / 4 ? 0 : crossings / 2.0;
}

double number(const Json& pairs, const std::string& name) {
    const auto text = field(pairs, name);
    return text ? std::stod(*text) : -1;
}

}  // namespace

class SpeakersClipTest : public testing_support::StandInTest {
protected:
    static void SetUpTestSuite() {
        // The sound server comes first: Qt reads the devices once.
        pulse = new testing_support::PulseDaemon;
        StandInTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        StandInTest::TearDownTestSuite();
        delete pulse;
        pulse = nullptr;
    }
    static inline testing_support::PulseDaemon* pulse = nullptr;
};

TEST_F(SpeakersClipTest, EachReplyIsHeardFromItsOwnClip) {
    TempDir folder;
    TempDir shared;  // the system's temporary folder for this test
    ScopedEnv tmp("TMPDIR", tolvern::path_text(shared.path()));
    const long long id = Client(me)
                             .send(two_tones(folder.path()), "Пилот «Кварц»", "letter",
                                   "Орлова Мария; ; \nЛи Вэй; ; ")
                             .id;
    // Processed for real (the recording is kept), then given the voices.
    standin->control("POST", "/_test/process", {{"meeting_id", id}, {"until", "ready"}});
    standin->control(
        "POST", "/_test/meetings/" + std::to_string(id),
        {{"status", "needs_speakers"},
         {"speakers",
          Json::array(
              {voice_json("SPEAKER_01", {},
                          Json::array({{{"text", "первая"}, {"start", 2.0}, {"end", 3.0}},
                                       {{"text", "вторая"}, {"start", 12.2}, {"end", 13.0}}})),
               voice_json("SPEAKER_02", {},
                          Json::array({{{"text", "длинная"}, {"start", 0.2}, {"end", 12.0}}}))})}});
    const std::string clip_path = "/meetings/" + std::to_string(id) + "/clip";

    auto window = std::make_unique<К::SpeakersWindow>(Client(me), id);
    window->show();
    ASSERT_EQ(window->карточки().size(), 2u);
    К::Карточка* first = window->карточки()[0];
    ASSERT_EQ(first->кнопки_реплик().size(), 2u);

    long long seq = standin->last_seq();
    const auto one = heard([&] { first->кнопки_реплик()[0]->click(); }, 2500);
    Json asked = standin->requests("GET", clip_path, seq);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_DOUBLE_EQ(number(asked[0]["query"], "start"), 1.6);
    EXPECT_DOUBLE_EQ(number(asked[0]["query"], "seconds"), 8.0);
    EXPECT_EQ(field(asked[0]["query"], "speaker"), "SPEAKER_01");
    EXPECT_NEAR(frequency(one), 500, 60)
        << one.size() << " samples; header: " << window->шапка()->text().toStdString();
    const QString first_file = window->файл_отрывка();
    ASSERT_FALSE(first_file.isEmpty());

    // The clips folder is the window's own, readable by this user alone,
    // and the shared temporary folder holds nothing else.
    const QString clips = window->папка_отрывков();
    EXPECT_EQ(
        QFileInfo(clips).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
        QFile::Permissions());
    EXPECT_EQ(QDir(QString::fromStdString(tolvern::path_text(shared.path())))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QFileInfo(clips).fileName()});

    // The second reply plays its own clip from a fresh file; the old one goes.
    const auto two = heard([&] { first->кнопки_реплик()[1]->click(); }, 2500);
    EXPECT_NEAR(frequency(two), 1500, 150) << window->шапка()->text().toStdString();
    EXPECT_NE(window->файл_отрывка(), first_file);
    EXPECT_FALSE(QFileInfo::exists(first_file));
    EXPECT_EQ(QDir(clips).entryList(QDir::Files).size(), 1);

    // A long reply, from the recording's start.
    seq = standin->last_seq();
    window->карточки()[1]->кнопки_реплик()[0]->click();
    asked = standin->requests("GET", clip_path, seq);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_DOUBLE_EQ(number(asked[0]["query"], "start"), 0.0);
    EXPECT_DOUBLE_EQ(number(asked[0]["query"], "seconds"), 12.2);
    EXPECT_EQ(field(asked[0]["query"], "speaker"), "SPEAKER_02");

    // A refused clip: the server's text in the header.
    standin->fault({{"method", "GET"},
                    {"path", clip_path},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", {{"detail", "Отрывок не вырезался"}}}});
    first->кнопки_реплик()[0]->click();
    EXPECT_EQ(window->шапка()->text(), QStringLiteral("Отрывок не вырезался"));

    // Closing stops the player before the folder goes; nothing is left.
    window->кнопка_позже()->click();
    EXPECT_FALSE(QFileInfo::exists(clips));
    window.reset();
    EXPECT_TRUE(QDir(QString::fromStdString(tolvern::path_text(shared.path())))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}

TEST_F(SpeakersClipTest, AClipThatCannotBeHeardIsToldInRussian) {
    TempDir shared;
    ScopedEnv tmp("TMPDIR", tolvern::path_text(shared.path()));
    const long long id = testing_support::naming_meeting(
        *standin, me, "",
        Json::array({voice_json(
            "SPEAKER_01", {}, Json::array({{{"text", "первая"}, {"start", 2.0}, {"end", 3.0}}}))}));
    const std::string clip_path = "/meetings/" + std::to_string(id) + "/clip";
    К::SpeakersWindow window(Client(me), id);
    window.show();
    QPushButton* play = window.карточки().at(0)->кнопки_реплик().at(0);
    auto answer = [&](const std::string& body) {
        standin->fault({{"method", "GET"},
                        {"path", clip_path},
                        {"kind", "status"},
                        {"status", 200},
                        {"content_type", "audio/wav"},
                        {"body", body}});
    };
    const QString header_before = window.шапка()->text();

    // Nothing came: said at once, and no player is made for it.
    answer("");
    play->click();
    EXPECT_EQ(window.шапка()->text(), QString::fromUtf8(К::ПУСТОЙ_ОТРЫВОК));
    EXPECT_EQ(window.плеер(), nullptr);

    // Bytes that are no sound: the player's own words only in brackets.
    window.шапка()->setText(header_before);
    answer("RIFF1234WAVEfmt not really a wave file");
    play->click();
    // Which of the two causes depends on what the player's back end calls
    // such bytes; either is Russian, with the player's words after it.
    const QStringList causes{QString::fromUtf8(К::НЕ_ЗВУК) + QStringLiteral(" ("),
                             QString::fromUtf8(К::НЕ_ПРОИГРАН) + QStringLiteral(" (")};
    ASSERT_TRUE(testing_support::spin_until([&] { return window.шапка()->text() != header_before; },
                                            10000));
    const QString header = window.шапка()->text();
    EXPECT_TRUE(header.startsWith(causes[0]) || header.startsWith(causes[1]))
        << header.toStdString();
    EXPECT_TRUE(header.endsWith(QLatin1Char(')'))) << header.toStdString();
}
