#pragma once
// The URL-list generator: a small modal dialog that turns a URL template holding "%d" (typed, or derived
// from two sample URLs that differ in one number) and a start and end number into a numbered list of URLs.
//
// The template is the user's own text, so it never reaches a printf-family function: FormatURL reads its
// directives with a formatter of its own that knows one integer argument and nothing else.
#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

class Tfrm_FromURLCreator final : public QDialog {
  Q_OBJECT
public:
  // The numbers the two spin boxes accept: one "生成" produces at most this many lines.
  static constexpr int MinNumber = 0;
  static constexpr int MaxNumber = 1000000;

  explicit Tfrm_FromURLCreator(QWidget* parent = nullptr);

  // Shows the dialog modally; after it closed, however it closed, the generated URLs (empty when nothing
  // was generated).
  std::vector<std::string> CreateURLs();

  // The template formatted with one integer argument, or nothing when the template cannot be formatted.
  // Directives: "%%" gives "%"; otherwise "%" [index ":"] ["-"] [width] ["." precision] type, where index,
  // width and precision are digits or "*" (a "*" takes the argument). Types d, u and x (any case) take the
  // argument; every other type fails, and so does a directive that wants a second argument.
  static std::optional<std::string> FormatURL(std::string_view urlTemplate, int number);
  // The template of two sample URLs: the first URL's digit and non-digit runs with the one run that
  // differs (letter case ignored) replaced by "%d"; "" unless the run counts match, exactly one run
  // differs and the first URL's run there is a 32-bit number.
  static std::string GetTemplateURL(std::string_view url1, std::string_view url2);
  // The template of the sample lines (each trimmed, empty ones dropped); nothing unless exactly two remain.
  static std::optional<std::string> AnalyseURL(const std::vector<std::string>& lines);
  // The preview lines: none for an empty template; the first three, "......" and the last three numbers
  // when end - start > 6, else every number from start to end. A line that cannot be formatted is the
  // template itself.
  static std::vector<std::string> GetPreview(std::string_view urlTemplate, int start, int end);
  // A preview line as rich text: a link when it begins with "http:" or "https:" (any case), else plain text.
  static QString PreviewLineHtml(const std::string& line);

private:
  void btn_analyseClick();
  void btn_CreatorClick();
  void UpdatePreview();
  void lbl_PreviewLinkActivated(const QString& link);

  QTabWidget* pgc_URLCreator;
  QPlainTextEdit* cxm_Sample;
  QPushButton* btn_analyse;
  QLineEdit* edt_URL;
  QSpinBox* spn_Start;
  QSpinBox* spn_End;
  QLabel* lbl_Preview;
  QPushButton* btn_Creator;

  std::vector<std::string> LResult;
};
