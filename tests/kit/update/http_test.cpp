// The HTTP layer against a real server on 127.0.0.1.
#include "kit/update/http.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using appkit_update::http::allowed_address;
using appkit_update::http::get_text;
using appkit_update::http::Stream;
using appkit_update::http::StreamLimits;
using appkit_update::http::TextLimits;
using appkit_update::io::ReadError;
using velmora::testing::LoopbackServer;
using velmora::testing::Reply;

TEST(Http, only_https_or_plain_http_to_a_loopback_host_is_allowed) {
    const std::pair<const char*, bool> cases[] = {
        {"https://updates.example/downloads/x.json", true},
        {"HTTPS://updates.example", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.200.0.9/x", true},
        {"http://localhost:99/x", true},
        {"http://[::1]:99/x", true},
        {"http://[::ffff:127.0.0.1]/x", true},
        {"http://updates.example/x", false},
        {"http://10.0.0.1/x", false},
        {"http://128.0.0.1/x", false},
        {"http://localhost.example/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"no address", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(allowed_address(address), allowed) << address;
    // Refused before any request: no name is looked up, nothing is sent.
    EXPECT_FALSE(get_text("http://updates.example/downloads/latest-linux.json").body);
    std::atomic<bool> cancel{false};
    // The streaming way in keeps the same rule and reports the refusal as a null stream.
    EXPECT_EQ(Stream::open("http://updates.example/downloads/x.dmg", {}, cancel), nullptr);
}

TEST(Http, get_text_hands_back_status_and_body_within_the_limits) {
    // 10 * 1024 * 1024 bytes, the largest body get_text hands back: "/limit" sends exactly this
    // and passes, "/over" sends one byte more and yields no body. Declared before the server
    // because the handler captures it by reference, so it must outlive the server.
    const std::string ten_mib(10'485'760, 'a');
    LoopbackServer server([&](const std::string& target) -> Reply {
        // The chain gives a reply only for targets that belong to it; for others the handler goes
        // on to the next test.
        if (auto chain = velmora::testing::redirect_chain(target, "/ten", 10, Reply{.body = "after ten"}))
            return *chain;
        if (auto chain =
                velmora::testing::redirect_chain(target, "/eleven", 11, Reply{.body = "after eleven"}))
            return *chain;
        if (target == "/ok")
            return Reply{.body = "fine"};
        if (target == "/error")
            return Reply{.status = 500, .body = "broken"};
        if (target == "/limit")
            return Reply{.body = ten_mib};
        if (target == "/over")
            return Reply{.body = ten_mib + "a"};
        // FF and FE never occur in UTF-8, so this reply arrives in full and still yields no text.
        if (target == "/binary")
            return Reply{.body = "\xFF\xFE text"};
        // The head comes after 6 s, well past the 2 s this row allows.
        if (target == "/late")
            return Reply{.body = "late", .head_delay = 6s};
        // Ten pieces of one byte, 500 ms apart, take about 5 s. No single wait is long, so only a
        // limit on the whole request can end this within 2 s.
        if (target == "/dribble")
            return Reply{.body = "0123456789", .piece_delay = 500ms, .piece = 1};
        return velmora::testing::not_found();
    });
    struct Case {
        const char* path;
        std::uint16_t status;
        std::optional<std::string> body;
        // The limit on the whole request: room for a loaded machine, but for the
        // answers that take longer by seconds on purpose.
        std::chrono::milliseconds whole = 20s;
    };
    const Case cases[] = {
        {"/ok", 200, "fine"},
        {"/missing", 404, "not here"},
        {"/error", 500, "broken"},
        {"/ten", 200, "after ten"},
        {"/eleven", 0, std::nullopt},
        {"/limit", 200, ten_mib},
        {"/over", 0, std::nullopt},
        {"/binary", 200, std::nullopt},
        {"/late", 0, std::nullopt, 2s},
        {"/dribble", 0, std::nullopt, 2s},  // the limit covers reading the body
    };
    for (const auto& c : cases) {
        auto answer = get_text(server.base() + c.path, TextLimits{.whole = c.whole});
        EXPECT_EQ(answer.body, c.body) << c.path;
        // The status is compared only when a body came back; for rows with std::nullopt the
        // missing body is the whole check.
        if (answer.body) {
            EXPECT_EQ(answer.status, c.status) << c.path;
        }
    }
}

TEST(Http, get_text_without_a_server_has_no_body) {
    std::uint16_t port = 0;
    {
        // The server is started just to learn a port that was free, and it is gone at the end of
        // the block, so the request below should find nobody listening.
        LoopbackServer gone([](const std::string&) { return Reply{}; });
        port = gone.port();
    }
    EXPECT_FALSE(get_text("http://127.0.0.1:" + std::to_string(port) + "/x").body);
}

// Reads the whole stream; the error when one ends it.
std::variant<std::string, ReadError> read_all(Stream& stream) {
    std::string text;
    // Much smaller than the bodies sent, so a 3,000,000-byte body takes at least 3000 reads and
    // the pieces must join up in order.
    std::vector<std::byte> buffer(1000);
    while (true) {
        auto read = stream.read(buffer);
        // Text gathered so far is discarded, so a caller sees either the complete body or the
        // error, never a part that looks complete.
        if (auto* error = std::get_if<ReadError>(&read))
            return *error;
        const auto n = std::get<std::size_t>(read);
        // Zero bytes is the regular end of the body, as opposed to an error.
        if (n == 0)
            return text;
        text.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
}

TEST(Http, stream_delivers_the_head_then_the_body_as_it_comes) {
    const std::string large(3'000'000, 'z');
    LoopbackServer server([&](const std::string& target) -> Reply {
        if (auto chain = velmora::testing::redirect_chain(target, "/ten", 10, Reply{.body = large}))
            return *chain;
        if (auto chain = velmora::testing::redirect_chain(target, "/eleven", 11, Reply{.body = "x"}))
            return *chain;
        // Only 1000 of the 3,000,000 bytes are sent, so the client gets a good head and some data
        // before the failure.
        if (target == "/cut")
            return Reply{.body = large, .cut_after = 1000};
        if (target == "/late")
            return Reply{.body = "late", .head_delay = 3s};
        return velmora::testing::not_found();
    });
    const StreamLimits limits{.connect = 5s, .head = 5s, .stall = 5s};
    std::atomic<bool> cancel{false};

    // The redirects are followed inside open, so the status seen below is that of the final reply.
    auto ten = Stream::open(server.base() + "/ten", limits, cancel);
    ASSERT_NE(ten, nullptr) << "ten redirects are followed";
    EXPECT_EQ(ten->status(), 200);
    EXPECT_EQ(read_all(*ten), (std::variant<std::string, ReadError>(large)));

    EXPECT_EQ(Stream::open(server.base() + "/eleven", limits, cancel), nullptr) << "the eleventh is refused";

    auto missing = Stream::open(server.base() + "/missing", limits, cancel);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->status(), 404) << "statuses are handed back";

    auto cut = Stream::open(server.base() + "/cut", limits, cancel);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(read_all(*cut), (std::variant<std::string, ReadError>(ReadError::Failed)))
        << "a body that ends before its length fails";

    // The server would answer after 3 s.
    EXPECT_EQ(Stream::open(server.base() + "/late", {.head = 500ms}, cancel), nullptr) << "no head in time";
}

TEST(Http, a_stalled_body_fails_after_the_stall_limit_or_at_cancel) {
    LoopbackServer server(
        [&](const std::string&) { return Reply{.body = "0123456789", .piece_delay = 4s, .piece = 5}; });
    // Both rounds meet a 4 s pause after the first five bytes. In the first the 1 s stall limit
    // must end the read. In the second the limit is 60 s, so only the cancel flag can: a read that
    // ignored it would return the other five bytes after 4 s and fail the comparison.
    for (bool cancel_it : {false, true}) {
        const StreamLimits limits{.connect = 5s, .head = 5s, .stall = cancel_it ? 60s : 1s};
        std::atomic<bool> cancel{false};
        auto stream = Stream::open(server.base() + "/image", limits, cancel);
        ASSERT_NE(stream, nullptr);
        std::vector<std::byte> buffer(100);
        auto first = stream->read(buffer);
        ASSERT_TRUE(std::holds_alternative<std::size_t>(first));
        // The buffer has room for 100 bytes, yet the read returns the five that have arrived and
        // does not wait to fill it.
        EXPECT_EQ(std::get<std::size_t>(first), 5u);
        if (cancel_it)
            cancel = true;
        // The next piece would come after 4 s.
        EXPECT_EQ(stream->read(buffer), (std::variant<std::size_t, ReadError>(ReadError::Failed)));
    }
}

}  // namespace

namespace {

// A TLS server of the system's own toolkit (openssl s_server) with a
// self-signed certificate for 127.0.0.1, which no public root vouches for.
class SelfSignedServer {
public:
    // Makes the key and certificate, then the file to serve, then picks a port and starts the
    // child. If openssl cannot make the certificate, pid_ stays -1 and ready() reports false at
    // once.
    explicit SelfSignedServer(const std::filesystem::path& folder) {
        const auto key = folder / "key.pem", cert = folder / "cert.pem";
        // The single quotes keep a folder name with spaces in one piece for the shell. -nodes
        // leaves the key without a passphrase, so the server does not stop to ask for one.
        const std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key.string() +
            "' -out '" + cert.string() + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            return;
        std::ofstream(folder / "latest.json") << "{}";
        {
            LoopbackServer probe([](const std::string&) { return Reply{}; });
            port_ = probe.port();  // free once the probe is gone
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // -WWW serves files relative to the current directory, so the child has to move into
            // the folder for "/latest.json" to be found. The working directory of the test process
            // is unchanged. The child leaves by _exit, which skips the exit handlers and buffered
            // output it inherited from the test process.
            if (::chdir(folder.c_str()) != 0)
                ::_exit(127);
            const std::string accept = "127.0.0.1:" + std::to_string(port_);
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
                     cert.c_str(), "-key", key.c_str(), "-WWW", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SelfSignedServer() {
        // The test matters: kill with -1 would signal every process the user may signal. Waiting
        // afterwards reaps the child, so it is gone before the folder that the test declared first
        // is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // True once it accepts connections (within 10 s).
    bool ready() const {
        // 100 tries with 100 ms between them give the 10 s. Without a child the loop does not run
        // at all.
        for (int i = 0; pid_ > 0 && i < 100; ++i) {
            // Each try takes a new socket, since one whose connect failed cannot portably be used
            // again.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_ = 0;
    // Stays -1 until a child is running; ready() and the destructor both rely on that.
    pid_t pid_ = -1;
};

TEST(Http, a_server_certificate_no_public_root_vouches_for_is_refused) {
    velmora::testing::TempDir dir;
    SelfSignedServer server(dir.path());
    // A server that is not running would also give no body and a null stream, so the refusals
    // below mean something only once it accepts connections.
    ASSERT_TRUE(server.ready());
    // The file exists, so a client that accepted the certificate would get "{}" here and fail the
    // check.
    EXPECT_FALSE(get_text(server.base() + "/latest.json").body);
    std::atomic<bool> cancel{false};
    EXPECT_EQ(Stream::open(server.base() + "/latest.json", {}, cancel), nullptr);
}

}  // namespace
