#include "UI.TaskWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "FrmFromWeb.h"
#include "Project.Log.h"
#include "Project.MessageBox.h"
#include "Pub.Task.h"
#include "UI.DialogParts.h"
#include "UI.ErrorTexts.h"
#include "UI.TaskTexts.h"
#include "Utils.IO.h"

namespace {

// Main thread only, like the windows that use them.
TCrawlWindowHost& Host() {
  static TCrawlWindowHost host;
  return host;
}

TSaveFileAsker& Asker() {
  static TSaveFileAsker asker;
  return asker;
}

// The folder of the last export in this run; "" before the first.
std::string& LastExportFolder() {
  static std::string folder;
  return folder;
}

std::optional<std::string> AskWithDialog(QWidget* parent, const std::string& proposedName) {
  QFileDialog dialog(parent);
  dialog.setObjectName("dlg_ExportCSV");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("*.csv"));
  // A name typed without a suffix gets ".csv" before the dialog asks whether to replace the file.
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setDirectory(QString::fromStdString(TaskWindow::ExportFolder()));
  dialog.selectFile(QString::fromStdString(proposedName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  QString file = dialog.selectedFiles().constFirst();
  // A dialog of the desktop's own may leave the suffix to the program: then the question is asked here.
  if (QFileInfo(file).suffix().isEmpty()) {
    file += QStringLiteral(".csv");
    if (QFileInfo::exists(file) && ShowConfirm(QString::fromUtf8(TaskText::ExportReplace).arg(file).toStdString(), mrNo) != mrYes)
      return std::nullopt;
  }
  LastExportFolder() = QFileInfo(file).absolutePath().toStdString();
  return file.toStdString();
}

} // namespace

void SetCrawlWindowHost(TCrawlWindowHost host) { Host() = std::move(host); }
void SetSaveFileAsker(TSaveFileAsker asker) { Asker() = std::move(asker); }

namespace TaskWindow {

void Show(Tfrm_FromWeb& window) {
  if (Host()) {
    Host()(window);
  } else {
    window.setWindowFlag(Qt::Window); // a window of its own even when it has an owner
    window.show();
  }
  // A state file that cannot be read is reported; the window stays open with what it has.
  RunGuarded([&] { window.LoadViews(window.GetTaskPath()); });
}

void Start(Tfrm_FromWeb& window, TDigTask& task) {
  window.RunTaskCall(true, [&task] { task.Start(); });
}

void ExportCSV(QWidget* parent, TDigTask& task, const std::string& proposedName) {
  const std::optional<std::string> file = Asker() ? Asker()(parent, proposedName) : AskWithDialog(parent, proposedName);
  if (!file)
    return;
  try {
    task.OutputCSVFile(*file);
  } catch (const std::exception& e) {
    QoroLogWrapper::Error("The export to " + *file + " failed: " + e.what());
    ShowError(std::string(TaskText::ExportFailed) + UIErrorTexts::FailureText(e) + "。");
  }
}

std::string ExportFolder() {
  for (const std::string& folder : {LastExportFolder(), GetQoroPath().GetDocumentsRoot()})
    if (!folder.empty() && QFileInfo(QString::fromStdString(folder)).isDir())
      return folder;
  return QDir::homePath().toStdString();
}

bool HasValidFileNameChars(const std::string& name) {
  if (name.empty())
    return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

} // namespace TaskWindow
