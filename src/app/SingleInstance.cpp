/*
 * Builds the hand-off messages, encodes them as bytes and reduces a send's outcome to true or
 * false.
 */
#include "app/SingleInstance.h"

#include <QtEndian>

namespace plovex {

namespace {
constexpr qsizetype kHeaderBytes = 12;

TCopyData CopyDataOf(const QString& text) {
  TCopyData m;
  m.dwData = 0x4A;
  for (QChar c : text) {
    m.data.append(char(c.unicode() & 0xFF));
    m.data.append(char(c.unicode() >> 8));
  }
  // The terminator counts in cbData: 7 characters give 7 * 2 + 2 = 16.
  m.data.append(2, '\0');
  m.cbData = quint32(m.data.size());
  return m;
}
} // namespace

TCopyData LoadMsgCopyData() { return CopyDataOf(QStringLiteral("LoadMsg")); }

TCopyData AutoMsgCopyData() { return CopyDataOf(QStringLiteral("AutoMsg")); }

QByteArray EncodeCopyData(const TCopyData& message) {
  QByteArray bytes(kHeaderBytes, '\0');
  qToLittleEndian<quint64>(message.dwData, bytes.data());
  // Offset 8 follows the 8-byte dwData; 8 + 4 fills the header.
  qToLittleEndian<quint32>(message.cbData, bytes.data() + 8);
  return bytes + message.data;
}

bool SendCopyData(const QString& serverName, const TCopyData& message) {
  // NoInstance and NoAnswer both become false.
  return HandOff(serverName, message) == THandOff::Handled;
}

} // namespace plovex
