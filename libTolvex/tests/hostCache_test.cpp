// The kept answers of name lookups on a clock of the test's own: how long
// each kind of answer is kept, names compared without regard to case, the
// bound on how many are kept, and workers using the cache side by side.
#include "socket/hostCache.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using stcp::HostCache;
using stcp::LookupAnswer;
using stcp::LookupStatus;
using namespace std::chrono_literals;

LookupAnswer answerOf(LookupStatus status, std::uint32_t ttl = 0, const char* ip = "10.1.2.3") {
    LookupAnswer a;
    a.status = status;
    a.ttlS = ttl;
    if (status == LookupStatus::Found) {
        in_addr address{};
        ::inet_pton(AF_INET, ip, &address);
        a.addresses.push_back(address);
    }
    return a;
}

struct KeptCase {
    const char* label;
    LookupAnswer answer;
    HostCache::Clock::duration kept; // zero: not kept at all
};

TEST(HostCache, EachAnswerIsKeptForItsTime) {
    const KeptCase cases[] = {
        {"hosts file (no time to live): the floor", answerOf(LookupStatus::Found, 0), 10s},
        {"short time to live: the floor", answerOf(LookupStatus::Found, 1), 10s},
        {"time to live within the bounds", answerOf(LookupStatus::Found, 42), 42s},
        {"long time to live: the ceiling", answerOf(LookupStatus::Found, 86400), 300s},
        {"name not found", answerOf(LookupStatus::NotFound), 5s},
        {"time-out", answerOf(LookupStatus::Timeout), 0s},
        {"name server failed", answerOf(LookupStatus::Failed), 0s},
        {"no host name", answerOf(LookupStatus::NoHostName), 0s},
        {"cut short", answerOf(LookupStatus::Cancelled), 0s},
    };
    const auto t0 = HostCache::Clock::time_point{} + 1000h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HostCache cache;
        EXPECT_EQ(HostCache::keptFor(c.answer), c.kept);
        cache.store("plc.plant.test", c.answer, t0);
        LookupAnswer got;
        if (c.kept == 0s) {
            EXPECT_FALSE(cache.find("plc.plant.test", t0, &got));
            continue;
        }
        ASSERT_TRUE(cache.find("plc.plant.test", t0, &got));
        EXPECT_EQ(got.status, c.answer.status);
        ASSERT_EQ(got.addresses.size(), c.answer.addresses.size());
        ASSERT_TRUE(cache.find("plc.plant.test", t0 + c.kept - 1ms, &got));
        EXPECT_FALSE(cache.find("plc.plant.test", t0 + c.kept, &got));
        EXPECT_FALSE(cache.find("plc.plant.test", t0 + c.kept - 1ms, &got))
            << "an expired answer came back";
    }
}

TEST(HostCache, NamesCompareWithoutCase) {
    HostCache cache;
    const auto t0 = HostCache::Clock::time_point{} + 1h;
    cache.store("PLC.Plant.Test", answerOf(LookupStatus::Found, 60, "10.9.8.7"), t0);
    LookupAnswer got;
    ASSERT_TRUE(cache.find("plc.plant.TEST", t0, &got));
    char text[16] = {};
    ::inet_ntop(AF_INET, &got.addresses.at(0), text, sizeof text);
    EXPECT_STREQ(text, "10.9.8.7");
    EXPECT_FALSE(cache.find("plc2.plant.test", t0, &got));
}

TEST(HostCache, NewerAnswerReplacesTheKeptOne) {
    HostCache cache;
    const auto t0 = HostCache::Clock::time_point{} + 1h;
    cache.store("plc.plant.test", answerOf(LookupStatus::NotFound), t0);
    cache.store("plc.plant.test", answerOf(LookupStatus::Found, 60), t0 + 1s);
    LookupAnswer got;
    ASSERT_TRUE(cache.find("plc.plant.test", t0 + 30s, &got));
    EXPECT_EQ(got.status, LookupStatus::Found);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(HostCache, BoundedExpiredFirstThenSoonest) {
    HostCache cache;
    const auto t0 = HostCache::Clock::time_point{} + 1h;
    // One that expires early, then the rest up to the bound.
    cache.store("early.test", answerOf(LookupStatus::NotFound), t0);
    for (std::size_t i = 1; i < HostCache::kCapacity; ++i)
        cache.store("n" + std::to_string(i) + ".test",
                    answerOf(LookupStatus::Found, static_cast<std::uint32_t>(60 + i)), t0);
    EXPECT_EQ(cache.size(), HostCache::kCapacity);
    LookupAnswer got;
    // Full: a new name pushes out the one that expires soonest.
    cache.store("new.test", answerOf(LookupStatus::Found, 100), t0);
    EXPECT_EQ(cache.size(), HostCache::kCapacity);
    EXPECT_FALSE(cache.find("early.test", t0, &got));
    EXPECT_TRUE(cache.find("new.test", t0, &got));
    EXPECT_TRUE(cache.find("n1.test", t0, &got));
    // Later, the expired ones go first: n1 (61 s) and n2 (62 s) have expired.
    cache.store("later.test", answerOf(LookupStatus::Found, 100), t0 + 62s);
    EXPECT_EQ(cache.size(), HostCache::kCapacity - 1);
    EXPECT_TRUE(cache.find("later.test", t0 + 62s, &got));
    EXPECT_TRUE(cache.find("n3.test", t0 + 62s, &got));
}

// Workers store and find at once (the thread sanitizer's build checks the lock).
TEST(HostCache, WorkersSideBySide) {
    HostCache cache;
    const auto t0 = HostCache::Clock::time_point{} + 1h;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&cache, t0, w] {
            LookupAnswer got;
            for (int i = 0; i < 2000; ++i) {
                const std::string name = "w" + std::to_string((i + w) % 300) + ".test";
                if (!cache.find(name, t0, &got))
                    cache.store(name, answerOf(LookupStatus::Found, 60), t0);
            }
        });
    }
    for (auto& t : workers)
        t.join();
    EXPECT_LE(cache.size(), HostCache::kCapacity);
}

} // namespace
