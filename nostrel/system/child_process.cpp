// What every system's child processes share: lines of output and one-shot runs.
#include <utility>

#include "nostrel/system/child_process.h"

namespace nostrel::child {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::optional<std::string> LineReader::next() {
    for (;;) {
        // Buffered lines go out before the end is looked at, so none is lost when the output
        // closes. For "a\nb" and then the end, the calls give "a", "b" and nothing.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (buffer_.size() > MAX_LINE) {
            // Dropping the text and marking the end makes later calls return nothing instead of
            // throwing again or resuming in mid-line.
            buffer_.clear();
            ended_ = true;
            throw std::runtime_error("строка вывода помощника длиннее " +
                                     std::to_string(MAX_LINE / 1024) + " КиБ");
        }
        if (ended_) {
            if (buffer_.empty()) {
                return std::nullopt;
            }
            return std::exchange(buffer_, {});
        }
        char chunk[4096];
        const auto n = process_.read(chunk, sizeof chunk);
        if (!n || *n == 0) {
            ended_ = true;
        } else {
            buffer_.append(chunk, *n);
        }
    }
}

Result run(const std::filesystem::path& program, const std::vector<std::string>& args,
           milliseconds timeout) {
    // One deadline covers both reading and the final wait, so the two together keep to the
    // timeout; left() never goes below zero.
    const auto deadline = Clock::now() + timeout;
    auto left = [&] {
        return std::max(milliseconds(0),
                        std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    };
    auto process = Process::start(program, args, {});
    Result result;
    char chunk[4096];
    // The output is drained before waiting for the exit: a child that fills the pipe blocks until
    // somebody reads, and would never end.
    for (;;) {
        const auto n = process->read(chunk, sizeof chunk, left());
        if (!n) {
            process->kill();
            process->wait_for(milliseconds(1000));
            throw TimedOut("время вышло");
        }
        if (*n == 0) {
            break;
        }
        result.output.append(chunk, *n);
    }
    // The end of the output is not the end of the process; a child may close its output and run
    // on, so the exit needs its own wait.
    const auto code = process->wait_for(left());
    if (!code) {
        process->kill();
        process->wait_for(milliseconds(1000));
        throw TimedOut("время вышло");
    }
    result.code = *code;
    return result;
}

namespace {

// Backslashes are held back until the next character shows whether they need doubling. The word
// a\"b has one before the quote, so 1 * 2 + 1 = 3 are written: "a\\\"b". Before an ordinary
// character they go out as they are.
std::string quoted_word(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        return word;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled, or the last one would escape
    // it.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& words) {
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i == 0) {
            line += "\"" + words[0] + "\"";
        } else {
            line += ' ';
            line += quoted_word(words[i]);
        }
    }
    return line;
}

}  // namespace nostrel::child
