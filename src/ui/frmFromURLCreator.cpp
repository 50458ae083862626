#include "frmFromURLCreator.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Project.MessageBox.h"
#include "Pub.Func.h"
#include "UI.TaskTexts.h"
#include "Utils.Str.h"
#include "Utils.TextCodec.h"

namespace {

// Widths and precisions beyond this fail: a template cannot make one line megabytes long.
constexpr int MaxFieldWidth = 1024;

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i]))
      return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

// Reads one directive's template after its "%" for a single integer argument.
class TDirectiveReader {
public:
  TDirectiveReader(std::string_view text, int argument) : FText(text), FArgument(argument) {}

  std::optional<std::string> Run() {
    std::string out;
    while (FPos < FText.size()) {
      const char c = FText[FPos++];
      if (c != '%') {
        out += c;
        continue;
      }
      if (FPos < FText.size() && FText[FPos] == '%') {
        ++FPos;
        out += '%';
        continue;
      }
      if (!Directive(out))
        return std::nullopt;
    }
    return out;
  }

private:
  bool AtNumber() const { return FPos < FText.size() && ((FText[FPos] >= '0' && FText[FPos] <= '9') || FText[FPos] == '*'); }

  // Digits or "*" (which takes the argument).
  bool ReadNumber(int& value) {
    if (FText[FPos] == '*') {
      ++FPos;
      int arg = 0;
      if (!TakeArgument(arg))
        return false;
      value = arg;
      return true;
    }
    int64_t n = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      n = n * 10 + (FText[FPos++] - '0');
      if (n > MaxFieldWidth)
        return false;
    }
    value = static_cast<int>(n);
    return true;
  }

  bool TakeArgument(int& value) {
    if (FNextArgument != 0)
      return false;
    ++FNextArgument;
    value = FArgument;
    return true;
  }

  bool Directive(std::string& out) {
    bool left = false;
    int width = -1, precision = -1;
    if (AtNumber()) {
      int n = 0;
      if (!ReadNumber(n))
        return false;
      if (FPos < FText.size() && FText[FPos] == ':') {
        ++FPos;
        FNextArgument = n;
      } else {
        width = n;
      }
    }
    if (width < 0) {
      if (FPos < FText.size() && FText[FPos] == '-') {
        left = true;
        ++FPos;
      }
      if (AtNumber() && !ReadNumber(width))
        return false;
    }
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      precision = 0;
      if (AtNumber() && !ReadNumber(precision))
        return false;
    }
    if (FPos >= FText.size())
      return false;
    const char type = UpperAscii(FText[FPos++]);
    if (type != 'D' && type != 'U' && type != 'X')
      return false;
    int arg = 0;
    if (!TakeArgument(arg))
      return false;
    if (width > MaxFieldWidth || precision > MaxFieldWidth)
      return false;

    std::string digits;
    bool negative = false;
    if (type == 'D') {
      const int64_t v = arg;
      negative = v < 0;
      digits = std::to_string(negative ? -v : v);
    } else {
      uint32_t v = static_cast<uint32_t>(arg);
      if (type == 'U') {
        digits = std::to_string(v);
      } else {
        static const char hex[] = "0123456789ABCDEF";
        do {
          digits.insert(digits.begin(), hex[v & 0xF]);
          v >>= 4;
        } while (v != 0);
      }
    }
    if (precision > static_cast<int>(digits.size()))
      digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    if (negative)
      digits.insert(digits.begin(), '-');
    if (width > static_cast<int>(digits.size())) {
      const size_t pad = static_cast<size_t>(width) - digits.size();
      if (left)
        digits.append(pad, ' ');
      else
        digits.insert(0, pad, ' ');
    }
    out += digits;
    return true;
  }

  std::string_view FText;
  int FArgument;
  size_t FPos = 0;
  int FNextArgument = 0;
};

std::string LineFor(std::string_view urlTemplate, int number) {
  if (auto line = Tfrm_FromURLCreator::FormatURL(urlTemplate, number))
    return *line;
  return std::string(urlTemplate);
}

} // namespace

std::optional<std::string> Tfrm_FromURLCreator::FormatURL(std::string_view urlTemplate, int number) {
  return TDirectiveReader(urlTemplate, number).Run();
}

std::string Tfrm_FromURLCreator::GetTemplateURL(std::string_view url1, std::string_view url2) {
  const std::vector<std::string> runs1 = QoroStr::SpliteStringWithNumber(url1);
  const std::vector<std::string> runs2 = QoroStr::SpliteStringWithNumber(url2);
  if (runs1.size() != runs2.size())
    return {};
  size_t differing = runs1.size();
  for (size_t i = 0; i < runs1.size(); ++i) {
    if (SameTextAscii(runs1[i], runs2[i]))
      continue;
    if (differing != runs1.size())
      return {};
    differing = i;
  }
  if (differing == runs1.size() || !QoroStr::IsNumber(runs1[differing]))
    return {};
  std::string result;
  for (size_t i = 0; i < runs1.size(); ++i)
    result += i == differing ? std::string("%d") : runs1[i];
  return result;
}

std::optional<std::string> Tfrm_FromURLCreator::AnalyseURL(const std::vector<std::string>& lines) {
  std::vector<std::string> samples;
  for (const std::string& line : lines)
    if (std::string_view trimmed = TextCodec::TrimControl(line); !trimmed.empty())
      samples.emplace_back(trimmed);
  if (samples.size() != 2)
    return std::nullopt;
  return GetTemplateURL(samples[0], samples[1]);
}

std::vector<std::string> Tfrm_FromURLCreator::GetPreview(std::string_view urlTemplate, int start, int end) {
  std::vector<std::string> lines;
  if (urlTemplate.empty())
    return lines;
  if (static_cast<int64_t>(end) - start > 6) {
    for (int i = 0; i < 3; ++i)
      lines.push_back(LineFor(urlTemplate, start + i));
    lines.emplace_back("......");
    for (int i = 2; i >= 0; --i)
      lines.push_back(LineFor(urlTemplate, end - i));
  } else {
    for (int64_t n = start; n <= end; ++n)
      lines.push_back(LineFor(urlTemplate, static_cast<int>(n)));
  }
  return lines;
}

QString Tfrm_FromURLCreator::PreviewLineHtml(const std::string& line) {
  const QString text = QString::fromStdString(line);
  if (!StartsWithNoCase(line, "http:") && !StartsWithNoCase(line, "https:"))
    return text.toHtmlEscaped();
  const QString href = QString::fromLatin1(QUrl(text, QUrl::TolerantMode).toEncoded());
  return QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text.toHtmlEscaped());
}

Tfrm_FromURLCreator::Tfrm_FromURLCreator(QWidget* parent) : QDialog(parent) {
  setWindowTitle(TaskText::FromURLCreatorCaption);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  pgc_URLCreator = new QTabWidget(this);
  pgc_URLCreator->setObjectName("pgc_URLCreator");
  auto* ts_numeric = new QWidget;
  ts_numeric->setObjectName("ts_numeric");
  pgc_URLCreator->addTab(ts_numeric, TaskText::CreatorNumericPage);

  auto* grp_sample = new QGroupBox(TaskText::CreatorSample);
  grp_sample->setObjectName("grp_sample");
  cxm_Sample = new QPlainTextEdit;
  cxm_Sample->setObjectName("cxm_Sample");
  cxm_Sample->setLineWrapMode(QPlainTextEdit::NoWrap);
  cxm_Sample->setFixedHeight(72);
  btn_analyse = new QPushButton(TaskText::CreatorAnalyse);
  btn_analyse->setObjectName("btn_analyse");
  auto* sampleLayout = new QHBoxLayout(grp_sample);
  sampleLayout->addWidget(cxm_Sample, 1);
  sampleLayout->addWidget(btn_analyse, 0, Qt::AlignTop);

  edt_URL = new QLineEdit;
  edt_URL->setObjectName("edt_URL");
  edt_URL->setMinimumWidth(420);
  spn_Start = new QSpinBox;
  spn_Start->setObjectName("spn_Start");
  spn_Start->setRange(MinNumber, MaxNumber); // the range first: the default 0..99 would clamp 5000
  spn_Start->setValue(1);
  spn_End = new QSpinBox;
  spn_End->setObjectName("spn_End");
  spn_End->setRange(MinNumber, MaxNumber);
  spn_End->setValue(5000);
  auto* numbers = new QHBoxLayout;
  numbers->addWidget(new QLabel(TaskText::CreatorStart));
  numbers->addWidget(spn_Start);
  numbers->addSpacing(16);
  numbers->addWidget(new QLabel(TaskText::CreatorEnd));
  numbers->addWidget(spn_End);
  numbers->addStretch(1);
  auto* form = new QFormLayout;
  form->addRow(TaskText::CreatorURL, edt_URL);
  form->addRow(QString(), numbers);

  auto* grp_Preview = new QGroupBox(TaskText::CreatorPreview);
  grp_Preview->setObjectName("grp_Preview");
  lbl_Preview = new QLabel;
  lbl_Preview->setObjectName("lbl_Preview");
  lbl_Preview->setTextFormat(Qt::RichText);
  lbl_Preview->setOpenExternalLinks(false);
  lbl_Preview->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  lbl_Preview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbl_Preview->setMinimumHeight(lbl_Preview->fontMetrics().lineSpacing() * 7 + 8);
  auto* previewLayout = new QVBoxLayout(grp_Preview);
  previewLayout->addWidget(lbl_Preview);

  auto* pageLayout = new QVBoxLayout(ts_numeric);
  pageLayout->addWidget(grp_sample);
  pageLayout->addLayout(form);
  pageLayout->addWidget(grp_Preview);

  btn_Creator = new QPushButton(TaskText::CreatorGenerate);
  btn_Creator->setObjectName("btn_Creator");
  btn_Creator->setDefault(true); // Enter generates, except in the multi-line sample box
  btn_analyse->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btn_Creator);

  auto* main = new QVBoxLayout(this);
  main->addWidget(pgc_URLCreator);
  main->addLayout(buttons);
  main->setSizeConstraint(QLayout::SetFixedSize);

  connect(btn_analyse, &QPushButton::clicked, this, &Tfrm_FromURLCreator::btn_analyseClick);
  connect(btn_Creator, &QPushButton::clicked, this, &Tfrm_FromURLCreator::btn_CreatorClick);
  connect(edt_URL, &QLineEdit::textChanged, this, &Tfrm_FromURLCreator::UpdatePreview);
  connect(spn_Start, &QSpinBox::valueChanged, this, &Tfrm_FromURLCreator::UpdatePreview);
  connect(spn_End, &QSpinBox::valueChanged, this, &Tfrm_FromURLCreator::UpdatePreview);
  connect(lbl_Preview, &QLabel::linkActivated, this, &Tfrm_FromURLCreator::lbl_PreviewLinkActivated);
  UpdatePreview();
}

std::vector<std::string> Tfrm_FromURLCreator::CreateURLs() {
  exec();
  return LResult;
}

void Tfrm_FromURLCreator::btn_analyseClick() {
  std::vector<std::string> lines;
  for (const QString& line : cxm_Sample->toPlainText().split(QLatin1Char('\n')))
    lines.push_back(line.toStdString());
  const std::optional<std::string> urlTemplate = AnalyseURL(lines);
  if (!urlTemplate) {
    ShowError(TaskText::CreatorNeedTwoSamples);
    edt_URL->clear();
    return;
  }
  edt_URL->setText(QString::fromStdString(*urlTemplate));
}

void Tfrm_FromURLCreator::btn_CreatorClick() {
  LResult.clear();
  const std::string urlTemplate = edt_URL->text().toStdString();
  if (urlTemplate.find("%d") == std::string::npos || !FormatURL(urlTemplate, 1)) {
    ShowError(TaskText::CreatorInvalidURL);
    return;
  }
  const int start = spn_Start->value(), end = spn_End->value();
  if (end >= start)
    LResult.reserve(static_cast<size_t>(end - start) + 1);
  for (int64_t n = start; n <= end; ++n)
    LResult.push_back(*FormatURL(urlTemplate, static_cast<int>(n)));
  accept();
}

void Tfrm_FromURLCreator::UpdatePreview() {
  QStringList html;
  for (const std::string& line : GetPreview(edt_URL->text().toStdString(), spn_Start->value(), spn_End->value()))
    html << PreviewLineHtml(line);
  lbl_Preview->setText(html.join(QStringLiteral("<br>")));
}

void Tfrm_FromURLCreator::lbl_PreviewLinkActivated(const QString& link) { PubFunc::OpenURL(link.toStdString()); }
