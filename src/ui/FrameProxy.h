#pragma once
// The proxy input frame of the business-source dialog: a check box that switches the proxy on and the
// host and port edits it enables.
#include <QWidget>

#include "Utils.Net.h"

class QCheckBox;
class QLineEdit;

// A proxy as the frame shows it.
struct TNetProxyItemWrapper {
  TNetProxyItem ProxyItem;
  bool Enabled = false;
  bool operator==(const TNetProxyItemWrapper&) const = default;
};

class Tframe_Proxy final : public QWidget {
  Q_OBJECT
public:
  explicit Tframe_Proxy(QWidget* parent = nullptr);

  // True when the proxy is off. Otherwise the trimmed host must be a dotted IPv4 address and the port a
  // whole number from 1 to 65535; the first bad entry is named in an information box and gives false.
  bool CheckInput();
  // Enabled = the check box, host = the host text, port = the port text when it is a number (else 0).
  TNetProxyItemWrapper GetProxy() const;
  void ViewProxy(const TNetProxyItemWrapper& proxy);

private:
  void UpdateEnabled();

  QCheckBox* chk_Enabled;
  QLineEdit* edt_Host;
  QLineEdit* edt_Port;
};
