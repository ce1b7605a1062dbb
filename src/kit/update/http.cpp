#include "kit/update/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text/text.hpp"
#include "kit/update/receive.hpp"

namespace appkit_update::http {

namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An IP address text (IPv6 possibly in brackets) in 127.0.0.0/8 or ::1, or
// an IPv4-mapped IPv6 form of the former.
bool is_loopback_ip(std::string_view text) {
    std::string host(text);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
    char* part = nullptr;
    if (curl_url_get(url, which, &part, 0) != CURLUE_OK)
        return std::nullopt;
    std::string text(part);
    curl_free(part);
    return text;
}

// Called before every request, redirects included, once its connection
// stands: plain HTTP may only go to a loopback peer.
int before_request(void* clientp, char* peer_ip, char*, int, int);

// The options both kinds of request share.
void configure(CURL* easy, const std::string& address) {
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(receive::kChunk));
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What get_text collects.
struct TextTransfer {
    CURL* easy = nullptr;
    std::size_t max_body = 0;
    std::string body;
};

int text_before_request(void* clientp, char* peer_ip, char* local_ip, int peer_port, int local_port) {
    return before_request(static_cast<TextTransfer*>(clientp)->easy, peer_ip, local_ip, peer_port,
                          local_port);
}

std::size_t collect_text(char* data, std::size_t, std::size_t count, void* userdata) {
    auto* transfer = static_cast<TextTransfer*>(userdata);
    if (transfer->body.size() + count > transfer->max_body)
        return 0;  // over the limit: the transfer fails and the body is absent
    transfer->body.append(data, count);
    return count;
}

int before_request(void* easy, char* peer_ip, char*, int, int) {
    char* scheme = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_SCHEME, &scheme);
    const bool plain = scheme != nullptr && velmora_core::text::ascii_lowercase(scheme) == "http";
    return !plain || is_loopback_ip(peer_ip) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

bool allowed_address(std::string_view address) {
    init_curl_once();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
        return false;
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host)
        return false;
    const std::string kind = velmora_core::text::ascii_lowercase(*scheme);
    if (kind == "https")
        return true;
    return kind == "http" &&
           (velmora_core::text::ascii_lowercase(*host) == "localhost" || is_loopback_ip(*host));
}

check::Answer get_text(const std::string& address, const TextLimits& limits) {
    if (!allowed_address(address))
        return {};
    Easy easy(curl_easy_init());
    if (!easy)
        return {};
    TextTransfer transfer{easy.get(), limits.max_body, {}};
    configure(easy.get(), address);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect_text);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy.get(), CURLOPT_PREREQFUNCTION, text_before_request);
    curl_easy_setopt(easy.get(), CURLOPT_PREREQDATA, &transfer);
    if (curl_easy_perform(easy.get()) != CURLE_OK)
        return {};
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    check::Answer answer{static_cast<std::uint16_t>(status), std::nullopt};
    if (velmora_core::text::is_valid_utf8(transfer.body))
        answer.body = std::move(transfer.body);
    return answer;
}

// One streamed GET on its own multi handle, driven by the reading thread.
struct Stream::Transfer {
    Transfer(const StreamLimits& limits, const std::atomic<bool>& cancel) : limits(limits), cancel(cancel) {}
    ~Transfer() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy.get());
        if (multi)
            curl_multi_cleanup(multi);
    }

    // Runs the transfer as far as the sockets allow now.
    void perform() {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
    }
    // Waits at most 100 ms for the sockets, so that limits and the cancel
    // flag are looked at often.
    void wait() { curl_multi_poll(multi, nullptr, 0, 100, nullptr); }

    bool held() const { return taken < pending.size(); }
    std::size_t held_bytes() const { return pending.size() - taken; }

    static constexpr std::size_t kQueueBound = 4 * receive::kChunk;

    StreamLimits limits;
    const std::atomic<bool>& cancel;
    Easy easy;
    CURLM* multi = nullptr;

    // The answer under way: set when a request is sent, cleared by its head.
    std::optional<Clock::time_point> request_sent;
    bool head_done = false;
    long code = 0;          // status of the head being read
    bool location = false;  // that head names a Location

    std::vector<std::byte> pending;  // received bytes not yet read, from `taken` on
    std::size_t taken = 0;           // bytes at the front of `pending` already read
    bool paused = false;             // curl holds a chunk back until the queue is read
    Clock::time_point last_bytes = Clock::now();
    bool finished = false;
    CURLcode result = CURLE_OK;
};

namespace {

using Transfer = Stream::Transfer;

int stream_before_request(void* clientp, char* peer_ip, char* local_ip, int peer_port, int local_port) {
    auto* transfer = static_cast<Transfer*>(clientp);
    transfer->request_sent = Clock::now();
    transfer->head_done = false;
    return before_request(transfer->easy.get(), peer_ip, local_ip, peer_port, local_port);
}

// Header lines of every answer, redirects included: an answer's head is done at
// its empty line; a redirect that curl follows starts the next request.
std::size_t read_header(char* data, std::size_t, std::size_t count, void* userdata) {
    auto* transfer = static_cast<Transfer*>(userdata);
    std::string_view line(data, count);
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        transfer->code =
            space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        transfer->location = false;
    } else if (velmora_core::text::ascii_lowercase(line.substr(0, 9)) == "location:") {
        transfer->location = true;
    } else if (line == "\r\n" || line == "\n") {
        const long code = transfer->code;
        const bool interim = code >= 100 && code < 200;
        const bool redirect = code >= 300 && code < 400 && code != 304 && transfer->location;
        if (!interim && !redirect) {
            transfer->head_done = true;
            transfer->request_sent.reset();
        }
    }
    return count;
}

// Queues what arrives. Reading takes from the queue and runs the transfer
// only once it is empty, so it holds little more than what one run of the
// sockets delivers; should it reach the bound, curl holds the rest back.
std::size_t take_body(char* data, std::size_t, std::size_t count, void* userdata) {
    auto* transfer = static_cast<Transfer*>(userdata);
    if (transfer->held_bytes() >= Transfer::kQueueBound) {
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    auto& queue = transfer->pending;
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(transfer->taken));
    transfer->taken = 0;
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    queue.insert(queue.end(), bytes, bytes + count);
    transfer->last_bytes = Clock::now();
    return count;
}

}  // namespace

std::unique_ptr<Stream> Stream::open(const std::string& address, const StreamLimits& limits,
                                     const std::atomic<bool>& cancel) {
    if (!allowed_address(address))
        return nullptr;
    auto transfer = std::make_unique<Transfer>(limits, cancel);
    transfer->easy.reset(curl_easy_init());
    transfer->multi = curl_multi_init();
    if (!transfer->easy || !transfer->multi)
        return nullptr;
    CURL* easy = transfer->easy.get();
    configure(easy, address);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, stream_before_request);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
    if (curl_multi_add_handle(transfer->multi, easy) != CURLM_OK)
        return nullptr;

    while (!transfer->head_done && !transfer->finished) {
        if (cancel.load(std::memory_order_relaxed))
            return nullptr;
        transfer->perform();
        if (!transfer->head_done && !transfer->finished)
            transfer->wait();
        const auto sent = transfer->request_sent;
        if (sent && Clock::now() - *sent > limits.head)
            return nullptr;
    }
    if (!transfer->head_done)
        return nullptr;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    transfer->last_bytes = Clock::now();
    return std::unique_ptr<Stream>(new Stream(std::move(transfer), static_cast<std::uint16_t>(status)));
}

Stream::Stream(std::unique_ptr<Transfer> transfer, std::uint16_t status)
    : transfer_(std::move(transfer)), status_(status) {}

Stream::~Stream() = default;

std::variant<std::size_t, io::ReadError> Stream::read(std::span<std::byte> into) {
    Transfer& t = *transfer_;
    while (!t.held()) {
        if (t.finished)
            return t.result == CURLE_OK ? std::variant<std::size_t, io::ReadError>(std::size_t{0})
                                        : io::ReadError::Failed;
        if (t.cancel.load(std::memory_order_relaxed) || Clock::now() - t.last_bytes > t.limits.stall)
            return io::ReadError::Failed;
        if (t.paused) {
            t.paused = false;
            curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);  // may hand the held chunk over at once
            continue;
        }
        t.perform();
        if (!t.held() && !t.finished)
            t.wait();
    }
    const std::size_t n = std::min(into.size(), t.pending.size() - t.taken);
    std::memcpy(into.data(), t.pending.data() + t.taken, n);
    t.taken += n;
    return n;
}

}  // namespace appkit_update::http
