#pragma once
// The settings dialog "设置": the URL exclude list and the general settings of the configuration. It has
// no cancel: however it is closed (OK, Esc, the title-bar button), the values shown are stored and the
// configuration is saved.
#include <QDialog>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;
class TConfigManager;

class Tfrm_Config final : public QDialog {
  Q_OBJECT
public:
  static constexpr int MinNetTimeOut = 5;
  static constexpr int MaxNetTimeOut = 300;

  // Over the program's configuration (GetConfigManager).
  explicit Tfrm_Config(QWidget* parent = nullptr);
  Tfrm_Config(TConfigManager& config, QWidget* parent);

  // Stores the values and saves the configuration, then closes; a failed save is reported in an error
  // box and the dialog closes all the same.
  void done(int result) override;

private:
  void FormCreate();
  void StoreAndSave();

  TConfigManager& FConfig;
  QTabWidget* PageControl;
  QWidget* ts_URLFilter;
  QWidget* ts_Normal;
  QLabel* cxLabel1;
  QPlainTextEdit* mem_URLFilter;
  QCheckBox* chk_SimulateBrowserDig;
  QCheckBox* chk_ExtractMore;
  QCheckBox* chk_ViewLogDetails;
  QSpinBox* se_NetTimeOut;
  QLabel* lbl_NetTimeOut;
  QPushButton* btn_OK;
  bool FStored = false;
};
