#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace plovex::cli {

using TextRow = std::vector<std::string>;

// Columns padded to their widest cell, counting CJK characters as two
// terminal columns; line breaks inside cells are shown as spaces.
void PrintAlignedTable(std::ostream& out, const TextRow& header, const std::vector<TextRow>& rows);

// RFC 4180: fields quoted when they hold a comma, quote or line break; CR LF
// after every record.
void PrintCsv(std::ostream& out, const TextRow& header, const std::vector<TextRow>& rows);

} // namespace plovex::cli
