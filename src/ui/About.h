#pragma once
// The about box "关于varaze软件": the program's name and version, the switches the run was started with,
// and the maker's homepage, which opens in the user's browser when clicked.
#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

class TAboutForm final : public QDialog {
  Q_OBJECT
public:
  // The homepage address: the configuration's keyed value HomepageKey when set, else DefaultHomepage.
  static constexpr const char* HomepageKey = "Url.Homepage";
  static constexpr const char* DefaultHomepage = "https://qoroventrisk.example/";

  struct TSwitches {
    bool Debug = false;
    bool Log = false;
    bool CrashReporter = false;
  };

  explicit TAboutForm(QWidget* parent = nullptr);

  // " Debug", " Log", " El" for the switches that are on, in that order ("" for none).
  static QString FlagsText(const TSwitches& switches);
  // The switches of this run: "/debug" and "/log" from the application object, and whether the crash
  // reporter is active (as the start-up reports it with SetCrashReporterActive).
  static TSwitches CurrentSwitches();
  static void SetCrashReporterActive(bool active);
  static std::string Homepage();

  // Fills the version and switch lines (runs each time the box is shown).
  void FormShow();
  // Opens the homepage in the user's browser.
  void labHomepageClick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  QLabel* Image1;
  QLabel* labTitle;
  QLabel* labVer;
  QLabel* labHomepage;
  QLabel* labCopyRight;
  QLabel* lab_more;
  QLabel* lbl_info;
  QPushButton* OKButton;
};
