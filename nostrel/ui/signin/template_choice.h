// The template step of onboarding: one card per template of the agency, and
// last the card for describing one's own template in words.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <vector>

#ifndef Q_MOC_RUN
#include "nostrel/server/template_records.h"
#endif

class QVBoxLayout;

namespace nostrel::ui {

class TemplateCard;

// The key of the card for one's own template.
inline const QString СВОЙ = QStringLiteral("__свой__");

// ВыборШаблона. Its choice is a map: {"ключ": key} for a template,
// {"описание": text, "название": ""} for one's own, empty when skipped.
class TemplateChoice : public QWidget {
    Q_OBJECT

public:
    explicit TemplateChoice(QWidget* parent = nullptr);

#ifndef Q_MOC_RUN
    // One card per template (without the amend link) and the own card; the
    // first template is selected.
    void заполнить(const std::vector<шаблоны::Шаблон>& шаблоны);
#endif
    // The key of the selected card, empty when none.
    const QString& выбранный() const {
        return selected_;
    }
    void выбрать(const QString& ключ);

    // "Продолжить" and "Пропустить".
    void продолжить();
    void пропустить();

    // For tests.
    const std::vector<TemplateCard*>& карточки() const {
        return cards_;
    }
    TemplateCard* карточка(const QString& ключ) const;
    QFrame* форма() const {
        return form_;
    }
    QScrollArea* прокрутка() const {
        return scroll_;
    }
    QPlainTextEdit* поле() const {
        return field_;
    }
    QLabel* ошибка() const {
        return error_;
    }
    QPushButton* кнопка_продолжить() const {
        return continue_;
    }
    QPushButton* кнопка_пропустить() const {
        return skip_;
    }

signals:
    // выбор: the step is over, with the choice (empty: none).
    void chosen(QVariantMap choice);

private:
    QVBoxLayout* cards_box_;
    std::vector<TemplateCard*> cards_;
    QString selected_;
    QScrollArea* scroll_;
    QFrame* form_;
    QPlainTextEdit* field_;
    QLabel* error_;
    QPushButton* skip_;
    QPushButton* continue_;
};

}  // namespace nostrel::ui
