#pragma once

#include "endpoint/endpointkind.h"

#include <QString>

// The kind whose text this is: tests name kinds by their texts. No kind for
// any other text.
inline EndpointKind KindNamed(const QString& text) {
    for (const EndpointKind kind :
         {EndpointKind::TcpServer, EndpointKind::TcpClient, EndpointKind::TcpServerClient,
          EndpointKind::UdpServer, EndpointKind::UdpClient, EndpointKind::UdpGroup}) {
        if (KindText(kind) == text)
            return kind;
    }
    return EndpointKind{};
}
