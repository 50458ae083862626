/*
 * Builds the offer dialog and the program's IUpdateUI on top of it. TQtUpdateUI::ShowOffer makes a
 * TFrm_AppUpdater over the main window, fills in the versions, description, download URL and data
 * folder, and runs it modally. When "更新" is pressed, btn_UpdateClick hands the settings, folder
 * and URL to a fresh TUpdateInstaller. On success the dialog is accepted and the main window is
 * asked to close. On failure the installer's error stays in the dialog so the user can retry.
 * UserIsBusy is what the checker polls before it shows an offer nobody asked for.
 */
#include "AppUpdater.Form.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Project.Log.h"
#include "Project.MessageBox.h"
#include "Utils.App.h"
#include "Utils.TextCodec.h"

namespace {
// fromStdString reads the bytes as UTF-8, which is how every std::string reaches the labels here.
QString Q(const std::string& text) { return QString::fromStdString(text); }
} // namespace

TFrm_AppUpdater::TFrm_AppUpdater(TUpdaterSettings settings, QWidget* parent) : QDialog(parent), FSettings(std::move(settings)) {
  setObjectName("Frm_AppUpdater");
  setWindowTitle(QStringLiteral("软件更新..."));
  setModal(true);

  lbl_caption = new QLabel(QStringLiteral("有新版本可用，是否更新？"), this);
  lbl_caption->setObjectName("lbl_caption");
  QFont captionFont = lbl_caption->font();
  captionFont.setBold(true);
  // The caption is 1.2 times the inherited size, e.g. 9 pt becomes 10.8 pt.
  captionFont.setPointSizeF(captionFont.pointSizeF() * 1.2);
  lbl_caption->setFont(captionFont);

  grp_Info = new QGroupBox(this);
  grp_Info->setObjectName("grp_Info");
  lbl_Info = new QLabel(grp_Info);
  lbl_Info->setObjectName("lbl_Info");
  lbl_Info->setTextFormat(Qt::RichText);
  lbl_Info->setWordWrap(true);
  lbl_Info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbl_Info->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Links never open by themselves: every one goes through the http(s) check.
  lbl_Info->setOpenExternalLinks(false);
  // Because external links are off, every click arrives here. OpenInfoLink is static, so the
  // lambda captures nothing and its result is dropped.
  connect(lbl_Info, &QLabel::linkActivated, this, [](const QString& link) { OpenInfoLink(link.toStdString()); });
  scb_Info = new QScrollArea(grp_Info);
  scb_Info->setObjectName("scb_Info");
  // With a resizable widget the label takes the scroll area's width, so word wrap applies and a
  // long description scrolls vertically instead of widening the dialog.
  scb_Info->setWidgetResizable(true);
  scb_Info->setWidget(lbl_Info);
  auto* infoLayout = new QVBoxLayout(grp_Info);
  infoLayout->addWidget(scb_Info);

  lbl_CurrentVerCaption = new QLabel(QStringLiteral("当前版本："), this);
  lbl_CurrentVersion = new QLabel(this);
  lbl_CurrentVersion->setObjectName("lbl_CurrentVersion");
  lbl_NewVersionCaption = new QLabel(QStringLiteral("最新版本："), this);
  lbl_NewVersion = new QLabel(this);
  lbl_NewVersion->setObjectName("lbl_NewVersion");
  auto* versions = new QGridLayout;
  versions->addWidget(lbl_CurrentVerCaption, 0, 0);
  versions->addWidget(lbl_CurrentVersion, 0, 1);
  versions->addWidget(lbl_NewVersionCaption, 1, 0);
  versions->addWidget(lbl_NewVersion, 1, 1);
  versions->setColumnStretch(1, 1);

  lbl_Error = new QLabel(this);
  lbl_Error->setObjectName("lbl_Error");
  lbl_Error->setWordWrap(true);
  lbl_Error->setStyleSheet("color: #b00020;");
  lbl_Error->hide();

  btn_Update = new QPushButton(QStringLiteral("更新"), this);
  btn_Update->setObjectName("btn_Update");
  // An asked offer answers Enter with "更新"; SetUnasked takes this default away again.
  btn_Update->setDefault(true);
  btn_Cancel = new QPushButton(QStringLiteral("取消"), this);
  btn_Cancel->setObjectName("btn_Cancel");
  connect(btn_Update, &QPushButton::clicked, this, [this] { btn_UpdateClick(); });
  // Cancel only ends exec; the dialog is deleted by ShowOffer afterwards.
  connect(btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btn_Update);
  buttons->addWidget(btn_Cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lbl_caption);
  layout->addLayout(versions);
  // Stretch factor 1 gives the description all extra height when the dialog grows.
  layout->addWidget(grp_Info, 1);
  layout->addWidget(lbl_Error);
  layout->addLayout(buttons);
  resize(480, 360);
}

void TFrm_AppUpdater::SetVersions(const std::string& current, const std::string& newVersion) {
  lbl_CurrentVersion->setText(Q(current));
  lbl_NewVersion->setText(Q(newVersion));
}

void TFrm_AppUpdater::SetInfo(const std::string& html) {
  // The cut counts code points, but the sizes compared are bytes. For example, 4001 Chinese
  // characters (12003 bytes) cut to 4000 leave 12000 bytes, so "…" is added.
  const std::string_view shown = TextCodec::CodePointPrefix(html, MaxInfoChars);
  lbl_Info->setText(shown.size() < html.size() ? Q(std::string(shown)) + QStringLiteral("…") : Q(html));
  lbl_Info->setVisible(true);
}

void TFrm_AppUpdater::SetUnasked() {
  // autoDefault is cleared too: in a QDialog an autoDefault button becomes the default one as soon
  // as it has focus.
  for (QPushButton* button : {btn_Update, btn_Cancel}) {
    button->setDefault(false);
    button->setAutoDefault(false);
  }
}

void TFrm_AppUpdater::SetInstallerFunctions(TUpdateInstaller::TDownload download, TUpdateInstaller::TLaunch launch) {
  FDownload = std::move(download);
  FLaunch = std::move(launch);
}

bool TFrm_AppUpdater::OpenInfoLink(const std::string& link) {
  // Only a URL that TQoroApp accepts as openable reaches OpenUrl; anything else is logged and
  // dropped.
  if (!TQoroApp::IsOpenableUrl(link)) {
    QoroLogWrapper::Error("A link of the update description was not opened (only http and https are): " + link);
    return false;
  }
  // A failure to open is logged only; the dialog shows nothing for it.
  try {
    TQoroApp::OpenUrl(link);
    return true;
  } catch (const std::exception& e) {
    QoroLogWrapper::Error(std::string("Can not open a link of the update description: ") + e.what());
    return false;
  }
}

void TFrm_AppUpdater::btn_UpdateClick() {
  // Any error from an earlier attempt is hidden before each new try.
  lbl_Error->hide();
  // A new installer per click starts with an empty LastError. Empty download or launch functions
  // are replaced by the installer's defaults.
  TUpdateInstaller installer(FSettings, FDataDir, FDownload, FLaunch);
  if (!installer.Install(FDownloadURL)) {
    // The window stays: the user may try again or cancel.
    lbl_Error->setText(Q(installer.LastError()));
    lbl_Error->show();
    return;
  }
  // accept ends the modal loop once control returns to it. FOnInstalled then only queues the main
  // window's close.
  accept();
  if (FOnInstalled)
    FOnInstalled();
}

TQtUpdateUI::TQtUpdateUI(QWidget* mainWindow, TUpdaterSettings settings) : FMainWindow(mainWindow), FSettings(std::move(settings)) {}

void TQtUpdateUI::ShowOffer(const TCheckResult& result, const std::string& currentVersion, const std::string& dataDir, bool asked) {
  // On the heap and watched: closing the main window while the offer is open deletes it with its parent.
  QPointer<TFrm_AppUpdater> window = new TFrm_AppUpdater(FSettings, FMainWindow);
  if (!asked)
    window->SetUnasked();
  window->SetVersions(currentVersion, result.FNewVersionNo);
  window->SetInfo(result.FNewVersionContents);
  window->SetDownloadURL(result.FNewDownloadURL);
  window->SetDataDir(dataDir);
  // The callback keeps its own guarded pointer, so a main window that is already gone is simply
  // not asked.
  QPointer<QWidget> mainWindow = FMainWindow;
  // The program closes as if the user had closed it: a crawl window may still refuse.
  window->SetOnInstalled([mainWindow] {
    if (mainWindow)
      QMetaObject::invokeMethod(mainWindow, "close", Qt::QueuedConnection);
  });
  window->exec();
  // Deleting a null pointer does nothing when the dialog already went with its parent.
  delete window.data();
}

void TQtUpdateUI::ShowNoNewVersion() { ShowInfo(TAppCheckUpdator::NoNewVersionText); }

bool TQtUpdateUI::UserIsBusy() const {
  // Busy when there is any modal dialog or popup menu, no main window, or a main window that is
  // not the active one.
  return QApplication::activeModalWidget() || QApplication::activePopupWidget() || !FMainWindow || !FMainWindow->isActiveWindow();
}
