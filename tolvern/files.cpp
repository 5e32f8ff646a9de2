/*
 * Reads and writes whole files with failures reported as std::system_error, and converts paths to
 * and from UTF-8. An atomic write fills a temporary file, syncs it, closes it and then renames it
 * over the target; the sync has to come before the rename, or a crash could leave the new name on
 * unwritten data. FileWriter wraps a descriptor for piecewise writing: write as often as needed,
 * then sync, then close.
 */
#include "tolvern/files.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tolvern {

fs::path u8path(std::string_view utf8) {
    std::u8string s(utf8.begin(), utf8.end());
    return fs::path(s);
}

std::string path_text(const fs::path& path) {
    auto s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A stream need not set errno, and code 0 would mean success, so ENOENT stands in for it.
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                "не удалось открыть " + path_text(path));
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::system_error(EIO, std::generic_category(),
                                "не удалось прочитать " + path_text(path));
    }
    return data;
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    // One generator per thread needs no lock. The random suffix makes it unlikely that two writers
    // of the same path share a temporary file.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    fs::path tmp = path;
    tmp += u8path(".tmp-" + std::to_string(rng() % 1000000000ULL));
    write_file_atomic(path, bytes, tmp);
}

void write_file_atomic(const fs::path& path, std::string_view bytes, const fs::path& tmp) {
    fs::path folder = path.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder);
    }
#ifdef _WIN32
    try {
        FileWriter out(tmp, FileWriter::Mode::replace);
        out.write(bytes);
        out.sync();
        out.close();
    } catch (const std::system_error&) {
        // The writer was destroyed on leaving the try block, so its descriptor is closed before
        // the removal. Removal errors are dropped to let the first failure through.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw;
    }
#else
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "не удалось создать " + path_text(tmp));
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close and unlink may change errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::system_error(err, std::generic_category(),
                                    "не удалось записать " + path_text(tmp));
        }
        // write may take fewer bytes than asked: if 4096 of 10000 went out, the next round sends
        // the remaining 5904.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The descriptor is closed whatever the sync says.
    const int synced = ::fsync(fd);
    // The sync error is kept over a later close error, as it came first.
    int err = synced != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(),
                                "не удалось записать " + path_text(tmp));
    }
#endif
    std::error_code ec;
    // Replaces an existing file in one step. On failure the old file stays and the temporary one
    // is removed.
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw std::system_error(ec, "не удалось заменить " + path_text(path));
    }
}

void write_file_new(const fs::path& path, std::string_view bytes) {
    // Opened outside the try on purpose: if the file already exists the constructor throws, and
    // the handler below must not delete someone else's file.
    FileWriter out(path, FileWriter::Mode::create_new);
    try {
        out.write(bytes);
        out.sync();
        out.close();
    } catch (const std::system_error&) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
}

namespace {

// The code arrives by value, so building the message cannot disturb it. Each text passed in ends
// with a space, as the path follows directly.
[[noreturn]] void fail(int code, const char* what, const fs::path& path) {
    throw std::system_error(code, std::generic_category(), what + path_text(path));
}

}  // namespace

FileWriter::FileWriter(const fs::path& path, Mode mode) : path_(path) {
#ifdef _WIN32
    // _O_BINARY stops the runtime from turning \n into \r\n. _O_NOINHERIT, like O_CLOEXEC below,
    // keeps the descriptor out of started programs.
    const int how = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT |
                    (mode == Mode::create_new ? _O_EXCL : _O_TRUNC);
    fd_ = ::_wopen(path.c_str(), how, _S_IREAD | _S_IWRITE);
#else
    // O_EXCL makes the existence check and the creation one step, so a file that appears meanwhile
    // gives EEXIST.
    const int how = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::create_new ? O_EXCL : O_TRUNC);
    fd_ = ::open(path.c_str(), how, 0644);
#endif
    if (fd_ < 0) {
        fail(errno, "не удалось создать ", path_);
    }
}

FileWriter::~FileWriter() {
    if (fd_ >= 0) {
#ifdef _WIN32
        ::_close(fd_);
#else
        ::close(fd_);
#endif
    }
}

void FileWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        // _write returns an int, so the count is capped at 1 GiB, which fits.
        const unsigned int n =
            static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const int written = ::_write(fd_, bytes.data(), n);
#else
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
#endif
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "не удалось записать ", path_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void FileWriter::sync() {
#ifdef _WIN32
    const int synced = ::_commit(fd_);
#else
    const int synced = ::fsync(fd_);
#endif
    if (synced != 0) {
        fail(errno, "не удалось записать ", path_);
    }
}

void FileWriter::close() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again if this
    // throws; by then it could belong to another file.
    fd_ = -1;
#ifdef _WIN32
    const int closed = ::_close(fd);
#else
    const int closed = ::close(fd);
#endif
    if (closed != 0) {
        fail(errno, "не удалось записать ", path_);
    }
}

}  // namespace tolvern
