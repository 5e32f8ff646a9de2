// Contact tables: reading the rows of an Excel workbook (.xlsx) or a CSV
// text, and writing the empty workbook with the header row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace devserver::table {

using Rows = std::vector<std::vector<std::string>>;

// What one table may cost to read: the uncompressed bytes of the workbook's
// parts that are read (the first sheet and the shared strings together), the
// rows and the columns kept per row. A workbook of compressed zeros stops at
// the byte limit instead of filling the memory.
inline constexpr std::size_t MAX_UNPACKED = 64u * 1024 * 1024;
inline constexpr std::size_t MAX_ROWS = 100000;
inline constexpr std::size_t MAX_COLUMNS = 200;

// The rows of the first worksheet of a workbook (in the workbook's order), or
// of a CSV/TSV text (';', ',' or tab between cells; UTF-8, a byte-order mark
// allowed, anything else read as Windows-1251). Throws std::runtime_error
// with a Russian text when the file is neither or is too big to read.
Rows read(const std::string& bytes);

// A workbook with one sheet holding these rows (all cells text).
std::string workbook(const Rows& rows);

}  // namespace devserver::table
