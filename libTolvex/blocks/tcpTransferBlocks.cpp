// The TCP transfer blocks, each run on a worker with the inputs taken at its
// edge: send, receive, and receive with a count.
#include "engine/fbtcp.h"

#include "records/recordAccess.h"

#include <algorithm>
#include <cstring>
#include <vector>

using records::writeTransferResult;

void fb_tcp::runOperation(const Job& job, const tagfb_socketsend_main_struct& main,
                          const tagfb_socketsend_struct& in) {
    runSend(job, main, in);
}
void fb_tcp::runOperation(const Job& job, const tagfb_socketreceive_main_struct& main,
                          const tagfb_socketreceive_struct& in) {
    runReceive(job, main, in);
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketreceiveex_main_struct& main,
                          const tagfb_socketreceiveex_struct& in) {
    auto& inst = *main.pInstance;
    void* buffer = in.pBuffer;
    // The bytes land in this worker's own vector first and reach the program's buffer only inside
    // publish, so the wait for data never writes into the program's memory.
    std::vector<unsigned char> bytes;
    const stcp::DataStatus status =
        receiveInto(job, in.hSocket, in.udiLength, buffer, in.udiTimeout, &bytes);
    publish(job, [&] {
        writeTransferResult(inst, status);
        // Reset before the test, so an error, a timeout or an empty result shows 0 and not the
        // count of an earlier call.
        inst.udiReceived = 0;
        if (status == stcp::DataStatus::Ok && !bytes.empty()) {
            // At most the length the program gave is copied: with udiLength 100 and 40 bytes
            // received, n is 40, and it can't pass 100.
            const std::size_t n = std::min<std::size_t>(bytes.size(), in.udiLength);
            std::memcpy(buffer, bytes.data(), n);
            inst.udiReceived = static_cast<std::uint32_t>(n);
        }
    });
}

// Sends straight from the program's memory: sendData gets the pointer itself, not a copy made
// here, so the data has to stay valid until that call returns.
void fb_tcp::runSend(const Job& job, const tagfb_socketsend_main_struct& main,
                     const tagfb_socketsend_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;
    const unsigned long length = in.udiLength;
    const void* data = in.pData;
    const unsigned int timeout = in.udiTimeout;

    // Stays Error unless sendData replaces it, which covers a null pointer with a length as well
    // as a handle that no socket is found for.
    stcp::DataStatus status = stcp::DataStatus::Error;
    if (data != nullptr || length == 0) {
        std::string key;
        if (auto socket = findForHandle(job, handle)) {
            // An accepted connection has no registry entry of its own while its server listens, so
            // the remote key tells the server's socket which peer is meant.
            getRemoteKey(&key, handle);
            status = socket->sendData(data, length, timeout, key);
        }
    }
    publish(job, [&] { writeTransferResult(inst, status); });
}

void fb_tcp::runReceive(const Job& job, const tagfb_socketreceive_main_struct& main,
                        const tagfb_socketreceive_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;
    const unsigned long length = in.udiLength;
    void* buffer = in.pBuffer;
    const unsigned int timeout = in.udiTimeout;

    std::vector<unsigned char> bytes;
    const stcp::DataStatus status = receiveInto(job, handle, length, buffer, timeout, &bytes);
    publish(job, [&] {
        writeTransferResult(inst, status);
        if (status == stcp::DataStatus::Ok && !bytes.empty()) {
            std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), length));
        }
    });
}

// Common to both receive blocks. The buffer is only tested for null here and never written; the
// caller copies from bytes inside its own publish. A null buffer passes when the length is 0, and
// bytes stays untouched when no socket is found.
stcp::DataStatus fb_tcp::receiveInto(const Job& job, const tagST_HSOCKET& handle,
                                     unsigned long length, void* buffer, unsigned int timeout,
                                     std::vector<unsigned char>* bytes) {
    stcp::DataStatus status = stcp::DataStatus::Error;
    if (buffer != nullptr || length == 0) {
        std::string key;
        if (auto socket = findForHandle(job, handle)) {
            getRemoteKey(&key, handle);
            *bytes = socket->receiveData(length, &status, timeout, key);
        }
    }
    return status;
}
