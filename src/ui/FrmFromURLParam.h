#pragma once
// The site-scan parameter dialog: the start URLs (typed, or generated with the URL-list generator), the
// depth, delay and worker count, and the URL include filter. Start builds the run parameters of a new
// site-scan task and remembers depth and delay as the defaults of the next dialog.
#include <QDialog>
#include <memory>

#include "FromURL.Task.Param.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

class Tfrm_FromURLParam final : public QDialog {
  Q_OBJECT
public:
  explicit Tfrm_FromURLParam(QWidget* parent = nullptr);
  ~Tfrm_FromURLParam() override;

  // Shows m_RunParam first when given, then the dialog modally. The new run parameters after a
  // successful Start; none when the dialog was closed otherwise.
  std::unique_ptr<TFromURLTaskRunParam> GetTaskRunParam(const TFromURLTaskRunParam* m_RunParam);

private:
  void btn_CreatorClick();
  void btn_StartClick();
  // The run parameters of the controls and the configuration; throws when the configuration cannot
  // supply them.
  std::unique_ptr<TFromURLTaskRunParam> BuildRunParam() const;

  QTabWidget* PageControl;
  QPlainTextEdit* mem_URLs;
  QPushButton* btn_Creator;
  QSpinBox* Spin_Depth;
  QSpinBox* Spin_Delay;
  QSpinBox* Spin_Threads;
  QCheckBox* chk_IncludeKeywords;
  QPlainTextEdit* mem_URLIncludeFilter;
  QPushButton* btn_Start;

  std::unique_ptr<TFromURLTaskRunParam> FFromURLTaskRunParam;
};

// Creates the dialog (centred on parent), runs GetTaskRunParam and frees the dialog.
std::unique_ptr<TFromURLTaskRunParam> ShowFromURLParamDialog(QWidget* parent, const TFromURLTaskRunParam* m_RunParam);
