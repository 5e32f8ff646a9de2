// The widget's journal as it leaves for the administrator: only its end, cut
// at a line boundary. The journal file is never rotated and may grow to
// hundreds of megabytes, so only its end is read from disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace nostrel::журнал_виджета {

// The largest number of characters (code points) shown and sent.
inline constexpr std::size_t ПРЕДЕЛ = 65536;
// What stands before a journal whose beginning was cut off.
inline constexpr const char* ОТБРОШЕНО = "…начало отброшено…";

// The end of a UTF-8 text: a text of at most `предел` characters unchanged;
// otherwise its last `предел` characters, less everything up to and including
// their first line feed when that lies in their first half, after the marker
// ОТБРОШЕНО and a line feed.
std::string хвост(std::string_view текст, std::size_t предел = ПРЕДЕЛ);

// The end of the journal file as `хвост` of the whole file gives it, read as
// UTF-8 with undecodable bytes replaced; any file error gives the empty
// text. Reads only as many bytes from the end as `предел` characters can
// take.
std::string прочитать_журнал(const std::filesystem::path& файл, std::size_t предел = ПРЕДЕЛ);

}  // namespace nostrel::журнал_виджета
