#include "FrameProxy.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <charconv>

#include "Project.MessageBox.h"
#include "UI.TaskTexts.h"
#include "Utils.Str.h"
#include "Utils.TextCodec.h"

namespace {

// The port text as a number; nothing unless it is a 32-bit whole number.
std::optional<int32_t> PortNumber(const QString& text) {
  const std::string port = text.toStdString();
  if (!QoroStr::IsNumber(port))
    return std::nullopt;
  // The edit takes digits only, so a number here is plain decimal.
  const std::string_view digits = TextCodec::TrimControl(port);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

} // namespace

Tframe_Proxy::Tframe_Proxy(QWidget* parent) : QWidget(parent) {
  chk_Enabled = new QCheckBox(TaskText::UseProxy);
  chk_Enabled->setObjectName("chk_Enabled");
  edt_Host = new QLineEdit(QStringLiteral("127.0.0.1"));
  edt_Host->setObjectName("edt_Host");
  edt_Port = new QLineEdit(QStringLiteral("10809"));
  edt_Port->setObjectName("edt_Port");
  // At most five digits, none required (an empty port is refused by CheckInput with its message).
  edt_Port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(R"(\d{0,5})")), edt_Port));
  edt_Port->setMaxLength(5);
  edt_Port->setFixedWidth(edt_Port->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);

  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(chk_Enabled, 0, 0, 1, 2);
  layout->addWidget(new QLabel(TaskText::ProxyHost), 1, 0);
  layout->addWidget(edt_Host, 1, 1);
  layout->addWidget(new QLabel(TaskText::ProxyPort), 2, 0);
  layout->addWidget(edt_Port, 2, 1, Qt::AlignLeft);
  layout->setColumnStretch(1, 1);

  connect(chk_Enabled, &QCheckBox::toggled, this, &Tframe_Proxy::UpdateEnabled);
  UpdateEnabled();
}

void Tframe_Proxy::UpdateEnabled() {
  edt_Host->setEnabled(chk_Enabled->isChecked());
  edt_Port->setEnabled(chk_Enabled->isChecked());
}

bool Tframe_Proxy::CheckInput() {
  if (!chk_Enabled->isChecked())
    return true;
  if (!QoroNet::IPBeValid(std::string(TextCodec::TrimControl(edt_Host->text().toStdString())))) {
    ShowInfo(TaskText::BadProxyHost + edt_Host->text().toStdString());
    return false;
  }
  // A port beyond 65535 would reach the proxy settings as an invalid port.
  const std::optional<int32_t> port = PortNumber(edt_Port->text());
  if (!port || *port < 1 || *port > 65535) {
    ShowInfo(TaskText::BadProxyPort + edt_Port->text().toStdString());
    return false;
  }
  return true;
}

TNetProxyItemWrapper Tframe_Proxy::GetProxy() const {
  TNetProxyItemWrapper result;
  result.Enabled = chk_Enabled->isChecked();
  result.ProxyItem.FHost = edt_Host->text().toStdString();
  if (const std::optional<int32_t> port = PortNumber(edt_Port->text()))
    result.ProxyItem.FPort = *port;
  return result;
}

void Tframe_Proxy::ViewProxy(const TNetProxyItemWrapper& proxy) {
  chk_Enabled->setChecked(proxy.Enabled);
  edt_Host->setText(QString::fromStdString(proxy.ProxyItem.FHost));
  edt_Port->setText(QString::number(proxy.ProxyItem.FPort));
  UpdateEnabled();
}
