#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

// Member order is binding: it is the order in both file forms.
struct TParam {
  std::string name;
  std::string description;
  std::string field;
  std::string qorin_sms_type;
  std::string demo;
  bool operator==(const TParam&) const = default;
};

struct TTemplate {
  std::string sms_template_code;
  bool operator==(const TTemplate&) const = default;
};

struct TSMSConfigAccount {
  std::string username; // empty: no account configured
  std::string password;
  bool operator==(const TSMSConfigAccount&) const = default;
};

struct TSMSConfigApi {
  std::string baseUri;
  std::string sendApi;
  std::string checkApi;
  std::string templatesApi; // kept and written back; nothing uses it
  std::string templateApi;
  std::string listDetail;
  bool operator==(const TSMSConfigApi&) const = default;
};

// The program's settings, kept in SMS.json beside the executable, either as
// JSON or in the encoded form. An empty file name means that default path.
struct TSMSConfig {
  TSMSConfigAccount account;
  int32_t pageSize = 0;
  bool log = false;
  TSMSConfigApi api;
  std::vector<TParam> params;
  TTemplate template_; // "template" in both file forms

  bool operator==(const TSMSConfig&) const = default;

  // Fills this record from the file; problems go to the person
  // ("短信配置文件SMS.json不存在", "读取短信配置失败").
  void LoadFromFile(const std::string& pvFileName);
  // Writes the record in the file's present form (encoded for a new file).
  bool SaveToFile(const std::string& pvFileName) const;
  // Writes this record's account into the file as it is now, in its form,
  // everything else in it kept; a missing file, or one whose content does
  // not read as a configuration, gets the whole record (SaveToFile). Such
  // content is first copied to a new file beside it, whose path goes to
  // pvBackup; without that copy nothing is written.
  bool SaveAccountToFile(const std::string& pvFileName, std::string* pvBackup = nullptr) const;
  // The same for this record's gateway address, api.baseUri.
  bool SaveBaseUriToFile(const std::string& pvFileName, std::string* pvBackup = nullptr) const;
  // Convert the file between its forms; neither touches this record.
  bool DecodeFile(const std::string& pvFileName) const;
  bool EncodeFile(const std::string& pvFileName) const;

  // The record JSON layout of this record.
  std::string ToJsonText() const;
  // Reads JSON into this record in place; on failure the members read so far
  // keep their new values, and pvWhy gets the reason for the person (where in
  // the text, what is wrong, in Chinese).
  bool ReadJsonText(std::string_view text, std::string* pvWhy = nullptr);
  // The encoded form of this record (Base64 of CRC-32C and record image).
  std::string ToEncodedText() const;
  bool ReadEncodedText(std::string_view text, std::string* pvWhy = nullptr);
};

// The default file: the program directory followed by "SMS.json".
std::string DefaultConfigPath();

// Whether a file's text (without byte-order mark) is in the encoded form.
bool IsEncodedConfigText(std::string_view text);

// A configuration's JSON text with the account replaced and every other byte
// kept (an account group or member it lacks is added in the writer's layout);
// nothing when the text does not read as a configuration.
std::optional<std::string> JsonConfigTextWithAccount(std::string_view text, const TSMSConfigAccount& account);
// The same for the gateway address, api.baseUri.
std::optional<std::string> JsonConfigTextWithBaseUri(std::string_view text, const std::string& baseUri);

// The file's text as UTF-8: UTF-16LE converted, a UTF-8 byte-order mark
// dropped. Nothing when the file cannot be read.
bool ReadConfigFileText(const std::string& path, std::string& text);

// Called with a record each time one is loaded from or saved to SMS.json
// (the diagnostic log learns a new password this way; Base cannot know the
// log). Observers stay for the process's life.
using TSMSConfigObserver = std::function<void(const TSMSConfig&)>;
void AddSMSConfigObserver(TSMSConfigObserver observer);

// The process-wide record, loaded at start-up.
TSMSConfig& SMSConfig();
TSMSConfig GetSMSConfig();
void ReloadSMSConfig();
// Why the process-wide record cannot be used: its last load found SMS.json
// but could not read it as a configuration (what was read is partial, so
// nothing may be sent with it). The text names the file and the reason;
// empty after a good load, a missing file (no account then) or no load.
const std::string& SMSConfigProblem();

} // namespace plovex
