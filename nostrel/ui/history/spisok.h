// The rows of the meeting list: the title, under it the time of the meeting,
// under that its processing state in the state's colour, and at the left a
// small square mark that tells a meeting recorded by the widget (a red dot)
// from an uploaded file (the import arrow). Painted by an item painter: a
// widget inside a list item does not shrink with the list. Each line is one
// line high and elided at the right, so every row has the same height.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStyledItemDelegate>
#include <string_view>

namespace nostrel::ui::список {

// Item data of a row (the history window sets them).
inline constexpr int РОЛЬ_ВРЕМЕНИ = Qt::UserRole + 1;    // time line
inline constexpr int РОЛЬ_ЗАПИСАНА = Qt::UserRole + 2;   // recorded by the widget
inline constexpr int РОЛЬ_СОСТОЯНИЯ = Qt::UserRole + 3;  // state line
inline constexpr int РОЛЬ_СТАТУСА = Qt::UserRole + 4;    // the server's status key

// Logical pixels unless noted.
inline constexpr int ОТСТУП = 12;
inline constexpr int ЗАЗОР = 4;
inline constexpr int КЕГЛЬ_НАЗВАНИЯ = 11;  // points, demi-bold
inline constexpr int КЕГЛЬ_ПОДПИСИ = 8;    // points
inline constexpr int ЗНАЧОК = 20;
inline constexpr int РАМКА = 20;
inline constexpr int СКРУГЛЕНИЕ = 6;
inline constexpr int ТОЧКА = 9;
inline constexpr const char* ЦВЕТ_ЗАПИСИ = "#DB2323";
inline constexpr const char* ОКАНТОВКА = "#FFFFFF";
inline constexpr int ЗАПАС = 10;
// Never narrower than this, however narrow the row.
inline constexpr int УЖЕ_НЕЛЬЗЯ = 20;

struct ЦветСостояния {
    std::string_view статус;
    const char* цвет;
};

inline constexpr ЦветСостояния ЦВЕТА_СОСТОЯНИЙ[] = {
    {"ready", "#67D391"},        {"needs_speakers", "#F0B858"}, {"queued", "#9DB2FF"},
    {"transcribing", "#9DB2FF"}, {"recognised", "#9DB2FF"},     {"summarizing", "#9DB2FF"},
    {"failed", "#FF8A8A"},
};

// The application's font at that size, demi-bold when asked.
QFont _шрифт(int кегль, bool жирный = false);

// The title's line height, twice the caption's, two gaps and two margins.
int высота_строки();

// The state colour of a status key; the ordinary colour for any other key.
QColor цвет_состояния(std::string_view статус, const QColor& обычный);

// The text elided at the right with "…" to fit the width (below 20 counts
// as 20) in the font of that size and weight.
QString подрезать(const QString& текст, int кегль, int ширина, bool жирный = false);

class СтрокаВстречи : public QStyledItemDelegate {
public:
    СтрокаВстречи(const QColor& цвет_текста, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QColor цвет_текста_;
    QIcon импорт_;
};

}  // namespace nostrel::ui::список
