// The installer's logic driven for real with stand-in tools: shell scripts that
// play the image mounter (a tar archive stands in for the disk image), the
// copier and the signing tool, and the swap script run by /bin/sh.
#include "kit/install/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/stand_in_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using appkit_install::Manual;
using appkit_install::Prepared;
using appkit_install::Staged;
using appkit_install::Tools;
using appkit_update::problem::Problem;
using velmora::testing::read_file;
using velmora::testing::StandInTools;
using velmora::testing::TempDir;
using velmora::testing::write_app;
using velmora::testing::write_file;
using velmora::testing::write_tool;
using Kind = Problem::Kind;

TEST(Install, bundle_of_takes_the_app_folder_above_contents_macos) {
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Velmora.app/Contents/MacOS/Velmora", "/Applications/Velmora.app"},
        {"/a/b.c.app/Contents/MacOS/x", "/a/b.c.app"},
        {"rel/Velmora.app/Contents/MacOS/Velmora", "rel/Velmora.app"},
        {"/Applications/Velmora.App/Contents/MacOS/Velmora", nullptr},
        {"/Applications/Velmora.app/Contents/Resources/Velmora", nullptr},
        {"/Applications/Velmora.app/contents/MacOS/Velmora", nullptr},
        {"/Applications/.app/Contents/MacOS/Velmora", nullptr},  // the "." is the name's first character
        {"/Applications/Velmora.apps/Contents/MacOS/Velmora", nullptr},
        {"/usr/bin/velmora", nullptr},
        {"Contents/MacOS/Velmora", nullptr},
    };
    for (const auto& [executable, bundle] : cases)
        EXPECT_EQ(appkit_install::bundle_of(executable),
                  bundle ? std::optional<fs::path>(bundle) : std::nullopt)
            << executable;
    EXPECT_EQ(appkit_install::running_bundle(), std::nullopt) << "this test program lies in no bundle";
}

TEST(Install, bundle_of_judges_a_symbolic_link_by_its_real_path_in_running_bundle) {
    // running_bundle resolves /proc/self/exe; here the same resolution by hand.
    TempDir dir;
    const auto real = dir.path() / "Velmora.app" / "Contents" / "MacOS" / "Velmora";
    // canonical fails on a path that does not exist, so the link needs a real target, though the
    // content goes unused.
    write_file(real, "");
    fs::create_symlink(real, dir.path() / "velmora");
    // The link's own path has no Contents/MacOS above the name, so judging it unresolved finds no
    // bundle.
    EXPECT_EQ(appkit_install::bundle_of(dir.path() / "velmora"), std::nullopt);
    // The temporary folder may itself be reached through a link, so the expected path is resolved
    // too.
    EXPECT_EQ(appkit_install::bundle_of(fs::canonical(dir.path() / "velmora")),
              fs::canonical(dir.path()) / "Velmora.app");
}

// A null team means no identity. The rows fix that blanks and a carriage return around the name
// are dropped, that `not set` and a blank name both count as none, that the key must begin its
// line, and that a last line without a newline still counts.
TEST(Install, team_in_reads_the_first_team_identifier_line) {
    const std::pair<const char*, const char*> cases[] = {
        {"Executable=/x\nTeamIdentifier=ABCDE12345\nSealed Resources version=2\n", "ABCDE12345"},
        {"TeamIdentifier=  ABCDE12345 \r\n", "ABCDE12345"},
        {"TeamIdentifier=not set\n", nullptr},
        {"TeamIdentifier=   \n", nullptr},
        {"TeamIdentifier=\nTeamIdentifier=LATER\n", nullptr},  // the first such line decides
        {"Identifier=x\n TeamIdentifier=INDENTED\n", nullptr},
        {"no identity here", nullptr},
        {"TeamIdentifier=LAST", "LAST"},
        {"", nullptr},
    };
    for (const auto& [text, team] : cases)
        EXPECT_EQ(appkit_install::team_in(text), team ? std::optional<std::string>(team) : std::nullopt)
            << text;
}

// Each expected problem names the folder that holds the bundle, not the bundle itself.
TEST(Install, not_replaceable_by_permission) {
    TempDir dir;
    const auto bundle = dir.path() / "Velmora.app";
    fs::create_directories(bundle);
    const std::pair<fs::path, std::optional<Problem>> cases[] = {
        {bundle, std::nullopt},
        {"/proc/1/Velmora.app", Problem{Kind::NoPermission, "/proc/1"}},  // a folder nobody may write
        {dir.path() / "Missing.app",
         Problem{Kind::NoPermission, dir.path()}},  // a bundle that cannot be written
        {"Velmora.app", std::nullopt},              // no parent folder
    };
    for (const auto& [path, problem] : cases)
        EXPECT_EQ(appkit_install::macos::not_replaceable(path), problem) << path;
}

// Stand-in tools and a running bundle signed by TEAM1.
class Installer : public ::testing::Test {
protected:
    // The running bundle consists of its team file alone; a bundle folder without that file serves
    // as the unsigned application in a later test.
    void SetUp() override {
        bundle_ = dir_.path() / "Applications" / "Velmora.app";
        write_file(bundle_ / "Contents" / "team", "TEAM1");
        work_ = dir_.path() / "Velmora-update";
        fs::create_directories(work_);
    }

    fs::path log() const { return stand_ins_.mounter_log; }

    // The downloaded image: a tar archive of what `fill` puts into its root.
    fs::path image(const std::function<void(const fs::path&)>& fill) {
        // The name is fixed, so a test can work out the path before the image exists, and cases
        // run in turn replace one another's image.
        const auto path = work_ / "Velmora-0.2.0.dmg";
        velmora::testing::write_image(path, fill);
        return path;
    }

    // Static, so that the fill lambdas can call it without capturing the fixture. With `tampered`
    // set, the application names the given team and yet fails the strict check.
    static void app(const fs::path& root, const std::string& name, const std::string& team,
                    bool tampered = false) {
        write_app(root, name, team, tampered);
    }

    // Declared first because the initialiser of stand_ins_ below uses its path; members are built
    // in the order they are declared.
    TempDir dir_;
    StandInTools stand_ins_{dir_.path() / "tools"};
    // An alias, not a copy: a change made through it also changes stand_ins_.tools.
    Tools& tools_ = stand_ins_.tools;
    fs::path bundle_;
    fs::path work_;
};

TEST_F(Installer, prepare_for_stages_a_verified_copy_of_the_images_application) {
    const auto dmg = image([](const fs::path& root) { app(root, "Velmora.app", "TEAM1"); });
    auto prepared = appkit_install::prepare_for(dmg, work_, bundle_, tools_);
    ASSERT_TRUE(prepared.has_value());
    const auto new_app = work_ / "new" / "Velmora.app";
    EXPECT_EQ(*prepared, Prepared(Staged{dmg, new_app, bundle_}));
    EXPECT_EQ(read_file(new_app / "Contents" / "MacOS" / "Velmora"), "new program");
    const auto mount = (work_ / "mount").string();
    // The whole log is compared, which proves one attach followed by one detach of the same mount
    // point and nothing else.
    EXPECT_EQ(read_file(log()), "attach -nobrowse -readonly -noautoopen -noverify -mountpoint " + mount +
                                    " " + dmg.string() + "\ndetach -force " + mount + "\n");
}

// Two kinds of outcome are told apart. When the running application is what prevents the install,
// prepare_for still returns a value, a Manual that carries the image and the reason. When the
// image or its application is at fault, it returns an error, and no copy may remain in the work
// folder.
TEST_F(Installer, prepare_for_outcomes_when_it_cannot_or_must_not_install) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> fill;  // the image's root; none: not an image at all
        std::optional<fs::path> bundle;
        std::variant<Kind, Manual> expected;  // a failure, or the image handed to the user
        // True where the fault shows only after the image was attached, so the mount must be
        // undone on the failure path too.
        bool detached;
    };
    const auto dmg = work_ / "Velmora-0.2.0.dmg";
    auto good = [](const fs::path& root) { app(root, "Velmora.app", "TEAM1"); };
    const Case cases[] = {
        {"not in a bundle", good, std::nullopt, Manual{dmg, Problem{Kind::NotInBundle}}, false},
        {"no permission", good, fs::path("/proc/1/Velmora.app"),
         Manual{dmg, Problem{Kind::NoPermission, "/proc/1"}}, false},
        {"unsigned running application", good, bundle_.parent_path() / "Unsigned.app",
         Manual{dmg, Problem{Kind::Unsigned}}, false},
        {"not an image", nullptr, bundle_, Kind::ImageUnreadable, false},
        {"no application", [](const fs::path& root) { write_file(root / "README", "x"); }, bundle_,
         Kind::ImageUnreadable, true},
        {"only a link to an application",
         [](const fs::path& root) {
             // The application behind the link is whole and has the right team, so the link itself
             // is the only ground for refusal. Its target is relative, so it still resolves
             // wherever the image is unpacked.
             app(root / "hidden", "Velmora.app", "TEAM1");
             fs::create_directory_symlink("hidden/Velmora.app", root / "Velmora.app");
         },
         bundle_, Kind::ImageUnreadable, true},
        {"another team", [](const fs::path& root) { app(root, "Velmora.app", "TEAM2"); }, bundle_,
         Kind::SignatureMismatch, true},
        {"unsigned new application", [](const fs::path& root) { app(root, "Velmora.app", ""); }, bundle_,
         Kind::SignatureMismatch, true},
        {"fails the strict check", [](const fs::path& root) { app(root, "Velmora.app", "TEAM1", true); },
         bundle_, Kind::SignatureMismatch, true},
    };
    fs::create_directories(bundle_.parent_path() / "Unsigned.app");
    for (const auto& c : cases) {
        // A detach line or a staged copy left by the previous case would otherwise be taken for
        // this one's result.
        fs::remove(log());
        fs::remove_all(work_ / "new");
        if (c.fill)
            image(c.fill);
        else
            write_file(dmg, "not an archive");
        auto prepared = appkit_install::prepare_for(dmg, work_, c.bundle, tools_);
        if (auto* manual = std::get_if<Manual>(&c.expected)) {
            // ASSERT ends the test here, before the next line could read a value that is not
            // there.
            ASSERT_TRUE(prepared.has_value()) << c.name;
            EXPECT_EQ(*prepared, Prepared(*manual)) << c.name;
        } else {
            ASSERT_FALSE(prepared.has_value()) << c.name;
            EXPECT_EQ(prepared.error().kind, std::get<Kind>(c.expected)) << c.name;
            EXPECT_FALSE(fs::exists(work_ / "new" / "Velmora.app")) << c.name << ": no unchecked copy stays";
        }
        EXPECT_EQ(read_file(log()).find("detach -force") != std::string::npos, c.detached) << c.name;
    }
}

TEST_F(Installer, unpack_takes_the_application_folder_not_a_file_named_like_one) {
    const auto dmg = image([](const fs::path& root) {
        // The plain file has the right ending and sorts before the folder, so a choice by name
        // alone could take it.
        write_file(root / "A.app", "a plain file");
        app(root, "B.app", "TEAM1");
    });
    auto copy = appkit_install::macos::unpack(dmg, work_, tools_);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, work_ / "new" / "B.app");
    EXPECT_TRUE(fs::is_directory(*copy));
}

// The swap script, run by /bin/sh with a stand-in process in place of the
// program and stand-ins for ditto (and, to make the last move fail, mv), and a
// sleep that notes each of the script's waits.
class SwapScript : public Installer {
protected:
    void SetUp() override {
        // Must run first: bundle_ and work_ are empty paths until the base sets them.
        Installer::SetUp();
        write_tool(dir_.path() / "path" / "ditto", "cp -R \"$1\" \"$2\"\n");
        // The real sleep is called by its full path; a bare `sleep` would find this tool again
        // through PATH and never end.
        write_tool(dir_.path() / "path" / "sleep",
                   "echo \"$1\" >> '" + waits_.string() + "'\nexec /bin/sleep \"$1\"\n");
        // The two version files differ, which is how the tests tell which bundle is in place
        // afterwards.
        write_file(bundle_ / "Contents" / "version", "old");
        new_app_ = work_ / "new" / "Velmora.app";
        write_file(new_app_ / "Contents" / "version", "new");
        write_file(work_ / "swap.sh", std::string(appkit_install::kSwapScript));
        old_path_ = std::getenv("PATH");
        setenv("PATH", ((dir_.path() / "path").string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    // Runs the script while a stand-in program lives; it must wait for it.
    void swap_after_the_program_quits() {
        const pid_t program = fork();
        // The child does nothing but stay alive; pause returns after a handled signal, hence the
        // loop.
        if (program == 0) {
            for (;;)
                pause();
        }
        // Written by the thread and read only after join, so it needs no lock. It stays empty if
        // no exit status ever arrives.
        std::optional<int> status;
        // run_quietly returns only with the script's exit status, and the script waits for the
        // program, so calling it on this thread would block before the program could be killed.
        std::thread script([&] {
            status = appkit_install::process::run_quietly(
                appkit_install::swap_command(work_ / "swap.sh", program, new_app_, bundle_, opener_, work_));
        });
        // Twice the script found the program running and waited.
        bool waited = false;
        for (auto until = std::chrono::steady_clock::now() + 20s;
             !waited && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms))
            waited = velmora::testing::lines_of(read_file(waits_)).size() >= 2;
        // EXPECT, not ASSERT: returning early would destroy a thread that is still joinable, which
        // ends the whole test program, and would leave the child running.
        EXPECT_TRUE(waited);
        EXPECT_EQ(read_file(bundle_ / "Contents" / "version"), "old") << "nothing is swapped while it runs";
        EXPECT_FALSE(fs::exists(opened_));
        EXPECT_TRUE(fs::exists(work_));
        kill(program, SIGKILL);
        // A killed child keeps its process entry until its parent reaps it, so without this the
        // script could go on finding the pid and join might never return.
        waitpid(program, nullptr, 0);
        script.join();
        EXPECT_EQ(status, 0);
    }

    std::vector<std::string> neighbours() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bundle_.parent_path()))
            names.push_back(entry.path().filename());
        return names;
    }

    // The base's members are already built at this point, so stand_ins_ and dir_ can be used in
    // these initialisers. bundle_ and work_ are not filled in yet, which is why new_app_ is
    // assigned in SetUp.
    fs::path opener_ = stand_ins_.tools.opener;
    fs::path opened_ = stand_ins_.opened_log;
    fs::path new_app_;
    std::string old_path_;
    fs::path waits_ = dir_.path() / "waits.log";
};

TEST_F(SwapScript, waits_for_the_program_then_swaps_cleans_up_and_opens_the_bundle) {
    swap_after_the_program_quits();
    EXPECT_EQ(read_file(bundle_ / "Contents" / "version"), "new");
    EXPECT_EQ(neighbours(), std::vector<std::string>{"Velmora.app"}) << "no .new- or .old- copy stays";
    EXPECT_FALSE(fs::exists(work_)) << "the work folder, the script included, is removed";
    EXPECT_EQ(read_file(opened_), bundle_.string() + "\n");
}

TEST_F(SwapScript, a_failed_move_puts_the_old_bundle_back_and_still_opens_it) {
    // This mv fails only when its first argument contains `.new-`, the move of the new copy into
    // place. Moves of other paths reach the real command, so the old bundle can be put back.
    write_tool(dir_.path() / "path" / "mv", "case \"$1\" in *.new-*) exit 1 ;; esac\nexec /bin/mv \"$@\"\n");
    // The helper also expects exit status 0, so a swap that was rolled back still has to end as a
    // success.
    swap_after_the_program_quits();
    EXPECT_EQ(read_file(bundle_ / "Contents" / "version"), "old");
    EXPECT_EQ(neighbours(), std::vector<std::string>{"Velmora.app"});
    EXPECT_FALSE(fs::exists(work_));
    EXPECT_EQ(read_file(opened_), bundle_.string() + "\n");
}

TEST_F(Installer, launch_writes_the_script_and_starts_it_detached_waiting_for_this_process) {
    // The application and the image need not exist: the script is ended while it is still waiting,
    // before it would touch them.
    const Staged staged{work_ / "Velmora-0.2.0.dmg", work_ / "new" / "Velmora.app", bundle_};
    ASSERT_TRUE(appkit_install::launch(staged, work_, tools_).has_value());
    EXPECT_EQ(read_file(work_ / "swap.sh"), appkit_install::kSwapScript);
    // The command line as the system keeps it, with a zero byte after each argument. The `s`
    // suffix matters, since a plain literal would be cut at its first zero.
    const std::string expected = "/bin/sh\0"s + (work_ / "swap.sh").string() + '\0' +
                                 std::to_string(getpid()) + '\0' + staged.app.string() + '\0' +
                                 bundle_.string() + '\0' + tools_.opener.string() + '\0' + work_.string() +
                                 '\0';
    const pid_t script = velmora::testing::find_process(expected);
    ASSERT_GT(script, 0) << "the swap script runs";
    // A process whose group number is its own pid leads that group, so a signal sent to this
    // program's group does not reach it.
    EXPECT_EQ(getpgid(script), script) << "in a process group of its own";
    EXPECT_EQ(read_file(bundle_ / "Contents" / "team"), "TEAM1") << "it waits while this process lives";
    // It waits for this very process, so left alone it would outlast the tests and then act on
    // folders already deleted.
    velmora::testing::end_child(script);

    fs::remove_all(work_);
    EXPECT_FALSE(appkit_install::launch(staged, work_, tools_).has_value())
        << "no folder to write the script into";
}

}  // namespace

namespace {

// The descriptor numbers a process holds open.
std::vector<std::string> descriptors_of(pid_t pid) {
    std::vector<std::string> numbers;
    // Throws if the process has already gone.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        numbers.push_back(entry.path().filename());
    // Directory order is unspecified. The numbers sort as text, so `10` comes before `2`, which
    // does not matter when comparing with 0, 1 and 2.
    std::ranges::sort(numbers);
    return numbers;
}

TEST(Opener, is_found_on_the_path_and_inherits_none_of_this_programs_descriptors) {
    // The pid becomes the fraction of a valid duration: pid 4242 gives `300.4242`, about five
    // minutes, far longer than the checks below need.
    TempDir dir;
    // It becomes a sleep with an argument no other process has, found below by it.
    const std::string pause = "300." + std::to_string(::getpid());
    // exec turns the shell into sleep within the same process, so what is inspected below is what
    // the opener was started with.
    write_tool(dir.path() / "bin" / "stand-in-opener", "exec sleep " + pause + "\n");
    // Descriptors a library might leave open across exec.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Neither this nor the pipe asks for close-on-exec, so all three descriptors would pass to the
    // opener unless the launch keeps them back.
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir.path() / "bin").string() + ":" + saved).c_str(), 1);
    const bool started = appkit_install::open(dir.path() / "image", Tools{.opener = "stand-in-opener"});
    ::setenv("PATH", saved.c_str(), 1);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::close(file);
    // Checked only after PATH is restored and the descriptors are closed, because a failed ASSERT
    // returns at once and would skip both.
    ASSERT_TRUE(started) << "found on the path";

    const pid_t opener = velmora::testing::find_process("sleep\0"s + pause + '\0');
    ASSERT_GT(opener, 0);
    // Starting up, it opens files of its own for a moment (its locale); an
    // inherited descriptor would stay for good.
    const std::vector<std::string> streams{"0", "1", "2"};
    std::vector<std::string> held;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
        // The last reading is kept, so if the time runs out the failure message shows which
        // descriptors stayed open.
        held = descriptors_of(opener);
        if (held == streams)
            break;
    }
    EXPECT_EQ(held, streams);
    ::kill(opener, SIGKILL);  // the launcher's own thread reaps it
}

}  // namespace
