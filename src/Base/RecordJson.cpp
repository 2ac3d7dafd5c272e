/*
 * Builds the laid-out JSON text front to back in one string, guided by a stack of the records and
 * lists still open. The stack's depth sets the indentation and its top frame tells whether a comma
 * is due, so Begin and End calls must pair up, and members need an open record.
 */
#include "Base/RecordJson.h"

namespace plovex {

// Without a NUL, find gives npos and substr keeps the whole text.
std::string_view JsonStringText(std::string_view utf8) { return utf8.substr(0, utf8.find('\0')); }

void AppendJsonString(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (const char ch : JsonStringText(utf8)) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void TRecordJsonWriter::LineBreak(std::size_t level) {
  FOut += "\r\n";
  FOut.append(level, '\t');
}

void TRecordJsonWriter::MemberPrefix(std::string_view name) {
  Frame& f = FStack.back();
  // The comma precedes each later member, as nothing tells in advance which one is last.
  if (!f.empty) FOut.push_back(',');
  f.empty = false;
  LineBreak(FStack.size());
  AppendJsonString(FOut, name);
  FOut += ": ";
}

void TRecordJsonWriter::BeginRecord() {
  if (!FStack.empty()) { // an element of a list
    Frame& list = FStack.back();
    if (!list.empty) FOut.push_back(',');
    list.empty = false;
    LineBreak(FStack.size());
  }
  FOut.push_back('{');
  FStack.push_back({true});
}

void TRecordJsonWriter::EndRecord() {
  // Popped before the line break, so the brace lines up with the line that opened the record:
  // closing a nested one leaves depth 1, one TAB.
  FStack.pop_back();
  LineBreak(FStack.size());
  FOut.push_back('}');
}

void TRecordJsonWriter::BeginNested(std::string_view name) {
  MemberPrefix(name);
  FOut.push_back('{');
  FStack.push_back({true});
}

void TRecordJsonWriter::BeginList(std::string_view name) {
  MemberPrefix(name);
  FOut.push_back('[');
  FStack.push_back({true});
}

void TRecordJsonWriter::EndList() {
  FStack.pop_back();
  FOut.push_back(']');
}

void TRecordJsonWriter::Text(std::string_view name, std::string_view value) {
  MemberPrefix(name);
  AppendJsonString(FOut, value);
}

void TRecordJsonWriter::Integer(std::string_view name, int64_t value) {
  MemberPrefix(name);
  FOut += std::to_string(value);
}

void TRecordJsonWriter::Boolean(std::string_view name, bool value) {
  MemberPrefix(name);
  FOut += value ? "true" : "false";
}

} // namespace plovex
