// A folder whose path is so long that the upload task's temporary file can be
// made in it and the manifest's temporary file cannot (its name is longer):
// the manifest there can be read but not replaced. For tests of a failed
// manifest save after the task was written; POSIX path limits.
#pragma once

#include <climits>
#include <filesystem>
#include <string>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"

namespace testing_support {

inline std::filesystem::path folder_where_only_the_task_fits(const std::filesystem::path& base) {
    const std::string hex(32, 'f');
    const std::string task_tmp = std::string(".") + nostrel::outbox::TASK + "." + hex + ".tmp";
    const std::string manifest_tmp =
        std::string(".") + nostrel::recordings_store::MANIFEST + "." + hex + ".tmp";
    static_assert(PATH_MAX > 0);
    // The longest path the system takes, without its terminating zero.
    const std::size_t longest = PATH_MAX - 1;
    const std::size_t folder_length = longest - 1 - task_tmp.size();
    if (folder_length + 1 + manifest_tmp.size() <= longest) {
        return {};  // the two names are as long: no such folder
    }
    std::filesystem::path p = std::filesystem::absolute(base);
    while (p.native().size() + 1 + 200 + 1 + 100 < folder_length) {
        p /= std::string(200, 'd');
    }
    p /= std::string(folder_length - p.native().size() - 1, 'r');
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace testing_support
