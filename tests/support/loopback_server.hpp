// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks that need a
// real server: every answer comes from a handler, with the pacing and damage a
// test asks for (a late head, a slow or cut body, a body without end). One
// thread per connection, each answer closes its connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent `repeat` times
    std::uint64_t repeat = 1;
    // The Content-Length sent; the body's real length unless set. With
    // `endless`, no length is sent and `body` repeats until the client leaves.
    std::optional<std::uint64_t> declared_length;
    bool endless = false;
    std::optional<std::uint64_t> cut_after;    // close after this many body bytes
    std::chrono::milliseconds head_delay{0};   // wait before the head
    std::chrono::milliseconds piece_delay{0};  // wait between the pieces of the body
    std::size_t piece = 65536;                 // bytes per send
};

inline Reply redirect_to(const std::string& location) {
    return Reply{.status = 302, .headers = {{"Location", location}}};
}

inline Reply not_found() {
    return Reply{.status = 404, .body = "not here"};
}

// For a server whose `path` answers `final` only after `hops` redirects
// (through "/hop/<n>"): the reply to `target`, or none when it is another path.
inline std::optional<Reply> redirect_chain(const std::string& target, const std::string& path, int hops,
                                           const Reply& final) {
    int left = -1;
    if (target == path)
        left = hops;
    else if (target.starts_with("/hop/"))
        left = std::stoi(target.substr(5));  // redirects still to come from here
    if (left < 0)
        return std::nullopt;
    return left == 0 ? final : redirect_to("/hop/" + std::to_string(left - 1));
}

class LoopbackServer {
public:
    using Handler = std::function<Reply(const std::string& target)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("loopback server: cannot listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        acceptor_.join();
        for (auto& connection : connections_)
            connection.join();
        ::close(listener_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

    // The request targets received so far, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Waits `delay` unless the server stops meanwhile; false when it stops.
    bool wait(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        return !stop_.wait_for(lock, delay, [this] { return stopping_; });
    }

    void accept_loop() {
        while (!stopping()) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // The request's head, read until its empty line; none when the client or the server goes.
    std::optional<std::string> read_head(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (stopping())
                return std::nullopt;
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        return head;
    }

    bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void serve(int fd) {
        if (auto head = read_head(fd)) {
            const auto first_space = head->find(' ');
            const auto second_space = head->find(' ', first_space + 1);
            std::string target = head->substr(first_space + 1, second_space - first_space - 1);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(target);
            }
            answer(fd, handler_(target));
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    void answer(int fd, const Reply& reply) {
        if (!wait(reply.head_delay))
            return;
        const std::uint64_t length = reply.body.size() * reply.repeat;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nConnection: close\r\n";
        if (!reply.endless)
            head += "Content-Length: " + std::to_string(reply.declared_length.value_or(length)) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!send_all(fd, head) || reply.body.empty())
            return;
        std::uint64_t limit = reply.endless ? std::numeric_limits<std::uint64_t>::max() : length;
        if (reply.cut_after)
            limit = std::min(limit, *reply.cut_after);
        std::uint64_t sent = 0;
        std::size_t offset = 0;  // into `body`
        while (sent < limit) {
            const bool go_on =
                sent > 0 && reply.piece_delay.count() > 0 ? wait(reply.piece_delay) : !stopping();
            if (!go_on)
                return;
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>({reply.piece, reply.body.size() - offset, limit - sent}));
            if (!send_all(fd, std::string_view(reply.body).substr(offset, count)))
                return;
            sent += count;
            offset = (offset + count) % reply.body.size();
        }
    }

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // acceptor thread only, until it is joined

    mutable std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;              // guarded by mutex_
    std::vector<std::string> requests_;  // guarded by mutex_
};

}  // namespace velmora::testing
