#include "templates_bench.h"

#include <QProcess>

#include "tolvern/files.h"

namespace templates_bench {

std::string TemplatesTest::make_template(const std::string& title) {
    tolvern::Json made =
        client().сочинить_шаблон("Коротко: решения и поручения с ответственными и сроками", title);
    return made["template"]["key"].get<std::string>();
}

long long TemplatesTest::processed_meeting() {
    const std::filesystem::path file = folder / "запись.opus";
    // Makes a real six-second stereo recording with a different tone in each channel, 300 and 800
    // Hz.
    const int code = QProcess::execute(
        "ffmpeg",
        {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:duration=6",
         "-f", "lavfi", "-i", "sine=frequency=800:duration=6", "-filter_complex", "amerge=inputs=2",
         "-ac", "2", "-c:a", "libopus", QString::fromStdString(tolvern::path_text(file))});
    // A program that cannot be started also gives a non-zero code here.
    EXPECT_EQ(code, 0) << "ffmpeg with libopus is needed";
    const long long id = client()
                             .send(file, "Планёрка", "letter",
                                   "Сидорчук Иван; Кварц-Лайн; sidorchuk@quartzline.test",
                                   "2026-09-14T10:03:27", "recorded", false, "rid-templates")
                             .id;
    // Processing is driven explicitly up to "needs_speakers", so the meeting is in a known state
    // on return.
    standin->control("POST", "/_test/process", {{"meeting_id", id}, {"until", "needs_speakers"}});
    return id;
}

}  // namespace templates_bench
