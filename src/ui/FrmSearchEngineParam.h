#pragma once
// The search parameter dialog for a task of the general engines: keywords, engines, depth, download
// workers, the per-page link limit and the link keywords. Start builds the run parameters from the
// controls and the configuration and stores the choices as the defaults of the next dialog.
#include <QDialog>
#include <memory>

#include "SearchEngineTask.Param.h"

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

class Tfrm_SearchEngineParam final : public QDialog {
  Q_OBJECT
public:
  // debugMode: the task searches with the mock engine alone.
  explicit Tfrm_SearchEngineParam(QWidget* parent, bool debugMode);
  ~Tfrm_SearchEngineParam() override;

  // Shows m_RunParam first when given, then the dialog modally. The new run parameters after a
  // successful Start; none when the dialog was closed otherwise.
  std::unique_ptr<TSearchEngineTaskRunParam> GetTaskRunParam(const TSearchEngineTaskRunParam* m_RunParam);

private:
  void btn_StartClick();
  std::unique_ptr<TSearchEngineTaskRunParam> BuildRunParam(TSearchEngineTypes checked) const;
  TSearchEngineTypes CheckedEngines() const;

  bool FDebugMode;
  QTabWidget* PageControl;
  QPlainTextEdit* mem_Keywords;
  QListWidget* lst_SearchEngine;
  QSpinBox* Spin_Depth;
  QSpinBox* Spin_Threads;
  QSpinBox* Spin_MaxLinksInPage;
  QCheckBox* chk_LinkIncludeKeywords;
  QPlainTextEdit* mem_LinkIncludeKeywords;
  QPushButton* btn_Start;

  std::unique_ptr<TSearchEngineTaskRunParam> FSearchEngineTaskRunParam;
};

// Creates the dialog (centred on parent), runs GetTaskRunParam with none and frees the dialog.
std::unique_ptr<TSearchEngineTaskRunParam> NewSearchEngineRunParam(QWidget* parent, bool debugMode);
