/*
 * Loads Qt's Chinese translation from Qt's translations folder into the running application; no
 * application, a failed load or a refused install gives false, and the last two are logged.
 */
#include "UI.QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "Project.Log.h"

bool InstallQtTranslation() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application)
    return false;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Owned by the application, so once installed it stays for the application's life.
  auto* translator = new QTranslator(application);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    QoroLogWrapper::Error("Qt's Chinese translation \"qtbase_zh_CN.qm\" could not be loaded from " + folder.toStdString() +
                          ": standard buttons and file dialogs show Qt's English");
    return false;
  }
  return true;
}
