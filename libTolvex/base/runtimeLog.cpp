/*
 * Passes formatted failure lines to one sink held in an atomic pointer. report() loads the sink,
 * asks the shared RateLimit for leave, formats on the stack and calls the sink with the limiter's
 * mutex already released. Lines reported without a sink are dropped uncounted.
 */
#include "base/runtimeLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace stcp::runtimelog {

namespace {

std::atomic<Sink> s_sink{nullptr};

RateLimit& limit() {
    static RateLimit s_limit;
    return s_limit;
}

} // namespace

Severity severityOf(Kind kind) noexcept {
    switch (kind) {
    case Kind::PortTaken:
    case Kind::PeerLost:
    case Kind::EventOrder:
    case Kind::DatagramRefused:
    case Kind::DatagramsDropped:
    case Kind::NameLookup:
    case Kind::TlsRefused:
        return Severity::Warning;
    case Kind::CleanupLimit:
        return Severity::Error;
    }
    return Severity::Warning;
}

void setSink(Sink sink) noexcept {
    s_sink.store(sink, std::memory_order_release);
}

bool RateLimit::admit(Kind kind, Clock::time_point now, std::uint32_t* suppressed) {
    MutexLock lock(mutex_);
    // The enum value is the index, so kKinds must grow with Kind.
    Count& c = counts_[static_cast<std::size_t>(kind)];
    *suppressed = 0;
    // A window opens with a line, not on a fixed grid; held outlives the reset.
    if (!c.started || now - c.windowStart >= kWindow) {
        c.started = true;
        c.windowStart = now;
        c.written = 0;
    }
    // Of 8 lines in one window 5 are written and 3 held; the next window's first line reports 3.
    if (c.written >= kLinesPerWindow) {
        ++c.held;
        return false;
    }
    ++c.written;
    *suppressed = c.held;
    c.held = 0;
    return true;
}

void report(Kind kind, const char* format, ...) noexcept {
    const Sink sink = s_sink.load(std::memory_order_acquire);
    if (sink == nullptr) {
        return;
    }
    // Locking the mutex can throw, which would terminate a noexcept function.
    try {
        std::uint32_t suppressed = 0;
        if (!limit().admit(kind, RateLimit::Clock::now(), &suppressed)) {
            return;
        }
        char text[256];
        if (suppressed != 0) {
            std::snprintf(text, sizeof text, "%u similar lines suppressed", suppressed);
            sink(kind, text);
        }
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        sink(kind, text);
    } catch (...) {
    }
}

} // namespace stcp::runtimelog
