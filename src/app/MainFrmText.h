#pragma once

// The main window's boxes and the shell view's texts, shared by the window's
// files.

#include <QString>

#include <cstddef>
#include <string>

class QPlainTextEdit;

namespace plovex::boxes {

// The view's texts use CR LF; the boxes hold "\n".
QString FromViewText(const std::string& text);
QString BoxText(const QPlainTextEdit* box);
std::string ToViewText(const QPlainTextEdit* box);
// As a memo's Lines.Add: the line and a line break after it, starting a new
// line first when the last one is not ended yet.
void AppendLine(QPlainTextEdit* box, const QString& line);
// The first `limit` characters, a surrogate pair counting as one, as the
// batch counts them.
QString FirstChars(const QString& text, std::size_t limit);

} // namespace plovex::boxes
