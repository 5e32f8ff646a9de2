/*
 * Writes a recording on Windows through a HANDLE kept as an integer, which other programs may open
 * for reading only. Appending is a positioned write at size_, so the tracked size decides where
 * the next bytes land. create must succeed before any write or sync; outside the destructor, a
 * failed system call becomes std::system_error with the Win32 code.
 */
#include "nostrel/recording/disk_file.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace nostrel {

namespace {

HANDLE native(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

DiskFile::~DiskFile() {
    if (is_open()) {
        CloseHandle(native(handle_));
    }
}

void DiskFile::create(const std::filesystem::path& path) {
    close();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail("не удалось создать файл записи");
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    size_ = 0;
}

void DiskFile::write_at(std::uint64_t offset, const void* data, std::size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // Every write names its position: the handle's own file pointer is not used.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // WriteFile takes a 32-bit count, so a large buffer goes out in pieces of at most 1 GiB:
        // 2.5 GiB as 1, 1 and 0.5.
        const DWORD chunk = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
        DWORD written = 0;
        if (!WriteFile(native(handle_), p, chunk, &written, &at)) {
            fail("не удалось записать файл");
        }
        p += written;
        offset += written;
        bytes -= written;
    }
    // Rewriting earlier bytes leaves the size alone. A throw above skips this, so the next append
    // starts at the old end.
    if (offset > size_) {
        size_ = offset;
    }
}

void DiskFile::append(const void* data, std::size_t bytes) {
    write_at(size_, data, bytes);
}

void DiskFile::sync() {
    if (!FlushFileBuffers(native(handle_))) {
        fail("не удалось сохранить файл на диск");
    }
}

void DiskFile::close() {
    if (!is_open()) {
        return;
    }
    HANDLE h = native(handle_);
    // Cleared before the call, so that after a throw the destructor does not close the handle
    // again.
    handle_ = INVALID;
    if (!CloseHandle(h)) {
        fail("не удалось закрыть файл");
    }
}

}  // namespace nostrel
