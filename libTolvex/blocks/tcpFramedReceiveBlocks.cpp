// The framed receive, run on a worker with the inputs taken at its edge: a
// receive that ends only with a whole message.
#include "engine/fbtcp.h"

#include "records/recordAccess.h"
#include "socket/frameRule.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The framing the inputs ask for, or none for an unknown mode. A message may
// be as long as the buffer, or udiMaxLength when that is smaller (0: no
// maximum of its own).
std::optional<stcp::FrameRule> frameRuleOf(const tagfb_socketreceiveframe_struct& in) {
    stcp::FrameRule rule;
    switch (in.udiMode) {
    case 1:
        rule.mode = stcp::FrameMode::Delimiter;
        break;
    case 2:
        rule.mode = stcp::FrameMode::FixedLength;
        break;
    case 3:
        rule.mode = stcp::FrameMode::LengthField;
        break;
    default:
        return std::nullopt;
    }
    std::memcpy(rule.delimiter.data(), in.abyDelimiter, rule.delimiter.size());
    rule.delimiterLength = in.udiDelimiterLength;
    rule.fixedLength = in.udiFixedLength;
    rule.lengthOffset = in.udiLengthOffset;
    rule.lengthSize = in.udiLengthSize;
    rule.lengthLittleEndian = in.xLengthLittleEndian != 0;
    rule.lengthAdjust = in.diLengthAdjust;
    rule.limit = in.udiMaxLength == 0 ? in.udiLength : std::min(in.udiMaxLength, in.udiLength);
    return rule;
}

} // namespace

void fb_tcp::runOperation(const Job& job, const tagfb_socketreceiveframe_main_struct& main,
                          const tagfb_socketreceiveframe_struct& in) {
    auto& inst = *main.pInstance;
    void* buffer = in.pBuffer;
    const std::optional<stcp::FrameRule> rule = frameRuleOf(in);

    // Inputs that frame nothing fail before the handle is looked at.
    stcp::FrameStatus status = stcp::FrameStatus::Invalid;
    std::vector<unsigned char> message;
    if (rule && stcp::isValid(*rule)) {
        status = stcp::FrameStatus::Error;
        if (buffer != nullptr) {
            if (auto socket = findForHandle(job, in.hSocket)) {
                std::string key;
                getRemoteKey(&key, in.hSocket);
                status = socket->receiveFrame(*rule, &message, in.udiTimeout, key);
            }
        }
    }
    publish(job, [&] {
        records::writeFrameResult(inst, status);
        inst.udiReceived = 0;
        if (status == stcp::FrameStatus::Ok) {
            const std::size_t n = std::min<std::size_t>(message.size(), in.udiLength);
            std::memcpy(buffer, message.data(), n);
            inst.udiReceived = static_cast<std::uint32_t>(n);
        }
    });
}
