// The two windows of the Windows self-update: the offer of a new version,
// and the download window that fetches the changed files, waits while the
// widget is busy, starts the swap script and quits.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// moc reads none of these: it cannot parse nested namespaces with Cyrillic names.
#ifndef Q_MOC_RUN
#include "nostrel/server/client.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/updates/obnovlenie.h"
#endif

class QLabel;
class QProgressBar;
class QPushButton;

namespace nostrel::ui {

// "Доступна версия …": "Обновить" accepts, "Позже" rejects.
class ПредложениеОбновления : public окна::Окно {
public:
    explicit ПредложениеОбновления(const QString& версия, QWidget* родитель = nullptr);
    QPushButton* кнопка_обновить() const { return обновить_; }
    QPushButton* кнопка_позже() const { return позже_; }

private:
    QPushButton* обновить_;
    QPushButton* позже_;
};

// What the download window takes from the program; tests replace the parts
// that would change the installation or end the process.
struct СредаОбновления {
    bool установлено = обновление::установлено();
    std::filesystem::path программа = обновление::папка_программы();
    std::filesystem::path временная = std::filesystem::temp_directory_path();
    // Writes and starts the swap script (returns its path).
    std::function<std::filesystem::path(const std::filesystem::path& программа,
                                        const std::filesystem::path& загрузка)>
        применить = [](const std::filesystem::path& п, const std::filesystem::path& з) {
            return обновление::применить(п, з);
        };
    // Ends the application for the swap.
    std::function<void()> выйти;
};

// The download window `Обновление`: styled like every small window (the
// base `Окно` is not used because moc cannot read its header).
class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    // `занято`: true while a recording, an upload pass or a finishing runs
    // (none: never busy).
    UpdateWindow(client::Client клиент, std::function<bool()> занято = {},
                 QWidget* родитель = nullptr, СредаОбновления среда = {});
    ~UpdateWindow() override;

    const QString& состояние() const { return состояние_; }
    QString статус() const;
    QPushButton* кнопка_главная() const { return главная_; }
    QPushButton* кнопка_закрыть() const { return закрыть_; }
    QProgressBar* полоса() const { return полоса_; }
    const std::optional<std::filesystem::path>& загрузка() const { return загрузка_; }

    void нажата_главная();
    void reject() override;

signals:
    // Bytes received, total bytes, the current file (from the download thread).
    void progress(quint64 получено, quint64 всего, QString путь);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Связь;

    void _проверить();
    void _скачать();
    void _ход(quint64 получено, quint64 всего, const QString& путь);
    void _скачано();
    void _не_скачано(std::exception_ptr ошибка);
    void _готовность();
    void _заменить();
    void _закрыть_совсем();
    void _статус(const QString& текст);

    client::Client клиент_;
    std::function<bool()> занято_;
    СредаОбновления среда_;
    std::vector<обновление::Файл> нужно_;
    std::optional<std::filesystem::path> загрузка_;
    std::shared_ptr<Связь> связь_;
    std::optional<обновление::Захват> захват_;
    QString состояние_ = QStringLiteral("проверка");
    bool закрыто_ = false;
    QTimer ожидание_;

    QLabel* статус_;
    QProgressBar* полоса_;
    QPushButton* закрыть_;
    QPushButton* главная_;
};

// "1 файл", "3 файла", "12 файлов".
QString _файлов(long long число);
// Decimal megabytes with one decimal: 83400000 gives "83.4".
QString мегабайты(std::uint64_t байт);

}  // namespace nostrel::ui
