#include "nostrel/ui/shell/client_control.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <QUuid>
#include <filesystem>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/server/client.h"
#include "nostrel/system/app.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/shell/nezamiraya.h"
#include "nostrel/ui/shell/tray.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::ui {

namespace {

using control::ControlError;

const char* const META[] = {"title", "profile", "participants", "started_at", "auto_self"};

std::string text_of(const Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Present and not empty (0 and false count as present).
bool given(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && !it->is_null() &&
           !(it->is_string() && it->get<std::string>().empty());
}

bool truth(const Json& v) {
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() != 0;
    }
    if (v.is_string()) {
        return !v.get<std::string>().empty();
    }
    if (v.is_array() || v.is_object()) {
        return !v.empty();
    }
    return false;
}

std::string participants_of(const Json& args) {
    auto it = args.find("participants");
    if (it == args.end() || it->is_null()) {
        return {};
    }
    if (it->is_array()) {
        std::vector<тексты::Участник> rows;
        for (const auto& e : *it) {
            if (!e.is_object()) {
                throw std::runtime_error("Участник должен быть JSON-объектом");
            }
            rows.push_back({text_of(e, "name"), text_of(e, "company"), text_of(e, "email")});
        }
        return тексты::participants_text(rows);
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return truth(*it) ? it->dump() : std::string();
}

Json pending_json(const outbox::Pending& p) {
    Json tracks = Json::array();
    for (const auto& [name, file] : p.дорожки) {
        tracks.push_back(Json::array({name, file}));
    }
    return Json{{"folder", tolvern::path_text(p.folder)},
                {"title", p.title},
                {"profile", p.profile},
                {"participants", p.participants},
                {"path", tolvern::path_text(p.path)},
                {"started", p.started},
                {"source", p.source},
                {"дорожки", tracks},
                {"auto_self", p.auto_self},
                {"recording_id", p.recording_id},
                {"owner", p.owner},
                {"subject", p.subject}};
}

recordings_store::RecordingFacts facts_of(const recorder::Recording& r) {
    recordings_store::RecordingFacts f;
    f.recording_id = r.recording_id;
    f.folder = r.folder;
    f.started_at = r.started_at;
    f.seconds = r.seconds;
    f.microphone_path = r.microphone_path;
    f.system_path = r.system_path;
    return f;
}

}  // namespace

bool _has_metadata(const Json& args) {
    for (const char* key : META) {
        if (args.contains(key)) {
            return true;
        }
    }
    return false;
}

const Json& _required(const Json& args, const char* name) {
    if (!given(args, name)) {
        throw ControlError("INVALID_ARGUMENTS", std::string("Обязательный параметр: ") + name);
    }
    return args.at(name);
}

ClientControl::ClientControl(Tray& tray) : tray_(tray) {
    auto bind = [this](Json (ClientControl::*f)(const Json&)) {
        return [this, f](const Json& args) { return (this->*f)(args); };
    };
    handlers_ = {
        {"status", bind(&ClientControl::status)},
        {"app.quit", bind(&ClientControl::app_quit)},
        {"record.start", bind(&ClientControl::record_start)},
        {"record.stop", bind(&ClientControl::record_stop)},
        {"record.finalize", bind(&ClientControl::record_finalize)},
        {"record.import", bind(&ClientControl::record_import)},
        {"outbox.list", bind(&ClientControl::outbox_list)},
        {"outbox.retry", bind(&ClientControl::outbox_retry)},
    };
}

Json ClientControl::execute(const std::string& action, const Json& arguments) {
    if (!arguments.is_object()) {
        throw ControlError("INVALID_ARGUMENTS", "Параметры должны быть JSON-объектом");
    }
    auto it = handlers_.find(action);
    if (it == handlers_.end()) {
        throw ControlError("UNKNOWN_ACTION", "Неизвестное действие: " + action);
    }
    return it->second(arguments);
}

bool ClientControl::background(const std::string& action) const {
    if (action == "status" || action == "app.quit" || action == "updates.status") {
        return false;
    }
    if (action.rfind("record.", 0) == 0 || action.rfind("outbox.", 0) == 0) {
        return false;
    }
    return true;
}

Json ClientControl::activate_prepared_update(const Json&) {
    throw ControlError("UNKNOWN_ACTION", "Неизвестное действие: updates.install");
}

void ClientControl::quit_for_update() {}

std::optional<std::string> ClientControl::server_error_text(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const client::ServerError& e) {
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

Json ClientControl::status(const Json&) {
    const auto& rec = tray_.recorder();
    Json started = nullptr;
    if (auto at = rec.started_at(); rec.active() && at) {
        started = recordings_store::local_time_text(*at);
    }
    const Settings& s = tray_.settings();
    return Json{{"running", true},
                {"version", ВЕРСИЯ()},
                {"recording", {{"active", rec.active()}, {"started_at", started}}},
                {"outbox", {{"waiting", tray_.waiting()}}},
                {"session", {{"owner", s.owner}, {"author", s.author}, {"configured", s.ready()}}},
                {"ui", {{"panel_visible", tray_.panel_visible()}}}};
}

Json ClientControl::app_quit(const Json&) {
    if (tray_.recorder().active()) {
        throw ControlError("BUSY", "Сначала остановите запись");
    }
    Tray* tray = &tray_;
    QTimer::singleShot(100, &tray_, [tray] { tray->quit(); });
    return Json{{"quitting", true}};
}

Json ClientControl::record_start(const Json&) {
    auto& rec = tray_.recorder();
    if (rec.active()) {
        throw ControlError("ALREADY_RECORDING", "Запись уже идёт", false,
                           Json{{"recording_id", rec.recording_id()}});
    }
    try {
        rec.start(tray_.devices());
    } catch (const std::exception& e) {
        throw ControlError("RECORDING_FAILED", e.what());
    }
    tray_.refresh();
    try {
        recordings_store::RecordingFacts f;
        f.recording_id = rec.recording_id();
        f.folder = *rec.current_folder();
        f.started_at = *rec.started_at();
        return recordings_store::active(f, tray_.settings());
    } catch (const std::exception& e) {
        try {
            rec.stop();
        } catch (const std::exception&) {
        }
        tray_.refresh();
        throw ControlError("RECORDING_STATE_FAILED",
                           std::string("Не удалось сохранить состояние записи: ") + e.what());
    }
}

Json ClientControl::record_stop(const Json& args) {
    auto& rec = tray_.recorder();
    std::string expected = text_of(args, "recording_id");
    if (expected.empty()) {
        expected = rec.active() ? rec.recording_id() : std::string();
    }
    if (!rec.active()) {
        if (!expected.empty()) {
            if (auto found = recordings_store::find(tray_.records(), expected)) {
                return found->manifest;
            }
        }
        throw ControlError("NOT_RECORDING", "Запись не идёт");
    }
    if (expected != rec.recording_id()) {
        throw ControlError("RECORDING_CHANGED", "Указан не текущий идентификатор записи", false,
                           Json{{"active_recording_id", rec.recording_id()}});
    }
    recorder::Recording stopped;
    try {
        stopped = rec.stop();
    } catch (const recorder::RecorderError& e) {
        if (!e.recording) {
            throw ControlError("NOT_RECORDING", e.what());
        }
        Json m = recordings_store::draft(facts_of(*e.recording), tray_.settings(),
                                         recordings_store::INTERRUPTED);
        m["error"] = e.what();
        recordings_store::save(e.recording->folder, m);
        tray_.refresh();
        throw ControlError("RECORDING_INTERRUPTED", e.what(), false, Json{{"recording", m}});
    }
    tray_.refresh();
    Json manifest = recordings_store::draft(facts_of(stopped), tray_.settings());
    const bool save_only = args.contains("save_only") && truth(args["save_only"]);
    if (save_only || !_has_metadata(args)) {
        manifest["next_action"] = "record.finalize";
        return manifest;
    }
    return _finalize(manifest, stopped.folder, args);
}

Json ClientControl::record_finalize(const Json& args) {
    const std::string id = _required(args, "recording_id").is_string()
                               ? args["recording_id"].get<std::string>()
                               : args["recording_id"].dump();
    auto& rec = tray_.recorder();
    if (rec.active() && rec.recording_id() == id) {
        // Its tracks are still being written: packing them now would send
        // half a meeting.
        throw ControlError("BUSY", "Сначала остановите запись");
    }
    auto found = recordings_store::find(tray_.records(), id);
    if (!found) {
        throw ControlError("NOT_FOUND", "Локальная запись не найдена");
    }
    return _finalize(found->manifest, found->folder, args);
}

Json ClientControl::record_import(const Json& args) {
    const Json& raw = _required(args, "path");
    if (!raw.is_string()) {
        throw ControlError("INVALID_ARGUMENTS", "Обязательный параметр: path");
    }
    QString text = QString::fromStdString(raw.get<std::string>());
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/"))) {
        text = QDir::homePath() + text.mid(1);
    }
    fs::path path = fs::absolute(tolvern::u8path(text.toStdString()));
    std::error_code ec;
    if (fs::path canonical = fs::weakly_canonical(path, ec); !ec) {
        path = canonical;
    }
    if (!fs::is_regular_file(path, ec)) {
        throw ControlError("NOT_FOUND", "Файл не найден: " + tolvern::path_text(path));
    }
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const QDateTime now = QDateTime::currentDateTime();
    const std::string name =
        "Загружено " + now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")).toStdString() + "-" +
        QString::number(now.time().msec() * 1000).rightJustified(6, u'0').toStdString();
    const fs::path folder = tray_.records() / tolvern::u8path(name);
    if (fs::exists(folder, ec)) {
        throw std::runtime_error("Папка уже есть: " + tolvern::path_text(folder));
    }
    fs::create_directories(folder);
    const fs::path copy = folder / path.filename();
    try {
        // A large file is copied while the event loop turns.
        не_замирая([&] {
            fs::copy_file(path, copy);
            fs::last_write_time(copy, fs::last_write_time(path));
        });
    } catch (const std::exception& e) {
        throw ControlError("IMPORT_FAILED",
                           std::string("Не удалось скопировать запись: ") + e.what());
    }
    const Settings& s = tray_.settings();
    Json manifest{{"version", 1},
                  {"recording_id", id},
                  {"state", recordings_store::DRAFT},
                  {"folder", tolvern::path_text(folder)},
                  {"source_path", tolvern::path_text(copy)},
                  {"started_at", args.contains("started_at") && args["started_at"].is_string()
                                     ? args["started_at"].get<std::string>()
                                     : std::string()},
                  {"owner", s.owner},
                  {"subject", s.subject},
                  {"server", s.server},
                  {"source", UPLOADED}};
    recordings_store::save(folder, manifest);
    if (!_has_metadata(args)) {
        manifest["next_action"] = "record.finalize";
        return manifest;
    }
    return _finalize(manifest, folder, args);
}

Json ClientControl::_finalize(Json manifest, const fs::path& folder, const Json& args) {
    const std::string state = text_of(manifest, "state");
    if (state == recordings_store::QUEUED || state == recordings_store::UPLOADED) {
        return manifest;
    }
    Json missing = Json::array();
    for (const char* key : {"title", "profile"}) {
        if (!given(args, key)) {
            missing.push_back(key);
        }
    }
    if (!missing.empty()) {
        throw ControlError("INVALID_ARGUMENTS", "Не хватает метаданных записи", false,
                           Json{{"fields", missing}});
    }
    auto guard = tray_.занять(folder);
    if (!guard) {
        throw ControlError("BUSY", "Эта запись уже готовится к отправке", true);
    }
    const std::string title =
        args["title"].is_string() ? args["title"].get<std::string>() : args["title"].dump();
    const std::string profile =
        args["profile"].is_string() ? args["profile"].get<std::string>() : args["profile"].dump();
    fs::path file;
    if (text_of(manifest, "source") == UPLOADED) {
        file = tolvern::u8path(text_of(manifest, "source_path"));
    } else {
        try {
            const fs::path mic = tolvern::u8path(text_of(manifest, "microphone_path"));
            const fs::path sys = tolvern::u8path(text_of(manifest, "system_path"));
            const fs::path target = folder / tolvern::u8path("запись.opus");
            auto pack_it = tray_.упаковщик();
            file = не_замирая([&] { return pack_it(mic, sys, target); });
        } catch (const std::exception& e) {
            throw ControlError("PACK_FAILED",
                               std::string("Не удалось упаковать запись: ") + e.what());
        }
    }
    const std::string participants = participants_of(args);
    std::string started = text_of(args, "started_at");
    if (started.empty()) {
        started = text_of(manifest, "started_at");
    }
    std::string source = text_of(manifest, "source");
    if (source.empty()) {
        source = RECORDED;
    }
    const bool auto_self =
        args.contains("auto_self") ? truth(args["auto_self"]) : tray_.settings().auto_self;
    outbox::put(folder, title, profile, participants, file, started, source, {}, auto_self,
                text_of(manifest, "recording_id"), text_of(manifest, "owner"),
                text_of(manifest, "subject"));
    // Read again: an upload that finished meanwhile is never moved back.
    if (auto now = recordings_store::load(folder)) {
        manifest = *now;
    }
    if (recordings_store::state_rank(text_of(manifest, "state")) <
        recordings_store::state_rank(recordings_store::QUEUED)) {
        manifest["state"] = recordings_store::QUEUED;
        manifest["title"] = title;
        manifest["profile"] = profile;
        manifest["participants"] = participants;
        manifest["path"] = tolvern::path_text(file);
        manifest["auto_self"] = auto_self;
        recordings_store::save(folder, manifest);
    }
    guard.reset();
    tray_.flush();
    return manifest;
}

Json ClientControl::outbox_list(const Json&) {
    Json items = Json::array();
    for (const auto& p : outbox::waiting(tray_.records())) {
        items.push_back(pending_json(p));
    }
    return Json{{"items", items}};
}

Json ClientControl::outbox_retry(const Json&) {
    tray_.flush();
    return Json{{"accepted", true}, {"waiting", tray_.waiting()}};
}

}  // namespace nostrel::ui
