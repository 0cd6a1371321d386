/*
 * Answers DNS queries on one UDP socket, from a table that tests may change while it runs. The
 * constructor binds the socket and starts a thread that waits for a datagram or the stop event,
 * builds a reply and sends it back to the asker. The table and the counts per name are shared
 * between that thread and the callers under one mutex, with names lower-cased on both sides. The
 * destructor raises the stop event and joins the thread before the descriptors go.
 */
#include "dnsStub.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dnsstub {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v & 0xFF));
}

} // namespace

DnsStub::DnsStub(const char* ip, std::uint16_t port)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // An empty descriptor makes ok() false; no thread starts, which the destructor notices
        // through joinable().
        fd_ = stcp::UniqueFd();
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

DnsStub::~DnsStub() {
    if (thread_.joinable()) {
        // An eventfd takes writes of exactly eight bytes; a nonzero value makes it readable and
        // wakes the endless poll.
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

void DnsStub::set(const std::string& name, const Entry& entry) {
    std::lock_guard lock(mutex_);
    names_[lower(name)] = entry;
}

int DnsStub::queries(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(lower(name));
    return it == counts_.end() ? 0 : it->second;
}

void DnsStub::serve() {
    for (;;) {
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Stop is looked at first, so a query arriving together with it goes unanswered.
        if (fds[1].revents != 0)
            return;
        unsigned char query[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_.get(), query, sizeof query, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        const auto reply = answer(query, static_cast<std::size_t>(n));
        if (!reply.empty())
            ::sendto(fd_.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     fromLength);
    }
}

std::vector<unsigned char> DnsStub::answer(const unsigned char* query, std::size_t length) {
    if (length < 12)
        return {};
    // The question: labels up to the root, then type and class.
    std::string name;
    std::size_t at = 12;
    while (at < length && query[at] != 0) {
        const std::size_t label = query[at++];
        // A label holds at most 63 bytes, so a compression pointer (0xC0 and up) is refused here
        // too.
        if (label > 63 || at + label > length)
            return {};
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char*>(query + at), label);
        at += label;
    }
    // Five bytes must remain: the root's zero, two of type, two of class. For "a.b" the zero is at
    // 16 and the question ends at 21.
    if (at + 5 > length)
        return {};
    const std::size_t questionEnd = at + 5;
    const unsigned type = (unsigned{query[at + 1]} << 8) | query[at + 2];
    total_.fetch_add(1);
    Entry entry;
    entry.reply = Reply::NotFound;
    {
        std::lock_guard lock(mutex_);
        // Counted before the reply is chosen, so a Silent name's queries show up as well.
        ++counts_[lower(name)];
        const auto it = names_.find(lower(name));
        if (it != names_.end())
            entry = it->second;
    }
    if (entry.reply == Reply::Silent)
        return {};
    unsigned rcode = 0;
    if (entry.reply == Reply::NotFound)
        rcode = 3;
    if (entry.reply == Reply::ServerFailure)
        rcode = 2;
    const bool answers = rcode == 0 && type == 1;     // A; other types: no data
    std::vector<unsigned char> out(query, query + 2); // the id
    put16(out, 0x8180 | rcode);                       // a response, recursion available
    put16(out, 1);
    put16(out, answers ? static_cast<unsigned>(entry.addresses.size()) : 0u);
    put16(out, 0);
    put16(out, 0);
    out.insert(out.end(), query + 12, query + questionEnd);
    if (answers) {
        for (const auto& address : entry.addresses) {
            // A compression pointer: the top two bits mark it, and the rest is offset 12, where
            // the question's name starts right after the header.
            put16(out, 0xC00C); // the question's name
            put16(out, 1);      // A
            put16(out, 1);      // IN
            put16(out, entry.ttl >> 16);
            put16(out, entry.ttl & 0xFFFF);
            put16(out, 4);
            in_addr a{};
            ::inet_pton(AF_INET, address.c_str(), &a);
            // inet_pton leaves the address in network order, so its bytes are copied unswapped.
            const auto* bytes = reinterpret_cast<const unsigned char*>(&a.s_addr);
            out.insert(out.end(), bytes, bytes + 4);
        }
    }
    return out;
}

} // namespace dnsstub
