// The pictures of the last onboarding page: the real mini panel enlarged,
// with a caption above or below each button joined to it by a line, and the
// row about the tray icon with its two real icons. The panel in the picture
// is an invisible MiniWindow of its own, so the picture follows the buttons.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;

namespace nostrel::ui {

class MiniWindow;

#ifndef Q_MOC_RUN
namespace схемы {

inline constexpr int ШИРИНА_РАСЧЁТА = 640;
inline constexpr int ШИРИНА_ПОДПИСИ = 126;
inline constexpr double МАСШТАБ = 1.7;
inline constexpr int ОТСТУП = 34;
inline constexpr int ПОЛЕ = 8;
inline constexpr int ВЫСОТА_ЗНАЧКА = 28;
inline constexpr const char* ЦВЕТ_ЛИНИИ = "#4F74FF";
inline constexpr const char* ЦВЕТ_ЗАГОЛОВКА = "#F5F5F5";
inline constexpr const char* ЦВЕТ_ТЕКСТА = "#BDC2C9";

enum class Сторона { сверху, снизу };

struct ОписаниеПодписи {
    const char* ключ;
    const char* заголовок;
    const char* текст;  // "{где}" stands for where the tray icon lives
    Сторона сторона;
};

inline constexpr ОписаниеПодписи ПОДПИСИ_ПАНЕЛИ[] = {
    {"записать", "Записать", "Старт и стоп записи", Сторона::сверху},
    {"загрузить", "Загрузить", "Готовый файл записи", Сторона::снизу},
    {"записи", "Мои записи", "Саммари и расшифровки", Сторона::сверху},
    {"настройки", "Настройки", "Шаблон, звук, контакты", Сторона::снизу},
    {"спрятать", "Спрятать", "Вернёте значком в {где}", Сторона::сверху},
};

struct СостояниеТрея {
    const char* имя;
    const char* файл;  // in the assets folder
};

inline constexpr СостояниеТрея СОСТОЯНИЯ_ТРЕЯ[] = {
    {"Готов к записи", "значок.png"},
    {"Идёт запись", "значок-запись.png"},
};

// The caption text for a system ("macos" speaks of the menu bar).
QString текст_подписи(const ОписаниеПодписи& подпись, const std::string& система);
// Floor division, as the picture's left edge is placed.
int делить_вниз(int a, int b);

}  // namespace схемы
#endif

// СхемаПанели.
class PanelDiagram : public QWidget {
    Q_OBJECT

public:
#ifndef Q_MOC_RUN
    struct Подпись {
        QString ключ;
        QString заголовок;
        QString текст;
        схемы::Сторона сторона;
        QRect рамка;
        QPoint якорь;
    };

    explicit PanelDiagram(const std::string& система, QWidget* parent = nullptr);
    ~PanelDiagram() override;

    // Each button's centre in diagram coordinates (x), by key.
    std::map<QString, int> центры_кнопок() const;
    // The captions in table order, placed for the current width.
    std::vector<Подпись> подписи() const;
    // The enlarged panel's size and place.
    QSize размер_картинки() const {
        return picture_;
    }
    QRect место_картинки() const;
    // The height the diagram needs.
    int нужная_высота() const;
    // The panel picture as painted, for a pixel ratio.
    QPixmap картинка(double ratio) const;
    // The invisible panel the picture is made from.
    MiniWindow& панель() const {
        return *panel_;
    }
#endif

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int ширина() const;
    int высота_подписи(const QString& текст) const;

    std::unique_ptr<MiniWindow> panel_;
    std::string system_;
    std::map<QString, int> centres_;  // in the enlarged panel's coordinates
    QSize picture_;
    QFont title_font_;
    QFont text_font_;
    int upper_ = 0;
    int lower_ = 0;
};

// ПолосаТрея.
class TrayStrip : public QWidget {
    Q_OBJECT

public:
#ifndef Q_MOC_RUN
    struct Состояние {
        QString имя;
        QPixmap значок;
    };
    explicit TrayStrip(const std::string& система, QWidget* parent = nullptr);
    const std::vector<Состояние>& состояния() const {
        return states_;
    }
#endif
    QString заголовок() const;
    QString пояснение() const;

private:
#ifndef Q_MOC_RUN
    std::vector<Состояние> states_;
#endif
    QLabel* heading_;
    QLabel* explanation_;
};

}  // namespace nostrel::ui
