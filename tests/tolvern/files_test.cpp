/*
 * Checks what the file writers leave on disk and what they throw, working on real files in
 * temporary folders and on the devices /dev/null and /dev/full. Two helpers make hidden effects
 * visible: entries() counts what is left in a folder, or the open descriptors under /proc/self/fd,
 * and inode() tells a replaced file from one rewritten in place. The tests at the end follow an
 * error code on to the Russian text that причина_сбоя() gives for it.
 */
#include "tolvern/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "tests/support/support.h"
#include "tolvern/failure_text.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {
size_t entries(const fs::path& dir) {
    // Counts one level only. On /proc/self/fd the iterator's own descriptor is counted too, so
    // such a count means something only beside another one taken the same way.
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
ino_t inode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}
}  // namespace

TEST(WriteFileAtomic, ReplacesByRenameAndLeavesNoTemporaryFile) {
    TempDir dir;
    auto file = dir / "папка/файл.json";
    // The folder папка does not exist yet, so the writer has to create it.
    tolvern::write_file_atomic(file, "один");
    auto before = inode(file);
    tolvern::write_file_atomic(file, "два");
    EXPECT_EQ(tolvern::read_file(file), "два");
    // The old file still holds its inode while the new one is written, so the two numbers cannot
    // coincide by reuse.
    EXPECT_NE(inode(file), before) << "a new file was renamed over the old one";
    EXPECT_EQ(entries(file.parent_path()), 1u);
}

TEST(WriteFileAtomic, FailureKeepsOldContentAndCleansUp) {
    TempDir dir;
    auto target = dir / "занято";
    fs::create_directories(target / "внутри");  // a non-empty folder cannot be replaced
    EXPECT_THROW(tolvern::write_file_atomic(target, "x"), std::system_error);
    EXPECT_TRUE(fs::is_directory(target / "внутри"));
    // The one entry is the target itself, so no temporary file stayed beside it.
    EXPECT_EQ(entries(dir.path()), 1u);
}

#ifdef __linux__
// A file that cannot be synced (here a device behind a link: fsync refuses
// it) fails the write and leaves no descriptor open behind.
TEST(WriteFileAtomic, AFailedSyncClosesTheFile) {
    TempDir dir;
    const fs::path tmp = dir / "временный";
    fs::create_symlink("/dev/null", tmp);
    const size_t open_before = entries("/proc/self/fd");
    // Repeated so that a descriptor left open by each failure would show as a difference of 20.
    for (int i = 0; i < 20; ++i) {
        EXPECT_THROW(tolvern::write_file_atomic(dir / "файл", "x", tmp), std::system_error);
        // The failed write may have removed the link as its temporary file. symlink_status looks
        // at the link itself, where fs::status would follow it to the device.
        if (!fs::is_symlink(fs::symlink_status(tmp))) {
            fs::create_symlink("/dev/null", tmp);
        }
    }
    EXPECT_EQ(entries("/proc/self/fd"), open_before);
    EXPECT_FALSE(fs::exists(dir / "файл"));
    // Clean-up may remove the link but not the device it points to.
    EXPECT_TRUE(fs::exists("/dev/null"));
}
#endif

TEST(WriteFileNew, NeverReplacesAndLeavesNothingHalfWritten) {
    TempDir dir;
    const auto path = dir.path() / "новый.txt";
    tolvern::write_file_new(path, "первый");
    EXPECT_EQ(testing_support::read_text(path), "первый");
    try {
        tolvern::write_file_new(path, "второй");
        ADD_FAILURE() << "replaced";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_EQ(testing_support::read_text(path), "первый");
}

TEST(FileWriter, AFullDiskCarriesItsCode) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to stand for a full disk";
    }
    tolvern::FileWriter out("/dev/full", tolvern::FileWriter::Mode::replace);
    try {
        out.write(std::string(1 << 16, 'x'));
        // The error has to come out of write() itself, not wait until the file is closed.
        ADD_FAILURE() << "written to a full device";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_space_on_device);
        EXPECT_EQ(tolvern::причина_сбоя(e.code()), "на диске не осталось места");
    }
}

TEST(FileFailure, TheCauseInRussian) {
    const std::pair<std::errc, const char*> cases[] = {
        {std::errc::no_space_on_device, "на диске не осталось места"},
        {std::errc::no_such_file_or_directory, "такой папки или файла нет"},
        {std::errc::not_a_directory, "в пути вместо папки стоит файл"},
        {std::errc::permission_denied, "нет прав на это место"},
        {std::errc::is_a_directory, "на этом месте папка, а не файл"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(tolvern::причина_сбоя(std::make_error_code(code)), text);
        // The same code as the system reports it.
        EXPECT_EQ(
            tolvern::причина_сбоя(std::error_code(static_cast<int>(code), std::system_category())),
            text);
    }
    // A code without a text of its own falls back to its number: EPROTO is 71 on Linux, so the
    // text ends in "(код 71)".
    EXPECT_EQ(tolvern::причина_сбоя(std::error_code(EPROTO, std::generic_category())),
              "сбой файловой системы (код " + std::to_string(EPROTO) + ")");
}
