#include "widgets/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace plovex {

QString InstallQtTranslations() {
  // The staff read Chinese whatever the system's locale says (often C on a
  // shop's Linux PC): Qt's texts follow the program's, not the locale.
  const QString folders[] = {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) && QCoreApplication::installTranslator(translator))
      return translator->filePath();
    delete translator;
  }
  return {};
}

} // namespace plovex
