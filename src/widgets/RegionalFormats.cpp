/*
 * Derives the journal's date and time formats from a locale's own Qt format strings, with a fixed
 * pair for the C locale.
 */
#include "widgets/RegionalFormats.h"

#include "Shell/Journal.h"

#include <QLocale>
#include <QString>

namespace plovex {

namespace {
// Qt's time-zone tokens (t, tt, ...) outside quoted text; the journal has none.
QString WithoutTimeZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (const QChar c : format) {
    // A doubled quote flips the state twice and so leaves it unchanged.
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == 't') continue;
    out.append(c);
  }
  // Dropping the token can leave a space: "HH:mm:ss t" becomes "HH:mm:ss " before trimming.
  return out.trimmed();
}
} // namespace

TDateTimeFormats RegionalDateTimeFormats(const QLocale& locale) {
  if (locale.language() == QLocale::C) return TDateTimeFormats{"yyyy-MM-dd", "HH:mm:ss"};
  return TDateTimeFormats{locale.dateFormat(QLocale::ShortFormat).toStdString(),
                          WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)).toStdString()};
}

void ApplyRegionalJournalFormats() { SetJournalFormats(RegionalDateTimeFormats(QLocale::system())); }

} // namespace plovex
