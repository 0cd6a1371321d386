// A small name server for the tests: answers A queries over UDP on an address
// of the test's own network namespace, from a table the test fills, and
// counts the queries for each name. Names it does not know get "no such
// name"; a name can also be made to fail or to get no answer at all.
#pragma once

#include "socket/uniqueFd.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dnsstub {

enum class Reply { Answer, NotFound, ServerFailure, Silent };

struct Entry {
    Reply reply = Reply::Answer;
    std::vector<std::string> addresses; // dotted; for Answer
    std::uint32_t ttl = 60;
};

class DnsStub {
public:
    // Serves `ip`:`port` on a thread of its own; ok() tells whether it could bind.
    explicit DnsStub(const char* ip, std::uint16_t port = 53);
    ~DnsStub();
    DnsStub(const DnsStub&) = delete;
    DnsStub& operator=(const DnsStub&) = delete;

    bool ok() const { return fd_.get() >= 0; }
    // Names compare without regard to ASCII case, as the name system does.
    void set(const std::string& name, const Entry& entry);
    // Queries that came for `name` (any type) so far.
    int queries(const std::string& name);
    int totalQueries() const { return total_.load(); }

private:
    void serve();
    std::vector<unsigned char> answer(const unsigned char* query, std::size_t length);

    stcp::UniqueFd fd_;
    stcp::UniqueFd stop_;
    std::mutex mutex_;
    std::map<std::string, Entry> names_;
    std::map<std::string, int> counts_;
    std::atomic<int> total_{0};
    std::thread thread_;
};

} // namespace dnsstub
