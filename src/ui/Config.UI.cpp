#include "Config.UI.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Config.Manager.h"
#include "Project.MessageBox.h"
#include "UI.Memo.h"
#include "UI.Texts.h"

Tfrm_Config::Tfrm_Config(QWidget* parent) : Tfrm_Config(GetConfigManager(), parent) {}

Tfrm_Config::Tfrm_Config(TConfigManager& config, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint), FConfig(config) {
  setObjectName("frm_Config");
  setWindowTitle(QString::fromUtf8(UITexts::ConfigCaption));

  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");

  ts_URLFilter = new QWidget;
  ts_URLFilter->setObjectName("ts_URLFilter");
  cxLabel1 = new QLabel(QString::fromUtf8(UITexts::LblExcludeURL), ts_URLFilter);
  cxLabel1->setObjectName("cxLabel1");
  mem_URLFilter = new QPlainTextEdit(ts_URLFilter);
  mem_URLFilter->setObjectName("mem_URLFilter");
  mem_URLFilter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mem_URLFilter->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* filterLayout = new QVBoxLayout(ts_URLFilter);
  filterLayout->addWidget(cxLabel1);
  filterLayout->addWidget(mem_URLFilter, 1);

  ts_Normal = new QWidget;
  ts_Normal->setObjectName("ts_Normal");
  chk_SimulateBrowserDig = new QCheckBox(QString::fromUtf8(UITexts::ChkSimulateBrowserDig), ts_Normal);
  chk_SimulateBrowserDig->setObjectName("chk_SimulateBrowserDig");
  chk_ExtractMore = new QCheckBox(QString::fromUtf8(UITexts::ChkExtractMore), ts_Normal);
  chk_ExtractMore->setObjectName("chk_ExtractMore");
  chk_ViewLogDetails = new QCheckBox(QString::fromUtf8(UITexts::ChkViewLogDetails), ts_Normal);
  chk_ViewLogDetails->setObjectName("chk_ViewLogDetails");
  se_NetTimeOut = new QSpinBox(ts_Normal);
  se_NetTimeOut->setObjectName("se_NetTimeOut");
  // The range first: a value set before it would be clamped to the default range.
  se_NetTimeOut->setRange(MinNetTimeOut, MaxNetTimeOut);
  se_NetTimeOut->setValue(30);
  lbl_NetTimeOut = new QLabel(QString::fromUtf8(UITexts::LblNetTimeOut), ts_Normal);
  lbl_NetTimeOut->setObjectName("lbl_NetTimeOut");
  auto* timeOutRow = new QHBoxLayout;
  timeOutRow->addWidget(se_NetTimeOut);
  timeOutRow->addWidget(lbl_NetTimeOut);
  timeOutRow->addStretch(1);
  auto* normalLayout = new QVBoxLayout(ts_Normal);
  normalLayout->addWidget(chk_SimulateBrowserDig);
  normalLayout->addWidget(chk_ExtractMore);
  normalLayout->addWidget(chk_ViewLogDetails);
  normalLayout->addLayout(timeOutRow);
  normalLayout->addStretch(1);

  PageControl->addTab(ts_URLFilter, QString::fromUtf8(UITexts::TabURLFilter));
  PageControl->addTab(ts_Normal, QString::fromUtf8(UITexts::TabNormal));

  btn_OK = new QPushButton(QString::fromUtf8(UITexts::BtnOK), this);
  btn_OK->setObjectName("btn_OK");
  btn_OK->setDefault(true);
  connect(btn_OK, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btn_OK);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl);
  layout->addLayout(buttons);
  PageControl->setMinimumSize(PageControl->minimumSizeHint().expandedTo(QSize(560, 340)));
  layout->setSizeConstraint(QLayout::SetFixedSize);

  FormCreate();
}

void Tfrm_Config::FormCreate() {
  PageControl->setCurrentIndex(0);
  const TConfigNormal& normal = FConfig.ConfigNormal();
  chk_SimulateBrowserDig->setChecked(normal.SimulateBrowserDig());
  chk_ExtractMore->setChecked(normal.ExtractMore());
  chk_ViewLogDetails->setChecked(normal.ViewLogDetails());
  se_NetTimeOut->setValue(normal.NetTimeOut());
  UIMemo::SetMemoLines(*mem_URLFilter, FConfig.URLFilter().ExcludeKeywords());
}

void Tfrm_Config::StoreAndSave() {
  TConfigNormal& normal = FConfig.ConfigNormal();
  normal.SetSimulateBrowserDig(chk_SimulateBrowserDig->isChecked());
  normal.SetExtractMore(chk_ExtractMore->isChecked());
  normal.SetViewLogDetails(chk_ViewLogDetails->isChecked());
  normal.SetNetTimeOut(se_NetTimeOut->value());
  FConfig.URLFilter().SetExcludeKeywords(UIMemo::GetMemoLines(*mem_URLFilter));
  FConfig.Save();
}

void Tfrm_Config::done(int result) {
  // done() is where every way of closing a dialog ends, so the values are stored exactly once whichever
  // way the user took.
  if (!FStored) {
    FStored = true;
    RunGuarded([this] { StoreAndSave(); });
  }
  QDialog::done(result);
}
