#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

struct TIntakeContent;

// A recipient and the line of sms.txt it stands on (1-based).
struct TRecipientRef {
  std::string phone;
  std::size_t line = 0;
  bool operator==(const TRecipientRef&) const = default;
};

// What a batch would send, found before anything goes out.
struct TPreFlightReport {
  std::size_t recipients = 0;
  std::vector<TRecipientRef> empty;
  std::vector<TRecipientRef> malformed;  // not 11 digits beginning with 1
  std::vector<TRecipientRef> duplicates; // every occurrence after the first
  std::string templateCode;
  std::vector<std::string> unfilled; // placeholders the content gives no value
  std::vector<std::string> unused;   // content members no placeholder uses
  std::string text;                  // the filled template and the signature; empty when the template is unknown
  // Nothing when the template could not be read: a count from the signature
  // alone would pass a batch whose real size nobody knows.
  std::optional<std::size_t> characters;
  std::optional<std::size_t> parts;    // per recipient
  std::optional<std::size_t> messages; // parts × the recipients that are not empty
  std::optional<long long> balance;
  std::optional<bool> enough;        // the balance covers the messages; nothing when either is unknown
  std::vector<std::string> failures; // lookups that failed

  // Something would lose or waste a message, or could not be checked.
  bool HasProblems() const;
};

// Billing: up to 70 characters is one message; longer ones go in parts of 67.
std::size_t MessageParts(std::size_t characters);
// Characters as a phone shows them: every code point counts one.
std::size_t CountCharacters(const std::string& utf8);

// The recipients of an intake file, each with its line, as the gateway will
// receive them (a NUL ends the number on the wire).
std::vector<TRecipientRef> IntakeRecipients(const TIntakeContent& intake);

// The findings on recipients and on the message for a template text; the
// template and balance parts are filled by the caller's lookups.
void CheckRecipients(const std::vector<TRecipientRef>& recipients, TPreFlightReport& report);
void CheckMessage(const std::string& content, const std::string& templateText, const std::string& signature,
                  TPreFlightReport& report);

// The whole check of sms.txt: reads it as the send would, looks up the
// template and the account (nothing is sent). Throws EInOutError when
// sms.txt cannot be read.
TPreFlightReport PreFlightCheck(const std::string& signature);

} // namespace plovex
