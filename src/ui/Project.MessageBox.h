#pragma once
// TEMPORARY stand-in until the message boxes land; removed before merging.
#include <QString>
#include <functional>
void ShowInfo(const QString& text);
void ShowError(const QString& text);
void ShowWarning(const QString& text);
int ShowConfirm(const QString& text);
// Test hook: kind ("info", "error", "warning", "confirm"), text.
void SetMessageBoxHook(std::function<int(const char*, const QString&)> hook);
