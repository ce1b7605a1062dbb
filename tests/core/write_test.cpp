#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/io/write.hpp"

namespace velmora_core::io {
namespace {

// More than a pipe holds at once, so the writer sees partial writes while the
// reader drains it.
TEST(WriteAll, every_byte_arrives_through_partial_writes) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string text(1 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    EXPECT_FALSE(write_all(ends[1], text));
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received, text);
}

TEST(WriteAll, a_failed_write_gives_its_error) {
    EXPECT_EQ(write_all(-1, std::string_view("x")), std::errc::bad_file_descriptor);
    const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    EXPECT_EQ(write_all(read_only, std::string_view("x")), std::errc::bad_file_descriptor);
    ::close(read_only);
    EXPECT_FALSE(write_all(-1, std::string_view()));  // nothing to write, nothing tried
}

}  // namespace
}  // namespace velmora_core::io
