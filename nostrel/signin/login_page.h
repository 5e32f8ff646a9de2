// The page the browser shows after a sign-in: one self-contained HTML answer
// (style sheet and fonts inline) with a content-security policy that lets
// only that style sheet and those fonts load.
#pragma once

#include <filesystem>
#include <string>

namespace nostrel::login_page {

struct Page {
    std::string html;    // UTF-8
    std::string policy;  // the Content-Security-Policy header
};

// The success or failure page from the program's "assets/login" folder,
// built once and kept. Throws AuthError when a file is missing.
const Page& callback_page(bool success);

// The same from any folder holding "callback.html", "callback.css" and the
// fonts the style sheet names.
Page build_page(const std::filesystem::path& folder, bool success);

}  // namespace nostrel::login_page
