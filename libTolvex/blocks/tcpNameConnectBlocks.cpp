// The connect by host name: the name looked up on the worker (or taken from
// the answers kept), then a connect as fb_socketconnect's to each address the
// answer gave, in its order, until one takes it; all within the time-out.
#include "engine/fbtcp.h"

#include "base/runtimeLog.h"
#include "records/recordAccess.h"
#include "socket/cancelSignal.h"
#include "socket/hostCache.h"
#include "socket/nameLookup.h"

#include <arpa/inet.h>
#include <chrono>
#include <string>

using records::boundedText;
namespace names = records::names;

namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t errorOf(stcp::LookupStatus status) noexcept {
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
        return names::kConnectFailed; // as any connect an application event cut short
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

    stcp::LookupAnswer answer;
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        // An address needs no lookup and is not kept.
        answer.status = stcp::LookupStatus::Found;
        answer.addresses.push_back(dotted);
    } else if (!hostCache_.find(host, Clock::now(), &answer)) {
        answer = stcp::lookupIPv4(host, in.udiTimeout, job.cancel.get());
        hostCache_.store(host, answer, Clock::now());
    }
    if (answer.status != stcp::LookupStatus::Found &&
        answer.status != stcp::LookupStatus::Cancelled) {
        stcp::runtimelog::report(stcp::runtimelog::Kind::NameLookup, "connect by name: \"%s\": %s",
                                 printable(host).c_str(), stcp::lookupReason(answer.status));
    }

    const std::uint32_t error = errorOf(answer.status);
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
