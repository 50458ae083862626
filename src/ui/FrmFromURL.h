#pragma once
// The site-scan window (the crawl window of one site-scan task) and its manager, the main window's entry
// point for a new site-scan task and for reopening the saved ones.
#include <functional>
#include <memory>
#include <string>

#include "FromURL.Task.h"
#include "FrmFromWeb.h"

class Tfrm_FromURL final : public Tfrm_FromWeb {
  Q_OBJECT
public:
  // The window of a registered task (the registry keeps the task).
  Tfrm_FromURL(QWidget* m_Owner, TFromURLTask* m_FromURLTask);
  ~Tfrm_FromURL() override;

  // Shows the window, then loads its saved state from the task folder.
  void Show();
  void ShowAndStart();
  // "FFromURLTask is null" without a task; an error box when the task cannot start; otherwise starts it
  // with the hourglass shown.
  void StartTask();
  // The proposal of the export: the task number followed by ".csv".
  std::string ExportFileName() const;
  void act_ExportCSVExecute();

  TFromURLTask* FromURLTask() const { return FFromURLTask; }

  TDigTask* GetCurrentTask() override { return FFromURLTask; }
  const TSourceDataType& GetSourceDataType() override;
  std::string GetTaskPath() override;
  void SaveTask() override;

protected:
  void showEvent(QShowEvent* event) override;
  // Has the registry delete the task and its folder.
  void FormClose() override;
  // The first start URL.
  std::string TaskName() override;

private:
  TFromURLTask* FFromURLTask; // the registry's
  std::string FTaskID;
};

// Makes the run parameters of a new site-scan task; none when the user closed the dialog.
using TFromURLParamDialog = std::function<std::unique_ptr<TFromURLTaskRunParam>(QWidget* owner)>;

class TFromURLFormManager {
public:
  // The parameter dialog, then a new task (m_IsMock: with the mock HTTP client) and its window, shown and
  // started. The new window, or nullptr when the dialog was closed. dialog: the program's by default.
  static Tfrm_FromURL* NewFromURLForm(QWidget* AOwner, bool m_IsMock, const TFromURLParamDialog& dialog = {});
  // One window per registered task, in registry order, shown but not started.
  static void LoadFromURLForm(QWidget* AOwner);
};
