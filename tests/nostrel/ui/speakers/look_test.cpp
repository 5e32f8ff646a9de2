// What the author sees of the voice cards, rendered offscreen under the
// program's own style (PNG files kept as test artefacts in
// build/<preset>/test-artefacts/speakers/): the participant the author
// settled on stands out from the others, and the talk-time line stays one
// line at every width of the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/speakers/kto_govoril.h"
#include "tests/nostrel/ui/speakers/speakers_meeting.h"
#include "tolvern/files.h"

using nostrel::client::Client;
using testing_support::naming_meeting;
using testing_support::voice_json;
using tolvern::Json;
namespace fs = std::filesystem;
namespace К = nostrel::ui::кто_говорил;
namespace стиль = nostrel::ui::стиль;

namespace {

const char* const PEOPLE =
    "Сидорчук Иван Петрович; Кварц-Лайн; sidorchuk@quartzline.test\n"
    "Ли Вэй; Кварц-Лайн; \n"
    "Орлова Мария; Северный ветер; orlova@nwind.test\n"
    "Ким Алёна; Север; kim@nwind.test";

QImage render(QWidget* w, const std::string& name) {
    w->show();
    w->ensurePolished();
    QApplication::processEvents();
    QImage image = w->grab().toImage();
    const fs::path dir = testing_support::build_dir() / "test-artefacts" / "speakers";
    fs::create_directories(dir);
    const fs::path file = dir / tolvern::u8path(name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(tolvern::path_text(file)))) << name;
    return image;
}

// A point of a button in the image of `root`: `x` from its left edge, at
// half its height (clear of the text and of the rounded corners).
QColor at(const QImage& image, QWidget* root, QWidget* w, int x) {
    return image.pixelColor(w->mapTo(root, QPoint(x, w->height() / 2)));
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

std::string text(const QColor& c) {
    return c.name().toStdString();
}

}  // namespace

class SpeakersLookTest : public testing_support::StandInTest {
protected:
    long long meeting() {
        return naming_meeting(*standin, me, PEOPLE,
                              Json::array({voice_json("SPEAKER_00"), voice_json("SPEAKER_01"),
                                           voice_json("SPEAKER_02")}));
    }
};

TEST_F(SpeakersLookTest, ThePressedParticipantStandsOutFromTheOthers) {
    К::SpeakersWindow window(Client(me), meeting());
    window.show();
    ASSERT_EQ(window.карточки().size(), 3u);
    К::Карточка* card = window.карточки()[0];
    QPushButton* orlova = card->кнопки().at("орлова мария");
    QPushButton* kim = card->кнопки().at("ким алена");
    orlova->click();
    ASSERT_TRUE(orlova->isChecked());
    ASSERT_FALSE(kim->isChecked());

    const QImage image = render(&window, "pressed-participant");
    const QColor face_on = at(image, &window, orlova, 4);
    const QColor face_off = at(image, &window, kim, 4);
    EXPECT_TRUE(near(face_off, QColor(QString::fromUtf8(стиль::ПАЛИТРА.поле)))) << text(face_off);
    EXPECT_TRUE(near(face_on, QColor(QStringLiteral("#4A4A4A")))) << text(face_on);
    EXPECT_FALSE(near(face_on, face_off, 20)) << text(face_on) << " against " << text(face_off);
    // The frame of the chosen one is the accent's (blue), the others' grey;
    // its one pixel may be blended with the card's fill.
    const QColor edge_on = at(image, &window, orlova, 0);
    const QColor edge_off = at(image, &window, kim, 0);
    EXPECT_GT(edge_on.blue() - edge_on.red(), 40) << text(edge_on);
    EXPECT_LT(edge_off.blue() - edge_off.red(), 10) << text(edge_off);

    // Pressed again, the choice is undone and the button looks like the rest.
    orlova->click();
    ASSERT_FALSE(orlova->isChecked());
    const QImage undone = render(&window, "participant-undone");
    EXPECT_TRUE(near(at(undone, &window, orlova, 4), at(undone, &window, kim, 4), 2));
}

TEST_F(SpeakersLookTest, TheTalkTimeLineStaysOneLineAtEveryWidth) {
    К::SpeakersWindow window(Client(me), meeting());
    ASSERT_EQ(window.карточки().size(), 3u);
    for (const int width : {window.minimumWidth(), 680, 1000}) {
        SCOPED_TRACE(width);
        window.resize(width, 620);
        render(&window, "cards-" + std::to_string(width));
        for (К::Карточка* card : window.карточки()) {
            QLabel* measure = card->мера();
            const QFontMetrics metrics = measure->fontMetrics();
            EXPECT_FALSE(measure->text().isEmpty());
            EXPECT_GE(measure->width(), metrics.horizontalAdvance(measure->text()))
                << measure->text().toStdString();
            EXPECT_LT(measure->height(), 2 * metrics.lineSpacing())
                << measure->text().toStdString();
        }
    }
}
