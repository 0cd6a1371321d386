#pragma once

#include <QByteArray>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Datagrams of 0 to 65,507 random bytes sent to 127.0.0.1 at a steady byte
// rate, on a thread of their own, for the benchmarks' floods. The datagrams
// are made beforehand, so that sending keeps its pace. The second form sends
// datagrams of one size at a steady count per second instead.
class DatagramFlood {
public:
    struct PerSecond {
        double datagrams;
        int size;
    };
    DatagramFlood(quint16 port, PerSecond rate, std::chrono::seconds duration) {
        pool_.push_back(QByteArray(rate.size, 'd'));
        thread_ = std::thread([this, port, rate, duration] {
            // Paced in steps of a millisecond: a sleep per datagram would not
            // keep up with hundreds of thousands a second.
            Send(port, duration, [&](size_t i, std::chrono::steady_clock::time_point start) {
                const auto due =
                    start + std::chrono::microseconds(qint64(double(i + 1) * 1e6 / rate.datagrams));
                if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(1))
                    std::this_thread::sleep_until(due);
            });
        });
    }
    DatagramFlood(quint16 port, double megabytesPerSecond, std::chrono::seconds duration) {
        QRandomGenerator random(1);
        for (int i = 0; i < 256; ++i) {
            QByteArray bytes(random.bounded(65508), Qt::Uninitialized);
            for (char& c : bytes)
                c = static_cast<char>(random.bounded(256));
            pool_.push_back(bytes);
        }
        thread_ = std::thread([this, port, megabytesPerSecond, duration] {
            double paced = 0;
            Send(port, duration, [&](size_t i, std::chrono::steady_clock::time_point start) {
                paced += double(pool_[i % pool_.size()].size());
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(qint64(paced / megabytesPerSecond)));
            });
        });
    }
    ~DatagramFlood() { Join(); }
    DatagramFlood(const DatagramFlood&) = delete;
    DatagramFlood& operator=(const DatagramFlood&) = delete;

    bool Sending() const { return sending_; }
    // What the system took: datagrams and their bytes.
    long long Datagrams() const { return datagrams_; }
    long long Bytes() const { return bytes_; }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    template <class Pace> void Send(quint16 port, std::chrono::seconds duration, Pace pace) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + duration;
        for (size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
            const QByteArray& datagram = pool_[i % pool_.size()];
            if (::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)) >= 0) {
                ++datagrams_;
                bytes_ += datagram.size();
            }
            pace(i, start);
        }
        ::close(fd);
        sending_ = false;
    }

    std::vector<QByteArray> pool_;
    std::atomic<long long> datagrams_{0};
    std::atomic<long long> bytes_{0};
    std::atomic<bool> sending_{true};
    std::thread thread_;
};
