// The template card: one summary template as a frame with a ring, its title,
// its labels and its description; a press on it chooses the template. Used
// by the templates panel and, without the amend link and with a label of its
// own, by the onboarding window.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <vector>

#ifndef Q_MOC_RUN
#include "nostrel/server/template_records.h"
#endif

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace nostrel::ui {

// The style sheet of the cards and of the panel's form. Set on the panel (or
// on any window that shows cards); the window's own sheet gives the rest.
extern const QString ОФОРМЛЕНИЕ;

// Карточка. Object name "карточка_шаблона"; the dynamic property "selected"
// mirrors выбрана() for the style sheet.
class TemplateCard : public QFrame {
    Q_OBJECT

public:
    TemplateCard(const шаблоны::Шаблон& шаблон, bool с_правкой = true, const QString& метка = {},
                 QWidget* parent = nullptr);

    const QString& ключ() const { return ключ_; }
    bool личный() const { return личный_; }
    bool с_правкой() const { return с_правкой_; }
    const QString& метка() const { return метка_; }
    QString название() const;
    bool выбрана() const { return выбрана_; }
    // The texts of the labels shown, in order.
    QStringList метки() const;
    // Personal, and the amend link is allowed.
    bool можно_поправить() const { return личный_ && с_правкой_; }

    // Sets or clears the selected state; nothing when unchanged.
    void выбрать(bool да);
    // Emits pressed with the key, as a left click does.
    void нажать();

    // For tests.
    QLabel* строка_названия() const { return title_; }
    QLabel* строка_описания() const { return description_; }
    QPushButton* ссылка_правки() const { return amend_; }

signals:
    // нажата: the card was pressed. Keys go by value: a handler may replace
    // the cards while the signal is still being emitted.
    void pressed(QString key);
    // поправить: the amend link was pressed.
    void amend(QString key);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void разложить_метки();

    QString ключ_;
    bool личный_;
    bool с_правкой_;
    QString метка_;
    bool выбрана_ = false;
    QLabel* ring_;
    QLabel* title_;
    QHBoxLayout* labels_;
    std::vector<QLabel*> label_widgets_;
    QPushButton* amend_;
    QLabel* description_ = nullptr;
};

}  // namespace nostrel::ui
