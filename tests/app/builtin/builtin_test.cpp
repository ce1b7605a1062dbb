// Finding the built-in fragment among its candidate folders, on a real tree.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/builtin/builtin.hpp"
#include "support/temp_dir.hpp"

namespace velmora::builtin {
namespace {

namespace fs = std::filesystem;

class Tree : public ::testing::Test {
protected:
    void SetUp() override { empty(); }
    // The tree as it starts: an empty bin folder.
    void empty() {
        // Removes the root folder itself as well; the next line makes it again along with "bin".
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
    }
    // Makes missing parent folders first, since an ofstream creates none. The content is a mere
    // filler, and the file is closed before the path is returned.
    fs::path file(const fs::path& relative) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "video";
        return path;
    }
    const velmora::testing::TempDir scratch_;
    // Must stay below scratch_, as members are initialised in the order of declaration and this
    // one reads the other.
    const fs::path root_ = scratch_.path();
};

TEST_F(Tree, takes_the_first_candidate_that_is_a_regular_file) {
    struct Case {
        const char* what;
        std::vector<const char*> files;  // relative to the tree's root
        std::vector<const char*> folders;
        const char* found;  // relative to the root; null: none
    };
    // The first two cases also put a copy in "bin", so a search that tried that folder first would
    // fail them. The fourth puts a folder where an earlier candidate would be, which must be
    // passed over and not end the search.
    const std::vector<Case> cases = {
        {"installed beats the others",
         {"share/velmora/minute-of-silence.mp4", "bin/minute-of-silence.mp4"},
         {},
         "share/velmora/minute-of-silence.mp4"},
        {"resources folder",
         {"Resources/minute-of-silence.mp4", "bin/minute-of-silence.mp4"},
         {},
         "Resources/minute-of-silence.mp4"},
        {"beside the executable", {"bin/minute-of-silence.mp4"}, {}, "bin/minute-of-silence.mp4"},
        {"a folder of that name is no fragment",
         {"bin/minute-of-silence.mp4"},
         {"share/velmora/minute-of-silence.mp4"},
         "bin/minute-of-silence.mp4"},
        {"nowhere", {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        // All cases share one tree, so files left from the case before could be found by mistake.
        empty();
        for (const char* f : c.files)
            file(f);
        for (const char* d : c.folders)
            fs::create_directories(root_ / d);
        // Takes the path of the program, not of its folder. No file "velmora" is made in the tree,
        // so the search must work without one.
        const auto found = find_near(root_ / "bin" / "velmora");
        if (c.found == nullptr) {
            EXPECT_FALSE(found) << c.what;
        } else {
            // Compared in canonical form because the temporary folder may itself be reached
            // through a link.
            EXPECT_EQ(found, fs::canonical(root_ / c.found)) << c.what;
        }
    }
}

TEST_F(Tree, resolves_links_to_the_real_file) {
    const fs::path target = file("media/fragment.mp4");
    // The target has another name and folder than the link, so the result shows which of the two
    // was returned.
    fs::create_symlink(target, root_ / "bin" / "minute-of-silence.mp4");
    // The detour through ".." must not show in the result.
    const auto found = find_near(root_ / "bin" / ".." / "bin" / "velmora");
    EXPECT_EQ(found, fs::canonical(target));
    EXPECT_TRUE(found->is_absolute());
}

TEST(Builtin, names_where_it_was_expected_when_missing) {
    // The ".." stays in the message: the path is shown as joined from the program's folder, not
    // resolved.
    EXPECT_EQ(
        missing_text(fs::path("/opt/velmora/bin/velmora")),
        "Вбудований фрагмент не знайдено: the built-in fragment minute-of-silence.mp4 is not in the app: "
        "expected at /opt/velmora/bin/../share/velmora/minute-of-silence.mp4.");
    // With no program path there is no folder to name, so the text gives the bare file name.
    EXPECT_EQ(
        missing_text(std::nullopt),
        "Вбудований фрагмент не знайдено: the built-in fragment minute-of-silence.mp4 is not in the app: "
        "expected at minute-of-silence.mp4.");
    EXPECT_FALSE(find_near(fs::path("velmora")));
}

// The build puts the fragment beside every program it makes, this test included.
TEST(Builtin, the_running_program_finds_the_fragment_the_build_placed) {
    const auto program = executable();
    // Fatal, since the optional is dereferenced below.
    ASSERT_TRUE(program);
    const auto found = find();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::canonical(program->parent_path() / file_name));
}

}  // namespace
}  // namespace velmora::builtin
