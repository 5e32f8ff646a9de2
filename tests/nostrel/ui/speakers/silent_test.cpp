// A system with nothing to play sound on: no sound server at all. Pressing a
// reply says so in the header, fetches nothing and does not crash.
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QLabel>
#include <QMediaDevices>
#include <QPushButton>

#include "nostrel/ui/speakers/golosa.h"
#include "nostrel/ui/speakers/kto_govoril.h"
#include "tests/nostrel/ui/speakers/speakers_meeting.h"

using nostrel::client::Client;
using testing_support::ScopedEnv;
using testing_support::voice_json;
using tolvern::Json;
namespace К = nostrel::ui::кто_говорил;

class SpeakersSilentTest : public testing_support::StandInTest {};

TEST_F(SpeakersSilentTest, NoOutputDeviceSaysSoAndPlaysNothing) {
    const ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/orvanta-no-sound");
    ASSERT_TRUE(QMediaDevices::audioOutputs().isEmpty());
    const long long id = testing_support::naming_meeting(
        *standin, me, "",
        Json::array({voice_json(
            "SPEAKER_01", {}, Json::array({{{"text", "первая"}, {"start", 2.0}, {"end", 3.0}}}))}));
    const long long seq = standin->last_seq();
    К::SpeakersWindow window(Client(me), id);
    window.show();
    window.карточки().at(0)->кнопки_реплик().at(0)->click();
    EXPECT_EQ(window.шапка()->text(), QString::fromUtf8(К::НЕТ_ВЫВОДА));
    EXPECT_EQ(window.плеер(), nullptr);
    EXPECT_EQ(standin->requests("GET", "/meetings/" + std::to_string(id) + "/clip", seq).size(),
              0u);
}
