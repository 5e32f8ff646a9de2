#include "nostrel/recording/disk_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tolvern/files.h"

namespace nostrel {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

DiskFile::~DiskFile() {
    if (is_open()) {
        ::close(static_cast<int>(handle_));
    }
}

void DiskFile::create(const std::filesystem::path& path) {
    close();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "не удалось создать " + tolvern::path_text(path));
    }
    handle_ = fd;
    size_ = 0;
}

void DiskFile::write_at(std::uint64_t offset, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = ::pwrite(static_cast<int>(handle_), p, bytes, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("не удалось записать файл");
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
    if (offset > size_) {
        size_ = offset;
    }
}

void DiskFile::append(const void* data, std::size_t bytes) {
    write_at(size_, data, bytes);
}

void DiskFile::sync() {
#ifdef __APPLE__
    if (::fsync(static_cast<int>(handle_)) != 0) {
#else
    if (::fdatasync(static_cast<int>(handle_)) != 0) {
#endif
        fail("не удалось сохранить файл на диск");
    }
}

void DiskFile::close() {
    if (!is_open()) {
        return;
    }
    int fd = static_cast<int>(handle_);
    handle_ = INVALID;
    if (::close(fd) != 0 && errno != EINTR) {
        fail("не удалось закрыть файл");
    }
}

}  // namespace nostrel
