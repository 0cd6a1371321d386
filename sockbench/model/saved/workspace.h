#pragma once

#include "endpoint/endpointkind.h"

#include <QByteArray>
#include <QString>

#include <vector>

// A saved workspace: the endpoints the user made, each with what its creation
// dialog asked and its data window's settings, as a JSON file
// {"format": "sockbench-workspace", "version": 1, "endpoints": [...]}.
// Accepted connections are never in it (their peer makes them).
namespace workspace {

inline constexpr char kFormatName[] = "sockbench-workspace";
inline constexpr int kVersion = 1;
// A larger file is no workspace this program wrote; it is refused unread.
inline constexpr qint64 kLargestFile = 4 * 1024 * 1024;

struct Endpoint {
    EndpointKind kind{};
    // "TCP Client", "UDP Client": the peer as typed; "UDP Group": the group
    // address. Empty for the other kinds.
    QString host;
    // "TCP Server": the listening port; "TCP Client", "UDP Client": the
    // peer's port; "UDP Server": the local port; "UDP Group": the group port.
    int port = 0;
    // "UDP Client": the local port.
    int localPort = 0;
    // The data window's settings.
    bool hex = false;
    QString encoding = QStringLiteral("GBK");
    // "TCP Server" only: "启动Web服务".
    bool webReply = false;
    int interval = 0;
    QString checksum = QStringLiteral("none");
    // "发送模板"; an optional key, written only when on.
    bool templates = false;
};

// The file's bytes (UTF-8 JSON, indented).
QByteArray ToJson(const std::vector<Endpoint>& endpoints);

// The endpoints of a file, every value checked, or the reason the file is
// refused (in the user's words; empty when it was read).
struct Parsed {
    std::vector<Endpoint> endpoints;
    QString error;
};
Parsed FromJson(const QByteArray& bytes);

} // namespace workspace
