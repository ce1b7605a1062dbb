// The HTTP client of the update check and the download, over libcurl: GET
// only, the client's default headers, redirects followed up to 10, status codes
// handed back rather than turned into errors, TLS servers verified against the
// system's public root certificates. A plain "http://" address is refused
// unless its host is a loopback address, at the start and after every redirect,
// so that no manifest or image travels unprotected.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kit/update/check.hpp"
#include "kit/update/io.hpp"

namespace appkit_update::http {

// True for an "https" address, and for an "http" one whose host is a loopback
// address (127.0.0.0/8, ::1 or "localhost").
bool allowed_address(std::string_view address);

struct TextLimits {
    std::chrono::milliseconds whole = std::chrono::seconds(20);  // the whole request, body included
    std::size_t max_body = 10'485'760;                           // bytes
};

// GET `address`; the answer's body is kept when it is UTF-8 text within the limit.
check::Answer get_text(const std::string& address, const TextLimits& limits = {});

struct StreamLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(20);
    std::chrono::milliseconds head = std::chrono::seconds(30);  // from sending a request to its answer's head
    // The longest wait for the next bytes of the body; a server that stalls
    // longer ends the read with a failure.
    std::chrono::milliseconds stall = std::chrono::seconds(30);
};

// A GET whose body is read as it arrives, at most one chunk held at a time.
class Stream final : public io::ByteReader {
public:
    // Sends the request and waits for the answer's head. None when the address
    // is not valid or not allowed, or the request fails or gets no answer in
    // time. While `cancel` is set, waiting stops as if the request failed.
    static std::unique_ptr<Stream> open(const std::string& address, const StreamLimits& limits,
                                        const std::atomic<bool>& cancel);
    ~Stream() override;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::uint16_t status() const { return status_; }
    std::variant<std::size_t, io::ReadError> read(std::span<std::byte> into) override;

    struct Transfer;

private:
    Stream(std::unique_ptr<Transfer> transfer, std::uint16_t status);

    std::unique_ptr<Transfer> transfer_;
    std::uint16_t status_;
};

}  // namespace appkit_update::http
