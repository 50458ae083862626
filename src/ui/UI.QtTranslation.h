#pragma once
// Qt's own texts in the program's language: the standard buttons of the message boxes (确定, 取消, 是, 否)
// and the file dialogs are drawn by Qt, which speaks English unless its Chinese translation is loaded.

// Loads Qt's Chinese translation ("qtbase_zh_CN" from Qt's translations folder, which Debian's Qt 6
// translations install) into the application object, which must exist; it stays for the application's
// life. False, with a log line, when it cannot be loaded: Qt's texts stay English then. Main thread.
bool InstallQtTranslation();
