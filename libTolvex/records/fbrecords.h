// Records that PLC programs and the runtime share with the socket blocks.
// They are a binary interface with programs compiled against the block library:
// every offset, width and padding byte is fixed (little-endian, natural alignment,
// 64-bit pointers). The static asserts at the end pin each of them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Names one socket between blocks: a listening server, one of its accepted
// connections, or a client connection.
struct tagST_HSOCKET {
    std::uint32_t dwReserved;   // not interpreted; accept copies it from the listen handle
    std::uint32_t udiLocalPort; // all 32 bits kept; the socket uses the low 16
    char sLocalIP[16];          // dotted text, NUL-terminated
    std::uint32_t udiRemotePort;
    char sRemoteIP[16];
};

// The first 8 bytes of every instance belong to the runtime; blocks never touch them.
struct tagfb_socketlisten_struct {
    void* pRuntimeHeader;
    char sIPAddress[84]; // STRING(80) plus 3 bytes of padding
    std::uint32_t udiPort;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    tagST_HSOCKET hSocket;
};

struct tagfb_socketconnect_struct {
    void* pRuntimeHeader;
    char sIPAddress[84];
    std::uint32_t udiPort;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    tagST_HSOCKET hSocket;
};

struct tagfb_socketaccept_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hListenSocket;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xDone;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1;
    std::uint32_t udiErrorID;
    tagST_HSOCKET hSocket;
};

struct tagfb_socketsend_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint32_t udiLength;
    void* pData;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
};

struct tagfb_socketreceive_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint32_t udiLength;
    void* pBuffer;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
};

struct tagfb_socketclose_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiReserved; // input slot the block does not read
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
};

// fb_socketreceive with the count of the bytes it delivered.
struct tagfb_socketreceiveex_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint32_t udiLength;
    void* pBuffer;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    std::uint32_t udiReceived; // bytes copied to pBuffer; 0 on failure
    std::uint8_t pad2[4];
};

// A socket's status, answered in the call itself while xEnable is TRUE.
struct tagfb_socketstatus_struct {
    void* pRuntimeHeader;
    std::uint8_t xEnable;
    std::uint8_t pad0[3];
    tagST_HSOCKET hSocket;
    std::uint8_t xValid;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    std::uint32_t udiState; // stcp::LinkState
    char sRemoteIP[16];     // dotted text, NUL-terminated; empty for a server
    std::uint32_t udiRemotePort;
    std::uint64_t uliBytesSent;
    std::uint64_t uliBytesReceived;
    std::int32_t diLastError; // the system's error number of the last failed transfer
    std::uint8_t pad2[4];
};

// Stops a server the program started: its listening socket closes, its
// accepted connections stay.
struct tagfb_socketstopserver_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hListenSocket;
    std::uint8_t xExecute;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad0;
    std::uint32_t udiErrorID;
    std::uint8_t pad1[4];
};

// Keep-alive timings of one connection. Each operation sets all four; 0 in a
// timing input sets its default (not the value an earlier call set);
// xKeepAliveOff TRUE switches the probes and the user time-out off.
struct tagfb_socketoption_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint8_t xExecute;
    std::uint8_t xKeepAliveOff;
    std::uint8_t pad0[2];
    std::uint32_t udiKeepAliveIdle;     // ms of quiet before the first probe
    std::uint32_t udiKeepAliveInterval; // ms between unanswered probes
    std::uint32_t udiKeepAliveCount;    // unanswered probes that end the connection
    std::uint32_t udiUserTimeout;       // ms of unacknowledged data that end it
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
};

// What the runtime passes to a block's entry function: the instance's address.
struct tagfb_socketlisten_main_struct {
    tagfb_socketlisten_struct* pInstance;
};
struct tagfb_socketaccept_main_struct {
    tagfb_socketaccept_struct* pInstance;
};
struct tagfb_socketconnect_main_struct {
    tagfb_socketconnect_struct* pInstance;
};
struct tagfb_socketsend_main_struct {
    tagfb_socketsend_struct* pInstance;
};
struct tagfb_socketreceive_main_struct {
    tagfb_socketreceive_struct* pInstance;
};
struct tagfb_socketclose_main_struct {
    tagfb_socketclose_struct* pInstance;
};
struct tagfb_socketreceiveex_main_struct {
    tagfb_socketreceiveex_struct* pInstance;
};
struct tagfb_socketstatus_main_struct {
    tagfb_socketstatus_struct* pInstance;
};
struct tagfb_socketstopserver_main_struct {
    tagfb_socketstopserver_struct* pInstance;
};

struct tagfb_socketoption_main_struct {
    tagfb_socketoption_struct* pInstance;
};

// ---- datagram (UDP) sockets, and the status with datagram counts ------------
//
// A UDP socket's handle holds the bound address and port in its local part
// and the text "UDP" in sRemoteIP (udiRemotePort 0): no TCP block gives out
// such a handle, so the UDP blocks refuse TCP handles and the status board
// tells a UDP socket from a TCP server on the same address and port.

// Opens a datagram socket bound to a local address and port.
struct tagfb_socketudpcreate_struct {
    void* pRuntimeHeader;
    char sIPAddress[84]; // STRING(80) plus 3 bytes of padding
    std::uint32_t udiPort;
    std::uint32_t udiReceiveBufferSize; // bytes of the system's buffer; 0: the default
    std::uint8_t xExecute;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad0;
    std::uint32_t udiErrorID;
    tagST_HSOCKET hSocket;
};

// Sends one datagram to an address and port.
struct tagfb_socketudpsendto_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    char sRemoteIP[16]; // STRING(15)
    std::uint32_t udiRemotePort;
    std::uint32_t udiLength;
    std::uint8_t pad0[4];
    void* pData;
    std::uint8_t xExecute;
    std::uint8_t pad1[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad2[2];
    std::uint32_t udiErrorID;
};

// Takes one datagram: fb_socketreceive's inputs in their places, then the
// byte count, the datagram's own size and its sender.
struct tagfb_socketudpreceivefrom_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint32_t udiLength;
    void* pBuffer;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    std::uint32_t udiReceived;     // bytes copied to pBuffer
    std::uint32_t udiDatagramSize; // the datagram's size, also when larger than the buffer
    char sRemoteIP[16];            // the sender, dotted text
    std::uint32_t udiRemotePort;
    std::uint8_t pad2[4];
};

struct tagfb_socketudpclose_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint8_t xExecute;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad0;
    std::uint32_t udiErrorID;
    std::uint8_t pad1[4];
};

// Joins (fb_socketudpaddmulticast) or leaves (fb_socketudpdropmulticast) a
// multicast group on the interface with the given address; empty: the
// system's choice.
struct tagfb_socketudpaddmulticast_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    char sMulticastIP[16];
    char sInterfaceIP[16];
    std::uint8_t xExecute;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad0;
    std::uint32_t udiErrorID;
    std::uint8_t pad1[4];
};
struct tagfb_socketudpdropmulticast_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    char sMulticastIP[16];
    char sInterfaceIP[16];
    std::uint8_t xExecute;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad0;
    std::uint32_t udiErrorID;
    std::uint8_t pad1[4];
};

// The multicast datagrams a socket sends: their time-to-live (0: 1), whether
// the sending host's own members get them too, and the interface they leave
// by (empty: the system's choice). Each operation sets all three.
struct tagfb_socketudpoption_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint8_t xExecute;
    std::uint8_t xMulticastLoopOff;
    std::uint8_t pad0[2];
    std::uint32_t udiMulticastTtl;
    char sMulticastInterface[16];
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    std::uint8_t pad2[4];
};

// fb_socketstatus with a datagram socket's counts after its outputs.
struct tagfb_socketstatusex_struct {
    void* pRuntimeHeader;
    std::uint8_t xEnable;
    std::uint8_t pad0[3];
    tagST_HSOCKET hSocket;
    std::uint8_t xValid;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    std::uint32_t udiState;
    char sRemoteIP[16];
    std::uint32_t udiRemotePort;
    std::uint64_t uliBytesSent;
    std::uint64_t uliBytesReceived;
    std::int32_t diLastError;
    std::uint8_t pad2[4];
    std::uint64_t uliDatagramsSent;
    std::uint64_t uliDatagramsReceived;
    std::uint64_t uliDatagramsTruncated; // received, larger than the buffer they went to
    std::uint32_t udiDatagramsDropped;   // the system's count: its buffer was full
    std::uint8_t pad3[4];
};

struct tagfb_socketudpcreate_main_struct {
    tagfb_socketudpcreate_struct* pInstance;
};
struct tagfb_socketudpsendto_main_struct {
    tagfb_socketudpsendto_struct* pInstance;
};
struct tagfb_socketudpreceivefrom_main_struct {
    tagfb_socketudpreceivefrom_struct* pInstance;
};
struct tagfb_socketudpclose_main_struct {
    tagfb_socketudpclose_struct* pInstance;
};
struct tagfb_socketudpaddmulticast_main_struct {
    tagfb_socketudpaddmulticast_struct* pInstance;
};
struct tagfb_socketudpdropmulticast_main_struct {
    tagfb_socketudpdropmulticast_struct* pInstance;
};
struct tagfb_socketudpoption_main_struct {
    tagfb_socketudpoption_struct* pInstance;
};
struct tagfb_socketstatusex_main_struct {
    tagfb_socketstatusex_struct* pInstance;
};

// A receive that ends with a whole message: up to its delimiter, of a fixed
// length, or as long as a length field in it says. Bytes after the message
// stay for the next receive on the connection.
struct tagfb_socketreceiveframe_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint32_t udiLength; // size of the buffer
    void* pBuffer;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;         // for the whole message
    std::uint32_t udiMode;            // 1 delimiter, 2 fixed length, 3 length field
    std::uint8_t abyDelimiter[4];     // the first udiDelimiterLength bytes end a message
    std::uint32_t udiDelimiterLength; // 1 to 4
    std::uint32_t udiFixedLength;
    std::uint32_t udiLengthOffset; // where the length field starts
    std::uint32_t udiLengthSize;   // 1, 2 or 4 bytes
    std::uint8_t xLengthLittleEndian;
    std::uint8_t pad1[3];
    std::int32_t diLengthAdjust; // message = offset + size + value + adjust bytes
    std::uint32_t udiMaxLength;  // 0: the buffer's size
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad2[2];
    std::uint32_t udiErrorID;
    std::uint32_t udiReceived; // the message's bytes copied to pBuffer; 0 on failure
};
struct tagfb_socketreceiveframe_main_struct {
    tagfb_socketreceiveframe_struct* pInstance;
};

// A connect to a server named by a host name (looked up on a worker, the
// answer kept for a while) or by a dotted address; fb_socketconnect's fields
// in their order, the host text wider. Its handle is a connection's like any
// other.
struct tagfb_socketconnectname_struct {
    void* pRuntimeHeader;
    char sHost[256]; // STRING(255): a host name or a dotted address
    std::uint32_t udiPort;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout; // for the lookup and the connect together
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    tagST_HSOCKET hSocket;
};
struct tagfb_socketconnectname_main_struct {
    tagfb_socketconnectname_struct* pInstance;
};

// A host name looked up (as the connect by name does, the same answers kept)
// without a connect: its first IPv4 address as dotted text.
struct tagfb_socketresolve_struct {
    void* pRuntimeHeader;
    char sHost[256]; // STRING(255): a host name or a dotted address
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    char sIPAddress[16];        // STRING(15): the answer's first address; empty on failure
    std::uint32_t udiAddresses; // how many addresses the answer had; 0 on failure
    std::uint8_t pad2[4];
};
struct tagfb_socketresolve_main_struct {
    tagfb_socketresolve_struct* pInstance;
};

// ---- TLS: a context of settings, a client, a server, and a connection's TLS status ----
//
// A TLS connection hands out the same ST_HSOCKET as a plain one: every block
// above (send, the receives, close, status, option, accept, stop server)
// works on it.

// Makes (or replaces) the TLS context numbered udiContext (1 to 16): the CAs
// that are trusted, the own certificate and key, a pre-shared key, the check
// of the peer and the lowest version. The files are read at this block's edge.
struct tagfb_sockettlscontext_struct {
    void* pRuntimeHeader;
    std::uint32_t udiContext;
    char sCaFile[256];      // STRING(255): a PEM file or a folder; empty: the system's store
    char sCertFile[256];    // STRING(255): own certificate (PEM, with its chain); empty: none
    char sKeyFile[256];     // STRING(255): its private key (PEM, not encrypted)
    char sPskIdentity[128]; // STRING(127)
    std::uint8_t abyPsk[64];
    std::uint32_t udiPskLength; // 0: no pre-shared key
    std::uint8_t xVerifyOff;    // TRUE: the peer is not checked (unsafe)
    std::uint8_t xTls13Only;    // TRUE: TLS 1.3 only; FALSE: TLS 1.2 and 1.3
    std::uint8_t xExecute;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad0[3];
    std::uint32_t udiErrorID;
};

// fb_socketconnect's inputs in their places, then the context and the name
// the server's certificate must carry (empty: the address).
struct tagfb_sockettlsconnect_struct {
    void* pRuntimeHeader;
    char sIPAddress[84]; // STRING(80) plus 3 bytes of padding
    std::uint32_t udiPort;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout; // TCP connect and handshake together
    std::uint32_t udiContext;
    char sServerName[81]; // STRING(80)
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1;
    std::uint32_t udiErrorID;
    tagST_HSOCKET hSocket;
};

// fb_socketlisten's inputs in their places, then the context. Connections are
// taken by fb_socketaccept, whose time-out bounds each handshake too.
struct tagfb_sockettlslisten_struct {
    void* pRuntimeHeader;
    char sIPAddress[84];
    std::uint32_t udiPort;
    std::uint8_t xExecute;
    std::uint8_t pad0[3];
    std::uint32_t udiTimeout;
    std::uint32_t udiContext;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t pad1[2];
    std::uint32_t udiErrorID;
    tagST_HSOCKET hSocket;
};

// What a TLS connection's handshake agreed on.
struct tagfb_sockettlsstatus_struct {
    void* pRuntimeHeader;
    tagST_HSOCKET hSocket;
    std::uint8_t xExecute;
    std::uint8_t xBusy;
    std::uint8_t xError;
    std::uint8_t xVerified; // the peer's certificate (or the pre-shared key) was checked
    std::uint32_t udiErrorID;
    std::uint32_t udiVersion;    // 16#0303 TLS 1.2, 16#0304 TLS 1.3
    std::int32_t diVerifyResult; // the certificate check's code (X509_V_*), 0 when it passed
    char sCipher[64];            // STRING(63)
    char sPeerSubject[256];      // STRING(255), RFC 2253; empty without a peer certificate
    std::uint8_t pad0[4];
};

struct tagfb_sockettlscontext_main_struct {
    tagfb_sockettlscontext_struct* pInstance;
};
struct tagfb_sockettlsconnect_main_struct {
    tagfb_sockettlsconnect_struct* pInstance;
};
struct tagfb_sockettlslisten_main_struct {
    tagfb_sockettlslisten_struct* pInstance;
};
struct tagfb_sockettlsstatus_main_struct {
    tagfb_sockettlsstatus_struct* pInstance;
};

} // extern "C"

// ---- layout checks ---------------------------------------------------------

static_assert(sizeof(void*) == 8, "the block records are laid out for a 64-bit target");

static_assert(sizeof(tagST_HSOCKET) == 44 && alignof(tagST_HSOCKET) == 4);
static_assert(offsetof(tagST_HSOCKET, dwReserved) == 0x00);
static_assert(offsetof(tagST_HSOCKET, udiLocalPort) == 0x04);
static_assert(offsetof(tagST_HSOCKET, sLocalIP) == 0x08);
static_assert(offsetof(tagST_HSOCKET, udiRemotePort) == 0x18);
static_assert(offsetof(tagST_HSOCKET, sRemoteIP) == 0x1C);

#define TOLVEX_CHECK_LISTEN_LIKE(T)                                                                \
    static_assert(offsetof(T, sIPAddress) == 0x08);                                                \
    static_assert(sizeof(T::sIPAddress) == 84);                                                    \
    static_assert(offsetof(T, udiPort) == 0x5C);                                                   \
    static_assert(offsetof(T, xExecute) == 0x60);                                                  \
    static_assert(offsetof(T, udiTimeout) == 0x64);                                                \
    static_assert(offsetof(T, xBusy) == 0x68);                                                     \
    static_assert(offsetof(T, xError) == 0x69);                                                    \
    static_assert(offsetof(T, udiErrorID) == 0x6C);                                                \
    static_assert(offsetof(T, hSocket) == 0x70);                                                   \
    static_assert(offsetof(T, hSocket) + sizeof(tagST_HSOCKET) == 0x9C);                           \
    static_assert(sizeof(T) == 0xA0)
TOLVEX_CHECK_LISTEN_LIKE(tagfb_socketlisten_struct);
TOLVEX_CHECK_LISTEN_LIKE(tagfb_socketconnect_struct);
#undef TOLVEX_CHECK_LISTEN_LIKE

static_assert(offsetof(tagfb_socketaccept_struct, hListenSocket) == 0x08);
static_assert(offsetof(tagfb_socketaccept_struct, xExecute) == 0x34);
static_assert(offsetof(tagfb_socketaccept_struct, udiTimeout) == 0x38);
static_assert(offsetof(tagfb_socketaccept_struct, xDone) == 0x3C);
static_assert(offsetof(tagfb_socketaccept_struct, xBusy) == 0x3D);
static_assert(offsetof(tagfb_socketaccept_struct, xError) == 0x3E);
static_assert(offsetof(tagfb_socketaccept_struct, udiErrorID) == 0x40);
static_assert(offsetof(tagfb_socketaccept_struct, hSocket) == 0x44);
static_assert(offsetof(tagfb_socketaccept_struct, hSocket) + sizeof(tagST_HSOCKET) == 0x70);
static_assert(sizeof(tagfb_socketaccept_struct) == 0x70);

#define TOLVEX_CHECK_SEND_LIKE(T, PTR)                                                             \
    static_assert(offsetof(T, hSocket) == 0x08);                                                   \
    static_assert(offsetof(T, udiLength) == 0x34);                                                 \
    static_assert(offsetof(T, PTR) == 0x38);                                                       \
    static_assert(offsetof(T, xExecute) == 0x40);                                                  \
    static_assert(offsetof(T, udiTimeout) == 0x44);                                                \
    static_assert(offsetof(T, xBusy) == 0x48);                                                     \
    static_assert(offsetof(T, xError) == 0x49);                                                    \
    static_assert(offsetof(T, udiErrorID) == 0x4C);                                                \
    static_assert(sizeof(T) == 0x50)
TOLVEX_CHECK_SEND_LIKE(tagfb_socketsend_struct, pData);
TOLVEX_CHECK_SEND_LIKE(tagfb_socketreceive_struct, pBuffer);
#undef TOLVEX_CHECK_SEND_LIKE

static_assert(offsetof(tagfb_socketreceiveex_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketreceiveex_struct, udiLength) == 0x34);
static_assert(offsetof(tagfb_socketreceiveex_struct, pBuffer) == 0x38);
static_assert(offsetof(tagfb_socketreceiveex_struct, xExecute) == 0x40);
static_assert(offsetof(tagfb_socketreceiveex_struct, udiTimeout) == 0x44);
static_assert(offsetof(tagfb_socketreceiveex_struct, xBusy) == 0x48);
static_assert(offsetof(tagfb_socketreceiveex_struct, xError) == 0x49);
static_assert(offsetof(tagfb_socketreceiveex_struct, udiErrorID) == 0x4C);
static_assert(offsetof(tagfb_socketreceiveex_struct, udiReceived) == 0x50);
static_assert(sizeof(tagfb_socketreceiveex_struct) == 0x58);

// The status record's fields; its variant with datagram counts has them in
// the same places.
#define TOLVEX_CHECK_STATUS_LIKE(T)                                                                \
    static_assert(offsetof(T, xEnable) == 0x08);                                                   \
    static_assert(offsetof(T, hSocket) == 0x0C);                                                   \
    static_assert(offsetof(T, xValid) == 0x38);                                                    \
    static_assert(offsetof(T, xError) == 0x39);                                                    \
    static_assert(offsetof(T, udiErrorID) == 0x3C);                                                \
    static_assert(offsetof(T, udiState) == 0x40);                                                  \
    static_assert(offsetof(T, sRemoteIP) == 0x44);                                                 \
    static_assert(offsetof(T, udiRemotePort) == 0x54);                                             \
    static_assert(offsetof(T, uliBytesSent) == 0x58);                                              \
    static_assert(offsetof(T, uliBytesReceived) == 0x60);                                          \
    static_assert(offsetof(T, diLastError) == 0x68)
TOLVEX_CHECK_STATUS_LIKE(tagfb_socketstatus_struct);
static_assert(sizeof(tagfb_socketstatus_struct) == 0x70);

static_assert(offsetof(tagfb_socketstopserver_struct, hListenSocket) == 0x08);
static_assert(offsetof(tagfb_socketstopserver_struct, xExecute) == 0x34);
static_assert(offsetof(tagfb_socketstopserver_struct, xBusy) == 0x35);
static_assert(offsetof(tagfb_socketstopserver_struct, xError) == 0x36);
static_assert(offsetof(tagfb_socketstopserver_struct, udiErrorID) == 0x38);
static_assert(sizeof(tagfb_socketstopserver_struct) == 0x40);

static_assert(offsetof(tagfb_socketclose_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketclose_struct, xExecute) == 0x34);
static_assert(offsetof(tagfb_socketclose_struct, udiReserved) == 0x38);
static_assert(offsetof(tagfb_socketclose_struct, xBusy) == 0x3C);
static_assert(offsetof(tagfb_socketclose_struct, xError) == 0x3D);
static_assert(offsetof(tagfb_socketclose_struct, udiErrorID) == 0x40);
static_assert(sizeof(tagfb_socketclose_struct) == 0x48);

static_assert(sizeof(tagfb_socketlisten_main_struct) == 8);
static_assert(offsetof(tagfb_socketlisten_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketaccept_main_struct) == 8);
static_assert(offsetof(tagfb_socketaccept_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketconnect_main_struct) == 8);
static_assert(offsetof(tagfb_socketconnect_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketsend_main_struct) == 8);
static_assert(offsetof(tagfb_socketsend_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketreceive_main_struct) == 8);
static_assert(offsetof(tagfb_socketreceive_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketclose_main_struct) == 8);
static_assert(offsetof(tagfb_socketclose_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketreceiveex_main_struct) == 8);
static_assert(offsetof(tagfb_socketreceiveex_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketstatus_main_struct) == 8);
static_assert(offsetof(tagfb_socketstatus_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketstopserver_main_struct) == 8);
static_assert(offsetof(tagfb_socketstopserver_main_struct, pInstance) == 0);

static_assert(offsetof(tagfb_socketoption_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketoption_struct, xExecute) == 0x34);
static_assert(offsetof(tagfb_socketoption_struct, xKeepAliveOff) == 0x35);
static_assert(offsetof(tagfb_socketoption_struct, udiKeepAliveIdle) == 0x38);
static_assert(offsetof(tagfb_socketoption_struct, udiKeepAliveInterval) == 0x3C);
static_assert(offsetof(tagfb_socketoption_struct, udiKeepAliveCount) == 0x40);
static_assert(offsetof(tagfb_socketoption_struct, udiUserTimeout) == 0x44);
static_assert(offsetof(tagfb_socketoption_struct, xBusy) == 0x48);
static_assert(offsetof(tagfb_socketoption_struct, xError) == 0x49);
static_assert(offsetof(tagfb_socketoption_struct, udiErrorID) == 0x4C);
static_assert(sizeof(tagfb_socketoption_struct) == 0x50);
static_assert(sizeof(tagfb_socketoption_main_struct) == 8);
static_assert(offsetof(tagfb_socketoption_main_struct, pInstance) == 0);

// ---- layout checks: datagram (UDP) sockets, the status with datagram counts ---

static_assert(offsetof(tagfb_socketudpcreate_struct, sIPAddress) == 0x08);
static_assert(sizeof(tagfb_socketudpcreate_struct::sIPAddress) == 84);
static_assert(offsetof(tagfb_socketudpcreate_struct, udiPort) == 0x5C);
static_assert(offsetof(tagfb_socketudpcreate_struct, udiReceiveBufferSize) == 0x60);
static_assert(offsetof(tagfb_socketudpcreate_struct, xExecute) == 0x64);
static_assert(offsetof(tagfb_socketudpcreate_struct, xBusy) == 0x65);
static_assert(offsetof(tagfb_socketudpcreate_struct, xError) == 0x66);
static_assert(offsetof(tagfb_socketudpcreate_struct, udiErrorID) == 0x68);
static_assert(offsetof(tagfb_socketudpcreate_struct, hSocket) == 0x6C);
static_assert(sizeof(tagfb_socketudpcreate_struct) == 0x98);

static_assert(offsetof(tagfb_socketudpsendto_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketudpsendto_struct, sRemoteIP) == 0x34);
static_assert(offsetof(tagfb_socketudpsendto_struct, udiRemotePort) == 0x44);
static_assert(offsetof(tagfb_socketudpsendto_struct, udiLength) == 0x48);
static_assert(offsetof(tagfb_socketudpsendto_struct, pData) == 0x50);
static_assert(offsetof(tagfb_socketudpsendto_struct, xExecute) == 0x58);
static_assert(offsetof(tagfb_socketudpsendto_struct, udiTimeout) == 0x5C);
static_assert(offsetof(tagfb_socketudpsendto_struct, xBusy) == 0x60);
static_assert(offsetof(tagfb_socketudpsendto_struct, xError) == 0x61);
static_assert(offsetof(tagfb_socketudpsendto_struct, udiErrorID) == 0x64);
static_assert(sizeof(tagfb_socketudpsendto_struct) == 0x68);

static_assert(offsetof(tagfb_socketudpreceivefrom_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, udiLength) == 0x34);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, pBuffer) == 0x38);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, xExecute) == 0x40);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, udiTimeout) == 0x44);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, xBusy) == 0x48);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, xError) == 0x49);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, udiErrorID) == 0x4C);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, udiReceived) == 0x50);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, udiDatagramSize) == 0x54);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, sRemoteIP) == 0x58);
static_assert(offsetof(tagfb_socketudpreceivefrom_struct, udiRemotePort) == 0x68);
static_assert(sizeof(tagfb_socketudpreceivefrom_struct) == 0x70);

static_assert(offsetof(tagfb_socketudpclose_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketudpclose_struct, xExecute) == 0x34);
static_assert(offsetof(tagfb_socketudpclose_struct, xBusy) == 0x35);
static_assert(offsetof(tagfb_socketudpclose_struct, xError) == 0x36);
static_assert(offsetof(tagfb_socketudpclose_struct, udiErrorID) == 0x38);
static_assert(sizeof(tagfb_socketudpclose_struct) == 0x40);

#define TOLVEX_CHECK_MEMBERSHIP(T)                                                                 \
    static_assert(offsetof(T, hSocket) == 0x08);                                                   \
    static_assert(offsetof(T, sMulticastIP) == 0x34);                                              \
    static_assert(offsetof(T, sInterfaceIP) == 0x44);                                              \
    static_assert(offsetof(T, xExecute) == 0x54);                                                  \
    static_assert(offsetof(T, xBusy) == 0x55);                                                     \
    static_assert(offsetof(T, xError) == 0x56);                                                    \
    static_assert(offsetof(T, udiErrorID) == 0x58);                                                \
    static_assert(sizeof(T) == 0x60)
TOLVEX_CHECK_MEMBERSHIP(tagfb_socketudpaddmulticast_struct);
TOLVEX_CHECK_MEMBERSHIP(tagfb_socketudpdropmulticast_struct);
#undef TOLVEX_CHECK_MEMBERSHIP

static_assert(offsetof(tagfb_socketudpoption_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketudpoption_struct, xExecute) == 0x34);
static_assert(offsetof(tagfb_socketudpoption_struct, xMulticastLoopOff) == 0x35);
static_assert(offsetof(tagfb_socketudpoption_struct, udiMulticastTtl) == 0x38);
static_assert(offsetof(tagfb_socketudpoption_struct, sMulticastInterface) == 0x3C);
static_assert(offsetof(tagfb_socketudpoption_struct, xBusy) == 0x4C);
static_assert(offsetof(tagfb_socketudpoption_struct, xError) == 0x4D);
static_assert(offsetof(tagfb_socketudpoption_struct, udiErrorID) == 0x50);
static_assert(sizeof(tagfb_socketudpoption_struct) == 0x58);

// The classic status record's fields in their places, then the counts.
TOLVEX_CHECK_STATUS_LIKE(tagfb_socketstatusex_struct);
#undef TOLVEX_CHECK_STATUS_LIKE
static_assert(offsetof(tagfb_socketstatusex_struct, uliDatagramsSent) == 0x70);
static_assert(offsetof(tagfb_socketstatusex_struct, uliDatagramsReceived) == 0x78);
static_assert(offsetof(tagfb_socketstatusex_struct, uliDatagramsTruncated) == 0x80);
static_assert(offsetof(tagfb_socketstatusex_struct, udiDatagramsDropped) == 0x88);
static_assert(sizeof(tagfb_socketstatusex_struct) == 0x90);

static_assert(sizeof(tagfb_socketudpcreate_main_struct) == 8);
static_assert(offsetof(tagfb_socketudpcreate_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketudpsendto_main_struct) == 8);
static_assert(offsetof(tagfb_socketudpsendto_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketudpreceivefrom_main_struct) == 8);
static_assert(offsetof(tagfb_socketudpreceivefrom_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketudpclose_main_struct) == 8);
static_assert(offsetof(tagfb_socketudpclose_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketudpaddmulticast_main_struct) == 8);
static_assert(offsetof(tagfb_socketudpaddmulticast_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketudpdropmulticast_main_struct) == 8);
static_assert(offsetof(tagfb_socketudpdropmulticast_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketudpoption_main_struct) == 8);
static_assert(offsetof(tagfb_socketudpoption_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_socketstatusex_main_struct) == 8);
static_assert(offsetof(tagfb_socketstatusex_main_struct, pInstance) == 0);

static_assert(offsetof(tagfb_socketreceiveframe_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiLength) == 0x34);
static_assert(offsetof(tagfb_socketreceiveframe_struct, pBuffer) == 0x38);
static_assert(offsetof(tagfb_socketreceiveframe_struct, xExecute) == 0x40);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiTimeout) == 0x44);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiMode) == 0x48);
static_assert(offsetof(tagfb_socketreceiveframe_struct, abyDelimiter) == 0x4C);
static_assert(sizeof(tagfb_socketreceiveframe_struct::abyDelimiter) == 4);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiDelimiterLength) == 0x50);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiFixedLength) == 0x54);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiLengthOffset) == 0x58);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiLengthSize) == 0x5C);
static_assert(offsetof(tagfb_socketreceiveframe_struct, xLengthLittleEndian) == 0x60);
static_assert(offsetof(tagfb_socketreceiveframe_struct, diLengthAdjust) == 0x64);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiMaxLength) == 0x68);
static_assert(offsetof(tagfb_socketreceiveframe_struct, xBusy) == 0x6C);
static_assert(offsetof(tagfb_socketreceiveframe_struct, xError) == 0x6D);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiErrorID) == 0x70);
static_assert(offsetof(tagfb_socketreceiveframe_struct, udiReceived) == 0x74);
static_assert(sizeof(tagfb_socketreceiveframe_struct) == 0x78);
static_assert(sizeof(tagfb_socketreceiveframe_main_struct) == 8);
static_assert(offsetof(tagfb_socketreceiveframe_main_struct, pInstance) == 0);

static_assert(offsetof(tagfb_socketconnectname_struct, sHost) == 0x08);
static_assert(sizeof(tagfb_socketconnectname_struct::sHost) == 256);
static_assert(offsetof(tagfb_socketconnectname_struct, udiPort) == 0x108);
static_assert(offsetof(tagfb_socketconnectname_struct, xExecute) == 0x10C);
static_assert(offsetof(tagfb_socketconnectname_struct, udiTimeout) == 0x110);
static_assert(offsetof(tagfb_socketconnectname_struct, xBusy) == 0x114);
static_assert(offsetof(tagfb_socketconnectname_struct, xError) == 0x115);
static_assert(offsetof(tagfb_socketconnectname_struct, udiErrorID) == 0x118);
static_assert(offsetof(tagfb_socketconnectname_struct, hSocket) == 0x11C);
static_assert(offsetof(tagfb_socketconnectname_struct, hSocket) + sizeof(tagST_HSOCKET) == 0x148);
static_assert(sizeof(tagfb_socketconnectname_struct) == 0x148);
static_assert(sizeof(tagfb_socketconnectname_main_struct) == 8);
static_assert(offsetof(tagfb_socketconnectname_main_struct, pInstance) == 0);

static_assert(offsetof(tagfb_socketresolve_struct, sHost) == 0x08);
static_assert(sizeof(tagfb_socketresolve_struct::sHost) == 256);
static_assert(offsetof(tagfb_socketresolve_struct, xExecute) == 0x108);
static_assert(offsetof(tagfb_socketresolve_struct, udiTimeout) == 0x10C);
static_assert(offsetof(tagfb_socketresolve_struct, xBusy) == 0x110);
static_assert(offsetof(tagfb_socketresolve_struct, xError) == 0x111);
static_assert(offsetof(tagfb_socketresolve_struct, udiErrorID) == 0x114);
static_assert(offsetof(tagfb_socketresolve_struct, sIPAddress) == 0x118);
static_assert(sizeof(tagfb_socketresolve_struct::sIPAddress) == 16);
static_assert(offsetof(tagfb_socketresolve_struct, udiAddresses) == 0x128);
static_assert(sizeof(tagfb_socketresolve_struct) == 0x130);
static_assert(sizeof(tagfb_socketresolve_main_struct) == 8);
static_assert(offsetof(tagfb_socketresolve_main_struct, pInstance) == 0);

// fb_socketlisten's and fb_socketconnect's inputs in their places.
#define TOLVEX_CHECK_LISTEN_PREFIX(T)                                                              \
    static_assert(offsetof(T, sIPAddress) == 0x08);                                                \
    static_assert(sizeof(T::sIPAddress) == 84);                                                    \
    static_assert(offsetof(T, udiPort) == 0x5C);                                                   \
    static_assert(offsetof(T, xExecute) == 0x60);                                                  \
    static_assert(offsetof(T, udiTimeout) == 0x64)

static_assert(offsetof(tagfb_sockettlscontext_struct, udiContext) == 0x08);
static_assert(offsetof(tagfb_sockettlscontext_struct, sCaFile) == 0x0C);
static_assert(offsetof(tagfb_sockettlscontext_struct, sCertFile) == 0x10C);
static_assert(offsetof(tagfb_sockettlscontext_struct, sKeyFile) == 0x20C);
static_assert(offsetof(tagfb_sockettlscontext_struct, sPskIdentity) == 0x30C);
static_assert(offsetof(tagfb_sockettlscontext_struct, abyPsk) == 0x38C);
static_assert(offsetof(tagfb_sockettlscontext_struct, udiPskLength) == 0x3CC);
static_assert(offsetof(tagfb_sockettlscontext_struct, xVerifyOff) == 0x3D0);
static_assert(offsetof(tagfb_sockettlscontext_struct, xTls13Only) == 0x3D1);
static_assert(offsetof(tagfb_sockettlscontext_struct, xExecute) == 0x3D2);
static_assert(offsetof(tagfb_sockettlscontext_struct, xBusy) == 0x3D3);
static_assert(offsetof(tagfb_sockettlscontext_struct, xError) == 0x3D4);
static_assert(offsetof(tagfb_sockettlscontext_struct, udiErrorID) == 0x3D8);
static_assert(sizeof(tagfb_sockettlscontext_struct) == 0x3E0);

TOLVEX_CHECK_LISTEN_PREFIX(tagfb_sockettlsconnect_struct);
static_assert(offsetof(tagfb_sockettlsconnect_struct, udiContext) == 0x68);
static_assert(offsetof(tagfb_sockettlsconnect_struct, sServerName) == 0x6C);
static_assert(offsetof(tagfb_sockettlsconnect_struct, xBusy) == 0xBD);
static_assert(offsetof(tagfb_sockettlsconnect_struct, xError) == 0xBE);
static_assert(offsetof(tagfb_sockettlsconnect_struct, udiErrorID) == 0xC0);
static_assert(offsetof(tagfb_sockettlsconnect_struct, hSocket) == 0xC4);
static_assert(sizeof(tagfb_sockettlsconnect_struct) == 0xF0);

TOLVEX_CHECK_LISTEN_PREFIX(tagfb_sockettlslisten_struct);
static_assert(offsetof(tagfb_sockettlslisten_struct, udiContext) == 0x68);
static_assert(offsetof(tagfb_sockettlslisten_struct, xBusy) == 0x6C);
static_assert(offsetof(tagfb_sockettlslisten_struct, xError) == 0x6D);
static_assert(offsetof(tagfb_sockettlslisten_struct, udiErrorID) == 0x70);
static_assert(offsetof(tagfb_sockettlslisten_struct, hSocket) == 0x74);
static_assert(sizeof(tagfb_sockettlslisten_struct) == 0xA0);
#undef TOLVEX_CHECK_LISTEN_PREFIX

static_assert(offsetof(tagfb_sockettlsstatus_struct, hSocket) == 0x08);
static_assert(offsetof(tagfb_sockettlsstatus_struct, xExecute) == 0x34);
static_assert(offsetof(tagfb_sockettlsstatus_struct, xBusy) == 0x35);
static_assert(offsetof(tagfb_sockettlsstatus_struct, xError) == 0x36);
static_assert(offsetof(tagfb_sockettlsstatus_struct, xVerified) == 0x37);
static_assert(offsetof(tagfb_sockettlsstatus_struct, udiErrorID) == 0x38);
static_assert(offsetof(tagfb_sockettlsstatus_struct, udiVersion) == 0x3C);
static_assert(offsetof(tagfb_sockettlsstatus_struct, diVerifyResult) == 0x40);
static_assert(offsetof(tagfb_sockettlsstatus_struct, sCipher) == 0x44);
static_assert(offsetof(tagfb_sockettlsstatus_struct, sPeerSubject) == 0x84);
static_assert(sizeof(tagfb_sockettlsstatus_struct) == 0x188);

static_assert(sizeof(tagfb_sockettlscontext_main_struct) == 8);
static_assert(offsetof(tagfb_sockettlscontext_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_sockettlsconnect_main_struct) == 8);
static_assert(offsetof(tagfb_sockettlsconnect_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_sockettlslisten_main_struct) == 8);
static_assert(offsetof(tagfb_sockettlslisten_main_struct, pInstance) == 0);
static_assert(sizeof(tagfb_sockettlsstatus_main_struct) == 8);
static_assert(offsetof(tagfb_sockettlsstatus_main_struct, pInstance) == 0);
