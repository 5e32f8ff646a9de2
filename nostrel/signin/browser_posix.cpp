#include <QStandardPaths>
#include <QString>
#include <array>
#include <memory>
#include <thread>

#include "nostrel/signin/browser.h"
#include "nostrel/system/child_process.h"
#include "tolvern/files.h"

namespace nostrel::browser {

namespace {

// Reads the opener's output to its end and reaps it. The opener may hand its
// standard output down to the browser, which must never meet a closed pipe.
void reap_later(std::shared_ptr<child::Process> opener) {
    std::thread([opener = std::move(opener)] {
        std::array<char, 4096> buffer{};
        while (opener->read(buffer.data(), buffer.size()).value_or(0) > 0) {
        }
        opener->wait_for(std::chrono::hours(24 * 365));
    }).detach();
}

}  // namespace

bool open(const std::string& url, std::stop_token cancel) {
#ifdef __APPLE__
    const std::string program = "/usr/bin/open";
#else
    const std::string program =
        QStandardPaths::findExecutable(QStringLiteral("xdg-open")).toStdString();
#endif
    if (program.empty()) {
        return false;
    }
    std::shared_ptr<child::Process> opener;
    try {
        // The address is one argument of the opener; no shell reads it.
        opener = child::Process::start(tolvern::u8path(program), {url}, {});
    } catch (const child::StartError&) {
        return false;
    }
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + ОЖИДАНИЕ_ОТКАЗА;
    while (steady_clock::now() < deadline && !cancel.stop_requested()) {
        if (std::optional<int> code = opener->wait_for(milliseconds(50))) {
            return *code == 0;
        }
    }
    reap_later(std::move(opener));
    return true;
}

}  // namespace nostrel::browser
