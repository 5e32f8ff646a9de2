/*
 * Builds the HTML shown in the browser at the end of a sign-in, with a content security policy
 * made to match it. callback_page() looks in a two-slot cache and on a miss calls build_page(),
 * which inlines the fonts into the style sheet, hashes the result for the policy and fills the
 * template's placeholders. Success and failure differ only in their texts.
 */
#include "nostrel/signin/login_page.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <mutex>
#include <optional>
#include <regex>

#include "nostrel/system/app.h"
#include "tolvern/files.h"
#include "tolvern/oidc.h"

namespace nostrel::login_page {

namespace {

const char* НЕТ_СТРАНИЦЫ = "Не найдена страница входа. Переустановите Orvanta Rec";

struct Texts {
    const char* title;
    const char* heading;
    const char* message;
};
constexpr Texts SUCCESS{
    "Вы вошли", "Вы вошли 🎉",
    "Учётная запись Orvanta подтверждена. Вернитесь в приложение и начните запись."};
constexpr Texts FAILURE{"Не удалось войти", "Не удалось войти",
                        "Вернитесь в Orvanta Rec и повторите вход."};

std::string read(const std::filesystem::path& path) {
    try {
        return tolvern::read_file(path);
    } catch (const std::exception&) {
        throw tolvern::oidc::AuthError(НЕТ_СТРАНИЦЫ);
    }
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // cannot loop. The searched text must not be empty.
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

std::string base64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

}  // namespace

Page build_page(const std::filesystem::path& folder, bool success) {
    // Fonts go inline, so the page asks nothing of the network or of the
    // listener, which closes right after answering.
    const std::string sheet = read(folder / "callback.css");
    // url('Bold.woff2') matches with Bold as the name. The class allows neither dots nor slashes,
    // so the name cannot lead out of the folder.
    static const std::regex font(R"(url\('([A-Za-z0-9_-]+)\.woff2'\))");
    std::string css;
    auto last = sheet.cbegin();
    for (std::sregex_iterator it(sheet.cbegin(), sheet.cend(), font), end; it != end; ++it) {
        css.append(last, (*it)[0].first);
        const std::string bytes = read(folder / ((*it)[1].str() + ".woff2"));
        css += "url('data:font/woff2;base64," + base64(bytes) + "')";
        last = (*it)[0].second;
    }
    css.append(last, sheet.cend());

    // The browser hashes the style element's content, so css must be final here; a later change of
    // one byte would make it refuse the style.
    const std::string digest =
        QCryptographicHash::hash(QByteArray::fromStdString(css), QCryptographicHash::Sha256)
            .toBase64()
            .toStdString();
    Page page;
    page.policy = "default-src 'none'; style-src 'sha256-" + digest +
                  "'; font-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

    const Texts& t = success ? SUCCESS : FAILURE;
    page.html = read(folder / "callback.html");
    // Goes in first, so the later replacements scan the style too; the sheet must not contain
    // their placeholders.
    replace_all(page.html, "__STYLE__", css);
    replace_all(page.html, "__TITLE__", t.title);
    replace_all(page.html, "__HEADING__", t.heading);
    replace_all(page.html, "__BODY__", std::string("<p>") + t.message + "</p>");
    return page;
}

const Page& callback_page(bool success) {
    static std::mutex mutex;
    static std::optional<Page> pages[2];
    std::lock_guard lock(mutex);
    auto& slot = pages[success ? 1 : 0];
    // A failed build throws and leaves the slot empty, so the next call tries again. Once filled,
    // a slot is not reassigned, which keeps returned references valid.
    if (!slot) {
        slot = build_page(assets_folder() / "login", success);
    }
    return *slot;
}

}  // namespace nostrel::login_page
