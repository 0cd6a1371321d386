// The registry of sockets by key, which workers consult and fill; a Cleanup
// empties it and raises the generation, after which a job that started before
// finds and registers nothing.
#include "engine/fbtcp.h"

#include "records/recordAccess.h"
#include "socket/sockops.h"
#include "socket/tcpBase.h"
#include "socket/udpSocket.h"

#include <utility>
#include <vector>

// The returned copy is made under the lock and shares ownership, so the socket stays alive for the
// caller even if its entry is erased or a Cleanup empties the map. Null means either an unknown
// key or a job from an older generation.
std::shared_ptr<stcp::TcpBase> fb_tcp::findSocket(const Job& job, const std::string& key) {
    MutexLock lock(registryMutex_);
    // Relaxed order is enough because Cleanup raises the generation and swaps the maps under this
    // same mutex. A job of generation 4 that arrives after the raise to 5 gets null, even if the
    // key has been registered again since.
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    auto it = sockets_.find(key);
    return it == sockets_.end() ? nullptr : it->second;
}

// Tries the full connection key first, then the local endpoint alone, so an exact connection wins
// over a socket registered only by its local address. Both keys are built before locking to keep
// the string work outside the lock.
std::shared_ptr<stcp::TcpBase> fb_tcp::findForHandle(const Job& job, const tagST_HSOCKET& handle) {
    std::string connection, local;
    getConnectionKey(&connection, handle);
    getLocalKey(&local, handle);
    MutexLock lock(registryMutex_);
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    auto it = sockets_.find(connection);
    if (it == sockets_.end()) {
        it = sockets_.find(local);
    }
    return it == sockets_.end() ? nullptr : it->second;
}

bool fb_tcp::registerSocket(const Job& job, const std::string& key,
                            std::shared_ptr<stcp::TcpBase> socket) {
    // Declared before the lock, so it is destroyed after it.
    std::shared_ptr<stcp::TcpBase> replaced; // closed after the lock is released
    MutexLock lock(registryMutex_);
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return false;
    }
    // A new key starts with a null pointer, so replaced stays null; a duplicate key gives up its
    // old socket here.
    auto [it, inserted] = sockets_.try_emplace(key);
    replaced = std::exchange(it->second, std::move(socket));
    return true;
}

bool fb_tcp::registerClient(const Job& job, const std::string& key,
                            std::shared_ptr<stcp::TcpBase> client) {
    std::shared_ptr<stcp::TcpBase> replaced, previous; // closed after the lock is released
    {
        MutexLock lock(registryMutex_);
        if (job.generation != generation_.load(std::memory_order_relaxed)) {
            return false;
        }
        auto [it, inserted] = sockets_.try_emplace(key);
        replaced = std::exchange(it->second, client);
        // Holds the key and a weak reference of the last client this instance registered. If it
        // connects as A and then as B, A's entry is removed and closed, and the record becomes B.
        // With an unchanged key the entry already holds the new client, so the key comparison
        // below must keep it from being erased.
        auto& mine = clientOf_[job.slot->address];
        if (auto before = sockets_.find(mine.first); before != sockets_.end() &&
                                                     before->first != key &&
                                                     before->second == mine.second.lock()) {
            // Only the connection this instance made, not a newer one of
            // another instance that happens to have the same key.
            previous = std::move(before->second);
            sockets_.erase(before);
        }
        mine = {key, client};
    }
    const std::string none;
    // Closed explicitly, because dropping the registry's reference would not close a connection
    // that another worker still holds.
    if (replaced) {
        replaced->closeConnection(none);
    }
    if (previous) {
        previous->closeConnection(none);
    }
    return true;
}

// Keeps a closed client findable for a while: entries leave in the order they were closed, once
// more than closedClientsKept_ are queued. With a limit of 2, closing A, B and C drops A; with 0
// the client goes at once.
void fb_tcp::forgetLater(const Job& job, const std::string& key,
                         const std::shared_ptr<stcp::TcpBase>& client) {
    std::vector<std::shared_ptr<stcp::TcpBase>> forgotten; // released after the lock
    MutexLock lock(registryMutex_);
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return;
    }
    closedClients_.emplace_back(key, client);
    // A loop, since the limit can be lowered while entries are queued: with 5 queued and a new
    // limit of 2, the next call makes 6 and drops 4.
    while (closedClients_.size() > closedClientsKept_) {
        auto [oldKey, old] = std::move(closedClients_.front());
        closedClients_.pop_front();
        // Only the entry that was closed goes, not a newer connection that
        // happens to have the same addresses and ports.
        auto it = sockets_.find(oldKey);
        if (it != sockets_.end() && it->second == old.lock()) {
            forgotten.push_back(std::move(it->second));
            sockets_.erase(it);
        }
    }
}

void fb_tcp::forgetSocket(const Job& job, const std::string& key,
                          const std::shared_ptr<stcp::TcpBase>& socket) {
    std::shared_ptr<stcp::TcpBase> forgotten; // released after the lock
    MutexLock lock(registryMutex_);
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return;
    }
    auto it = sockets_.find(key);
    // Comparing the socket as well as the key keeps a late job from removing a newer socket
    // registered under the same key.
    if (it != sockets_.end() && it->second == socket) {
        forgotten = std::move(it->second);
        sockets_.erase(it);
    }
}

// ---- the UDP sockets' registry ------------------------------------------------------

std::shared_ptr<stcp::UdpSocket> fb_tcp::findDatagram(const Job& job, const tagST_HSOCKET& handle) {
    if (!records::isDatagramHandle(handle)) {
        return nullptr; // a TCP handle, or none the blocks gave out
    }
    std::string key;
    getLocalKey(&key, handle);
    MutexLock lock(registryMutex_);
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    auto it = datagramSockets_.find(key);
    return it == datagramSockets_.end() ? nullptr : it->second;
}

bool fb_tcp::registerDatagram(const Job& job, const std::string& key,
                              std::shared_ptr<stcp::UdpSocket> socket) {
    std::shared_ptr<stcp::UdpSocket> replaced; // closed after the lock is released
    MutexLock lock(registryMutex_);
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return false;
    }
    // Datagram sockets have a map of their own, so a TCP and a UDP socket on the same local
    // endpoint do not replace each other.
    replaced = std::exchange(datagramSockets_[key], std::move(socket));
    return true;
}

void fb_tcp::forgetDatagram(const Job& job, const std::string& key,
                            const std::shared_ptr<stcp::UdpSocket>& socket) {
    std::shared_ptr<stcp::UdpSocket> forgotten; // released after the lock
    MutexLock lock(registryMutex_);
    if (job.generation != generation_.load(std::memory_order_relaxed)) {
        return;
    }
    auto it = datagramSockets_.find(key);
    if (it != datagramSockets_.end() && it->second == socket) {
        forgotten = std::move(it->second);
        datagramSockets_.erase(it);
    }
}

// ---- keys ---------------------------------------------------------------------------

void fb_tcp::getLocalKey(std::string* key, const tagST_HSOCKET& handle) {
    // The copy into a std::string below gives endpointKey a terminated string that lives until the
    // statement ends.
    const auto ip = records::boundedText(handle.sLocalIP);
    *key = stcp::sockops::endpointKey(std::string(ip).c_str(), handle.udiLocalPort);
}

void fb_tcp::getRemoteKey(std::string* key, const tagST_HSOCKET& handle) {
    const auto ip = records::boundedText(handle.sRemoteIP);
    *key = stcp::sockops::endpointKey(std::string(ip).c_str(), handle.udiRemotePort);
}

// Joins the two endpoint keys as local>remote, so connections sharing one local endpoint still get
// different keys.
void fb_tcp::getConnectionKey(std::string* key, const tagST_HSOCKET& handle) {
    std::string remote;
    getLocalKey(key, handle);
    getRemoteKey(&remote, handle);
    *key += '>';
    *key += remote;
}
