/*
 * Converts text between Qt's plain-text boxes and CR LF strings, and appends or shortens text.
 */
#include "app/MainFrmText.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace plovex::boxes {

QString FromViewText(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }

QString BoxText(const QPlainTextEdit* box) {
  // toPlainText() would turn no-break spaces into blanks.
  QString text = box->document()->toRawText();
  // Raw text marks breaks with U+2029 and U+2028; left in, ToViewText would miss them.
  text.replace(QChar::ParagraphSeparator, '\n');
  text.replace(QChar::LineSeparator, '\n');
  return text;
}

std::string ToViewText(const QPlainTextEdit* box) { return BoxText(box).replace("\n", "\r\n").toStdString(); }

void AppendLine(QPlainTextEdit* box, const QString& line) {
  QTextCursor cursor(box->document());
  cursor.movePosition(QTextCursor::End);
  QString text = line;
  text.replace("\r\n", "\n");
  // After an unended "a", adding "b" gives "a\nb\n"; an empty box gets no leading break.
  if (!cursor.atBlockStart()) text.prepend('\n');
  cursor.insertText(text + '\n');
}

QString FirstChars(const QString& text, std::size_t limit) {
  qsizetype end = 0;
  // `end` counts UTF-16 units: an emoji, then "a", moves it to 2, then 3.
  for (std::size_t chars = 0; end < text.size() && chars < limit; ++chars)
    end += (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
  return text.left(end);
}

} // namespace plovex::boxes
