// Stand-ins of the helper's two system interfaces, so that the whole program
// runs on Linux. Both keep their state in files beside the executable, so each
// test uses its own copy of the program:
//   caller                   "pass": the parent counts as correctly signed;
//                            anything else, or no file: it does not
//   keychain/<service>/<key> one item's data
//   keychain/status-<call>   a status that this call gives instead of working
//                            (calls: read, update, add, delete)
//   keychain/interaction-off made when user interaction is switched off
//   keychain/calls           one line per item call, in order
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "vessora/helper.h"

namespace fs = std::filesystem;

namespace vessora {

namespace {

fs::path program_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& path, std::string_view bytes,
                std::ios::openmode mode = std::ios::trunc) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

class FileCallerCheck final : public CallerCheck {
public:
    long parent() override { return static_cast<long>(::getppid()); }
    bool trusted(long) override { return read_file(program_folder() / "caller") == "pass"; }
};

class FileStore final : public ItemStore {
public:
    FileStore() : folder_(program_folder() / "keychain") {}

    void disallow_interaction() override { write_file(folder_ / "interaction-off", ""); }

    std::int32_t copy_data(const Item& item, std::optional<std::string>& data) override {
        if (auto status = injected("read")) {
            return *status;
        }
        data = read_file(path(item));
        return data ? 0 : ITEM_NOT_FOUND;
    }

    std::int32_t update(const Item& item, std::string_view data) override {
        if (auto status = injected("update")) {
            return *status;
        }
        if (!fs::exists(path(item))) {
            return ITEM_NOT_FOUND;
        }
        return write_file(path(item), data) ? 0 : IO_ERROR;
    }

    std::int32_t add(const Item& item, std::string_view data) override {
        if (auto status = injected("add")) {
            return *status;
        }
        if (fs::exists(path(item))) {
            return DUPLICATE_ITEM;
        }
        return write_file(path(item), data) ? 0 : IO_ERROR;
    }

    std::int32_t remove(const Item& item) override {
        if (auto status = injected("delete")) {
            return *status;
        }
        std::error_code ec;
        if (!fs::remove(path(item), ec)) {
            return ec ? IO_ERROR : ITEM_NOT_FOUND;
        }
        return 0;
    }

private:
    static constexpr std::int32_t DUPLICATE_ITEM = -25299;  // errSecDuplicateItem
    static constexpr std::int32_t IO_ERROR = -36;           // ioErr

    fs::path path(const Item& item) const { return folder_ / item.service / item.account; }

    // Logs the call and gives its injected status, if any.
    std::optional<std::int32_t> injected(const std::string& call) {
        write_file(folder_ / "calls", call + "\n", std::ios::app);
        const auto text = read_file(folder_ / ("status-" + call));
        if (!text) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(std::strtol(text->c_str(), nullptr, 10));
    }

    fs::path folder_;
};

}  // namespace

std::unique_ptr<CallerCheck> make_caller_check() {
    return std::make_unique<FileCallerCheck>();
}

std::unique_ptr<ItemStore> make_item_store() {
    return std::make_unique<FileStore>();
}

}  // namespace vessora
