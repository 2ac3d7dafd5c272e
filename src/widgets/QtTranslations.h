#pragma once

#include <QString>

namespace plovex {

// Qt's own texts (file dialogs, standard buttons, context menus of edit
// boxes) in Chinese, as the program's own are. The first qtbase_zh_CN.qm
// found wins: in "translations" beside the program (a copied or Windows
// folder), then in Qt's translations folder. Returns the file loaded; an
// empty string when none was found, and Qt stays in English.
QString InstallQtTranslations();

} // namespace plovex
