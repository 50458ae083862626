#include "UI.TaskWindow.h"

#include <QFileDialog>

#include "FrmFromWeb.h"
#include "Project.MessageBox.h"
#include "Pub.Task.h"
#include "UI.DialogParts.h"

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

std::optional<std::string> AskWithDialog(QWidget* parent, const std::string& proposedName) {
  const QString file = QFileDialog::getSaveFileName(parent, QString(), QString::fromStdString(proposedName), QStringLiteral("*.csv"));
  if (file.isEmpty())
    return std::nullopt;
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
  if (file)
    task.OutputCSVFile(*file);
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
