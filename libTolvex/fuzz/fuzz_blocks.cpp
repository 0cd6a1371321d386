// The records a PLC program hands to the blocks, through the real entry
// functions: address texts of any content (no NUL within the field
// included), ports of all 32 bits, socket handles that are the blocks'
// own, altered, stale (given out before an application event's Cleanup) or
// plain garbage, and framing inputs of any value. Only loopback is reached: a
// connect runs only for an address text that is no address or is in
// 127.0.0.0/8, and every time-out is at most 2 ms, so nothing waits on the
// network. After every call the target checks what the block wrote. The UDP
// blocks get the same treatment, with datagrams to their own sockets and to
// groups routed on loopback. The connect by host name gets host texts of any
// content; where the target may make a mount namespace of its own, the
// system's name files name a small name server it runs on 127.0.0.53 (a few
// names found, one that gets no answer, one that fails), else every lookup
// fails at once, since the network namespace has nothing but loopback. The
// TLS blocks get contexts from no files or missing ones and pre-shared keys
// of any bytes and length, connects and listens with any context number and
// server name, handshakes cut off by the same tiny time-outs, and TLS status
// calls on any handle.
#include "dnsStub.h"
#include "fuzzInput.h"
#include "records/fbrecords.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct EventParam;
extern "C" {
void fb_socketlisten__main(tagfb_socketlisten_main_struct* main);
void fb_socketaccept__main(tagfb_socketaccept_main_struct* main);
void fb_socketconnect__main(tagfb_socketconnect_main_struct* main);
void fb_socketsend__main(tagfb_socketsend_main_struct* main);
void fb_socketreceive__main(tagfb_socketreceive_main_struct* main);
void fb_socketclose__main(tagfb_socketclose_main_struct* main);
void fb_socketreceiveex__main(tagfb_socketreceiveex_main_struct* main);
void fb_socketstatus__main(tagfb_socketstatus_main_struct* main);
void fb_socketstopserver__main(tagfb_socketstopserver_main_struct* main);
void fb_socketoption__main(tagfb_socketoption_main_struct* main);
void fb_socketudpcreate__main(tagfb_socketudpcreate_main_struct* main);
void fb_socketudpsendto__main(tagfb_socketudpsendto_main_struct* main);
void fb_socketudpreceivefrom__main(tagfb_socketudpreceivefrom_main_struct* main);
void fb_socketudpclose__main(tagfb_socketudpclose_main_struct* main);
void fb_socketudpaddmulticast__main(tagfb_socketudpaddmulticast_main_struct* main);
void fb_socketudpdropmulticast__main(tagfb_socketudpdropmulticast_main_struct* main);
void fb_socketudpoption__main(tagfb_socketudpoption_main_struct* main);
void fb_socketstatusex__main(tagfb_socketstatusex_main_struct* main);
void fb_socketreceiveframe__main(tagfb_socketreceiveframe_main_struct* main);
void fb_socketconnectname__main(tagfb_socketconnectname_main_struct* main);
void fb_socketresolve__main(tagfb_socketresolve_main_struct* main);
void fb_sockettlscontext__main(tagfb_sockettlscontext_main_struct* main);
void fb_sockettlsconnect__main(tagfb_sockettlsconnect_main_struct* main);
void fb_sockettlslisten__main(tagfb_sockettlslisten_main_struct* main);
void fb_sockettlsstatus__main(tagfb_sockettlsstatus_main_struct* main);
void CallBackFunction(EventParam* param) noexcept;
}

namespace {

using Clock = std::chrono::steady_clock;

// What the runtime keeps in an instance's first 8 bytes; no block touches it.
constexpr std::uintptr_t kRuntimeHeader = 0x5A5AA5A5C3C33C3Cu;

using fuzz::Input;

std::string_view Bounded(const char* field, std::size_t size) {
    return {field, ::strnlen(field, size)};
}

bool Terminated(const char (&field)[16]) {
    return ::memchr(field, '\0', sizeof field) != nullptr;
}

// A UDP socket's handle: its remote part holds the text UDP.
bool IsUdp(const tagST_HSOCKET& handle) {
    return Bounded(handle.sRemoteIP, sizeof handle.sRemoteIP) == "UDP";
}

// Handles the blocks have given out during this input, and those given out
// before its latest Cleanup (stale now); UDP sockets' handles among them.
struct Handles {
    std::vector<tagST_HSOCKET> made;
    std::vector<tagST_HSOCKET> stale;

    void Add(const tagST_HSOCKET& handle) {
        if (made.size() < 16)
            made.push_back(handle);
    }
    // Whether the handle names a socket the blocks registered in this input:
    // the registry finds sockets by local address text and local port only;
    // TCP and UDP sockets each in a registry of their own.
    bool Known(const tagST_HSOCKET& handle) const {
        const auto ip = Bounded(handle.sLocalIP, sizeof handle.sLocalIP);
        return std::any_of(made.begin(), made.end(), [&](const tagST_HSOCKET& m) {
            return !IsUdp(m) && m.udiLocalPort == handle.udiLocalPort &&
                   Bounded(m.sLocalIP, sizeof m.sLocalIP) == ip;
        });
    }
    // The same for the UDP blocks, which take only a handle with the mark.
    bool KnownUdp(const tagST_HSOCKET& handle) const {
        const auto ip = Bounded(handle.sLocalIP, sizeof handle.sLocalIP);
        return IsUdp(handle) && std::any_of(made.begin(), made.end(), [&](const tagST_HSOCKET& m) {
                   return IsUdp(m) && m.udiLocalPort == handle.udiLocalPort &&
                          Bounded(m.sLocalIP, sizeof m.sLocalIP) == ip;
               });
    }
};

// A handle as a program may pass it: one given out (as it is or with one
// byte changed), one given out before a Cleanup, or garbage.
tagST_HSOCKET HandleFrom(Input& in, const Handles& handles) {
    tagST_HSOCKET handle{};
    const std::uint8_t how = in.Byte();
    if (!handles.made.empty() && how % 4 < 2) {
        handle = handles.made[in.Byte() % handles.made.size()];
        if (how % 4 == 1)
            reinterpret_cast<std::uint8_t*>(&handle)[in.Byte() % sizeof handle] = in.Byte();
    } else if (!handles.stale.empty() && how % 4 == 2) {
        handle = handles.stale[in.Byte() % handles.stale.size()];
    } else {
        in.Fill(&handle, sizeof handle);
    }
    return handle;
}

// An address text: a few that reach the listen and connect paths, or bytes
// from the input, up to the whole field without a NUL.
// A text field: one of `texts` (a byte below 128 picks it), or up to 127
// bytes of any value, or (255) the whole field, then NUL bytes if room is left.
template <std::size_t N, std::size_t K>
void TextFrom(Input& in, char (&field)[N], const char* const (&texts)[K]) {
    std::memset(field, 0, sizeof field);
    const std::uint8_t how = in.Byte();
    if (how < 128) {
        const char* text = texts[how % K];
        std::memcpy(field, text, std::min(std::strlen(text), N));
        return;
    }
    in.Fill(field, how == 255 ? N : std::min<std::size_t>(how - 128, N));
}

void AddressFrom(Input& in, char (&field)[84]) {
    static constexpr const char* kTexts[] = {"127.0.0.1", "0.0.0.0", "127.1.2.3",
                                             "",          "::1",     "127.0.0.1 "};
    TextFrom(in, field, kTexts);
}

// Ports in the tests' range most of the time, any 32-bit value otherwise.
std::uint32_t PortFrom(Input& in) {
    const std::uint8_t how = in.Byte();
    if (how < 200)
        return 24500 + how % 8;
    return in.Word();
}

// Whether a connect to this address text stays on loopback: texts that are
// no address fail before any packet, and 127.0.0.0/8 is loopback.
bool StaysOnLoopback(const char (&field)[84]) {
    const std::string text(Bounded(field, sizeof field));
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return true;
    return (ntohl(address.s_addr) >> 24) == 127;
}

// Runs one operation as a PLC task does: a call with xExecute FALSE, one with
// TRUE (the rising edge), then calls until xBusy is FALSE.
template <class Main, class Instance> void Execute(void (*entry)(Main*), Instance& inst) {
    Main main{&inst};
    // Every time-out is at most 2 ms: an operation still busy after 10 s is
    // a block that never ends.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Every operation writes xError when it ends. The rising edge is taken in
    // its call, also when the instance's last worker is still letting go of
    // it: right after that call xBusy is TRUE, or the operation has already
    // ended and written xError over the mark.
    constexpr std::uint8_t kNotEnded = 0xEE;
    inst.xError = kNotEnded;
    inst.xExecute = 0;
    entry(&main);
    inst.xExecute = 1;
    entry(&main);
    FUZZ_CHECK(std::atomic_ref<std::uint8_t>(inst.xBusy).load(std::memory_order_acquire) != 0 ||
               std::atomic_ref<std::uint8_t>(inst.xError).load(std::memory_order_acquire) !=
                   kNotEnded);
    while (std::atomic_ref<std::uint8_t>(inst.xBusy).load(std::memory_order_acquire) != 0) {
        FUZZ_CHECK(Clock::now() < deadline);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        entry(&main);
    }
    inst.xExecute = 0;
    entry(&main);
    FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(inst.pRuntimeHeader) == kRuntimeHeader);
}

template <class Instance> Instance Fresh() {
    Instance inst{};
    inst.pRuntimeHeader = reinterpret_cast<void*>(kRuntimeHeader);
    return inst;
}

// The instances live as long as the program, as a PLC program's do: the
// engine keeps a slot per instance address.
struct Instances {
    tagfb_socketlisten_struct listen[2];
    tagfb_socketconnect_struct connect[2];
    tagfb_socketaccept_struct accept[2];
    tagfb_socketsend_struct send[2];
    tagfb_socketreceive_struct receive[2];
    tagfb_socketclose_struct close[2];
    tagfb_socketreceiveex_struct receiveEx[2];
    tagfb_socketstatus_struct status[2];
    tagfb_socketstopserver_struct stopServer[2];
    tagfb_socketoption_struct option[2];
    tagfb_socketreceiveframe_struct receiveFrame[2];
    tagfb_socketconnectname_struct connectName[2];
    tagfb_socketresolve_struct resolve[2];
    tagfb_sockettlscontext_struct tlsContext[2];
    tagfb_sockettlsconnect_struct tlsConnect[2];
    tagfb_sockettlslisten_struct tlsListen[2];
    tagfb_sockettlsstatus_struct tlsStatus[2];
};
Instances g_instances;

void Listen(Input& in, Handles& handles) {
    auto& inst = g_instances.listen[in.Byte() % 2];
    inst = Fresh<tagfb_socketlisten_struct>();
    AddressFrom(in, inst.sIPAddress);
    inst.udiPort = PortFrom(in);
    inst.udiTimeout = in.Byte() % 3;
    const auto before = inst;
    Execute(&fb_socketlisten__main, inst);
    FUZZ_CHECK(std::memcmp(inst.sIPAddress, before.sIPAddress, sizeof inst.sIPAddress) == 0);
    FUZZ_CHECK(inst.udiPort == before.udiPort && inst.udiTimeout == before.udiTimeout);

    const std::string text(Bounded(inst.sIPAddress, sizeof inst.sIPAddress));
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 0);
        return;
    }
    if (inst.xError != 0)
        return; // the port may be taken or not ours to bind
    // The handle names the address as given and the port with all 32 bits.
    FUZZ_CHECK(Terminated(inst.hSocket.sLocalIP));
    FUZZ_CHECK(Bounded(inst.hSocket.sLocalIP, 16) == text);
    FUZZ_CHECK(inst.hSocket.udiLocalPort == inst.udiPort);
    FUZZ_CHECK(inst.hSocket.udiRemotePort == 0 && inst.hSocket.sRemoteIP[0] == '\0');
    handles.Add(inst.hSocket);
}

void Connect(Input& in, Handles& handles) {
    auto& inst = g_instances.connect[in.Byte() % 2];
    inst = Fresh<tagfb_socketconnect_struct>();
    AddressFrom(in, inst.sIPAddress);
    inst.udiPort = PortFrom(in);
    inst.udiTimeout = in.Byte() % 3;
    if (!StaysOnLoopback(inst.sIPAddress))
        return;
    const auto before = inst;
    Execute(&fb_socketconnect__main, inst);
    FUZZ_CHECK(std::memcmp(inst.sIPAddress, before.sIPAddress, sizeof inst.sIPAddress) == 0);
    FUZZ_CHECK(inst.udiPort == before.udiPort && inst.udiTimeout == before.udiTimeout);
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.udiErrorID == 0);
        return;
    }
    // Both ends as dotted text the program can pass on.
    in_addr address{};
    FUZZ_CHECK(Terminated(inst.hSocket.sLocalIP) && Terminated(inst.hSocket.sRemoteIP));
    FUZZ_CHECK(::inet_pton(AF_INET, inst.hSocket.sRemoteIP, &address) == 1);
    FUZZ_CHECK(::inet_pton(AF_INET, inst.hSocket.sLocalIP, &address) == 1);
    FUZZ_CHECK(inst.hSocket.udiRemotePort == (inst.udiPort & 0xFFFF));
    handles.Add(inst.hSocket);
}

void Accept(Input& in, Handles& handles) {
    auto& inst = g_instances.accept[in.Byte() % 2];
    inst = Fresh<tagfb_socketaccept_struct>();
    inst.hListenSocket = HandleFrom(in, handles);
    inst.udiTimeout = in.Byte() % 3;
    const bool known = handles.Known(inst.hListenSocket);
    const auto before = inst;
    Execute(&fb_socketaccept__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hListenSocket, &before.hListenSocket, sizeof inst.hListenSocket) ==
               0);
    if (!known || IsUdp(inst.hListenSocket))
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 4 && inst.xDone == 0);
    if (inst.xError != 0)
        return;
    FUZZ_CHECK(inst.xDone == 1);
    FUZZ_CHECK(Terminated(inst.hSocket.sLocalIP) && Terminated(inst.hSocket.sRemoteIP));
    FUZZ_CHECK(inst.hSocket.udiLocalPort == inst.hListenSocket.udiLocalPort);
    handles.Add(inst.hSocket);
}

void Send(Input& in, const Handles& handles) {
    auto& inst = g_instances.send[in.Byte() % 2];
    inst = Fresh<tagfb_socketsend_struct>();
    inst.hSocket = HandleFrom(in, handles);
    inst.udiTimeout = in.Byte() % 3;
    std::vector<std::uint8_t> data(in.Byte() % 64);
    in.Fill(data.data(), data.size());
    inst.udiLength = static_cast<std::uint32_t>(data.size());
    inst.pData = data.empty() ? nullptr : data.data();
    const bool known = handles.Known(inst.hSocket);
    const auto before = inst;
    Execute(&fb_socketsend__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
    FUZZ_CHECK(inst.udiLength == before.udiLength && inst.pData == before.pData);
    if (!known || IsUdp(inst.hSocket))
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 3);
}

// The inputs every receive has: a handle, a time-out and a buffer of a length
// up to 63, exactly as long as udiLength says (none for 0), which it returns.
template <class Instance>
std::unique_ptr<std::uint8_t[]> ReceiveInputs(Input& in, const Handles& handles, Instance& inst) {
    inst.hSocket = HandleFrom(in, handles);
    inst.udiTimeout = in.Byte() % 3;
    const std::size_t length = in.Byte() % 64;
    auto buffer = std::make_unique<std::uint8_t[]>(length);
    inst.udiLength = static_cast<std::uint32_t>(length);
    inst.pBuffer = length == 0 ? nullptr : buffer.get();
    return buffer;
}

// A receive of either kind into a buffer of exactly the length given: a
// write beyond it is a report.
template <class Instance, class Main>
void ReceiveInto(Input& in, const Handles& handles, Instance& inst, void (*entry)(Main*)) {
    constexpr bool counts = requires {
        inst.udiReceived;
    };
    inst = Fresh<Instance>();
    auto buffer = ReceiveInputs(in, handles, inst);
    if constexpr (counts)
        inst.udiReceived = 0xFFFFFFFFu; // every operation writes it
    const bool known = handles.Known(inst.hSocket);
    const auto before = inst;
    Execute(entry, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
    FUZZ_CHECK(inst.udiLength == before.udiLength && inst.pBuffer == before.pBuffer);
    if (!known || IsUdp(inst.hSocket))
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 3);
    if constexpr (counts) {
        FUZZ_CHECK(inst.udiReceived <= inst.udiLength);
        if (inst.xError != 0)
            FUZZ_CHECK(inst.udiReceived == 0);
    }
}

void Receive(Input& in, const Handles& handles) {
    ReceiveInto(in, handles, g_instances.receive[in.Byte() % 2], &fb_socketreceive__main);
}

void ReceiveEx(Input& in, const Handles& handles) {
    ReceiveInto(in, handles, g_instances.receiveEx[in.Byte() % 2], &fb_socketreceiveex__main);
}

void Close(Input& in, const Handles& handles) {
    auto& inst = g_instances.close[in.Byte() % 2];
    inst = Fresh<tagfb_socketclose_struct>();
    inst.hSocket = HandleFrom(in, handles);
    inst.udiReserved = in.Word();
    const bool known = handles.Known(inst.hSocket);
    const auto before = inst;
    Execute(&fb_socketclose__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
    FUZZ_CHECK(inst.udiReserved == before.udiReserved);
    if (!known || IsUdp(inst.hSocket))
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 1);
}

// The status block answers in the call itself while xEnable is TRUE; so does
// its variant with a UDP socket's datagram counts.
template <class Instance, class Main>
void StatusInto(Input& in, const Handles& handles, Instance& inst, void (*entry)(Main*)) {
    constexpr bool counts = requires {
        inst.uliDatagramsSent;
    };
    inst = Fresh<Instance>();
    in.Fill(&inst.xValid, sizeof inst - offsetof(Instance, xValid));
    inst.hSocket = HandleFrom(in, handles);
    inst.xEnable = in.Byte() % 4 != 0;
    const auto before = inst;
    Main main{&inst};
    entry(&main);
    FUZZ_CHECK(reinterpret_cast<std::uintptr_t>(inst.pRuntimeHeader) == kRuntimeHeader);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
    FUZZ_CHECK(inst.xEnable == before.xEnable);
    FUZZ_CHECK(Terminated(inst.sRemoteIP));
    if constexpr (counts) {
        // Counts of datagrams belong to a UDP socket only (state 7).
        if (inst.udiState != 7)
            FUZZ_CHECK(inst.uliDatagramsSent == 0 && inst.uliDatagramsReceived == 0 &&
                       inst.uliDatagramsTruncated == 0 && inst.udiDatagramsDropped == 0);
        FUZZ_CHECK(inst.uliDatagramsTruncated <= inst.uliDatagramsReceived);
    }
    if (inst.xEnable == 0) {
        FUZZ_CHECK(inst.xValid == 0 && inst.xError == 0 && inst.udiErrorID == 0);
        FUZZ_CHECK(inst.udiState == 0 && inst.sRemoteIP[0] == '\0' && inst.uliBytesSent == 0 &&
                   inst.uliBytesReceived == 0);
        return;
    }
    FUZZ_CHECK(inst.xValid == 1 && inst.xError == 0 && inst.udiState <= 7);
    if (inst.udiState == 0)
        FUZZ_CHECK(inst.sRemoteIP[0] == '\0' && inst.uliBytesSent == 0 &&
                   inst.uliBytesReceived == 0);
    // A server has no peer; a connection names its peer in every state.
    if (inst.udiState == 1)
        FUZZ_CHECK(inst.sRemoteIP[0] == '\0' && inst.udiRemotePort == 0);
    if (inst.udiState >= 2 && inst.udiState <= 6)
        FUZZ_CHECK(inst.sRemoteIP[0] != '\0' && inst.udiRemotePort != 0);
    // A UDP socket names the sender of its latest datagram, or nobody yet;
    // only a handle with the UDP mark names one.
    if (inst.udiState == 7) {
        FUZZ_CHECK((inst.sRemoteIP[0] == '\0') == (inst.udiRemotePort == 0));
        FUZZ_CHECK(IsUdp(inst.hSocket));
    }
    in_addr address{};
    if (inst.sRemoteIP[0] != '\0')
        FUZZ_CHECK(::inet_pton(AF_INET, inst.sRemoteIP, &address) == 1);
}

void Status(Input& in, const Handles& handles) {
    StatusInto(in, handles, g_instances.status[in.Byte() % 2], &fb_socketstatus__main);
}

void StopServer(Input& in, const Handles& handles) {
    auto& inst = g_instances.stopServer[in.Byte() % 2];
    inst = Fresh<tagfb_socketstopserver_struct>();
    inst.hListenSocket = HandleFrom(in, handles);
    const bool known = handles.Known(inst.hListenSocket);
    const auto before = inst;
    Execute(&fb_socketstopserver__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hListenSocket, &before.hListenSocket, sizeof inst.hListenSocket) ==
               0);
    if (!known)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 1);
    if (inst.xError != 0)
        FUZZ_CHECK(inst.udiErrorID == 1 || inst.udiErrorID == 2);
}

// Timings in the range the system takes most of the time, any value otherwise.
std::uint32_t TimingFrom(Input& in) {
    const std::uint8_t how = in.Byte();
    if (how < 64)
        return 0; // the default
    if (how < 200)
        return 1000u * (how % 16);
    return in.Word();
}

void Option(Input& in, const Handles& handles) {
    auto& inst = g_instances.option[in.Byte() % 2];
    inst = Fresh<tagfb_socketoption_struct>();
    inst.hSocket = HandleFrom(in, handles);
    inst.xKeepAliveOff = in.Byte() % 4 == 0;
    inst.udiKeepAliveIdle = TimingFrom(in);
    inst.udiKeepAliveInterval = TimingFrom(in);
    inst.udiKeepAliveCount = in.Byte() < 200 ? in.Byte() % 12 : in.Word();
    inst.udiUserTimeout = TimingFrom(in);
    const bool known = handles.Known(inst.hSocket);
    const auto before = inst;
    Execute(&fb_socketoption__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
    FUZZ_CHECK(inst.udiKeepAliveIdle == before.udiKeepAliveIdle &&
               inst.udiKeepAliveInterval == before.udiKeepAliveInterval &&
               inst.udiKeepAliveCount == before.udiKeepAliveCount &&
               inst.udiUserTimeout == before.udiUserTimeout);
    if (!known || IsUdp(inst.hSocket))
        FUZZ_CHECK(inst.xError == 1 && (inst.udiErrorID == 2 || inst.udiErrorID == 3));
    if (inst.xError != 0)
        FUZZ_CHECK(inst.udiErrorID == 2 || inst.udiErrorID == 3);
}

// ---- the UDP blocks ------------------------------------------------------------

struct UdpInstances {
    tagfb_socketudpcreate_struct create[2];
    tagfb_socketudpsendto_struct sendTo[2];
    tagfb_socketudpreceivefrom_struct receiveFrom[2];
    tagfb_socketudpclose_struct close[2];
    tagfb_socketudpaddmulticast_struct add[2];
    tagfb_socketudpdropmulticast_struct drop[2];
    tagfb_socketudpoption_struct option[2];
    tagfb_socketstatusex_struct statusEx[2];
};
UdpInstances g_udp;

std::string Canonical(std::string_view text) {
    in_addr address{};
    char dotted[INET_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1)
        return {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    return dotted;
}

// A 16-byte address text: one of `texts`, or bytes from the input up to the
// whole field without a NUL.
void TextFrom(Input& in, char (&field)[16], std::initializer_list<const char*> texts) {
    std::memset(field, 0, sizeof field);
    const std::uint8_t how = in.Byte();
    if (how < 192) {
        const char* text = texts.begin()[how % texts.size()];
        std::memcpy(field, text, std::strlen(text));
        return;
    }
    in.Fill(field, std::min<std::size_t>(how - 192, sizeof field));
}

// A destination that stays on loopback: 127.0.0.0/8 (often one of this
// input's own UDP sockets), a group routed on loopback, or no address at all.
void DestinationFrom(Input& in, const Handles& handles, char (&ip)[16], std::uint32_t& port) {
    TextFrom(in, ip, {"127.0.0.1", "127.0.0.2", "239.1.2.3", "", "127.0.0.1x"});
    port = PortFrom(in);
    const std::uint8_t own = in.Byte();
    if (own % 2 == 0) {
        for (const tagST_HSOCKET& m : handles.made) {
            if (IsUdp(m) && own / 2 % 4 == 0) {
                std::memset(ip, 0, sizeof ip);
                std::memcpy(ip, "127.0.0.1", 9);
                port = m.udiLocalPort;
            }
        }
    }
    const std::string text(Bounded(ip, sizeof ip));
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) == 1) {
        const std::uint32_t host = ntohl(address.s_addr);
        if (host >> 24 != 127 && host >> 28 != 0xE) {
            std::memset(ip, 0, sizeof ip);
            std::memcpy(ip, "127.0.0.1", 9); // never anywhere else
        }
    }
}

void UdpCreate(Input& in, Handles& handles) {
    auto& inst = g_udp.create[in.Byte() % 2];
    inst = Fresh<tagfb_socketudpcreate_struct>();
    AddressFrom(in, inst.sIPAddress);
    const std::uint8_t how = in.Byte();
    inst.udiPort = how < 64 ? 0 : PortFrom(in);
    inst.udiReceiveBufferSize = how % 4 == 0 ? in.Word() : 4096u * (how % 8);
    in.Fill(&inst.hSocket, sizeof inst.hSocket);
    const auto before = inst;
    Execute(&fb_socketudpcreate__main, inst);
    FUZZ_CHECK(std::memcmp(inst.sIPAddress, before.sIPAddress, sizeof inst.sIPAddress) == 0);
    FUZZ_CHECK(inst.udiPort == before.udiPort &&
               inst.udiReceiveBufferSize == before.udiReceiveBufferSize);
    const std::string canonical = Canonical(Bounded(inst.sIPAddress, sizeof inst.sIPAddress));
    if (canonical.empty() || inst.udiPort > 0xFFFF)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 2);
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.udiErrorID == 2 || inst.udiErrorID == 3 || inst.udiErrorID == 6);
        FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
        return;
    }
    // The address bound as dotted text, the port bound, the UDP mark; the
    // program's dwReserved kept.
    FUZZ_CHECK(Terminated(inst.hSocket.sLocalIP));
    FUZZ_CHECK(Bounded(inst.hSocket.sLocalIP, 16) == canonical);
    FUZZ_CHECK(inst.udiPort == 0 ? inst.hSocket.udiLocalPort != 0
                                 : inst.hSocket.udiLocalPort == inst.udiPort);
    FUZZ_CHECK(IsUdp(inst.hSocket) && inst.hSocket.udiRemotePort == 0);
    FUZZ_CHECK(inst.hSocket.dwReserved == before.hSocket.dwReserved);
    handles.Add(inst.hSocket);
}

void UdpSendTo(Input& in, const Handles& handles) {
    auto& inst = g_udp.sendTo[in.Byte() % 2];
    inst = Fresh<tagfb_socketudpsendto_struct>();
    inst.hSocket = HandleFrom(in, handles);
    DestinationFrom(in, handles, inst.sRemoteIP, inst.udiRemotePort);
    inst.udiTimeout = in.Byte() % 3;
    std::vector<std::uint8_t> data(in.Byte() % 64);
    in.Fill(data.data(), data.size());
    inst.udiLength = static_cast<std::uint32_t>(data.size());
    inst.pData = data.empty() && in.Byte() % 2 == 0 ? nullptr : data.data();
    const bool known = handles.KnownUdp(inst.hSocket);
    const bool valid = !Canonical(Bounded(inst.sRemoteIP, 16)).empty() && inst.udiRemotePort != 0 &&
                       inst.udiRemotePort <= 0xFFFF;
    const auto before = inst;
    Execute(&fb_socketudpsendto__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket,
                           offsetof(tagfb_socketudpsendto_struct, xExecute) -
                               offsetof(tagfb_socketudpsendto_struct, hSocket)) == 0);
    if (!valid)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 2);
    else if (!known)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 1);
    if (inst.xError != 0)
        FUZZ_CHECK(inst.udiErrorID >= 1 && inst.udiErrorID <= 4);
}

void UdpReceiveFrom(Input& in, const Handles& handles) {
    auto& inst = g_udp.receiveFrom[in.Byte() % 2];
    inst = Fresh<tagfb_socketudpreceivefrom_struct>();
    inst.hSocket = HandleFrom(in, handles);
    inst.udiTimeout = in.Byte() % 3;
    const std::size_t length = in.Byte() % 64;
    auto buffer = std::make_unique<std::uint8_t[]>(length); // exactly: a write beyond is a report
    inst.udiLength = static_cast<std::uint32_t>(length);
    inst.pBuffer = length == 0 ? nullptr : buffer.get();
    // Every operation writes these.
    inst.udiReceived = inst.udiDatagramSize = inst.udiRemotePort = 0xFFFFFFFFu;
    std::memset(inst.sRemoteIP, 'x', sizeof inst.sRemoteIP);
    const bool known = handles.KnownUdp(inst.hSocket);
    const auto before = inst;
    Execute(&fb_socketudpreceivefrom__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
    FUZZ_CHECK(inst.udiLength == before.udiLength && inst.pBuffer == before.pBuffer);
    FUZZ_CHECK(Terminated(inst.sRemoteIP));
    FUZZ_CHECK(inst.udiReceived <= inst.udiLength);
    if (!known)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 1);
    if (inst.xError == 0 || inst.udiErrorID == 5) {
        // A datagram: its sender (on loopback, so never empty), its size, and
        // at most the buffer's length copied; more only with 5.
        in_addr address{};
        FUZZ_CHECK(::inet_pton(AF_INET, inst.sRemoteIP, &address) == 1);
        FUZZ_CHECK(inst.udiRemotePort != 0 && inst.udiRemotePort <= 0xFFFF);
        if (inst.xError == 0)
            FUZZ_CHECK(inst.udiReceived == inst.udiDatagramSize);
        else
            FUZZ_CHECK(inst.udiReceived == inst.udiLength && inst.udiDatagramSize > inst.udiLength);
        return;
    }
    FUZZ_CHECK(inst.udiErrorID >= 1 && inst.udiErrorID <= 4);
    FUZZ_CHECK(inst.udiReceived == 0 && inst.udiDatagramSize == 0 && inst.udiRemotePort == 0 &&
               inst.sRemoteIP[0] == '\0');
}

void UdpClose(Input& in, const Handles& handles) {
    auto& inst = g_udp.close[in.Byte() % 2];
    inst = Fresh<tagfb_socketudpclose_struct>();
    inst.hSocket = HandleFrom(in, handles);
    const bool known = handles.KnownUdp(inst.hSocket);
    const auto before = inst;
    Execute(&fb_socketudpclose__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket, sizeof inst.hSocket) == 0);
    if (!known)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 1);
    if (inst.xError != 0)
        FUZZ_CHECK(inst.udiErrorID == 1);
}

template <class Instance, class Main>
void UdpMembership(Input& in, const Handles& handles, Instance& inst, void (*entry)(Main*),
                   bool drop) {
    inst = Fresh<Instance>();
    inst.hSocket = HandleFrom(in, handles);
    TextFrom(in, inst.sMulticastIP, {"239.1.2.3", "224.0.0.1", "239.255.0.9", "10.0.0.1", ""});
    TextFrom(in, inst.sInterfaceIP, {"", "127.0.0.1", "10.9.9.9", "0.0.0.0"});
    const bool known = handles.KnownUdp(inst.hSocket);
    in_addr group{};
    const bool valid =
        ::inet_pton(AF_INET, std::string(Bounded(inst.sMulticastIP, 16)).c_str(), &group) == 1 &&
        IN_MULTICAST(ntohl(group.s_addr)) &&
        (inst.sInterfaceIP[0] == '\0' || !Canonical(Bounded(inst.sInterfaceIP, 16)).empty());
    const auto before = inst;
    Execute(entry, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket,
                           offsetof(Instance, xExecute) - offsetof(Instance, hSocket)) == 0);
    if (!valid)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 2);
    else if (!known)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 1);
    if (inst.xError != 0)
        FUZZ_CHECK((inst.udiErrorID >= 1 && inst.udiErrorID <= 3) ||
                   (drop && inst.udiErrorID == 6));
}

void UdpOption(Input& in, const Handles& handles) {
    auto& inst = g_udp.option[in.Byte() % 2];
    inst = Fresh<tagfb_socketudpoption_struct>();
    inst.hSocket = HandleFrom(in, handles);
    const std::uint8_t how = in.Byte();
    inst.udiMulticastTtl = how < 200 ? how % 8 : in.Word();
    inst.xMulticastLoopOff = in.Byte() % 2;
    TextFrom(in, inst.sMulticastInterface, {"", "127.0.0.1", "10.9.9.9"});
    const bool known = handles.KnownUdp(inst.hSocket);
    const bool valid =
        inst.udiMulticastTtl <= 255 && (inst.sMulticastInterface[0] == '\0' ||
                                        !Canonical(Bounded(inst.sMulticastInterface, 16)).empty());
    const auto before = inst;
    Execute(&fb_socketudpoption__main, inst);
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket,
                           offsetof(tagfb_socketudpoption_struct, xBusy) -
                               offsetof(tagfb_socketudpoption_struct, hSocket)) == 0);
    if (!valid)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 2);
    else if (!known)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 1);
    if (inst.xError != 0)
        FUZZ_CHECK(inst.udiErrorID >= 1 && inst.udiErrorID <= 3);
}

// One UDP step, chosen by `what`.
void Udp(std::uint8_t what, Input& in, Handles& handles) {
    switch (what % 8) {
    case 0:
        UdpCreate(in, handles);
        break;
    case 1:
        UdpSendTo(in, handles);
        break;
    case 2:
        UdpReceiveFrom(in, handles);
        break;
    case 3:
        UdpClose(in, handles);
        break;
    case 4:
        UdpMembership(in, handles, g_udp.add[in.Byte() % 2], &fb_socketudpaddmulticast__main,
                      false);
        break;
    case 5:
        UdpMembership(in, handles, g_udp.drop[in.Byte() % 2], &fb_socketudpdropmulticast__main,
                      true);
        break;
    case 6:
        UdpOption(in, handles);
        break;
    default:
        StatusInto(in, handles, g_udp.statusEx[in.Byte() % 2], &fb_socketstatusex__main);
        break;
    }
}

// The longest message a framed receive may take, or 0 when its inputs frame
// nothing; worked out here from the inputs as the guide describes them.
std::uint32_t FrameLimit(const tagfb_socketreceiveframe_struct& inst) {
    const std::uint32_t limit =
        inst.udiMaxLength == 0 ? inst.udiLength : std::min(inst.udiMaxLength, inst.udiLength);
    bool frames = false;
    switch (inst.udiMode) {
    case 1:
        frames = inst.udiDelimiterLength >= 1 && inst.udiDelimiterLength <= 4 &&
                 inst.udiDelimiterLength <= limit;
        break;
    case 2:
        frames = inst.udiFixedLength >= 1 && inst.udiFixedLength <= limit;
        break;
    case 3:
        frames = (inst.udiLengthSize == 1 || inst.udiLengthSize == 2 || inst.udiLengthSize == 4) &&
                 std::uint64_t{inst.udiLengthOffset} + inst.udiLengthSize <= limit;
        break;
    }
    return frames ? limit : 0;
}

// A framed receive with framing inputs of any value; the message it delivers
// is one its inputs allow.
void ReceiveFrame(Input& in, const Handles& handles) {
    auto& inst = g_instances.receiveFrame[in.Byte() % 2];
    inst = Fresh<tagfb_socketreceiveframe_struct>();
    auto buffer = ReceiveInputs(in, handles, inst);
    inst.udiMode = in.Byte() % 5;
    in.Fill(inst.abyDelimiter, sizeof inst.abyDelimiter);
    inst.udiDelimiterLength = in.Byte() % 6;
    inst.udiFixedLength = in.Byte() < 200 ? in.Byte() % 70 : in.Word();
    inst.udiLengthOffset = in.Byte() < 200 ? in.Byte() % 70 : in.Word();
    inst.udiLengthSize = in.Byte() % 6;
    inst.xLengthLittleEndian = in.Byte() % 2;
    inst.diLengthAdjust =
        in.Byte() < 200 ? in.Byte() % 16 - 8 : static_cast<std::int32_t>(in.Word());
    inst.udiMaxLength = in.Byte() < 128 ? 0 : in.Byte() % 70;
    inst.udiReceived = 0xFFFFFFFFu; // every operation writes it
    const bool known = handles.Known(inst.hSocket);
    const std::uint32_t limit = FrameLimit(inst);
    const auto before = inst;
    Execute(&fb_socketreceiveframe__main, inst);
    // Every input as it was: the bytes from hSocket to the end of udiMaxLength.
    FUZZ_CHECK(std::memcmp(&inst.hSocket, &before.hSocket,
                           offsetof(tagfb_socketreceiveframe_struct, xBusy) -
                               offsetof(tagfb_socketreceiveframe_struct, hSocket)) == 0);
    FUZZ_CHECK(inst.xError == 0 || inst.xError == 1);
    if (limit == 0) {
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 6);
    } else if (!known) {
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 3);
    }
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.udiReceived == 0);
        FUZZ_CHECK(inst.udiErrorID >= 3 && inst.udiErrorID <= 7);
        return;
    }
    FUZZ_CHECK(inst.udiReceived >= 1 && inst.udiReceived <= limit);
    const std::uint8_t* message = buffer.get();
    const std::uint32_t n = inst.udiReceived;
    switch (inst.udiMode) {
    case 1: {
        const std::uint32_t d = inst.udiDelimiterLength;
        FUZZ_CHECK(n >= d && std::memcmp(message + n - d, inst.abyDelimiter, d) == 0);
        for (std::uint32_t at = 0; at + d < n; ++at)
            FUZZ_CHECK(std::memcmp(message + at, inst.abyDelimiter, d) != 0);
        break;
    }
    case 2:
        FUZZ_CHECK(n == inst.udiFixedLength);
        break;
    case 3: {
        const std::uint32_t header = inst.udiLengthOffset + inst.udiLengthSize;
        FUZZ_CHECK(n >= header);
        std::int64_t value = 0;
        for (std::uint32_t i = 0; i < inst.udiLengthSize; ++i)
            value =
                value << 8 | message[inst.udiLengthOffset +
                                     (inst.xLengthLittleEndian ? inst.udiLengthSize - 1 - i : i)];
        FUZZ_CHECK(header + value + inst.diLengthAdjust == n);
        break;
    }
    default:
        FUZZ_CHECK(false); // no mode, yet a message
    }
}

// A host text: a name of the name server's, a dotted address, or any bytes
// (also the whole field without a NUL).
void HostFrom(Input& in, char (&field)[256]) {
    static constexpr const char* kTexts[] = {"found.fuzz.test",
                                             "FOUND.fuzz.test",
                                             "silent.fuzz.test",
                                             "fail.fuzz.test",
                                             "hosts.fuzz.test",
                                             "missing.fuzz.test",
                                             "127.0.0.1",
                                             "",
                                             "a..b"};
    TextFrom(in, field, kTexts);
}

void ConnectName(Input& in, Handles& handles) {
    auto& inst = g_instances.connectName[in.Byte() % 2];
    inst = Fresh<tagfb_socketconnectname_struct>();
    HostFrom(in, inst.sHost);
    inst.udiPort = PortFrom(in);
    inst.udiTimeout = in.Byte() % 3;
    const std::string text(Bounded(inst.sHost, sizeof inst.sHost));
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) != 127)
        return;
    const auto before = inst;
    Execute(&fb_socketconnectname__main, inst);
    FUZZ_CHECK(std::memcmp(inst.sHost, before.sHost, sizeof inst.sHost) == 0);
    FUZZ_CHECK(inst.udiPort == before.udiPort && inst.udiTimeout == before.udiTimeout);
    if (text.empty())
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 13);
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.xError == 1);
        FUZZ_CHECK(inst.udiErrorID == 0 || (inst.udiErrorID >= 10 && inst.udiErrorID <= 13));
        // The handle keeps what it held: nothing, in a fresh instance.
        FUZZ_CHECK(inst.hSocket.sRemoteIP[0] == '\0' && inst.hSocket.udiRemotePort == 0);
        return;
    }
    // Both ends as dotted text, the server's on loopback.
    FUZZ_CHECK(Terminated(inst.hSocket.sLocalIP) && Terminated(inst.hSocket.sRemoteIP));
    FUZZ_CHECK(::inet_pton(AF_INET, inst.hSocket.sRemoteIP, &address) == 1);
    FUZZ_CHECK((ntohl(address.s_addr) >> 24) == 127);
    FUZZ_CHECK(::inet_pton(AF_INET, inst.hSocket.sLocalIP, &address) == 1);
    FUZZ_CHECK(inst.hSocket.udiRemotePort == (inst.udiPort & 0xFFFF));
    handles.Add(inst.hSocket);
}

// The lookup alone: its outputs are a dotted address and a count on success,
// empty and 0 on failure.
void Resolve(Input& in) {
    auto& inst = g_instances.resolve[in.Byte() % 2];
    inst = Fresh<tagfb_socketresolve_struct>();
    HostFrom(in, inst.sHost);
    inst.udiTimeout = in.Byte() % 3;
    in.Fill(inst.sIPAddress, sizeof inst.sIPAddress); // every operation writes it
    inst.udiAddresses = in.Word();
    const std::string text(Bounded(inst.sHost, sizeof inst.sHost));
    const auto before = inst;
    Execute(&fb_socketresolve__main, inst);
    FUZZ_CHECK(std::memcmp(inst.sHost, before.sHost, sizeof inst.sHost) == 0);
    FUZZ_CHECK(inst.udiTimeout == before.udiTimeout);
    FUZZ_CHECK(Terminated(inst.sIPAddress));
    in_addr address{};
    const bool dotted = ::inet_pton(AF_INET, text.c_str(), &address) == 1;
    if (text.empty())
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 13);
    if (dotted) // given back as it is, in the canonical form
        FUZZ_CHECK(inst.xError == 0 && inst.udiAddresses == 1);
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID >= 10 && inst.udiErrorID <= 13);
        FUZZ_CHECK(inst.sIPAddress[0] == '\0' && inst.udiAddresses == 0);
        return;
    }
    FUZZ_CHECK(inst.udiAddresses >= 1);
    in_addr given{};
    FUZZ_CHECK(::inet_pton(AF_INET, inst.sIPAddress, &given) == 1);
    if (dotted)
        FUZZ_CHECK(given.s_addr == address.s_addr);
}

// Bind-mounts `text` over `target` in this process's mount namespace.
bool MountText(const char* folder, const char* target, const std::string& text) {
    const std::string path = std::string(folder) + "/" + (std::strrchr(target, '/') + 1);
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    std::fclose(f);
    return written && ::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
}

// The name files and the name server, where a mount namespace can be made.
void UseOwnNameServer() {
    static std::unique_ptr<dnsstub::DnsStub> s_stub;
    char folder[] = "/tmp/fuzz-names-XXXXXX";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mkdtemp(folder) == nullptr)
        return;
    if (::mount("tmpfs", folder, "tmpfs", 0, "size=64k") == 0 &&
        MountText(folder, "/etc/resolv.conf",
                  "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n") &&
        MountText(folder, "/etc/hosts", "127.0.0.1 localhost\n127.0.0.9 hosts.fuzz.test\n") &&
        std::system("echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start") == 0) {
        s_stub = std::make_unique<dnsstub::DnsStub>("127.0.0.53");
        s_stub->set("found.fuzz.test", {dnsstub::Reply::Answer, {"127.0.0.1", "127.0.0.2"}, 1});
        s_stub->set("silent.fuzz.test", {dnsstub::Reply::Silent, {}, 0});
        s_stub->set("fail.fuzz.test", {dnsstub::Reply::ServerFailure, {}, 0});
    }
    ::umount2(folder, MNT_DETACH);
    ::rmdir(folder);
}

// ---- TLS ---------------------------------------------------------------------

// A file name: none, or one where no file is (any bytes after a folder that
// does not exist), or a folder; never a file that exists, so the target
// needs no certificates.
template <std::size_t N> void FileFrom(Input& in, char (&field)[N]) {
    std::memset(field, 0, N);
    const std::uint8_t how = in.Byte();
    if (how < 64)
        return;
    if (how < 96) {
        std::memcpy(field, "/", 1);
        return;
    }
    static constexpr char kPrefix[] = "/nonexistent-tolvex-fuzz/";
    std::memcpy(field, kPrefix, sizeof kPrefix - 1);
    in.Fill(field + sizeof kPrefix - 1, std::min<std::size_t>(how % 64, N - sizeof kPrefix));
}

bool IsTlsError(std::uint32_t error) {
    return error >= 20 && error <= 31;
}

void TlsContext(Input& in) {
    auto& inst = g_instances.tlsContext[in.Byte() % 2];
    inst = Fresh<tagfb_sockettlscontext_struct>();
    inst.udiContext = in.Byte() % 20;
    FileFrom(in, inst.sCaFile);
    FileFrom(in, inst.sCertFile);
    FileFrom(in, inst.sKeyFile);
    in.Fill(inst.sPskIdentity, in.Byte() % 16);
    in.Fill(inst.abyPsk, sizeof inst.abyPsk);
    const std::uint8_t length = in.Byte();
    inst.udiPskLength = length < 200 ? length % 70u : in.Word();
    inst.xVerifyOff = in.Byte() % 2;
    inst.xTls13Only = in.Byte() % 2;
    const auto before = inst;
    Execute(&fb_sockettlscontext__main, inst);
    FUZZ_CHECK(std::memcmp(inst.sCaFile, before.sCaFile, sizeof inst.sCaFile) == 0);
    FUZZ_CHECK(inst.udiContext == before.udiContext && inst.udiPskLength == before.udiPskLength);
    if (inst.udiContext == 0 || inst.udiContext > 16 || inst.udiPskLength > 64)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 21);
    if (inst.xError != 0)
        FUZZ_CHECK(inst.udiErrorID == 20 || inst.udiErrorID == 21 || inst.udiErrorID == 22);
    // No file exists here, so only a context without certificate files is made.
    if (inst.xError == 0)
        FUZZ_CHECK(inst.sCertFile[0] == '\0' && inst.sKeyFile[0] == '\0');
}

void TlsConnect(Input& in, Handles& handles) {
    auto& inst = g_instances.tlsConnect[in.Byte() % 2];
    inst = Fresh<tagfb_sockettlsconnect_struct>();
    AddressFrom(in, inst.sIPAddress);
    inst.udiPort = PortFrom(in);
    inst.udiTimeout = in.Byte() % 3;
    inst.udiContext = in.Byte() % 20;
    in.Fill(inst.sServerName, in.Byte() % sizeof inst.sServerName);
    if (!StaysOnLoopback(inst.sIPAddress))
        return;
    const auto before = inst;
    Execute(&fb_sockettlsconnect__main, inst);
    FUZZ_CHECK(std::memcmp(inst.sIPAddress, before.sIPAddress, sizeof inst.sIPAddress) == 0);
    FUZZ_CHECK(std::memcmp(inst.sServerName, before.sServerName, sizeof inst.sServerName) == 0);
    if (inst.udiContext == 0 || inst.udiContext > 16)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 20);
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.udiErrorID == 0 || IsTlsError(inst.udiErrorID));
        return;
    }
    in_addr address{};
    FUZZ_CHECK(Terminated(inst.hSocket.sLocalIP) && Terminated(inst.hSocket.sRemoteIP));
    FUZZ_CHECK(::inet_pton(AF_INET, inst.hSocket.sRemoteIP, &address) == 1);
    handles.Add(inst.hSocket);
}

void TlsListen(Input& in, Handles& handles) {
    auto& inst = g_instances.tlsListen[in.Byte() % 2];
    inst = Fresh<tagfb_sockettlslisten_struct>();
    AddressFrom(in, inst.sIPAddress);
    inst.udiPort = PortFrom(in);
    inst.udiTimeout = in.Byte() % 3;
    inst.udiContext = in.Byte() % 20;
    Execute(&fb_sockettlslisten__main, inst);
    if (inst.udiContext == 0 || inst.udiContext > 16)
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 20);
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.udiErrorID == 0 || inst.udiErrorID == 20 || inst.udiErrorID == 21);
        return;
    }
    FUZZ_CHECK(Terminated(inst.hSocket.sLocalIP));
    FUZZ_CHECK(inst.hSocket.udiLocalPort == inst.udiPort);
    handles.Add(inst.hSocket);
}

void TlsStatus(Input& in, const Handles& handles) {
    auto& inst = g_instances.tlsStatus[in.Byte() % 2];
    inst = Fresh<tagfb_sockettlsstatus_struct>();
    inst.hSocket = HandleFrom(in, handles);
    const bool known = handles.Known(inst.hSocket);
    Execute(&fb_sockettlsstatus__main, inst);
    if (!known || IsUdp(inst.hSocket))
        FUZZ_CHECK(inst.xError == 1 && inst.udiErrorID == 32);
    if (inst.xError != 0) {
        FUZZ_CHECK(inst.udiErrorID == 32 && inst.udiVersion == 0 && inst.sCipher[0] == '\0');
        return;
    }
    FUZZ_CHECK(inst.udiVersion == 0x0303 || inst.udiVersion == 0x0304);
    FUZZ_CHECK(::memchr(inst.sCipher, '\0', sizeof inst.sCipher) != nullptr);
    FUZZ_CHECK(::memchr(inst.sPeerSubject, '\0', sizeof inst.sPeerSubject) != nullptr);
}

void Tls(std::uint8_t what, Input& in, Handles& handles) {
    switch (what % 4) {
    case 0:
        TlsContext(in);
        break;
    case 1:
        TlsConnect(in, handles);
        break;
    case 2:
        TlsListen(in, handles);
        break;
    default:
        TlsStatus(in, handles);
        break;
    }
}

// The sockets and wake-ups (eventfd) the process holds. Other descriptors
// come and go with the fuzzer itself (its symbolizer's pipes).
int OpenSocketsAndWakeUps() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(dir)) {
        char path[64];
        char target[64] = {};
        std::snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
        if (::readlink(path, target, sizeof target - 1) <= 0)
            continue;
        const std::string_view what(target);
        if (what.starts_with("socket:") || what == "anon_inode:[eventfd]")
            ++count;
    }
    ::closedir(dir);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseOwnNameServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int baseline = [] {
        CallBackFunction(nullptr); // starts the engine and its dispatcher
        return OpenSocketsAndWakeUps();
    }();
    Input in(data, size);
    Handles handles;
    for (int steps = 0; steps < 24 && !in.AtEnd(); ++steps) {
        const std::uint8_t what = in.Byte();
        if (what >= 0xC0) { // the UDP blocks
            Udp(what, in, handles);
            continue;
        }
        if (what >= 0xBC) { // the lookup alone
            Resolve(in);
            continue;
        }
        if (what >= 0xB8) { // the connect by host name
            ConnectName(in, handles);
            continue;
        }
        if (what >= 0xB0) { // the TLS blocks
            Tls(what, in, handles);
            continue;
        }
        switch (what % 12) {
        case 0:
            Listen(in, handles);
            break;
        case 1:
            Connect(in, handles);
            break;
        case 2:
            Accept(in, handles);
            break;
        case 3:
            Send(in, handles);
            break;
        case 4:
            Receive(in, handles);
            break;
        case 5:
            Close(in, handles);
            break;
        case 6:
            ReceiveEx(in, handles);
            break;
        case 7:
            Status(in, handles);
            break;
        case 8:
            StopServer(in, handles);
            break;
        case 9:
            Option(in, handles);
            break;
        case 10:
            ReceiveFrame(in, handles);
            break;
        default:
            // An application event mid-way: every handle so far is stale.
            CallBackFunction(nullptr);
            handles.stale.insert(handles.stale.end(), handles.made.begin(), handles.made.end());
            handles.made.clear();
            break;
        }
    }
    // What an application download does: every socket goes. The last worker
    // may still hold its generation's wake-up for a moment.
    CallBackFunction(nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (OpenSocketsAndWakeUps() != baseline) {
        FUZZ_CHECK(Clock::now() < deadline);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}
