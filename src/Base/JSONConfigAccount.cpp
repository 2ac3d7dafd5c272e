// Putting a new account (or gateway address) into SMS.json as the file stands: the file is shared
// with whoever set it up or edits it by hand, so a save changes what was
// asked and leaves every other byte alone.

#include "Base/JSONConfig.h"
#include "Base/JsonValue.h"
#include "Base/RecordJson.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace plovex {

namespace {

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over the outermost object of a text the record reader accepted,
// so its syntax is known to be right; running off the end still throws.
class TJsonCursor {
public:
  TJsonCursor(std::string_view text, std::size_t pos) : FText(text), FPos(pos) {}

  std::size_t Pos() const { return FPos; }
  char Peek() const {
    if (FPos >= FText.size()) throw std::out_of_range("JSON text ends early");
    return FText[FPos];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::invalid_argument("unexpected JSON character");
    ++FPos;
  }
  void SkipBlanks() {
    while (FPos < FText.size() && IsJsonBlank(FText[FPos])) ++FPos;
  }

  // The decoded text of the string literal at the cursor.
  std::string String() {
    const std::size_t start = FPos;
    SkipString();
    return json::parse(FText.substr(start, FPos - start)).get<std::string>();
  }

  void SkipValue() {
    const char c = Peek();
    if (c == '"') return SkipString();
    if (c == '{' || c == '[') {
      // Iterative, so that nesting depth costs no stack.
      std::size_t depth = 0;
      do {
        const char d = Peek();
        if (d == '"') {
          SkipString();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++FPos;
      } while (depth > 0);
      return;
    }
    while (FPos < FText.size() && !IsJsonBlank(FText[FPos]) && FText[FPos] != ',' && FText[FPos] != '}' &&
           FText[FPos] != ']')
      ++FPos;
  }

  // Calls member(name) with the cursor on each member's value; member must
  // move the cursor past it. Returns the number of members.
  template <class F>
  std::size_t Members(F member) {
    Expect('{');
    SkipBlanks();
    if (Peek() == '}') return ++FPos, 0;
    std::size_t count = 0;
    for (;;) {
      SkipBlanks();
      const std::string name = String();
      SkipBlanks();
      Expect(':');
      SkipBlanks();
      member(name);
      ++count;
      SkipBlanks();
      if (Peek() == ',') {
        ++FPos;
        continue;
      }
      Expect('}');
      return count;
    }
  }

private:
  void SkipString() {
    Expect('"');
    while (Peek() != '"') FPos += Peek() == '\\' ? 2 : 1;
    ++FPos;
  }

  std::string_view FText;
  std::size_t FPos;
};

struct TTextEdit {
  std::size_t start;
  std::size_t end; // start for an insertion
  std::string text;
};

std::string JsonString(std::string_view value) {
  std::string out;
  AppendJsonString(out, value);
  return out;
}

// `"name": value` on its own line at the given depth, as the writer lays it out.
std::string MemberLine(std::string_view name, std::string_view value, std::size_t depth) {
  return "\r\n" + std::string(depth, '\t') + JsonString(name) + ": " + JsonString(value);
}

using TMembers = std::vector<std::pair<std::string, std::string>>;

// The group's object as the writer lays it out, with just these members.
std::string GroupObject(const TMembers& members) {
  std::string text = "{";
  for (std::size_t k = 0; k < members.size(); ++k)
    text += (k ? "," : "") + MemberLine(members[k].first, members[k].second, 2);
  return text + "\r\n\t}";
}

std::string Apply(std::string_view text, std::vector<TTextEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TTextEdit& a, const TTextEdit& b) { return a.start < b.start; });
  std::string out;
  std::size_t done = 0;
  for (const TTextEdit& e : edits) {
    out.append(text.substr(done, e.start - done));
    out += e.text;
    done = e.end;
  }
  out.append(text.substr(done));
  return out;
}

// The text with each of the members of a top-level group (the account, the
// api) set to its value, every other byte kept.
std::optional<std::string> EditGroup(std::string_view text, std::string_view group, const TMembers& members) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
  if (start == text.size() || text[start] != '{') return std::nullopt;

  std::vector<TTextEdit> edits;
  std::vector<bool> present(members.size(), false);
  std::optional<std::size_t> groupOpen; // the first group object's "{"
  std::size_t groupMembers = 0;
  std::optional<std::pair<std::size_t, std::size_t>> nullGroup;

  TJsonCursor cursor(text, start);
  const std::size_t rootMembers = cursor.Members([&](const std::string& name) {
    if (!SameNameIgnoringAsciiCase(name, group)) return cursor.SkipValue();
    const std::size_t valueStart = cursor.Pos();
    if (cursor.Peek() != '{') { // null: the reader leaves the group alone
      cursor.SkipValue();
      if (!nullGroup) nullGroup = {{valueStart, cursor.Pos()}};
      return;
    }
    // The reader takes every group object in turn, so each one is changed.
    const std::size_t count = cursor.Members([&](const std::string& inner) {
      const std::size_t innerStart = cursor.Pos();
      cursor.SkipValue();
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (!SameNameIgnoringAsciiCase(inner, members[k].first)) continue;
        present[k] = true;
        edits.push_back({innerStart, cursor.Pos(), JsonString(members[k].second)});
        return;
      }
    });
    if (!groupOpen) {
      groupOpen = valueStart;
      groupMembers = count;
    }
  });

  if (groupOpen) {
    std::string missing;
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (present[k]) continue;
      if (!missing.empty()) missing += ",";
      missing += MemberLine(members[k].first, members[k].second, 2);
    }
    if (!missing.empty()) {
      missing += groupMembers > 0 ? "," : "\r\n\t";
      edits.push_back({*groupOpen + 1, *groupOpen + 1, missing});
    }
  } else if (nullGroup) {
    edits.push_back({nullGroup->first, nullGroup->second, GroupObject(members)});
  } else {
    std::string member = "\r\n\t" + JsonString(group) + ": " + GroupObject(members);
    member += rootMembers > 0 ? "," : "\r\n";
    edits.push_back({start + 1, start + 1, member});
  }
  return Apply(text, std::move(edits));
}

// The text edited, when it reads back as the file's settings with the change
// made; otherwise those settings in the writer's layout. Nothing when the
// text does not read as a configuration.
std::optional<std::string> EditedConfigText(std::string_view text, std::string_view group, const TMembers& members,
                                            const std::function<void(TSMSConfig&)>& change) {
  TSMSConfig expected;
  if (!expected.ReadJsonText(text)) return std::nullopt;
  change(expected);
  std::optional<std::string> edited;
  try {
    edited = EditGroup(text, group, members);
  } catch (const std::exception&) {
    edited.reset();
  }
  TSMSConfig back;
  if (!edited || !back.ReadJsonText(*edited) || back != expected) return expected.ToJsonText();
  return edited;
}

} // namespace

std::optional<std::string> JsonConfigTextWithAccount(std::string_view text, const TSMSConfigAccount& account) {
  return EditedConfigText(text, "account", {{"username", account.username}, {"password", account.password}},
                          [&](TSMSConfig& c) { c.account = account; });
}

std::optional<std::string> JsonConfigTextWithBaseUri(std::string_view text, const std::string& baseUri) {
  return EditedConfigText(text, "api", {{"baseUri", baseUri}}, [&](TSMSConfig& c) { c.api.baseUri = baseUri; });
}

} // namespace plovex
