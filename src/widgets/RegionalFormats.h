#pragma once

#include "Platform/DateTime.h"

class QLocale;

namespace plovex {

// The regional short-date and long-time formats of a locale, as the journal,
// the grids and the account dialog write date-times (time zone left out);
// the C locale gives yyyy-MM-dd and HH:mm:ss.
TDateTimeFormats RegionalDateTimeFormats(const QLocale& locale);

// The journal's time stamps in the system's regional formats.
void ApplyRegionalJournalFormats();

} // namespace plovex
