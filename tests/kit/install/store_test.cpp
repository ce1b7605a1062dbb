/*
 * Runs the store step on bodies held in memory and real files in a temporary folder, and checks
 * both the returned problem and what is left on disk. A test opens the folder with open_start,
 * then passes that handle, a status, a reader and the expected size and digest to store. An empty
 * result means the image stands under its final name; a refused reply must leave neither the image
 * nor its ".partial" file.
 */
#include "kit/install/store.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "kit/update/digest.hpp"
#include "support/temp_dir.hpp"

namespace {

using appkit_update::digest::sha256_hex;

using appkit_update::problem::Problem;
using Kind = Problem::Kind;
using velmora::testing::TempDir;

class TextBody final : public appkit_update::io::ByteReader {
public:
    explicit TextBody(std::string text) : text_(std::move(text)) {}
    std::variant<std::size_t, appkit_update::io::ReadError> read(std::span<std::byte> into) override {
        // Copies no more than the text still holds, so at_ never passes its end and the
        // subtraction cannot wrap. "image" read through a 3-byte buffer comes as 3, 2 and then 0
        // bytes.
        const std::size_t n = std::min(into.size(), text_.size() - at_);
        std::memcpy(into.data(), text_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// Stores `text` as the image "Velmora.dmg" in `folder`, expecting `expected`.
std::optional<Kind> store_text(std::uint16_t status, const std::string& text,
                               const std::filesystem::path& folder, const std::string& expected) {
    TextBody body(text);
    std::atomic<bool> cancel{false};
    const auto open = appkit_install::open_start(folder);
    EXPECT_TRUE(open) << folder;
    if (!open)
        return Kind::DiskWrite;
    // Size and digest both come from `expected`, so a caller gets a broken download just by
    // passing a different `text`.
    auto problem = appkit_install::store(status, body, *open, "Velmora.dmg", expected.size(),
                                         sha256_hex(expected), cancel, [](std::uint64_t) {});
    return problem ? std::optional(problem->kind) : std::nullopt;
}

TEST(Store, only_a_verified_image_stands_under_its_name) {
    TempDir dir;
    const auto image = dir.path() / "Velmora.dmg";
    const auto partial = dir.path() / "Velmora.dmg.partial";
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::optional<Kind> expected;
    };
    // Five bytes are promised: "imag" stops at four and is Interrupted, "image!" runs over and
    // "imagE" has the right length but another digest, so both are Mismatch. The 206 row carries
    // the right bytes and is still refused for its status.
    const Case cases[] = {
        {"404", 404, "image", Kind::FileMissing}, {"500", 500, "image", Kind::BadAnswer},
        {"206", 206, "image", Kind::BadAnswer},   {"short", 200, "imag", Kind::Interrupted},
        {"long", 200, "image!", Kind::Mismatch},  {"damaged", 200, "imagE", Kind::Mismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_text(c.status, c.body, dir.path(), "image"), c.expected) << c.name;
        EXPECT_FALSE(std::filesystem::exists(image)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(partial)) << c.name;
    }

    // An old file of the same name never survives.
    std::ofstream(image) << "an older image, longer than the new one";
    EXPECT_EQ(store_text(200, "image", dir.path(), "image"), std::nullopt);
    // The older text is longer than five bytes, so writing over it without truncating would leave
    // a tail and fail here.
    EXPECT_EQ(velmora::testing::read_file(image), "image");
    EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST(Store, a_link_planted_at_the_partial_name_is_never_written_through) {
    TempDir dir;
    const auto victim = dir.path() / "victim";
    std::ofstream(victim) << "the victim's own file";
    const auto image = dir.path() / "Velmora.dmg";
    // The link sits at the name used while downloading. Opening it in the ordinary way would
    // follow it and overwrite the victim; the store must succeed without doing so.
    std::filesystem::create_symlink(victim, dir.path() / "Velmora.dmg.partial");
    EXPECT_EQ(store_text(200, "image", dir.path(), "image"), std::nullopt);
    EXPECT_EQ(velmora::testing::read_file(victim), "the victim's own file");
    EXPECT_EQ(velmora::testing::read_file(image), "image");
    EXPECT_FALSE(std::filesystem::is_symlink(image));
}

TEST(Store, a_folder_removed_meanwhile_is_disk_write) {
    TempDir dir;
    const auto gone = dir.path() / "gone";
    std::filesystem::create_directory(gone);
    const auto folder = appkit_install::open_start(gone);
    ASSERT_TRUE(folder);
    // Removed after open_start has succeeded, so the failure has to surface in store itself;
    // status, size and digest are all correct.
    std::filesystem::remove(gone);
    TextBody body("image");
    std::atomic<bool> cancel{false};
    const auto problem =
        appkit_install::store(200, body, *folder, "Velmora.dmg", 5, sha256_hex("image"), cancel, [](auto) {});
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->kind, Kind::DiskWrite);
}

}  // namespace
