#include "Project.MessageBox.h"
#include <QMessageBox>
namespace { std::function<int(const char*, const QString&)> g_hook; }
void SetMessageBoxHook(std::function<int(const char*, const QString&)> hook) { g_hook = std::move(hook); }
void ShowInfo(const QString& text) { if (g_hook) { g_hook("info", text); return; } QMessageBox::information(nullptr, {}, text); }
void ShowError(const QString& text) { if (g_hook) { g_hook("error", text); return; } QMessageBox::critical(nullptr, {}, text); }
void ShowWarning(const QString& text) { if (g_hook) { g_hook("warning", text); return; } QMessageBox::warning(nullptr, {}, text); }
int ShowConfirm(const QString& text) { if (g_hook) return g_hook("confirm", text); return QMessageBox::question(nullptr, {}, text) == QMessageBox::Yes ? 6 : 7; }
