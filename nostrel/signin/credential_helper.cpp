/*
 * Stores, reads and deletes sign-in secrets by running a separate program that speaks JSON over
 * its standard streams. Construction reads the expected digest once, so a bad release description
 * fails there and not at the first operation. The three password methods are thin layers over
 * request, which hashes the program file, compares digests, starts the process, sends one object
 * and parses one back. Failures are journalled where a path or cause helps, then turned into
 * exceptions carrying fixed texts for the employee.
 */
#include "nostrel/signin/credential_helper.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <array>
#include <fstream>
#include <optional>
#include <system_error>

#include "nostrel/system/app.h"
#include "tolvern/crypto.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::credential_helper {

namespace {

constexpr const char* COMPONENT = "credential_helper";

// Accepts both letter cases; release_config lowers the result afterwards.
bool is_hex_digest(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Touches A to F only, which is enough after is_hex_digest: "9F" becomes "9f".
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

// For "X.app/Contents/MacOS" the result is "X.app/Contents/Resources"; both folder names must
// match, or the executable's folder itself is returned.
fs::path resource_root() {
    const fs::path exe = executable_folder();
    if (exe.filename() == "MacOS" && exe.parent_path().filename() == "Contents") {
        return exe.parent_path() / "Resources";
    }
    return exe;
}

std::string release_config(const fs::path& root) {
    const fs::path path = root / tolvern::u8path(ОПИСАНИЕ_ВЫПУСКА);
    tolvern::Json release;
    try {
        release = tolvern::json_parse(tolvern::read_file(path));
    } catch (const std::exception&) {
        tolvern::journal::warning(COMPONENT,
                                  "Описание выпуска не прочитано: " + tolvern::path_text(path));
        throw HelperUnavailable();
    }
    // A document that is not an object is given end() here, so it fails the next test just as a
    // missing member does.
    const auto member = release.is_object() ? release.find(ЧЛЕН_ДАЙДЖЕСТА) : release.end();
    if (member == release.end() || !member->is_string() ||
        !is_hex_digest(member->get<std::string>())) {
        tolvern::journal::warning(COMPONENT, std::string("В описании выпуска нет значения ") +
                                                 ЧЛЕН_ДАЙДЖЕСТА + " из 64 шестнадцатеричных цифр");
        throw HelperUnavailable();
    }
    // Lower case matters because request compares this with the output of file_sha256 as plain
    // text.
    return lower(member->get<std::string>());
}

std::string file_sha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                tolvern::path_text(path));
    }
    // Held in an optional so that a failure to create the hash is reported apart from a failure
    // while reading.
    std::optional<tolvern::crypto::Sha256> hash;
    try {
        hash.emplace();
    } catch (const tolvern::crypto::CryptoError&) {
        throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "sha256");
    }
    std::array<char, 65536> buffer{};
    bool ok = true;
    std::string digest;
    try {
        // The last read usually comes up short and sets the fail bit, yet its bytes still count. A
        // file of 70000 bytes gives 65536, then 4464, and the loop ends.
        while (in) {
            in.read(buffer.data(), buffer.size());
            if (in.gcount() > 0) {
                hash->add(buffer.data(), static_cast<std::size_t>(in.gcount()));
            }
        }
        // Reaching the end of the file also sets the fail bit, so only bad() tells a real read
        // error.
        ok = !in.bad();
        if (ok) {
            digest = hash->finish();
        }
    } catch (const tolvern::crypto::CryptoError&) {
        ok = false;
    }
    if (!ok) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                tolvern::path_text(path));
    }
    return tolvern::crypto::hex(digest);
}

CredentialHelper::CredentialHelper()
    : CredentialHelper(executable_folder() / ИМЯ_ПОМОЩНИКА, resource_root()) {}

// The path is made absolute once, so a later change of working directory cannot make request hash
// or start a different path.
CredentialHelper::CredentialHelper(fs::path helper, const fs::path& root)
    : helper_(fs::absolute(std::move(helper))), expected_digest_(release_config(root)) {}

tolvern::Json CredentialHelper::request(std::string_view operation, std::string_view key,
                                        const std::optional<std::string_view>& value) {
    // Only the file that was shipped may see the token.
    std::string digest;
    // Hashed again on each call, since the file may change while the application runs.
    try {
        digest = file_sha256(helper_);
    } catch (const std::exception&) {
        tolvern::journal::warning(COMPONENT,
                                  "Помощник входа не найден: " + tolvern::path_text(helper_));
        throw CredentialHelperError(НЕ_ОТВЕТИЛ);
    }
    if (digest != expected_digest_) {
        tolvern::journal::warning(
            COMPONENT, "Помощник входа не совпадает с выпуском: " + tolvern::path_text(helper_));
        throw CredentialHelperError(ПОВРЕЖДЁН);
    }

    tolvern::Json message = tolvern::Json::object();
    message["operation"] = std::string(operation);
    message["key"] = std::string(key);
    // Only "set" passes a value; for "get" and "delete" the member is left out altogether.
    if (value) {
        message["value"] = std::string(*value);
    }
    std::string body;
    try {
        body = tolvern::json_ascii(message);
    } catch (const std::exception&) {
        throw CredentialHelperError(НЕДОСТУПНО);  // a text that is not UTF-8 cannot be stored
    }

    // The program alone, without arguments: the token travels on the pipe only.
    const QDeadlineTimer deadline(СРОК);
    QProcess process;
    process.setProgram(QString::fromStdString(tolvern::path_text(helper_)));
    process.setArguments({});
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadWrite);
    // Start and answer share one deadline: if starting takes 3 of the 10 seconds, 7 remain for the
    // rest.
    const bool started = process.waitForStarted(static_cast<int>(deadline.remainingTime()));
    if (started) {
        process.write(body.data(), static_cast<qint64>(body.size()));
        // Closing the channel gives the helper end of input, which marks the request as complete.
        process.closeWriteChannel();
        process.waitForFinished(static_cast<int>(deadline.remainingTime()));
    }
    // Tested before error(), because a process still starting or running at this point has run out
    // of time. The unlimited wait after kill() makes sure it has ended before the QProcess is
    // destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        tolvern::journal::warning(COMPONENT, "Помощник входа остановлен: нет ответа за " +
                                                 std::to_string(СРОК.count() / 1000) + " с");
        throw CredentialHelperError(НЕ_ОТВЕТИЛ);
    }
    if (!started || process.error() == QProcess::FailedToStart) {
        tolvern::journal::warning(
            COMPONENT, "Помощник входа не запустился: " + process.errorString().toStdString());
        throw CredentialHelperError(НЕ_ОТВЕТИЛ);
    }
    const QByteArray output = process.readAllStandardOutput();

    tolvern::Json reply;
    try {
        reply = tolvern::json_parse(std::string_view(output.constData(), output.size()));
    } catch (const std::exception&) {
        throw CredentialHelperError(НЕ_ОТВЕТИЛ);
    }
    const bool exited_ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Checked after parsing, so output that is not JSON counts as no answer, while a well-formed
    // reply with a failing exit code or an "error" member means the store is unavailable.
    if (!exited_ok || !reply.is_object() || reply.contains("error")) {
        throw CredentialHelperError(НЕДОСТУПНО);
    }
    return reply;
}

std::optional<std::string> CredentialHelper::get_password(std::string_view,
                                                          std::string_view account) {
    const tolvern::Json reply = request("get", account);
    const auto value = reply.find("value");
    // A missing or null "value" means nothing is stored, which is not an error; any other type
    // except a string is.
    if (value == reply.end() || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw CredentialHelperError(НЕВЕРНЫЙ_ОТВЕТ);
    }
    return value->get<std::string>();
}

void CredentialHelper::set_password(std::string_view, std::string_view account,
                                    std::string_view text) {
    request("set", account, text);
}

void CredentialHelper::delete_password(std::string_view, std::string_view account) {
    request("delete", account);
}

}  // namespace nostrel::credential_helper
