#include "About.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <atomic>

#include "Config.Manager.h"
#include "Project.MessageBox.h"
#include "Pub.Func.h"
#include "UI.Texts.h"
#include "Utils.App.h"

namespace {
std::atomic<bool> CrashReporterActive{false};
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutForm");
  setWindowTitle(QString::fromUtf8(UITexts::AboutCaption));
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  const QIcon icon = windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : windowIcon();
  Image1->setPixmap(icon.pixmap(64, 64));
  labTitle = new QLabel(QString::fromUtf8(UITexts::AboutTitle), this);
  labTitle->setObjectName("labTitle");
  QFont titleFont = labTitle->font();
  titleFont.setPixelSize(20);
  titleFont.setBold(true);
  labTitle->setFont(titleFont);
  labVer = new QLabel(QString::fromUtf8(UITexts::AboutDesignVersion), this);
  labVer->setObjectName("labVer");
  labVer->setTextFormat(Qt::PlainText);
  const QString homepage = QString::fromStdString(Homepage()).toHtmlEscaped();
  labHomepage = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(homepage), this);
  labHomepage->setObjectName("labHomepage");
  labHomepage->setTextFormat(Qt::RichText);
  labHomepage->setOpenExternalLinks(false);
  labHomepage->setCursor(Qt::PointingHandCursor);
  connect(labHomepage, &QLabel::linkActivated, this, [this] { RunGuarded([this] { labHomepageClick(); }); });
  labCopyRight = new QLabel(QStringLiteral("Copyright © QoroVentrisk"), this);
  labCopyRight->setObjectName("labCopyRight");
  lab_more = new QLabel(this);
  lab_more->setObjectName("lab_more");
  lab_more->setTextFormat(Qt::PlainText);
  lbl_info = new QLabel(this);
  lbl_info->setObjectName("lbl_info");
  OKButton = new QPushButton(QString::fromUtf8(UITexts::AboutClose), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(labTitle);
  texts->addWidget(labVer);
  texts->addWidget(labHomepage);
  texts->addWidget(labCopyRight);
  texts->addWidget(lab_more);
  texts->addWidget(lbl_info);
  auto* top = new QHBoxLayout;
  top->addWidget(Image1, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  // The fixed size follows the layout, so the box's least width is the layout's.
  layout->addStrut(360);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TAboutForm::FlagsText(const TSwitches& switches) {
  QString flags;
  if (switches.Debug)
    flags += UITexts::FlagDebug;
  if (switches.Log)
    flags += UITexts::FlagLog;
  if (switches.CrashReporter)
    flags += UITexts::FlagCrashReporter;
  return flags;
}

TAboutForm::TSwitches TAboutForm::CurrentSwitches() {
  TSwitches switches;
  if (QoroAppInitialized()) {
    switches.Debug = GetQoroApp().DebugMode();
    switches.Log = GetQoroApp().LogMode();
  }
  switches.CrashReporter = CrashReporterActive.load();
  return switches;
}

void TAboutForm::SetCrashReporterActive(bool active) { CrashReporterActive.store(active); }

std::string TAboutForm::Homepage() {
  if (HasConfigManager()) {
    const std::string value = GetConfigManager().ConfigDefault().GetValue(HomepageKey);
    if (!value.empty())
      return value;
  }
  return DefaultHomepage;
}

void TAboutForm::FormShow() {
  labVer->setText(QString::fromUtf8(UITexts::AboutVersionPrefix) + QString::fromStdString(TQoroApp::GetVersion()));
  lab_more->setText(FlagsText(CurrentSwitches()));
}

void TAboutForm::labHomepageClick() { PubFunc::OpenURL(Homepage()); }

void TAboutForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}
