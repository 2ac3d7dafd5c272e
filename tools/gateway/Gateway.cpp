/*
 * Simulates an SMS gateway in memory: it sends from templates, checks the balance, pages through
 * past sends and lets a test seed, inspect or reset the state. A request is parsed first, then
 * handled under mutex_ against the one account in data_, and answered as a Reply with a JSON body.
 * Records sit in data_.records in the order they were added, and byPhone_ maps each recNum to
 * positions in that vector, so a change to the records must be matched in the index. startup_ is
 * the copy that reset starts from. The free functions build the demo data and turn seeds into
 * state and state into JSON.
 */
#include "Gateway.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "SimUtil.h"

namespace plovex::sim {

namespace {

const std::string kShopName = "演示门店";

// Placeholders without a value stay as they are, so a missing parameter shows.
std::string composeMessage(const std::string& templateText, const Json& params) {
  // Works left to right: copies the text before a placeholder, then its value, then jumps past the
  // closing brace. With name "Li", "Hi ${name}!" gives "Hi Li!". Inserted values are not scanned
  // again, so a value that itself contains "${x}" comes out literally.
  std::string out;
  std::size_t pos = 0;
  while (pos < templateText.size()) {
    const auto open = templateText.find("${", pos);
    if (open == std::string::npos) break;
    const auto close = templateText.find('}', open + 2);
    // An opening without a closing brace ends the search, and the append after the loop copies the
    // rest unchanged.
    if (close == std::string::npos) break;
    out.append(templateText, pos, open - pos);
    const std::string name = templateText.substr(open + 2, close - open - 2);
    const auto value = params.find(name);
    if (value == params.end())
      out.append(templateText, open, close + 1 - open);
    else if (value->is_string())
      out += value->get<std::string>();
    else
      out += value->dump();
    pos = close + 1;
  }
  out.append(templateText, pos, std::string::npos);
  return out;
}

// Builds the stored form of one send. The "date" member follows dateForm, while unixMs is kept
// beside the JSON so that sorting and time filters do not depend on how the date is written.
// takenAt is left to the caller.
SendRecord makeRecord(long long id, std::int64_t unixMs, const std::string& type, const std::string& ip, bool success,
                      const std::string& shopName, const std::string& content, const std::string& phone,
                      const std::string& remark, const std::string& dateForm = "iso") {
  return {Json{{"id", id},
               {"date", recordDate(unixMs, dateForm)},
               {"type", type},
               {"ip", ip},
               {"resultMsg", success ? "成功" : "失败"},
               {"success", success},
               {"shopName", shopName},
               {"model", "API"},
               {"content", content},
               {"totalAmount", 1},
               {"recNum", phone},
               {"remark", remark}},
          unixMs};
}

// A body member as text: strings as they are, other scalars in JSON form.
std::string memberText(const Json& object, const char* name) {
  const auto found = object.find(name);
  // Missing and null both become the empty string, so callers cannot tell them from "". A phone
  // given as the number 13800138000 is dumped to the same digits as the string form.
  if (found == object.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

std::optional<Json> parseObject(const std::string& text) {
  // The false argument turns off parse exceptions; bad input comes back as a discarded value
  // instead. Empty text is not valid JSON either, so it also yields nullopt.
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Accepts 1 to 20 ASCII digits, so a leading "+" or a space is refused.
bool looksLikePhone(const std::string& phone) {
  return !phone.empty() && phone.size() <= 20 &&
         std::all_of(phone.begin(), phone.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Json lastSendDateJson(const Account& account) {
  return account.lastSendDate ? Json(*account.lastSendDate) : Json(nullptr);
}

// The first pair wins when a name is repeated. The result points into query and must not outlive
// it; nullptr means the name is absent, which differs from an empty value.
const std::string* queryValue(const QueryPairs& query, const std::string& name) {
  for (const auto& [key, value] : query)
    if (key == name) return &value;
  return nullptr;
}

Reply notReadable(const std::string& path) {
  return errorReply(400, "org.springframework.http.converter.HttpMessageNotReadableException",
                    "JSON parse error: 请求体不是有效的JSON对象", path);
}

std::string requireString(const Json& value, const char* what) {
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " must be a string");
  return value.get<std::string>();
}

// Only JSON integers pass: 5 is accepted, while 5.0 and "5" throw.
long long requireInteger(const Json& value, const char* what) {
  if (!value.is_number_integer()) throw std::invalid_argument(std::string(what) + " must be an integer");
  return value.get<long long>();
}

// Templates of a seed's "templates" section; throws std::invalid_argument.
std::map<std::string, Template> templatesOf(const Json& templates) {
  // The result is built apart from any gateway state, so a bad entry throws before the caller has
  // replaced anything. A plain string such as {"A": "text"} is short for an object with that
  // content and the default type.
  if (!templates.is_object()) throw std::invalid_argument("templates must be an object");
  std::map<std::string, Template> out;
  for (const auto& [id, value] : templates.items()) {
    if (value.is_string()) {
      out[id] = {value.get<std::string>(), "通知"};
    } else if (value.is_object()) {
      // A missing "content" becomes null here and is then refused by requireString, so content is
      // required while type is optional.
      out[id] = {requireString(value.value("content", Json()), "template content"),
                 value.contains("type") ? requireString(value["type"], "template type") : "通知"};
    } else {
      throw std::invalid_argument("template " + id + " must be a string or an object");
    }
  }
  return out;
}

} // namespace

// The forms applySeed accepts for behaviour.recordDates. A form added here also needs a branch in
// recordDate, which otherwise falls through to the plain ISO text, as it does for "iso".
const std::vector<std::string>& recordDateForms() {
  static const std::vector<std::string> forms = {"iso", "space", "slash", "offset", "unixMs", "unixMsText", "unixS"};
  return forms;
}

// The result's JSON type depends on the form: "unixMs" and "unixS" give numbers, the others
// strings.
Json recordDate(std::int64_t unixMs, const std::string& form) {
  if (form == "unixMs") return unixMs;
  if (form == "unixMsText") return std::to_string(unixMs);
  // Integer division drops the milliseconds: 1716170400123 becomes 1716170400.
  if (form == "unixS") return unixMs / 1000;
  std::string text = isoLocalTime(unixMs);
  // The fixed positions rely on text laid out like 2024-05-20T10:00:00, with dashes at 4 and 7 and
  // the T at 10.
  if (form == "space") text[10] = ' ';
  if (form == "slash") {
    text[4] = text[7] = '/';
    text[10] = ' ';
  }
  // The offset is only appended; the hour is not shifted, so the text must already be in UTC+8.
  if (form == "offset") text += "+08:00";
  return text;
}

GatewayData defaultData() {
  GatewayData data;
  data.templates = {
      {"SMS_01", {"尊敬的${name}会员，您本次消费${amount}元，卡内余额${balance}元，感谢您的光临！", "通知"}},
      {"SMS_02", {"您的验证码是${code}，5分钟内有效，请勿泄露给他人。", "验证码"}},
      {"SMS_03", {"【${shop}】周年庆全场八折，${name}会员专享，回T退订", "营销"}},
      {"SMS_04", {"尊敬的会员${cardid}，您于${date}消费${money}元，余额${balance}元。【${shop}】", "通知"}},
      {"1001", {"尊敬的${name}，您的积分${points}已到账。", "通知"}},
  };

  struct Sample {
    const char* code;
    Json params;
  };
  // Each code must exist in data.templates above, because the loop looks it up with at(), which
  // throws on an unknown id.
  const std::array<Sample, 5> samples = {{
      {"SMS_01", {{"name", "张三"}, {"amount", "88.00"}, {"balance", "512.50"}}},
      {"SMS_02", {{"code", "402913"}}},
      {"SMS_03", {{"shop", kShopName}, {"name", "李四"}}},
      {"SMS_01", {{"name", "赵六"}, {"amount", "19.90"}, {"balance", "80.10"}}},
      {"1001", {{"name", "王五"}, {"points", "120"}}},
  }};
  const std::array<const char*, 3> phones = {"13800138000", "13912345678", "18600001111"};

  // 25 sends, five hours apart, the last at 2024-05-20 10:00 (UTC+8).
  const std::int64_t lastMs = 1716170400LL * 1000;
  constexpr int count = 25;
  // The one failed send. It gets a record but is left out of sent, so the account figures below
  // come from 24 sends, not 25.
  constexpr int failedIndex = 7;
  long long sent = 0;
  for (int i = 0; i < count; ++i) {
    const Sample& sample = samples[static_cast<std::size_t>(i) % samples.size()];
    const Template& tpl = data.templates.at(sample.code);
    const bool success = i != failedIndex;
    // Counts back from the last send, so records are added oldest first. For i = 0 the offset is
    // 24 * 5 = 120 hours, which is 2024-05-15 10:00; for i = 24 it is zero.
    const std::int64_t when = lastMs - static_cast<std::int64_t>(count - 1 - i) * 5 * 3600 * 1000;
    data.records.push_back(makeRecord(data.nextRecordId++, when, tpl.type, "192.168.1." + std::to_string(10 + i % 5),
                                      success, kShopName, composeMessage(tpl.content, sample.params),
                                      phones[static_cast<std::size_t>(i) % phones.size()],
                                      success ? "" : "号码已停机"));
    if (success) ++sent;
  }

  // With 24 successful sends this gives amount 976 and sendAmount 24, which add up to totalAmount
  // 1000. Gateway::send keeps that sum by moving one unit at a time.
  data.account = {"demo", "demo123", kShopName, 1000 - sent, sent, 1000, lastMs};
  return data;
}

// Sections missing from the seed leave data as it was. Account and behaviour are merged member by
// member, whereas templates and records replace the old ones whole. Changes are made in place, so
// a throw can leave data half changed; pass a copy, as Gateway::reset does.
void applySeed(GatewayData& data, const Json& seed) {
  if (!seed.is_object()) throw std::invalid_argument("the seed must be a JSON object");

  if (const auto account = seed.find("account"); account != seed.end()) {
    if (!account->is_object()) throw std::invalid_argument("account must be an object");
    Account& a = data.account;
    for (const auto& [name, value] : account->items()) {
      if (name == "username")
        a.username = requireString(value, "account.username");
      else if (name == "password")
        a.password = requireString(value, "account.password");
      else if (name == "shopName")
        a.shopName = requireString(value, "account.shopName");
      else if (name == "amount")
        a.amount = requireInteger(value, "account.amount");
      else if (name == "sendAmount")
        a.sendAmount = requireInteger(value, "account.sendAmount");
      else if (name == "totalAmount")
        a.totalAmount = requireInteger(value, "account.totalAmount");
      else if (name == "lastSendDate")
        a.lastSendDate = value.is_null() ? std::nullopt : std::optional(requireInteger(value, "account.lastSendDate"));
      else
        throw std::invalid_argument("unknown account member: " + name);
    }
  }

  if (const auto templates = seed.find("templates"); templates != seed.end()) data.templates = templatesOf(*templates);

  if (const auto behaviour = seed.find("behaviour"); behaviour != seed.end()) {
    if (!behaviour->is_object()) throw std::invalid_argument("behaviour must be an object");
    Behaviour& b = data.behaviour;
    for (const auto& [name, value] : behaviour->items()) {
      if (name == "clockOffsetMs") {
        b.clockOffsetMs = requireInteger(value, "behaviour.clockOffsetMs");
      } else if (name == "recordDates") {
        b.recordDates = requireString(value, "behaviour.recordDates");
        const auto& forms = recordDateForms();
        // Checked here because recordDate does not report an unknown form.
        if (std::find(forms.begin(), forms.end(), b.recordDates) == forms.end())
          throw std::invalid_argument("unknown behaviour.recordDates: " + b.recordDates);
      } else if (name == "recordLagMs") {
        b.recordLagMs = requireInteger(value, "behaviour.recordLagMs");
        if (b.recordLagMs < 0) throw std::invalid_argument("behaviour.recordLagMs must be 0 or more");
      } else if (name == "dateHeader" || name == "listEnds") {
        if (!value.is_boolean()) throw std::invalid_argument("behaviour." + name + " must be true or false");
        (name == "dateHeader" ? b.dateHeader : b.listEnds) = value.get<bool>();
      } else {
        throw std::invalid_argument("unknown behaviour member: " + name);
      }
    }
  }

  if (const auto records = seed.find("records"); records != seed.end()) {
    if (!records->is_array()) throw std::invalid_argument("records must be an array");
    data.records.clear();
    // A first pass finds the highest integer id, so generated ids cannot collide with given ones
    // further down the array. With ids 5, none and 9, the middle record gets 10 and the next send
    // 11. Ids that are not integers are not counted.
    long long maxId = 0;
    for (const auto& record : *records) {
      if (!record.is_object()) throw std::invalid_argument("each record must be an object");
      if (const auto id = record.find("id"); id != record.end() && id->is_number_integer())
        maxId = std::max(maxId, id->get<long long>());
    }
    data.nextRecordId = maxId + 1;
    // Records are kept as given, odd members included, so a client can be
    // shown exactly the rows a test needs.
    for (Json record : *records) {
      if (!record.contains("id")) record["id"] = data.nextRecordId++;
      const auto date = record.find("date");
      // Worked out before record is moved from, as date points into it. A missing, non-string or
      // unparsable date leaves the time empty, and such a record never passes a since filter in
      // recordsOf.
      const auto unixMs =
          date != record.end() && date->is_string() ? parseIsoLocalTime(date->get<std::string>()) : std::nullopt;
      data.records.push_back({std::move(record), unixMs});
    }
  }
}

// Uses the member names that applySeed reads, so the result can serve as a seed. The separate
// unixMs and takenAt of a record are not written; a reload derives the time from "date" alone.
Json dataToJson(const GatewayData& data) {
  Json recordList = Json::array();
  for (const SendRecord& record : data.records) recordList.push_back(record.fields);
  Json templates = Json::object();
  for (const auto& [id, tpl] : data.templates) templates[id] = {{"content", tpl.content}, {"type", tpl.type}};
  const Account& a = data.account;
  const Behaviour& b = data.behaviour;
  Json out = Json{{"behaviour",
                   {{"clockOffsetMs", b.clockOffsetMs},
                    {"recordDates", b.recordDates},
                    {"dateHeader", b.dateHeader},
                    {"listEnds", b.listEnds}}},
                  {"account",
                   {{"username", a.username},
                    {"password", a.password},
                    {"shopName", a.shopName},
                    {"amount", a.amount},
                    {"sendAmount", a.sendAmount},
                    {"totalAmount", a.totalAmount},
                    {"lastSendDate", lastSendDateJson(a)}}},
                  {"templates", templates},
                  {"records", recordList}};
  // Shown once set, so that a state without it reads as before.
  if (b.recordLagMs) out["behaviour"]["recordLagMs"] = b.recordLagMs;
  return out;
}

Reply jsonReply(int status, const Json& document) {
  Reply reply;
  reply.status = status;
  reply.contentType = "application/json;charset=UTF-8";
  // Compact output with non-ASCII text left unescaped. The replace handler swaps invalid UTF-8 for
  // U+FFFD where dump would otherwise throw, which matters because error messages echo request
  // text.
  reply.body = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  return reply;
}

Reply errorReply(int status, const std::string& exception, const std::string& message, const std::string& path) {
  // The timestamp is the real clock, without the clockOffsetMs that sends are stamped with.
  Json body{{"timestamp", nowUnixMs()}, {"status", status}, {"error", reasonPhrase(status)}};
  if (!exception.empty()) body["exception"] = exception;
  body["message"] = message;
  body["path"] = path;
  return jsonReply(status, body);
}

// data_ is copied from startup_, and members are initialised in the order the class declares them,
// so startup_ has to be declared before data_.
Gateway::Gateway(GatewayData startup) : startup_(std::move(startup)), data_(startup_) { indexRecords(); }

// Rebuilds the index from nothing. It stores positions rather than pointers because growing the
// vector can move the records. Records without a recNum go under the empty key. Apart from the
// constructor, the caller must hold mutex_.
void Gateway::indexRecords() {
  byPhone_.clear();
  for (std::size_t i = 0; i < data_.records.size(); ++i)
    byPhone_[memberText(data_.records[i].fields, "recNum")].push_back(i);
}

// Checks run in a fixed order: body, account, phone, template, parameters. The first failure
// decides the reply, and up to that point nothing is charged or recorded.
Reply Gateway::send(const std::string& body, const std::string& remoteAddr, const std::string& path) {
  const auto request = parseObject(body);
  if (!request) return notReadable(path);
  const std::string name = memberText(*request, "account_name");
  const std::string password = memberText(*request, "account_password");
  const std::string phone = memberText(*request, "telphone");
  const std::string code = memberText(*request, "sms_template_code");
  // sms_param is normally a string holding JSON, but a nested object works too: memberText dumps
  // it and parseObject below reads it back.
  const std::string paramText = memberText(*request, "sms_param");

  // Held until the reply is built, so the balance test and the deduction are one step and two
  // sends cannot both spend the last unit.
  std::lock_guard lock(mutex_);
  Account& account = data_.account;
  if (name != account.username || password != account.password)
    return errorReply(401, "sim.gateway.AccountException", "用户名或密码错误", path);
  if (!looksLikePhone(phone))
    return errorReply(400, "sim.gateway.InvalidPhoneException", "手机号码格式不正确: " + phone, path);
  const auto tpl = data_.templates.find(code);
  if (tpl == data_.templates.end())
    return errorReply(400, "sim.gateway.TemplateNotFoundException", "短信模板不存在: " + code, path);
  const auto params = parseObject(paramText);
  if (!params) return errorReply(400, "sim.gateway.InvalidParamException", "短信参数不是有效的JSON对象", path);

  const std::int64_t now = nowUnixMs() + data_.behaviour.clockOffsetMs;
  // An amount of 1 still pays for this send and drops to 0; the next one is refused. A refused
  // send leaves the counters and lastSendDate alone but is still recorded, with success false.
  const bool funded = account.amount > 0;
  // A refusal for lack of balance is still a 200: the gateway reports it in "message".
  if (funded) {
    --account.amount;
    ++account.sendAmount;
    account.lastSendDate = now;
  }
  data_.records.push_back(makeRecord(data_.nextRecordId++, now, tpl->second.type, remoteAddr, funded, account.shopName,
                                     composeMessage(tpl->second.content, *params), phone, funded ? "" : "余额不足",
                                     data_.behaviour.recordDates));
  // Real time, not the shifted now: listDetail compares takenAt with the real clock. With a clock
  // one hour ahead and a lag of 5 seconds, a shifted value would hide the record for an hour and 5
  // seconds.
  data_.records.back().takenAt = nowUnixMs();
  // Keeps the index in step with the push above; without it the list would not find the record
  // until the next rebuild.
  byPhone_[memberText(data_.records.back().fields, "recNum")].push_back(data_.records.size() - 1);
  return jsonReply(200, Json{{"message", funded ? "" : "短信余额不足"},
                             {"totalAmount", account.totalAmount},
                             {"sendAmount", account.sendAmount},
                             {"amount", account.amount},
                             {"lastSendDate", lastSendDateJson(account)}});
}

// Wrong credentials are answered with status 200, success false and zero figures, unlike send and
// listDetail, which answer 401.
Reply Gateway::check(const std::string& body, const std::string& path) {
  const auto request = parseObject(body);
  if (!request) return notReadable(path);
  const std::string name = memberText(*request, "username");
  const std::string password = memberText(*request, "password");

  std::lock_guard lock(mutex_);
  const Account& account = data_.account;
  if (name != account.username || password != account.password)
    return jsonReply(200, Json{{"success", false},
                               {"msg", "用户名或密码错误"},
                               {"amount", 0},
                               {"sendAmount", 0},
                               {"totalAmount", 0},
                               {"lastSendDate", nullptr}});
  return jsonReply(200, Json{{"success", true},
                             {"msg", "查询成功"},
                             {"amount", account.amount},
                             {"sendAmount", account.sendAmount},
                             {"totalAmount", account.totalAmount},
                             {"lastSendDate", lastSendDateJson(account)}});
}

namespace {

// When a record was sent, for the list's order: its exact time, else its
// seeded "date" read as UTC+8 or with a "Z"; a record without either sorts
// as the newest.
std::int64_t listTime(const SendRecord& record) {
  if (record.unixMs) return *record.unixMs;
  const auto date = record.fields.find("date");
  if (date != record.fields.end() && date->is_string()) {
    const std::string text = date->get<std::string>();
    // The first 19 characters are read as UTC+8, which is 8 hours too early for a UTC time, so 8
    // hours are added back. "2024-05-20T02:00:00Z" thus becomes the same instant as 10:00 in
    // UTC+8.
    if (text.size() == 20 && text.back() == 'Z')
      if (const auto utc8 = parseIsoLocalTime(std::string_view(text).substr(0, 19)))
        return *utc8 + std::int64_t{8} * 3600 * 1000;
  }
  return std::numeric_limits<std::int64_t>::max();
}

} // namespace

Reply Gateway::listDetail(const QueryPairs& query, const std::string& path) {
  auto text = [&](const char* name) {
    const std::string* value = queryValue(query, name);
    return value ? *value : std::string{};
  };
  // Missing or empty numbers take the defaults; anything else must be an integer.
  auto number = [&](const char* name, long long fallback) -> std::optional<long long> {
    const std::string value = text(name);
    if (value.empty()) return fallback;
    return parseInteger(value);
  };
  const auto page = number("page", 1);
  const auto size = number("size", 20);
  for (const auto& [name, value] : {std::pair{"page", page}, std::pair{"size", size}})
    if (!value)
      return errorReply(400, "org.springframework.web.method.annotation.MethodArgumentTypeMismatchException",
                        "Failed to convert value of type 'java.lang.String' to required type 'int'; "
                        "For input string: \"" +
                            text(name) + "\"",
                        path);
  // The client counts pages from 1; the page it reports back counts from 0.
  const long long pageNumber = std::max(1LL, *page) - 1;
  const long long pageSize = *size < 1 ? 20 : std::min(*size, 1000LL);
  const std::string phone = text("phone");
  const std::string type = text("smsType");
  const std::string sortExpression = text("sortExpression");
  std::string direction = text("sortDirection");
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // non-ASCII bytes can be.
  std::transform(direction.begin(), direction.end(), direction.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  std::lock_guard lock(mutex_);
  const Account& account = data_.account;
  if (text("username") != account.username || text("password") != account.password)
    return errorReply(401, "sim.gateway.AccountException", "用户名或密码错误", path);

  // The phone matches as a prefix: every recNum from phone up to the end of
  // the names that begin with it.
  std::vector<std::size_t> positions;
  // Keys are ordered, so those sharing a prefix stand together: the scan starts at the first key
  // not below phone and stops at the first that lacks the prefix. "138" finds 13800138000 and
  // stops before 13912345678. An empty phone matches every key.
  for (auto it = byPhone_.lower_bound(phone); it != byPhone_.end() && it->first.rfind(phone, 0) == 0; ++it)
    positions.insert(positions.end(), it->second.begin(), it->second.end());
  // Positions arrive grouped by phone number. Sorting restores the order of insertion, which the
  // tie-break and the stable sort below both rely on.
  std::sort(positions.begin(), positions.end());
  std::vector<const Json*> matches;
  std::vector<std::int64_t> times;
  // Records taken after this moment are still hidden. With a lag of 5000, a send appears 5 seconds
  // after it was taken; seeded records have no takenAt and show at once.
  const std::int64_t shownUpTo = nowUnixMs() - data_.behaviour.recordLagMs;
  for (const std::size_t at : positions) {
    const SendRecord& stored = data_.records[at];
    if (!type.empty() && memberText(stored.fields, "type") != type) continue;
    if (stored.takenAt && *stored.takenAt > shownUpTo) continue; // not in the list yet
    // Points into data_.records, which stays valid because the lock is held until the reply is
    // built.
    matches.push_back(&stored.fields);
    times.push_back(listTime(stored));
  }
  if (sortExpression.empty()) {
    // Newest first by the send's time, as the real gateway lists them; the
    // later of two at one time first, and a record without a time on top.
    std::vector<std::size_t> order(matches.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return times[a] != times[b] ? times[a] > times[b] : a > b; });
    std::vector<const Json*> sorted;
    sorted.reserve(order.size());
    for (const std::size_t i : order) sorted.push_back(matches[i]);
    matches = std::move(sorted);
  } else {
    const bool descending = direction == "desc";
    // Compares by JSON order, so numbers sort as numbers and a record lacking the member counts as
    // null, which sorts lowest. Descending swaps the operands rather than reversing the result, so
    // equal rows keep their insertion order either way. A direction other than "desc" means
    // ascending.
    std::stable_sort(matches.begin(), matches.end(), [&](const Json* a, const Json* b) {
      const Json left = a->value(sortExpression, Json());
      const Json right = b->value(sortExpression, Json());
      return descending ? right < left : left < right;
    });
  }

  const long long total = static_cast<long long>(matches.size());
  // Rounds up: 25 rows at size 20 give (25 + 19) / 20 = 2 pages, and no rows give 0.
  const long long totalPages = (total + pageSize - 1) / pageSize;
  const bool ends = data_.behaviour.listEnds;
  // A list without end starts over past its last page.
  const long long shown = ends || totalPages == 0 ? pageNumber : pageNumber % totalPages;
  // Both bounds are capped at total, so a page past the end comes out empty instead of reading
  // beyond matches.
  const long long from = std::min(total, shown * pageSize);
  const long long to = std::min(total, from + pageSize);
  Json content = Json::array();
  for (long long i = from; i < to; ++i) content.push_back(*matches[static_cast<std::size_t>(i)]);

  // Without an end, "last" is always false and the totals are left out, so the reply gives a
  // client no sign of where the list stops.
  Json dtos{{"content", content},   {"first", pageNumber == 0},      {"last", ends && pageNumber >= totalPages - 1},
            {"number", pageNumber}, {"numberOfElements", to - from}, {"size", pageSize}};
  if (ends) {
    dtos["totalElements"] = total;
    dtos["totalPages"] = totalPages;
  }
  return jsonReply(200, Json{{"remainingAmount", account.amount},
                             {"totalSendMessageAmount", account.sendAmount},
                             {"sendMessageDTOS", dtos}});
}

// Needs only the user name, no password; an unknown user and an unknown template both give 404,
// told apart by the exception name.
Reply Gateway::templateOf(const std::string& username, const std::string& id, const std::string& path) {
  std::lock_guard lock(mutex_);
  if (username != data_.account.username)
    return errorReply(404, "sim.gateway.UserNotFoundException", "用户不存在: " + username, path);
  const auto tpl = data_.templates.find(id);
  if (tpl == data_.templates.end())
    return errorReply(404, "sim.gateway.TemplateNotFoundException", "短信模板不存在: " + id, path);
  return jsonReply(200, Json{{"id", id}, {"type", tpl->second.type}, {"content", tpl->second.content}});
}

// Unlike listDetail, phone must match in full and recordLagMs is ignored, so a send is visible
// here at once. Records come in insertion order.
Json Gateway::recordsOf(const std::optional<std::string>& phone, const std::optional<std::int64_t>& since) const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const SendRecord& record : data_.records) {
    if (phone && memberText(record.fields, "recNum") != *phone) continue;
    // The bound is inclusive and on the shifted clock of clockNow, since that is what send stamps.
    // Records without a known time are dropped once since is given.
    if (since && (!record.unixMs || *record.unixMs < *since)) continue;
    Json entry = record.fields;
    entry["unixMs"] = record.unixMs ? Json(*record.unixMs) : Json(nullptr);
    list.push_back(std::move(entry));
  }
  return list;
}

Json Gateway::snapshot() const {
  std::lock_guard lock(mutex_);
  return dataToJson(data_);
}

void Gateway::reset(const Json& seed) {
  // Starts from startup_, not from the current state, so earlier seeds and added templates are
  // gone afterwards; an empty object restores the startup data.
  GatewayData fresh = startup_;
  applySeed(fresh, seed); // may throw; the current state then stays
  std::lock_guard lock(mutex_);
  data_ = std::move(fresh);
  // Must happen under the same lock as the swap, because the old positions refer to the records
  // just replaced.
  indexRecords();
}

void Gateway::putTemplates(const Json& templates) {
  std::map<std::string, Template> given = templatesOf(templates); // may throw; nothing changed yet
  std::lock_guard lock(mutex_);
  // Overwrites templates with the same id and keeps the rest, whereas a seed's templates section
  // replaces the whole map.
  for (auto& [id, tpl] : given) data_.templates[id] = std::move(tpl);
}

std::int64_t Gateway::clockNow() const {
  std::lock_guard lock(mutex_);
  // The same sum that send stamps on records, so a value read here can be passed to recordsOf as
  // since.
  return nowUnixMs() + data_.behaviour.clockOffsetMs;
}

std::optional<std::string> Gateway::dateHeader() const {
  std::lock_guard lock(mutex_);
  if (!data_.behaviour.dateHeader) return std::nullopt;
  // Uses the shifted clock too, so the header agrees with lastSendDate and the record times.
  return httpDate(nowUnixMs() + data_.behaviour.clockOffsetMs);
}

} // namespace plovex::sim
