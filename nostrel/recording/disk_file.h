// A file written straight through the operating system, for recordings:
// appends, writes at a position, and flushes to the disk on request, so that
// what was flushed survives a crash of the program or of the computer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace nostrel {

class DiskFile {
public:
    DiskFile() = default;
    ~DiskFile();  // closes, ignoring errors
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Creates the file (an existing one is emptied). Others may read it while
    // it is written. Throws std::system_error.
    void create(const std::filesystem::path& path);
    // Writes at the end. Throws std::system_error.
    void append(const void* data, std::size_t bytes);
    // Overwrites bytes at `offset` (not past the end). Throws std::system_error.
    void write_at(std::uint64_t offset, const void* data, std::size_t bytes);
    // Makes everything written so far durable. Throws std::system_error.
    void sync();
    // Closes the file; a second call does nothing. Throws std::system_error.
    void close();

    bool is_open() const { return handle_ != INVALID; }
    std::uint64_t size() const { return size_; }

private:
    static constexpr std::intptr_t INVALID = -1;
    std::intptr_t handle_ = INVALID;  // a file descriptor or a Windows HANDLE
    std::uint64_t size_ = 0;
};

}  // namespace nostrel
