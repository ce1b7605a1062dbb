/*
 * Runs receive on an in-memory source and sink, so that wrong sizes, wrong digests, cancelling and
 * I/O errors can be set up exactly. A scripted body supplies bytes and errors, a memory file keeps
 * what was written, and a callback collects the running totals. The tests check the kind of the
 * returned problem, where no problem means success, and mostly also the bytes that reached the
 * file, so they fix how much is written before a failure.
 */
#include "kit/update/receive.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "kit/update/digest.hpp"

namespace {

using appkit_update::digest::sha256_hex;

using appkit_update::io::ReadError;
using appkit_update::problem::Problem;
using appkit_update::receive::receive;
using Kind = Problem::Kind;

// A body that hands out its pieces one per read (each at most what the reader
// asks for, like a socket), with errors where a piece is an error.
class ScriptedBody final : public appkit_update::io::ByteReader {
public:
    using Piece = std::variant<std::string, ReadError>;
    explicit ScriptedBody(std::deque<Piece> pieces) : pieces_(std::move(pieces)) {}

    std::variant<std::size_t, ReadError> read(std::span<std::byte> into) override {
        // Counts each call, including those that return an error or the end of the body.
        ++reads;
        // Zero bytes means the end of the body, so a script that runs out early looks like a short
        // download. An empty string as a piece would read as the end too.
        if (pieces_.empty())
            return std::size_t{0};
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        if (auto* error = std::get_if<ReadError>(&piece))
            return *error;
        auto& text = std::get<std::string>(piece);
        const std::size_t n = std::min(text.size(), into.size());
        std::memcpy(into.data(), text.data(), n);
        // The unread rest goes back to the front, which keeps the bytes in order: a reader asking
        // for 4 bytes of "456789" gets "4567", and "89" comes next.
        if (n < text.size())
            pieces_.push_front(text.substr(n));
        return n;
    }

    int reads = 0;

private:
    std::deque<Piece> pieces_;
};

class MemoryFile final : public appkit_update::io::ByteWriter {
public:
    bool write_all(std::span<const std::byte> bytes) override {
        // A failing write stores nothing, so data holds only what was reported as written.
        if (fail_writes)
            return false;
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    bool flush() override { return !fail_flush; }

    std::string data;
    bool fail_writes = false;
    bool fail_flush = false;
};

TEST(Receive, outcomes_by_body_size_digest_and_failures) {
    const std::string image = "0123456789abcdef";
    const std::string digest = sha256_hex(image);
    std::string upper_digest = digest;
    for (auto& c : upper_digest)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string big(appkit_update::receive::kChunk + 100, 'x');
    struct Case {
        const char* name;
        std::deque<ScriptedBody::Piece> body;
        std::uint64_t size;
        std::string sha256;
        std::optional<Kind> expected;
        std::string written;
    };
    // A body that is too short counts as interrupted, one that is too long as a mismatch. In the
    // longer case 10 bytes are written, then the 7 of the next piece would make 17 of 16, so that
    // whole piece is left out.
    const Case cases[] = {
        {"exact, in pieces", {"0123", "456789", "abcdef"}, 16, digest, std::nullopt, image},
        {"digest expected in uppercase", {image}, 16, upper_digest, std::nullopt, image},
        {"one byte longer: refused before writing it",
         {"0123456789", "abcdefX"},
         16,
         digest,
         Kind::Mismatch,
         "0123456789"},
        {"one byte shorter", {"0123456789abcde"}, 16, digest, Kind::Interrupted, "0123456789abcde"},
        {"another digest", {image}, 16, sha256_hex("other"), Kind::Mismatch, image},
        {"a signal interrupts a read",
         {"0123", ReadError::Interrupted, "456789abcdef"},
         16,
         digest,
         std::nullopt,
         image},
        {"the source fails", {"0123", ReadError::Failed}, 16, digest, Kind::Interrupted, "0123"},
        {"larger than one chunk", {big}, big.size(), sha256_hex(big), std::nullopt, big},
    };
    for (const auto& c : cases) {
        ScriptedBody body(c.body);
        MemoryFile file;
        std::atomic<bool> cancel{false};
        std::vector<std::uint64_t> totals;
        auto problem =
            receive(body, file, c.size, c.sha256, cancel, [&](std::uint64_t t) { totals.push_back(t); });
        EXPECT_EQ(problem ? std::optional(problem->kind) : std::nullopt, c.expected) << c.name;
        EXPECT_EQ(file.data, c.written) << c.name;
        // Holds for failed transfers too: the last total is 10 for the body that is one byte too
        // long.
        EXPECT_EQ(totals.empty() ? 0 : totals.back(), c.written.size())
            << c.name << ": progress follows the writes";
    }
}

TEST(Receive, cancel_stops_before_the_next_read) {
    ScriptedBody body({"0123", "4567"});
    MemoryFile file;
    std::atomic<bool> cancel{false};
    // The callback cancels after the first 4 of 8 bytes, so a second read would show up in the
    // read count.
    auto problem =
        receive(body, file, 8, sha256_hex("01234567"), cancel, [&](std::uint64_t) { cancel = true; });
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, Kind::Interrupted);
    EXPECT_EQ(body.reads, 1);
    EXPECT_EQ(file.data, "0123");
}

TEST(Receive, write_and_flush_failures_are_disk_write) {
    for (bool flush_fails : {false, true}) {
        ScriptedBody body({"0123"});
        MemoryFile file;
        // Exactly one of the two fails per round. With the flush failing, all 4 bytes arrive with
        // the right digest, so success depends on the flush alone.
        file.fail_writes = !flush_fails;
        file.fail_flush = flush_fails;
        std::atomic<bool> cancel{false};
        auto problem = receive(body, file, 4, sha256_hex("0123"), cancel, [](std::uint64_t) {});
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->kind, Kind::DiskWrite) << (flush_fails ? "flush" : "write");
    }
}

}  // namespace
