#pragma once

#include "HTTP/SmsHttp.h"
#include "Platform/DateTime.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plovex {

enum class TFieldType { Integer, LargeInt, Decimal, Boolean, Date, Time, DateTime, String };

struct TColumnDef {
  std::string name;
  TFieldType type = TFieldType::String;
  int size = 0; // characters, for String columns
};

// A Decimal cell: the number exactly as the gateway gave it, in plain decimal
// text ("12345678901234567", "0.00000015", "-3.25"): no exponent, no leading
// zeros, no trailing zeros after the point. A double would round past 15 digits.
struct TDecimal {
  std::string text;
  bool operator==(const TDecimal&) const = default;
};

// Plain decimal text of a number in JSON or C form ("-1.50e3" gives "-1500");
// nothing when the text is no finite number.
std::optional<TDecimal> ParseDecimal(std::string_view text);

// A cell: null, or a value of its column's type (bool for Boolean, int64_t
// for the integers, TDecimal for Decimal, double for the date-time kinds as
// day counts, text for String).
using TCellValue = std::variant<bool, int64_t, double, std::string, TDecimal>;
using TCell = std::optional<TCellValue>;

// A small typed in-memory table, what the dialogs show gateway answers in.
class TResultTable {
public:
  explicit TResultTable(std::vector<TColumnDef> declared = {}) : FColumns(std::move(declared)) {}

  const std::vector<TColumnDef>& Columns() const { return FColumns; }
  int ColumnIndex(const std::string& name) const; // -1 when absent
  std::size_t RowCount() const { return FRows.size(); }
  const std::vector<TCell>& Row(std::size_t i) const { return FRows.at(i); }
  const TCell& Cell(std::size_t row, const std::string& column) const;
  // The current row: the first after a fill, -1 when empty.
  int CurrentRow() const { return FRows.empty() ? -1 : FCurrent; }

  void SetColumns(std::vector<TColumnDef> columns) { FColumns = std::move(columns); }
  void Clear() { FRows.clear(); }
  void AppendRow(std::vector<TCell> row) { FRows.push_back(std::move(row)); }
  void First() { FCurrent = 0; }

private:
  std::vector<TColumnDef> FColumns;
  std::vector<std::vector<TCell>> FRows;
  int FCurrent = 0;
};

// A fill that cannot read the answer.
class ETableFillError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Fills a TResultTable from the JSON body of a wrapper's last answer. The
// table's own column declarations win over the adapter's.
class TResultTableAdapter final : public IResponseAdapter {
public:
  TResultTableAdapter(TResultTable& table, std::string rootElement, std::vector<TColumnDef> columns);

  void SetResponse(const TRESTResponse* response) override { FResponse = response; }
  void Rebuild() override;

  // Fills the table from a body text directly.
  void Fill(const std::string& body);

private:
  TResultTable& FTable;
  std::string FRootElement;
  std::vector<TColumnDef> FColumns;
  const TRESTResponse* FResponse = nullptr;
};

// ISO 8601 date, time or date-time text as a day count (UTC when a zone is
// given). Nothing when the text is not ISO 8601.
std::optional<TDateTime> ParseIso8601(std::string_view text);

} // namespace plovex
