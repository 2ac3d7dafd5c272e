#pragma once

#include "Platform/DateTime.h"
#include "Service/GatewayRecords.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

class TSMSSqlLite;

// A row is stamped when the gateway's answer is in, the gateway's record when
// it took the request: up to one whole send earlier (30 s to connect, 30 s
// for the answer). The allowance is added on both sides of the skew, so rows
// written another way still find their record.
inline constexpr std::chrono::milliseconds kSendDurationAllowance{60000};
// How far a record may lie from its row, either way.
inline constexpr std::chrono::milliseconds kMatchReach = kRecordSkew + kSendDurationAllowance;

// One local send as the comparison sees it.
struct TLocalSend {
  int64_t id = 0;
  std::string phone;
  TDateTime datetime = 0;
  int64_t unixMs = 0;
  bool ok = false; // state "OK"
  std::string content;
  // The text the recipient got; nothing when it could not be made (the row
  // is then matched by phone and time alone).
  std::optional<std::string> text;
  // Inside the window asked for; rows just outside it only take up records.
  bool reported = true;
};

struct TReconcileEntry {
  std::optional<TLocalSend> local;
  std::optional<TGatewayRecord> record;
  // The reading of the record's date the comparison went by (a date without
  // zone has two: see GatewayRecordReadings).
  std::optional<int64_t> recordTime;
};

// Rows whose text could not be made, by template (empty: the content names
// none).
struct TTemplateProblem {
  std::string templateCode;
  std::string error;
  std::size_t rows = 0;
};

struct TReconcileReport {
  // OK rows without a record the gateway calls sent (a matched record that
  // says it failed is kept in `record`).
  std::vector<TReconcileEntry> localOnly;
  // Records the gateway calls sent that no row accounts for.
  std::vector<TReconcileEntry> gatewayOnly;
  // FAIL rows the gateway recorded as sent.
  std::vector<TReconcileEntry> failedButSent;
  std::vector<TTemplateProblem> problems;
  std::size_t rows = 0;           // rows in the window
  std::size_t phones = 0;         // their phones, each asked for once per type
  std::size_t records = 0;        // records in the widened window
  std::size_t undatedRecords = 0; // records whose date cannot be read

  // Nothing to look into: every row and record accounted for.
  bool Clean() const {
    return localOnly.empty() && gatewayOnly.empty() && failedButSent.empty() && problems.empty() && undatedRecords == 0;
  }
};

// Pairs rows and records of one phone whose texts agree and whose times lie
// within kMatchReach, nearest first; each side is used at most once. A record
// date without zone may match by either of its readings. Records outside
// [fromMs, toMs] widened by kMatchReach are not looked at.
TReconcileReport MatchSends(const std::vector<TLocalSend>& rows, const std::vector<TGatewayRecord>& records,
                            int64_t fromMs, int64_t toMs);

struct TReconcileWindow {
  TDateTime from = 0;
  TDateTime to = 0;
  std::vector<std::string> types; // record types asked for
  // Phones asked for even without a row in the window: those of a batch's
  // record set aside, whose send in flight may have no row anywhere.
  std::vector<std::string> phones;
};

// The rows of the window (and those within reach of it) against the
// gateway's records of their phones. Throws when the store cannot be read or
// a record query fails; a template that cannot be fetched is a problem of
// the report. Each phone's record is read only back to the window's start
// less kMatchReach, older records being no part of the comparison. progress
// hears of every phone read (done of total), from 0 on.
using TReconcileProgress = std::function<void(std::size_t done, std::size_t total)>;
TReconcileReport Reconcile(TSMSSqlLite& store, const TReconcileWindow& window, TGatewayRecordReader& reader,
                           const TReconcileProgress& progress = {});

// The record's "id" member as text; empty when it has none.
std::string GatewayRecordId(const TGatewayRecord& record);

// Unix ms as this machine's local wall-clock time.
TDateTime UnixMsToLocalDateTime(int64_t unixMs);

// A text with the password, plain or URL-encoded, replaced by "******".
std::string WithoutPassword(std::string text, const std::string& password);

} // namespace plovex
