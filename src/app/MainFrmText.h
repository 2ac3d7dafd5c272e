#pragma once

// The main window's boxes and the shell view's texts, shared by the window's
// files.

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <string>

namespace plovex::boxes {

// The view's texts use CR LF; the boxes hold "\n".
inline QString FromViewText(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }

inline QString BoxText(const QPlainTextEdit* box) {
  // toPlainText() would turn no-break spaces into blanks.
  QString text = box->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, '\n');
  text.replace(QChar::LineSeparator, '\n');
  return text;
}

inline std::string ToViewText(const QPlainTextEdit* box) { return BoxText(box).replace("\n", "\r\n").toStdString(); }

// As a memo's Lines.Add: the line and a line break after it, starting a new
// line first when the last one is not ended yet.
inline void AppendLine(QPlainTextEdit* box, const QString& line) {
  QTextCursor cursor(box->document());
  cursor.movePosition(QTextCursor::End);
  QString text = line;
  text.replace("\r\n", "\n");
  if (!cursor.atBlockStart()) text.prepend('\n');
  cursor.insertText(text + '\n');
}

// The first `limit` characters, a surrogate pair counting as one, as the
// batch counts them.
inline QString FirstChars(const QString& text, std::size_t limit) {
  qsizetype end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < limit; ++chars)
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
  return text.left(end);
}

} // namespace plovex::boxes
