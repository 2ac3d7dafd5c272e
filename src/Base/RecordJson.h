#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

// Appends a JSON string literal: quote and backslash escaped, \b \t \n \f \r,
// other controls as \u00XX (upper-case hex), everything else as its UTF-8
// bytes, "/" unescaped. A NUL ends the text.
void AppendJsonString(std::string& out, std::string_view utf8);
// What of a text a JSON string literal carries: everything before its first NUL.
std::string_view JsonStringText(std::string_view utf8);

// Writes records in the program's one fixed, human-readable JSON layout:
// CR LF line breaks, one TAB per nesting level, `"name": value`, lists of
// records as `[` ... `}]`, an empty list as `[]`.
class TRecordJsonWriter {
public:
  void BeginRecord(); // the outermost record, or the next element of a list
  void EndRecord();
  void BeginNested(std::string_view name); // a nested record as a member
  void BeginList(std::string_view name);   // a list of records as a member
  void EndList();

  void Text(std::string_view name, std::string_view value);
  void Integer(std::string_view name, int64_t value);
  void Boolean(std::string_view name, bool value);

  const std::string& Result() const { return FOut; }

private:
  struct Frame {
    bool empty; // no member or element written yet
  };
  void MemberPrefix(std::string_view name);
  void LineBreak(std::size_t level);

  std::string FOut;
  std::vector<Frame> FStack;
};

} // namespace plovex
