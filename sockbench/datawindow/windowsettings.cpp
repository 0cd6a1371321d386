#include "datawindow/windowsettings.h"

#include "datapanel.h"
#include "sending/checksum.h"

#include <QCheckBox>
#include <QComboBox>

#include <algorithm>

namespace windowsettings {

void Read(const TFrmData& window, workspace::Endpoint& endpoint) {
    endpoint.hex = window.CheckBox2->isChecked();
    endpoint.encoding = TextEncodingNames().value(static_cast<int>(window.Encoding()));
    endpoint.webReply = endpoint.kind == EndpointKind::TcpServer && window.WebReplyChosen();
    endpoint.interval = SendInterval(window);
    endpoint.checksum = ChecksumName(window);
    endpoint.templates = window.SendTemplates();
}

void Apply(TFrmData& window, const workspace::Endpoint& endpoint) {
    window.CheckBox2->setChecked(endpoint.hex);
    window.ComboBox3->setCurrentIndex(
        std::max<qsizetype>(0, TextEncodingNames().indexOf(endpoint.encoding)));
    if (endpoint.kind == EndpointKind::TcpServer)
        window.ckwebsvr->setChecked(endpoint.webReply);
    SetSendInterval(window, endpoint.interval);
    SetChecksumName(window, endpoint.checksum);
    window.SetSendTemplates(endpoint.templates);
}

// A typed interval that is no valid interval is kept as none: the workspace
// holds only what the window could send with.
int SendInterval(const TFrmData& window) {
    return std::max(0, window.SendInterval());
}

// The setters leave a window at its defaults alone, so that its send options
// panel is only made where a workspace holds something for it.
void SetSendInterval(TFrmData& window, int milliseconds) {
    if (milliseconds > 0 || window.SendInterval() != 0)
        window.SetSendInterval(milliseconds);
}

QString ChecksumName(const TFrmData& window) {
    return ::ChecksumName(window.SendChecksum());
}

void SetChecksumName(TFrmData& window, const QString& name) {
    const auto kind = ChecksumFromName(name);
    if (kind && (*kind != ChecksumKind::None || window.SendChecksum() != ChecksumKind::None))
        window.SetSendChecksum(*kind);
}

} // namespace windowsettings
