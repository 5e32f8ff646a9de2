/*
 * Drives the macOS updater library: loads it at run time, keeps it supplied with the session's
 * token and starts checks on request. NativeSparkle holds the resolved C functions and registers
 * itself in the globals through which the library's callbacks reach it. MacUpdates refreshes the
 * token on a timer; a check asked for by the person sets pending_, waits until a token has been
 * passed on and then starts in _served. After close, token results that arrive late are dropped.
 */
#include "nostrel/updates/sparkle_bridge.h"

#include <QLibrary>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <stdexcept>

#include "nostrel/signin/auth.h"
#include "nostrel/system/app.h"
#include "nostrel/system/potok.h"
#include "nostrel/updates/obnovlenie.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::sparkle_mac {

namespace {

const char* const ЖУРНАЛ = "обновление";

using BusyFn = int (*)();
using EventFn = void (*)(int, const char*);
using CreateFn = void (*)(BusyFn, EventFn);
using AuthorizeFn = void (*)(const char*, double);
using CheckFn = int (*)();
using CloseFn = void (*)();

// The callbacks find the binding here; `close` clears it under the
// exclusive lock, so no callback is inside a binding that is going away.
std::shared_mutex живой_мьютекс;
// Borrowed pointers into the live NativeSparkle and its Functions, set together in the constructor
// and cleared together in close. Reading or changing them needs живой_мьютекс.
NativeSparkle* живой = nullptr;
std::function<bool()>* живой_busy = nullptr;
std::function<void(int, const std::string&)>* живой_event = nullptr;

extern "C" int orvanta_updater_busy() {
    // The shared lock is held while busy runs, so busy must not close the binding: close would
    // wait for the exclusive lock on the same thread. With no binding the answer is 0.
    std::shared_lock lock(живой_мьютекс);
    return живой_busy && (*живой_busy)() ? 1 : 0;
}

extern "C" void orvanta_updater_event(int kind, const char* text) {
    std::shared_lock lock(живой_мьютекс);
    if (живой_event) {
        (*живой_event)(kind, чистый_текст(text));
    }
}

}  // namespace

struct NativeSparkle::Functions {
    std::function<bool()> busy;
    std::function<void(int, const std::string&)> event;
    AuthorizeFn authorize = nullptr;
    CheckFn check = nullptr;
    CloseFn close = nullptr;
};

fs::path library_path() {
    return executable_folder().parent_path() / "Frameworks" / "libOrvantaUpdater.dylib";
}

bool доступно(bool macos, bool installed) {
    return macos && installed;
}

bool доступно() {
    return доступно(обновление::эта_платформа() == обновление::Платформа::macos,
                    обновление::установлено());
}

std::string чистый_текст(const char* text) {
    if (!text) {
        return {};
    }
    QString s = QString::fromUtf8(text);  // bad bytes become U+FFFD
    for (QChar& c : s) {
        // The two separators are named because Unicode does not class them as control characters.
        // Each match becomes a blank, so "a\nb" gives "a b" and stays on one line in the journal.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return s.toStdString();
}

NativeSparkle::NativeSparkle(const fs::path& library, std::function<bool()> busy,
                             std::function<void(int, const std::string&)> event)
    : f_(std::make_unique<Functions>()) {
    // QLibrary's destructor does not unload the library, so the functions resolved here stay valid
    // after lib goes out of scope.
    QLibrary lib(QString::fromStdString(tolvern::path_text(library)));
    if (!lib.load()) {
        throw std::runtime_error("Не удалось загрузить модуль обновлений macOS: " +
                                 lib.errorString().toStdString());
    }
    auto create = reinterpret_cast<CreateFn>(lib.resolve("kavri_updater_create"));
    f_->authorize = reinterpret_cast<AuthorizeFn>(lib.resolve("kavri_updater_authorize"));
    f_->check = reinterpret_cast<CheckFn>(lib.resolve("kavri_updater_check"));
    f_->close = reinterpret_cast<CloseFn>(lib.resolve("kavri_updater_close"));
    if (!create || !f_->authorize || !f_->check || !f_->close) {
        throw std::runtime_error("В модуле обновлений macOS нет нужных функций");
    }
    f_->busy = std::move(busy);
    f_->event = std::move(event);
    {
        // One binding at a time: a second one throws and leaves the first registered. The checks
        // come before the globals are set, because a constructor that throws runs no destructor to
        // clear them.
        std::unique_lock lock(живой_мьютекс);
        if (живой) {
            throw std::runtime_error("Модуль обновлений macOS уже подключён");
        }
        живой = this;
        живой_busy = &f_->busy;
        живой_event = &f_->event;
    }
    // Called after registration, so that a callback made from inside create finds the binding, and
    // outside the lock, which such a callback has to take.
    create(&orvanta_updater_busy, &orvanta_updater_event);
}

NativeSparkle::~NativeSparkle() {
    close();
}

void NativeSparkle::authorize(const std::string& token, double seconds) {
    if (!closed_) {
        f_->authorize(token.c_str(), seconds);
    }
}

bool NativeSparkle::check() {
    return !closed_ && f_->check() != 0;
}

void NativeSparkle::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    {
        // The exclusive lock waits for callbacks already running; later ones find null and answer
        // 0 or do nothing. The library's own close comes after the lock is released, so a callback
        // made while it closes is not blocked.
        std::unique_lock lock(живой_мьютекс);
        if (живой == this) {
            живой = nullptr;
            живой_busy = nullptr;
            живой_event = nullptr;
        }
    }
    f_->close();
}

MacUpdates::MacUpdates(std::function<Settings()> settings, std::function<bool()> busy,
                       const fs::path& library, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), busy_(std::move(busy)) {
    native_ =
        std::make_unique<NativeSparkle>(library, busy_, [this](int kind, const std::string& text) {
            if (kind == 1) {
                // Never on the library's thread: the refresh belongs to the GUI thread.
                QMetaObject::invokeMethod(
                    this, [this] { refresh_credentials(); }, Qt::QueuedConnection);
            } else if (kind == 2) {
                tolvern::journal::info(ЖУРНАЛ, "Проверка обновления macOS: " + text);
            }
        });
    timer_.setInterval(60000);
    connect(&timer_, &QTimer::timeout, this, &MacUpdates::refresh_credentials);
    timer_.start();
    QTimer::singleShot(0, this, &MacUpdates::refresh_credentials);
}

MacUpdates::~MacUpdates() {
    close();
}

void MacUpdates::check() {
    if (closed_) {
        return;
    }
    if (busy_ && busy_()) {
        emit message(
            QStringLiteral("Завершите запись и отправку файлов, затем проверьте обновления."));
        return;
    }
    // If a refresh is already under way, the call below returns at once, and the one in progress
    // serves this request when it passes its token on.
    pending_ = true;
    refresh_credentials();
}

void MacUpdates::_served() {
    if (!pending_) {
        return;
    }
    pending_ = false;
    // Asked again because fetching the token takes time, in which a recording may have started.
    if (busy_ && busy_()) {
        emit message(
            QStringLiteral("Запись или отправка ещё идёт. Обновление можно установить после неё."));
    } else if (native_->check()) {
        emit message(QStringLiteral("Проверяем обновления…"));
    } else {
        emit message(
            QStringLiteral("Проверка обновления уже выполняется. Подождите её завершения."));
    }
}

void MacUpdates::refresh_credentials() {
    if (closed_ || refreshing_) {
        return;
    }
    refreshing_ = true;
    const Settings settings = settings_();
    std::shared_ptr<auth::Session> session;
    try {
        session = auth::session_for(settings);
    } catch (const std::exception&) {
        // Failed like any token request: handled below, on this thread's loop.
    }
    struct Пропуск {
        std::string token;
        double seconds;
    };
    поток::в_потоке(
        this,
        [session]() -> Пропуск {
            if (!session) {
                throw auth::LoginRequired("Вход не выполнен — нужно войти");
            }
            std::string token = session->access_token();
            // What is passed on is the time left, not a clock reading: with an end at 1000 and now
            // at 1030 the difference is -30 and becomes 0.
            return {token, std::max(0.0, session->token_end() - auth::monotonic_now())};
        },
        [this, settings, session](Пропуск пропуск) {
            refreshing_ = false;
            if (closed_) {
                return;
            }
            std::shared_ptr<auth::Session> now;
            try {
                now = auth::session_for(settings_());
            } catch (const std::exception&) {
            }
            // pending_ stays set on this return, so a check the person asked for waits for a later
            // refresh.
            if (!(settings_() == settings) || now != session) {
                return;  // signed in anew meanwhile: the next refresh brings that token
            }
            native_->authorize(пропуск.token, пропуск.seconds);
            _served();
        },
        [this](std::exception_ptr error) {
            refreshing_ = false;
            if (closed_) {
                return;
            }
            // The last call to the library now carries an empty token with no time left. The
            // person is told of the failure when a check was waiting; a timer refresh leaves just
            // the journal entry.
            native_->authorize("", 0);
            if (pending_) {
                pending_ = false;
                emit message(QString::fromStdString(поток::текст_ошибки(error)));
            }
            tolvern::journal::debug(ЖУРНАЛ, "Обновление macOS ждёт доступной сессии");
        });
}

void MacUpdates::close() {
    if (closed_) {
        return;
    }
    // Set first, so that token results arriving from the background afterwards return before they
    // reach native_.
    closed_ = true;
    timer_.stop();
    native_->close();
}

}  // namespace nostrel::sparkle_mac
