#pragma once
// What the search window and the site-scan window share beyond the crawl window base: where a new window
// goes, showing it, starting its task under the hourglass, and the CSV export through a save dialog.
#include <functional>
#include <optional>
#include <string>

class QWidget;
class TDigTask;
class Tfrm_FromWeb;

// Puts a crawl window on screen (the main window adds it to its tabbed area and shows it there). Without a
// host a window is shown as a window of its own.
using TCrawlWindowHost = std::function<void(Tfrm_FromWeb& window)>;
void SetCrawlWindowHost(TCrawlWindowHost host);

// Asks for the file to export to, proposing a name; nothing when the user cancels. The program's asker
// is the save dialog (filter "*.csv", asks before overwriting, the folder must exist), opened in
// TaskWindow::ExportFolder; a name typed without a suffix gets ".csv". Tests install their own (an empty
// one restores the dialog).
using TSaveFileAsker = std::function<std::optional<std::string>(QWidget* parent, const std::string& proposedName)>;
void SetSaveFileAsker(TSaveFileAsker asker);

namespace TaskWindow {

// Shows the window through the host, then loads its saved lists and logs from the task folder (a file
// that cannot be read is reported in an error box).
void Show(Tfrm_FromWeb& window);
// Starts the window's task with the hourglass shown, as a task call of the window (its actions off, no
// second call meanwhile); the cursor comes back also when Start fails.
void Start(Tfrm_FromWeb& window, TDigTask& task);
// Proposes proposedName; when the user confirms, the task writes its results to the chosen file.
void ExportCSV(QWidget* parent, TDigTask& task, const std::string& proposedName);
// Where the export dialog opens: the folder of the last export in this run, else the user's documents
// folder, else the home folder (never the working folder the program was started from).
std::string ExportFolder();
// Whether every character may stand in a file name on every common system: none of < > : " / \ | ? *
// and no control character below U+0020. An empty name is not valid.
bool HasValidFileNameChars(const std::string& name);

} // namespace TaskWindow
