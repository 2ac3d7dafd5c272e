#include "Base/JSONConfig.h"

#include "Base/RecordJson.h"
#include "Base/UserNotifier.h"
#include "Platform/DateTime.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Unicode.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace plovex {

namespace {

// A real configuration is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxConfigFileBytes = 16u * 1024 * 1024;
// The file holds the account password: a new file is for its owner only.
constexpr unsigned kNewConfigFileMode = 0600;

constexpr char kMsgFileMissing[] = "短信配置文件SMS.json不存在";
constexpr char kMsgReadFailed[] = "读取短信配置失败";

std::string ResolvePath(const std::string& name) { return name.empty() ? DefaultConfigPath() : name; }

// Used from the user-interface thread only.
TSMSConfig g_config;
std::string g_configProblem;

std::mutex g_observersMutex;
std::vector<TSMSConfigObserver> g_observers;

void NotifyObservers(const TSMSConfig& config) {
  std::vector<TSMSConfigObserver> observers;
  {
    std::lock_guard lock(g_observersMutex);
    observers = g_observers;
  }
  for (const auto& observer : observers) observer(config);
}

// A file that now holds a password is for its owner only, whatever mode it
// had: another local user must not read it.
bool WriteConfigText(const std::string& path, std::string_view text, bool holdsPassword) {
  std::string bytes = "\xEF\xBB\xBF";
  bytes += text;
  TAtomicWriteOptions options{.newFileMode = kNewConfigFileMode};
  if (holdsPassword) options.mode = kNewConfigFileMode;
  return WriteFileAtomically(path, bytes, options);
}

// Where a file that cannot be read as a configuration is kept before it is
// written over: beside it, named by the moment, never over an earlier copy.
std::string BackupPathFor(const std::string& path) {
  const std::tm t = LocalCalendarTime(std::time(nullptr));
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return path + "." + stamp;
}

bool KeepCopyOf(const std::string& path, std::string* copyPath) {
  const std::optional<std::string> bytes = ReadFileBytes(path, kMaxConfigFileBytes);
  if (!bytes) return false;
  const std::string base = BackupPathFor(path);
  for (int n = 1; n < 100; ++n) {
    const std::string name = base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".bak";
    // It may hold the password: for the owner only.
    if (WriteNewFile(name, *bytes, kNewConfigFileMode)) {
      if (copyPath) *copyPath = name;
      return true;
    }
    if (FileExists(name)) continue;
    return false;
  }
  return false;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::string DefaultConfigPath() { return ProgramDir() + "SMS.json"; }

bool IsEncodedConfigText(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  const std::size_t tail = text.size() - 4;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!IsBase64Char(text[i]) && !(i >= tail && text[i] == '=')) return false;
  return true;
}

bool ReadConfigFileText(const std::string& path, std::string& text) {
  auto bytes = ReadFileBytes(path, kMaxConfigFileBytes);
  if (!bytes) return false;
  std::string& b = *bytes;
  if (b.size() > 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) {
    std::u16string units((b.size() - 2) / 2, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k)
      units[k] = static_cast<char16_t>(static_cast<unsigned char>(b[2 + 2 * k]) |
                                       (static_cast<unsigned char>(b[3 + 2 * k]) << 8));
    text = Utf16ToUtf8(units);
  } else if (b.size() > 3 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = b.substr(3);
  } else {
    text = std::move(b);
  }
  return true;
}

std::string TSMSConfig::ToJsonText() const {
  TRecordJsonWriter w;
  w.BeginRecord();
  w.BeginNested("account");
  w.Text("username", account.username);
  w.Text("password", account.password);
  w.EndRecord();
  w.Integer("pageSize", pageSize);
  w.Boolean("log", log);
  w.BeginNested("api");
  w.Text("baseUri", api.baseUri);
  w.Text("sendApi", api.sendApi);
  w.Text("checkApi", api.checkApi);
  w.Text("templatesApi", api.templatesApi);
  w.Text("templateApi", api.templateApi);
  w.Text("listDetail", api.listDetail);
  w.EndRecord();
  w.BeginList("params");
  for (const TParam& p : params) {
    w.BeginRecord();
    w.Text("name", p.name);
    w.Text("description", p.description);
    w.Text("field", p.field);
    w.Text("qorin_sms_type", p.qorin_sms_type);
    w.Text("demo", p.demo);
    w.EndRecord();
  }
  w.EndList();
  w.BeginNested("template");
  w.Text("sms_template_code", template_.sms_template_code);
  w.EndRecord();
  w.EndRecord();
  return w.Result();
}

void TSMSConfig::LoadFromFile(const std::string& pvFileName) {
  const std::string path = ResolvePath(pvFileName);
  if (this == &g_config) g_configProblem.clear();
  if (!FileExists(path)) {
    // Which folder was looked in: a start from the desktop menu has a folder
    // of its own that the set-up person may not know of.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    ShowUserMessage(std::string(kMsgFileMissing) + "\n查找的文件夹: " + DisplayPath(folder));
    return;
  }
  std::string text, why;
  bool ok = ReadConfigFileText(path, text);
  if (!ok) why = "文件无法读取(" + LastSystemErrorText() + ")或大于16MB";
  if (ok) ok = IsEncodedConfigText(text) ? ReadEncodedText(text, &why) : ReadJsonText(text, &why);
  NotifyObservers(*this); // a part read before a failure counts as well
  // Which file and why, so that whoever edited it can mend it.
  if (!ok) {
    if (this == &g_config) g_configProblem = "短信配置文件无法读取: " + DisplayPath(path) + "\n" + why;
    ShowUserMessage(std::string(kMsgReadFailed) + ": " + DisplayPath(path) + "\n" + why);
  }
}

bool TSMSConfig::SaveToFile(const std::string& pvFileName) const {
  NotifyObservers(*this); // before the write, which may itself raise an error that is logged
  const std::string path = ResolvePath(pvFileName);
  bool encoded = true;
  if (FileExists(path)) {
    std::string existing;
    if (!ReadConfigFileText(path, existing)) return false;
    encoded = IsEncodedConfigText(existing);
  }
  return WriteConfigText(path, encoded ? ToEncodedText() : ToJsonText(), !account.password.empty());
}

namespace {

// Writes one change of a record into the file as it is now, in its form
// (see SaveAccountToFile). `change` makes it on a record read from the
// file, `editJson` on the file's JSON text.
bool SaveChangeToFile(const TSMSConfig& record, const std::string& pvFileName, std::string* pvBackup,
                      const std::function<void(TSMSConfig&)>& change,
                      const std::function<std::optional<std::string>(std::string_view)>& editJson) {
  NotifyObservers(record);
  const std::string path = ResolvePath(pvFileName);
  std::string text;
  if (!FileExists(path)) return record.SaveToFile(pvFileName);
  // Not even readable: there is nothing to keep a copy of, so nothing is
  // written over it either.
  if (!ReadConfigFileText(path, text)) return false;
  TSMSConfig onDisk;
  if (IsEncodedConfigText(text)) {
    if (onDisk.ReadEncodedText(text)) {
      change(onDisk);
      return WriteConfigText(path, onDisk.ToEncodedText(), !onDisk.account.password.empty());
    }
  } else if (onDisk.ReadJsonText(text)) {
    change(onDisk);
    const std::optional<std::string> edited = editJson(text);
    if (edited) return WriteConfigText(path, *edited, !onDisk.account.password.empty());
  }
  // Settings someone wrote by hand go only after a copy of them is safe.
  if (!KeepCopyOf(path, pvBackup)) return false;
  return record.SaveToFile(pvFileName);
}

} // namespace

bool TSMSConfig::SaveAccountToFile(const std::string& pvFileName, std::string* pvBackup) const {
  return SaveChangeToFile(
      *this, pvFileName, pvBackup, [&](TSMSConfig& c) { c.account = account; },
      [&](std::string_view text) { return JsonConfigTextWithAccount(text, account); });
}

bool TSMSConfig::SaveBaseUriToFile(const std::string& pvFileName, std::string* pvBackup) const {
  return SaveChangeToFile(
      *this, pvFileName, pvBackup, [&](TSMSConfig& c) { c.api.baseUri = api.baseUri; },
      [&](std::string_view text) { return JsonConfigTextWithBaseUri(text, api.baseUri); });
}

bool TSMSConfig::DecodeFile(const std::string& pvFileName) const {
  const std::string path = ResolvePath(pvFileName);
  std::string text;
  if (!FileExists(path) || !ReadConfigFileText(path, text)) return false;
  if (!IsEncodedConfigText(text)) return true; // already JSON
  TSMSConfig fresh;
  const bool ok = fresh.ReadEncodedText(text);
  return WriteConfigText(path, ok ? fresh.ToJsonText() : text, ok && !fresh.account.password.empty()) && ok;
}

bool TSMSConfig::EncodeFile(const std::string& pvFileName) const {
  const std::string path = ResolvePath(pvFileName);
  std::string text;
  if (!FileExists(path) || !ReadConfigFileText(path, text)) return false;
  if (IsEncodedConfigText(text)) return false; // already encoded counts as failure
  TSMSConfig fresh;
  const bool ok = fresh.ReadJsonText(text);
  return WriteConfigText(path, ok ? fresh.ToEncodedText() : text, ok && !fresh.account.password.empty()) && ok;
}

void AddSMSConfigObserver(TSMSConfigObserver observer) {
  std::lock_guard lock(g_observersMutex);
  g_observers.push_back(std::move(observer));
}

TSMSConfig& SMSConfig() { return g_config; }

TSMSConfig GetSMSConfig() { return g_config; }

void ReloadSMSConfig() { g_config.LoadFromFile(""); }

const std::string& SMSConfigProblem() { return g_configProblem; }

} // namespace plovex
