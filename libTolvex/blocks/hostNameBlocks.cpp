// The blocks of host names. The connect by name: the name looked up on the
// worker (or taken from the answers kept), then a connect as
// fb_socketconnect's to each address the answer gave, in its order, until one
// takes it; all within the time-out. The resolve block: the lookup alone.
#include "engine/fbtcp.h"

#include "base/runtimeLog.h"
#include "records/recordAccess.h"
#include "socket/cancelSignal.h"
#include "socket/hostCache.h"
#include "socket/nameLookup.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <string>

using records::boundedText;
namespace names = records::names;

namespace {

using Clock = std::chrono::steady_clock;

// The block's number for a lookup's result; `cutShort` for one an
// application event ended.
std::uint32_t errorOf(stcp::LookupStatus status, std::uint32_t cutShort) noexcept {
    switch (status) {
    case stcp::LookupStatus::Found:
        return names::kConnectFailed; // the lookup did its part: what fails is the connect
    case stcp::LookupStatus::NotFound:
        return names::kNotFound;
    case stcp::LookupStatus::Timeout:
        return names::kLookupTimeout;
    case stcp::LookupStatus::NoHostName:
        return names::kNoHostName;
    case stcp::LookupStatus::Failed:
        return names::kLookupFailed;
    case stcp::LookupStatus::Cancelled:
        return cutShort;
    }
    return names::kLookupFailed;
}

// The name as the log shows it: bytes that are no printable ASCII as '?', so
// that a line never carries control bytes of a PLC's text.
std::string printable(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return shown;
}

unsigned int leftOf(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0u : static_cast<unsigned int>(left);
}

} // namespace

stcp::LookupAnswer fb_tcp::resolveHost(const Job& job, const std::string& host,
                                       unsigned int timeoutMs, const char* what) {
    stcp::LookupAnswer answer;
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        // An address needs no lookup and is not kept.
        answer.status = stcp::LookupStatus::Found;
        answer.addresses.push_back(dotted);
    } else if (!hostCache_.find(host, Clock::now(), &answer)) {
        answer = stcp::lookupIPv4(host, timeoutMs, job.cancel.get());
        hostCache_.store(host, answer, Clock::now());
    }
    if (answer.status != stcp::LookupStatus::Found &&
        answer.status != stcp::LookupStatus::Cancelled) {
        stcp::runtimelog::report(stcp::runtimelog::Kind::NameLookup, "%s: \"%s\": %s", what,
                                 printable(host).c_str(), stcp::lookupReason(answer.status));
    }
    return answer;
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketconnectname_main_struct& main,
                          const tagfb_socketconnectname_struct& in) {
    runConnectName(job, main, in);
}

void fb_tcp::runConnectName(const Job& job, const tagfb_socketconnectname_main_struct& main,
                            const tagfb_socketconnectname_struct& in) {
    auto& inst = *main.pInstance;
    const std::string host(boundedText(in.sHost));
    const auto port = static_cast<unsigned short>(in.udiPort & 0xFFFFu);
    const auto deadline = Clock::now() + std::chrono::milliseconds(in.udiTimeout);

    const stcp::LookupAnswer answer = resolveHost(job, host, in.udiTimeout, "connect by name");
    // A connect an application event cut short reports 0, as any connect.
    const std::uint32_t error = errorOf(answer.status, names::kConnectFailed);
    tagST_HSOCKET handle{};
    bool connected = false;
    if (answer.status == stcp::LookupStatus::Found) {
        for (const in_addr& address : answer.addresses) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address, text, sizeof text);
            if (connectClient(job, text, port, leftOf(deadline), &handle)) {
                connected = true;
                break;
            }
            if (job.cancel && job.cancel->raised()) {
                break;
            }
        }
    }

    publish(job, [&] {
        if (!connected) {
            // A connect that failed reports kConnectFailed, as errorOf gives for Found.
            inst.xError = 1;
            inst.udiErrorID = error;
            return;
        }
        inst.xError = 0;
        records::writeConnectionHandle(inst.hSocket, handle);
    });
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketresolve_main_struct& main,
                          const tagfb_socketresolve_struct& in) {
    auto& inst = *main.pInstance;
    const std::string host(boundedText(in.sHost));
    const stcp::LookupAnswer answer = resolveHost(job, host, in.udiTimeout, "lookup");
    char first[16] = {};
    if (answer.status == stcp::LookupStatus::Found) {
        ::inet_ntop(AF_INET, &answer.addresses.front(), first, sizeof first);
    }
    publish(job, [&] {
        if (answer.status != stcp::LookupStatus::Found) {
            records::writeFailure(inst);
            inst.udiErrorID = errorOf(answer.status, names::kLookupFailed);
            return;
        }
        inst.xError = 0;
        std::memcpy(inst.sIPAddress, first, sizeof first);
        inst.udiAddresses = static_cast<std::uint32_t>(answer.addresses.size());
    });
}
