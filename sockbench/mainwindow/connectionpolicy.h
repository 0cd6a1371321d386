#pragma once

#include <QString>

class TMySocket;
namespace platform {
class TCustomWinSocket;
}

// What the TCP endpoints do about their connections, as their windows'
// options choose: keep-alive probing (a server's holds for the connections
// it accepts), and a client's retrying of lost and refused connections, each
// step told in the endpoint's log. The main window's socket handlers call
// these; the endpoint's status is the main window's to show again. Records
// without a window are left alone. Use on the user-interface thread only.
namespace connectionpolicy {

// A connection the server accepted takes the server's reply rules and
// keep-alive.
void Accepted(const TMySocket* server, TMySocket* connection, platform::TCustomWinSocket* socket);
// Keep-alive found the peer dead and the connection ended: told in the
// endpoint's log, with the peer when given (a server tells which of its
// connections).
void PeerDead(TMySocket* record, const QString& peer);
// A client's connection came up: keep-alive as chosen; a retry that
// succeeded is told, and the retrying ends.
void Connected(TMySocket* record, platform::TCustomWinSocket* socket);
// A client's connection ended (by the peer, a reset or a dead peer; the
// user's "断开" and "删除" disarm the retrying first): the next attempt is
// scheduled and told.
void Lost(TMySocket* record);
// A client's connection attempt failed with the code: a retrying client
// waits for its next attempt, told in one line. True when it waits.
bool ConnectFailed(TMySocket* record, int code);
// The next attempt of a retrying client; its result comes with the connect
// or error event. True when the attempt is under way (the status changed);
// false when the endpoint went meanwhile, or the peer's name could not be
// resolved (told, and the next attempt scheduled).
bool Attempt(TMySocket* record);
// A client's lamp: 1 connected, 5 retrying, 2 disconnected.
int ClientLamp(const TMySocket* record);

} // namespace connectionpolicy
