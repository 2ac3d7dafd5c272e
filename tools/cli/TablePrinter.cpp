/*
 * Prints rows of UTF-8 text either as a table for the terminal or as CSV. The table is made in two
 * passes: the first measures each column over header and rows, the second pads to those widths.
 * Both passes clean and measure a cell in the same way, which keeps the padding from going
 * negative. CSV needs no widths and keeps line breaks inside quoted fields.
 */
#include "TablePrinter.h"

#include "Platform/Unicode.h"

#include <algorithm>
#include <ostream>

namespace plovex::cli {

namespace {

bool IsWide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return s;
}

// Code points outside the BMP arrive as two UTF-16 units and are joined before the test: D83D DE00
// gives 0x1F600, one character of width 2.
std::size_t DisplayWidth(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8);
  std::size_t w = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size())
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    w += IsWide(cp) ? 2 : 1;
  }
  return w;
}

} // namespace

void PrintAlignedTable(std::ostream& out, const TextRow& header, const std::vector<TextRow>& rows) {
  std::vector<std::size_t> widths(header.size());
  auto measure = [&](const TextRow& r) {
    for (std::size_t c = 0; c < r.size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], DisplayWidth(OneLine(r[c])));
  };
  measure(header);
  for (const auto& r : rows) measure(r);
  auto print = [&](const TextRow& r) {
    std::string line;
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const std::string cell = c < r.size() ? OneLine(r[c]) : std::string();
      line += cell;
      // Two spaces separate columns: under a column 10 wide, "日期" (width 4) gets 10 - 4 + 2 = 8
      // spaces.
      if (c + 1 < widths.size()) line.append(widths[c] - DisplayWidth(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  };
  print(header);
  for (const auto& r : rows) print(r);
}

void PrintCsv(std::ostream& out, const TextRow& header, const std::vector<TextRow>& rows) {
  auto field = [](const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) {
      // A quote inside a quoted field is doubled: a"b is written as "a""b".
      if (c == '"') q += '"';
      q += c;
    }
    return q + "\"";
  };
  auto print = [&](const TextRow& r) {
    for (std::size_t c = 0; c < r.size(); ++c) out << (c ? "," : "") << field(r[c]);
    out << "\r\n";
  };
  print(header);
  for (const auto& r : rows) print(r);
}

} // namespace plovex::cli
