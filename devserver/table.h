// Contact tables: reading the rows of an Excel workbook (.xlsx) or a CSV
// text, and writing the empty workbook with the header row.
#pragma once

#include <string>
#include <vector>

namespace devserver::table {

using Rows = std::vector<std::vector<std::string>>;

// The rows of the first worksheet of a workbook, or of a CSV/TSV text (UTF-8,
// a byte-order mark allowed; ';', ',' or tab between cells). Throws
// std::runtime_error with a Russian text when the file is neither.
Rows read(const std::string& bytes);

// A workbook with one sheet holding these rows (all cells text).
std::string workbook(const Rows& rows);

}  // namespace devserver::table
