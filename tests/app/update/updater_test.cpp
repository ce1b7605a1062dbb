// The updater's states and transitions on a fake frame clock, against a real
// update site on 127.0.0.1 and the installer with stand-in tools.
#include "app/update/updater.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "kit/update/digest.hpp"
#include "support/loopback_server.hpp"
#include "support/stand_in_tools.hpp"
#include "support/temp_dir.hpp"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Reply;
using testing::TempDir;
using update_ui::BannerAction;
using Kind = appkit_update::problem::Problem::Kind;

// An update site offering 0.2.0 with `image`; the image's pieces come
// `pace` apart so that a download can be caught under way.
class Site {
public:
    // `served` lets the delivered bytes differ from what the manifest describes: left empty, it
    // falls back to the image itself. The initialiser reads the member `image_`, already filled
    // because it is declared before `served_`.
    explicit Site(std::string image, std::chrono::milliseconds pace = 0ms, std::string served = {})
        : image_(std::move(image)), served_(served.empty() ? image_ : std::move(served)) {
        // The handler reads this object's strings through `this`, so a Site has to stay where it
        // was built. `server_` is declared last and therefore destroyed first, while the strings
        // it serves still exist.
        server_ = std::make_unique<LoopbackServer>([this, pace](const std::string& target) -> Reply {
            if (target == "/downloads/latest-linux.json")
                return Reply{.body = manifest()};
            if (target.starts_with("/api/releases"))
                return Reply{.body = R"([{"version": "0.2.0", "notes": {"uk": ["Швидший старт"]}}])"};
            // A paced site sends smaller pieces so that the progress moves in visible steps:
            // 400,000 bytes make 20 of them, while an unpaced site sends up to 65,536 bytes at a
            // time.
            if (target == "/downloads/Velmora-0.2.0.dmg")
                return Reply{.body = served_, .piece_delay = pace, .piece = pace > 0ms ? 20'000u : 65'536u};
            return testing::not_found();
        });
    }
    // Size and digest are taken from `image_`, not from `served_`; that difference is what makes a
    // download fail its verification when the two are not the same.
    std::string manifest() const {
        return nlohmann::json{{"schema", 1},
                              {"platform", "linux"},
                              {"target", "prod"},
                              {"version", "0.2.0"},
                              {"file", "Velmora-0.2.0.dmg"},
                              {"size", image_.size()},
                              {"sha256", appkit_update::digest::sha256_hex(image_)}}
            .dump();
    }
    std::string base() const { return server_->base(); }
    std::size_t requests() const { return server_->requests().size(); }

private:
    std::string image_;
    std::string served_;
    std::unique_ptr<LoopbackServer> server_;
};

// An updater on a fake frame clock: each tick moves it by `step`.
class Frames {
public:
    // The comma expression puts the fake clock into `setup` before the same object is moved into
    // the updater. The clock captures `this`, so a Frames must not be moved or copied after
    // construction.
    explicit Frames(Setup setup)
        : updater_((
              setup.monotonic = [this] { return now_; }, std::move(setup))) {}

    // The clock moves before the updater's tick, so that tick already sees the new time; a step of
    // 0s gives a frame at an unchanged time.
    void tick(bool checks_on = true, std::chrono::nanoseconds step = 1s) {
        now_ += step;
        updater_.tick(checks_on);
    }
    // Ticks without moving the clock until `done` holds (worker threads run in real time).
    template <class Predicate>
    bool settle(Predicate done, std::chrono::seconds limit = 20s) {
        // The limit is measured on the real clock, because the worker threads use real time. The
        // fake clock stands still meanwhile, so waiting here adds nothing to the 30 s of frames.
        for (auto until = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < until;) {
            updater_.tick(true);
            // Asked after the tick, so an outcome that this tick took over from a worker thread is
            // seen at once.
            if (done(updater_.state()))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    Updater& operator*() { return updater_; }
    Updater* operator->() { return &updater_; }

private:
    // Declared before `updater_` so that it is initialised by the time the updater is constructed
    // with a clock that reads it.
    Instant now_{};
    Updater updater_;
};

// Has the signature `settle` needs for its predicate, so `is<Available>` can be passed there
// without a lambda.
template <class S>
bool is(const State& state) {
    return std::holds_alternative<S>(state);
}

class UpdaterTest : public ::testing::Test {
protected:
    // Leaves `bundle` unset, and so a good download ends in Manual with the kind NotInBundle;
    // StagedUpdate adds a bundle to get to Ready instead.
    update::Setup setup(const std::string& base) {
        update::Setup s;
        s.base = base;
        s.home = {dir_.path() / "cache", dir_.path() / "tmp"};
        s.tools = stand_ins_.tools;
        // Each limit is well under the 20 s that `settle` waits, so a connection that hangs can
        // end as a failed step before the test gives up.
        s.download_limits = {.connect = 5s, .head = 5s, .stall = 5s};
        return s;
    }
    // 30 s of frames from the first tick on: the check starts and offers 0.2.0.
    void reach_available(Frames& frames) {
        // That is 31 ticks: the first frame counts nothing, and the 30 after it add 1 s each.
        for (int i = 0; i <= 30; ++i)
            frames.tick();
        // ASSERT macros return without a value, which is why this helper is void; `download_offer`
        // below returns a bool and tests the condition itself.
        ASSERT_TRUE(frames.settle(is<Available>));
    }

    // The work folders in the user's update folder.
    std::vector<fs::path> work_folders() const {
        std::vector<fs::path> folders;
        // With an error code the iterator does not throw when the folder is not there: it equals
        // the end, and the list comes back empty. Tests compare with that empty list after a quit
        // has cleaned up.
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(updates_, missing))
            folders.push_back(entry.path());
        return folders;
    }

    TempDir dir_;
    testing::StandInTools stand_ins_{dir_.path() / "tools"};
    const fs::path updates_ = dir_.path() / "cache" / "Velmora" / "update";
};

// Only the time between two frames that both have checks on counts. Here that is 20 s, then
// nothing for the 700 s around the off period, then 9 s: 29 s in all, and one more tick reaches
// 30.
TEST_F(UpdaterTest, checks_once_after_30_s_of_frames_with_checks_on) {
    Site site("image");
    Frames frames(setup(site.base()));
    frames.tick(true, 0s);  // the first frame counts nothing
    // The first 20 s that count; the frames with checks off must neither add to them nor reset
    // them.
    for (int i = 0; i < 20; ++i)
        frames.tick();
    frames.tick(false, 100s);  // time with checks off never counts
    frames.tick(false, 100s);
    frames.tick(true, 500s);  // the first frame after switching on counts nothing either
    for (int i = 0; i < 9; ++i)
        frames.tick();
    EXPECT_TRUE(is<Idle>(frames->state())) << "29 s so far";
    EXPECT_EQ(site.requests(), 0u);
    EXPECT_FALSE(frames->busy());
    frames.tick();
    // Read straight after the tick that reaches 30 s, before `settle` gives the check's thread
    // time to report.
    EXPECT_TRUE(is<Checking>(frames->state()));
    EXPECT_TRUE(frames->busy());
    ASSERT_TRUE(frames.settle(is<Available>));
    EXPECT_EQ(site.requests(), 2u) << "the manifest and the release list";

    auto banner = frames->banner();
    ASSERT_TRUE(banner);
    // The whole banner is compared. Its notes can only come from the release list, since this
    // site's manifest has none, and the message names the running version, 0.1.16, so a new
    // program version has to be entered here too.
    EXPECT_EQ(*banner,
              (update_ui::Parts{"Доступна нова версія",
                                "Velmora 0.2.0 можна завантажити. У вас версія 0.1.16.",
                                update_ui::make_notes({{"0.2.0", {"Швидший старт"}}}),
                                {{"Пізніше", design::ButtonKind::Normal, BannerAction::Later},
                                 {"Завантажити", design::ButtonKind::Accent, BannerAction::Download}},
                                std::nullopt}));
    frames->act(BannerAction::Later);
    EXPECT_TRUE(is<Idle>(frames->state()));
    EXPECT_FALSE(frames->banner());
    // Another 100 s with checks on, more than three times the wait before the first check, so a
    // second one would show in the request count.
    for (int i = 0; i < 100; ++i)
        frames.tick();
    EXPECT_EQ(site.requests(), 2u) << "one check per run";
}

TEST_F(UpdaterTest, never_asks_with_checks_off_and_stays_silent_without_an_update) {
    Site site("image");
    Frames off(setup(site.base()));
    for (int i = 0; i < 100; ++i)
        off.tick(false);
    EXPECT_TRUE(is<Idle>(off->state()));
    EXPECT_EQ(site.requests(), 0u);

    // Two ways to get no offer: under the first base the site answers, but no target there matches
    // its handler, so each gets `not_found`; the second names a host in the reserved `.example`
    // domain.
    for (const std::string& base : {site.base() + "/nothing-here", std::string("http://updates.example")}) {
        Frames quiet(setup(base));
        for (int i = 0; i <= 30; ++i)
            quiet.tick();
        // The loop has counted the full 30 s, so the check has already begun, and Idle here means
        // that it has ended without an offer.
        ASSERT_TRUE(quiet.settle(is<Idle>)) << base;
        EXPECT_FALSE(quiet->banner())
            << base << ": a check without an update, or a failed one, shows nothing";
    }
}

TEST_F(UpdaterTest, download_on_this_platform_ends_manual_with_the_verified_image) {
    // Larger than one piece of the unpaced site: 300,000 bytes arrive as four pieces of 65,536 and
    // a last one of 37,856, so the image has to be put together from several.
    const std::string image(300'000, 'v');
    Site site(image);
    Frames frames(setup(site.base()));
    reach_available(frames);
    frames->act(BannerAction::Download);
    ASSERT_TRUE(is<Downloading>(frames->state()));
    ASSERT_TRUE(frames.settle(is<Manual>));
    const auto& manual = std::get<Manual>(frames->state());
    // A copy, because `manual` refers into the updater's state, which `act` replaces further down
    // while the path is still needed.
    const auto dmg = manual.image;
    // Exactly one work folder, the one holding the image: the download leaves no second folder
    // beside it.
    EXPECT_EQ(work_folders(), std::vector{dmg.parent_path()});
    EXPECT_EQ(dmg.filename(), "Velmora-0.2.0.dmg");
    EXPECT_EQ(manual.problem.kind, Kind::NotInBundle);
    EXPECT_EQ(testing::read_file(dmg), image);
    auto banner = frames->banner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Нову версію завантажено");
    EXPECT_EQ(
        banner->message,
        "Ця збірка Velmora не може сама себе замінити: відкрийте завантажене й установіть його вручну.");
    EXPECT_EQ(banner->buttons.back().action, BannerAction::OpenDownloaded);

    frames->act(BannerAction::OpenDownloaded);
    EXPECT_TRUE(is<Idle>(frames->state()));
    std::string opened;
    // The opener's log is written in its own time, so it is polled for up to 100 times 20 ms,
    // about 2 s, and the wait ends as soon as something is there.
    for (int i = 0; i < 100 && opened.empty(); ++i, std::this_thread::sleep_for(20ms))
        opened = testing::read_file(stand_ins_.opened_log);
    EXPECT_EQ(opened, dmg.string() + "\n") << "the opener gets the verified image";
    // The state is Idle by now, just as after Later, yet the two must differ at quit: an opened
    // image stays, a postponed one goes.
    frames->at_quit(false);
    EXPECT_TRUE(fs::exists(dmg)) << "the image the user opened stays";
}

TEST_F(UpdaterTest, quitting_keeps_a_manual_image_unless_the_user_said_later) {
    Site site("image");
    for (bool later : {false, true}) {
        Frames frames(setup(site.base()));
        reach_available(frames);
        frames->act(BannerAction::Download);
        ASSERT_TRUE(frames.settle(is<Manual>));
        // Taken before Later or the quit, since both leave the Manual state that holds the path.
        const auto work = std::get<Manual>(frames->state()).image.parent_path();
        if (later)
            frames->act(BannerAction::Later);
        frames->at_quit(false);
        EXPECT_TRUE(is<Idle>(frames->state()));
        // Both rounds end in Idle, so only the folder on disk tells them apart: it is there when
        // `later` is false and gone when it is true.
        EXPECT_EQ(fs::exists(work), !later) << (later ? "after Later" : "manual");
    }
}

// The updater's threads, started for real: each is counted as it ends, and one
// started while they are held waits until they are let go.
class Threads {
public:
    std::function<bool(std::function<void()>)> starter() const {
        // The lambda holds the shared state by value, and so does each thread it starts. A
        // detached thread can therefore end, and count itself, even after the Threads object is
        // gone.
        return [state = state_](std::function<void()> work) {
            bool held = false;
            {
                // Whether a thread will wait is decided here, when it is started, and not when it
                // first runs. A thread started before `hold(true)` is never stopped by it, however
                // late the system schedules it.
                std::lock_guard lock(state->mutex);
                held = state->held;
            }
            return start_detached_thread([state, held, work = std::move(work)] {
                std::unique_lock lock(state->mutex);
                // A thread that was not held passes at once, since `!held` is true from the start;
                // a held one sleeps until `hold(false)` clears the shared flag and notifies.
                state->changed.wait(lock, [&] { return !held || !state->held; });
                // The work runs without the mutex; otherwise one long download would block `hold`,
                // `ended` and the start of other threads.
                lock.unlock();
                work();
                lock.lock();
                // Counted only after `work` has returned, so whatever the work reports has been
                // handed over by the time `ended` sees the number.
                ++state->ended;
                state->changed.notify_all();
            });
        };
    }
    void hold(bool held) {
        std::lock_guard lock(state_->mutex);
        state_->held = held;
        state_->changed.notify_all();
    }
    // Waits until `count` threads have ended.
    bool ended(int count) {
        // The count runs from the first thread on and includes the check's thread, so the first
        // download to end makes it 2. False means that 20 s passed without reaching it.
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 20s, [&] { return state_->ended >= count; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;  // guarded by mutex, as ended is
        int ended = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(UpdaterTest, cancel_then_download_starts_again_at_zero_and_the_late_outcome_is_ignored) {
    const std::string image(400'000, 'v');
    Site site(image, 50ms);  // 20 pieces, about a second
    Threads threads;
    auto s = setup(site.base());
    // Has to be in place before Frames takes the setup, so that the check's thread is counted as
    // well.
    s.start_thread = threads.starter();
    Frames frames(std::move(s));
    reach_available(frames);  // the check's thread
    frames->act(BannerAction::Download);
    // Waits for the first bytes to be reported, so that the cancel below meets a download that is
    // really under way with a counter above zero.
    ASSERT_TRUE(frames.settle([&](const State&) { return frames->banner()->progress->first > 0; }));
    EXPECT_EQ(frames->banner()->progress->second, image.size());
    frames->act(BannerAction::Cancel);
    EXPECT_TRUE(is<Available>(frames->state()));
    // Set between the cancel and the second download: the cancelled thread was started unheld and
    // can run to its end, while the new one waits before its first byte. Without this, the new
    // counter could move and the zeros below would prove nothing.
    threads.hold(true);
    frames->act(BannerAction::Download);
    ASSERT_TRUE(is<Downloading>(frames->state()));
    EXPECT_EQ(frames->banner()->progress->first, 0u) << "a fresh counter";
    // The cancelled download ends, reporting Interrupted with its old generation.
    ASSERT_TRUE(threads.ended(2));
    // The two ended threads are the check and the cancelled download; the third is still held.
    // This tick gives the updater the chance to take over the late outcome, which must change
    // nothing.
    frames.tick();
    EXPECT_TRUE(is<Downloading>(frames->state())) << "the late outcome is dropped";
    EXPECT_EQ(frames->banner()->progress->first, 0u) << "the cancelled thread moved only its own counter";
    // Lets the second download run at last; it has to reach Manual although an Interrupted outcome
    // came in before it.
    threads.hold(false);
    ASSERT_TRUE(frames.settle(is<Manual>));
}

TEST_F(UpdaterTest, a_failed_download_shows_its_problem_and_offers_another_try) {
    // "imagE" has the same five bytes in length as "image", so the size agrees with the manifest
    // and only the digest can tell them apart.
    Site site("image", 0ms, "imagE");
    Frames frames(setup(site.base()));
    reach_available(frames);
    frames->act(BannerAction::Download);
    ASSERT_TRUE(frames.settle(is<Failed>));
    auto banner = frames->banner();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, "Не вдалося оновити Velmora");
    EXPECT_EQ(banner->message, "Завантажений файл не збігається з тим, що на сайті: спробуйте ще раз.");
    EXPECT_EQ(banner->buttons.back().label, "Спробувати ще раз");
    // After a failure the work folder itself remains, but empty; the quit at the end of the test
    // is what removes it.
    const auto work = work_folders();
    ASSERT_EQ(work.size(), 1u);
    EXPECT_TRUE(fs::is_empty(work[0])) << "no partial file stays";
    // Works straight from Failed, with no new check in between, and against the same site it fails
    // in the same way again.
    frames->act(BannerAction::Download);
    EXPECT_TRUE(is<Downloading>(frames->state())) << "the retry reuses the offer";
    ASSERT_TRUE(frames.settle(is<Failed>));
    frames->at_quit(false);
    EXPECT_EQ(work_folders(), std::vector<fs::path>{});
}

TEST_F(UpdaterTest, a_thread_that_cannot_start_fails_only_its_own_step) {
    Site site("image");
    // Captured by reference, so the copies of the setup inside both Frames share this one budget
    // and the test can refill it between steps.
    int threads_left = 0;
    auto s = setup(site.base());
    // Returning false tells the updater that no thread was started; `work` is then dropped without
    // having run.
    s.start_thread = [&threads_left](std::function<void()> work) {
        if (threads_left == 0)
            return false;
        --threads_left;
        return start_detached_thread(std::move(work));
    };
    // Passes a copy, because `s` is used again for the second Frames; each Frames puts its own
    // clock into its own copy.
    Frames frames(s);
    for (int i = 0; i <= 30; ++i)
        frames.tick();
    EXPECT_TRUE(is<Idle>(frames->state())) << "no check, silently";
    EXPECT_EQ(site.requests(), 0u);

    // Enough for the check alone: `reach_available` uses it up, so the download that follows gets
    // no thread and is Failed as soon as `act` returns, without any tick.
    threads_left = 1;
    Frames again(s);
    reach_available(again);
    again->act(BannerAction::Download);
    ASSERT_TRUE(is<Failed>(again->state()));
    EXPECT_EQ(std::get<Failed>(again->state()).problem.kind, Kind::Interrupted);
    // One thread for the retry. The offer survived the failure, so no second check needs a thread
    // of its own.
    threads_left = 1;
    again->act(BannerAction::Download);
    EXPECT_TRUE(again.settle(is<Manual>)) << "the next try starts its thread";
}

// An image whose application the stand-in tools accept, for a running bundle
// signed by the same team: the update is staged.
class StagedUpdate : public UpdaterTest {
protected:
    // Builds the running bundle first, then an image whose application has the same team, TEAM1.
    // The site comes last because it takes its own copy of the image's bytes, which have to be
    // complete by then.
    void SetUp() override {
        bundle_ = dir_.path() / "Applications" / "Velmora.app";
        testing::write_file(bundle_ / "Contents" / "team", "TEAM1");
        const auto archive = dir_.path() / "image.tar";
        testing::write_image(archive,
                             [](const fs::path& root) { testing::write_app(root, "Velmora.app", "TEAM1"); });
        image_ = testing::read_file(archive);
        site_ = std::make_unique<Site>(image_);
    }
    // The bundle is the one difference from the base fixture's setup, and it turns the end of a
    // good download from Manual into Ready.
    update::Setup staged_setup() {
        update::Setup s = setup(site_->base());
        s.bundle = bundle_;
        return s;
    }
    void reach_ready(Frames& frames) {
        reach_available(frames);
        frames->act(BannerAction::Download);
        ASSERT_TRUE(frames.settle(is<Ready>));
    }
    fs::path bundle_;
    std::string image_;
    std::unique_ptr<Site> site_;
};

TEST_F(StagedUpdate, ok_hides_the_ready_banner_and_a_quiet_quit_installs_nothing) {
    Frames frames(staged_setup());
    reach_ready(frames);
    const auto folders = work_folders();
    ASSERT_EQ(folders.size(), 1u);
    const auto& work = folders[0];
    // The three paths are the verified image, the new application unpacked beside it under `new`,
    // and the installed bundle it is to replace.
    EXPECT_EQ(std::get<Ready>(frames->state()).staged,
              (appkit_install::Staged{work / "Velmora-0.2.0.dmg", work / "new" / "Velmora.app", bundle_}));
    ASSERT_TRUE(frames->banner());
    EXPECT_EQ(frames->banner()->title, "Оновлення готове");
    // Ok changes only what is shown: the banner goes, but the state stays Ready, so what happens
    // to the staged update is still decided at quit.
    frames->act(BannerAction::Ok);
    EXPECT_FALSE(frames->banner());
    EXPECT_TRUE(is<Ready>(frames->state())) << "it still installs at quit";

    // With true the quit drops the staged update instead of installing it. Since `swap.sh` would
    // be written inside the work folder, the folder's absence also shows that no script was left.
    frames->at_quit(true);  // an insert is near
    EXPECT_TRUE(is<Idle>(frames->state()));
    EXPECT_FALSE(fs::exists(work)) << "the staged update is removed, no script written";
}

TEST_F(StagedUpdate, quitting_when_ready_starts_the_swap_script_and_keeps_the_folder) {
    Frames frames(staged_setup());
    reach_ready(frames);
    // Kept before the quit, which turns the state to Idle and with it discards the staged paths.
    const auto work = std::get<Ready>(frames->state()).staged.image.parent_path();
    frames->at_quit(false);
    EXPECT_TRUE(is<Idle>(frames->state()));
    EXPECT_EQ(testing::read_file(work / "swap.sh"), appkit_install::kSwapScript);
    // The script runs, waiting for this process to exit.
    using namespace std::string_literals;
    // Matches the script's complete command line, each argument ended by a NUL as in
    // `/proc/<pid>/cmdline`: the shell, the script, this process's id, the new application, the
    // bundle, the opener and the work folder. The `s` suffix keeps the NUL inside the first
    // literal, where a plain C string would end.
    const pid_t script =
        testing::find_process("/bin/sh\0"s + (work / "swap.sh").string() + '\0' + std::to_string(getpid()) +
                              '\0' + (work / "new" / "Velmora.app").string() + '\0' + bundle_.string() +
                              '\0' + stand_ins_.tools.opener.string() + '\0' + work.string() + '\0');
    ASSERT_GT(script, 0);
    // The script waits for this process, so left alone it would outlive the test and then go to
    // work on folders of the test's own.
    testing::end_child(script);
    EXPECT_TRUE(fs::exists(work / "new" / "Velmora.app")) << "the folder belongs to the script";
}

// An environment variable set (or, with no value, unset) for the scope, its old
// value back afterwards.
class Variable {
public:
    // The old value is copied into a string, because the pointer from `getenv` may not survive the
    // `setenv` below. The name is kept only as a pointer and must outlive the object; the tests
    // pass literals.
    Variable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~Variable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would put the old value back a second time, possibly in the middle of another scope.
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The program's own updater, made from the environment, with room for a
// loaded machine.
update::Setup own_setup() {
    // The environment is read here, so a test has to create its Variable objects before calling
    // this.
    update::Setup own = Updater::create().setup();
    own.download_limits = {.connect = 5s, .head = 5s, .stall = 5s};
    return own;
}

// 30 s of frames, then the offer downloaded; false when no download ended.
bool download_offer(Frames& frames) {
    // The same 31 ticks as in `reach_available`, giving 30 s that count.
    for (int i = 0; i <= 30; ++i)
        frames.tick();
    if (!frames.settle(is<Available>))
        return false;
    frames->act(BannerAction::Download);
    // Any state other than Downloading counts as an end, Failed and Ready included, so callers
    // still have to check which one they got.
    return frames.settle([](const State& state) { return !is<Downloading>(state); });
}

// Another run of the player downloads the offer; the state it ends in.
State own_download() {
    // No `at_quit` is called, so the image stays on disk and callers can examine it by the path in
    // the returned copy of the state.
    Frames frames(own_setup());
    EXPECT_TRUE(download_offer(frames));
    return frames->state();
}

// Run by a test below in a process of its own: another player of the same user
// that downloads the offer, puts it off and quits.
TEST(SecondPlayer, downloads_puts_off_and_quits) {
    // In an ordinary run of the whole program the variable is not set and this test is skipped;
    // `run_second_player` sets it for the process it starts.
    if (std::getenv("VELMORA_TEST_SECOND_PLAYER") == nullptr)
        GTEST_SKIP() << "run as a second process by another test";
    Frames frames(own_setup());
    ASSERT_TRUE(download_offer(frames));
    ASSERT_TRUE(is<Manual>(frames->state()));
    frames->act(BannerAction::Later);
    frames->at_quit(false);
}

// This test program run again, as the second player; its exit status.
std::optional<int> run_second_player() {
    std::vector<std::string> environment;
    // Copies the environment as it is now, with the caller's Variable objects in effect, so the
    // second player gets the same cache folder and update site.
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.emplace_back("VELMORA_TEST_SECOND_PLAYER=1");
    // The pointers are taken only once `environment` is complete: adding another string could move
    // the earlier ones and leave their pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Resolved in the new process just before it executes, when it still is a copy of this
    // program, so it starts this same test binary.
    std::string program = "/proc/self/exe";
    // Restricts the second process to that one test; without the filter it would run the whole
    // suite, including the test that starts it.
    std::string filter = "--gtest_filter=SecondPlayer.*";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return std::nullopt;
    int status = 0;
    // A child ended by a signal has no exit status, so it gives nullopt, which differs from 0 and
    // fails the caller's comparison.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

TEST_F(UpdaterTest, another_players_download_and_quit_leave_this_ones_download_in_place) {
    Site site("image");
    // The three variables come before `own_setup`, which reads them, and stay set for the second
    // player, which inherits them.
    const Variable cache_home("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    const Variable temporary("TMPDIR", dir_.path().string());
    const Variable base("VELMORA_UPDATE_BASE", site.base());
    update::Setup own = own_setup();
    EXPECT_EQ(own.home.cache, dir_.path() / "cache") << "this user's own folder";
    Frames frames(std::move(own));
    ASSERT_TRUE(download_offer(frames));
    ASSERT_TRUE(is<Manual>(frames->state()));
    const auto dmg = std::get<Manual>(frames->state()).image;
    ASSERT_EQ(testing::read_file(dmg), "image");

    EXPECT_EQ(run_second_player(), 0);
    EXPECT_EQ(testing::read_file(dmg), "image") << "the verified image is still there to open";
    EXPECT_EQ(work_folders(), std::vector{dmg.parent_path()}) << "the other player removed its own";
    // `lstat` does not follow links, so the mode is that of the entry itself; 0700 means that no
    // other user can list or enter the update folder.
    struct stat status {};
    ASSERT_EQ(::lstat(updates_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// Another local user, as a test running as root becomes one in a child process.
constexpr uid_t kOtherUser = 65534;

// A child process that has become the other user and runs `make`, which makes
// only plain system calls (it is the child of a threaded program) and gives the
// child's exit status. Killed, if still running, when this goes.
class OtherUser {
public:
    explicit OtherUser(const std::function<int()>& make) {
        // Without root no child is made: `pid_` stays 0, `finished` returns false and the
        // destructor has nothing to end.
        if (::geteuid() != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The groups go first, because after `setuid` the process no longer has the right to
            // change them. Leaving with `_exit` skips the exit handlers and buffered output copied
            // from the parent, which must not run twice.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
                ::_exit(125);
            ::_exit(make());
        }
    }
    ~OtherUser() {
        // Covers a child nobody waited for, such as one that loops for ever; waiting after the
        // kill keeps it from staying behind as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Waits for `make` to end; true when it did all it had to.
    bool finished() {
        int status = 0;
        const bool waited = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
        // Cleared once waited for, so the destructor cannot send its signal to an id that the
        // system may have given to another process.
        pid_ = 0;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = 0;
};

// Every folder below `base` down to the one holding `file` is the user's own,
// no link, and writable by no one else.
::testing::AssertionResult private_below(const fs::path& base, const fs::path& file) {
    // Climbs from the file's folder towards `base`, which is not checked itself: it is the shared
    // folder and is meant to be writable by everyone.
    for (auto folder = file.parent_path(); folder != base; folder = folder.parent_path()) {
        // The root is its own parent, so reaching it means that `base` was never met; without this
        // the loop would not end.
        if (folder == folder.parent_path())
            return ::testing::AssertionFailure() << file << " is not in " << base;
        struct stat status {};
        // A link fails `S_ISDIR` here because `lstat` looks at the link and not at its target. The
        // mask 022 is the write bit of group and others: 0755 passes, 0775 does not.
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != ::geteuid() || (status.st_mode & 022) != 0)
            return ::testing::AssertionFailure() << folder << " is not the user's private folder";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(UpdaterTest, another_users_folders_in_a_shared_folder_never_steer_the_download) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "every layout is made by another user, which only a test run as root can become";
    Site site("image");
    // The user's photos, in a folder named as a process that has ended would be.
    const auto photo = dir_.path() / "Pictures" / "9999999" / "photo.jpg";
    testing::write_file(photo, "a photo");
    ::chmod(dir_.path().c_str(), 0711);  // the other user reaches the shared folders inside
    // The folder name carries the numeric user id, so for root it is "Velmora-update-0". The last
    // layout occupies that name before the player starts.
    const std::string taken_name = "Velmora-update-" + std::to_string(::geteuid());
    struct Layout {
        const char* name;
        bool cache_in_shared;  // XDG_CACHE_HOME is the shared folder; else only the temporary folder is
        std::function<int(const std::string& shared)> make;  // as the other user, in the shared folder
        int runs;                                            // downloads while the other user is at it
    };
    const Layout layouts[] = {
        {"Velmora in the shared cache folder made by another user, open to everyone", true,
         [](const std::string& shared) {
             const auto velmora = shared + "/Velmora";
             // The `chmod` is needed because `mkdir` applies the umask: with 022 the requested
             // 0777 would become 0755, and the folder would not be open to everyone.
             return ::mkdir(velmora.c_str(), 0777) == 0 && ::chmod(velmora.c_str(), 0777) == 0 ? 0 : 1;
         },
         1},
        {"... and its update swapped with a link to the user's photos, again and again", true,
         [&photo](const std::string& shared) {
             const auto velmora = shared + "/Velmora";
             const auto update = velmora + "/update";
             const auto lure = velmora + "/lure";
             // Two levels up from the photo is "Pictures", so when the link takes the place of
             // "update", the folder "9999999" appears just where a work folder would.
             const auto pictures = photo.parent_path().parent_path().string();
             if (::mkdir(velmora.c_str(), 0777) != 0 || ::chmod(velmora.c_str(), 0777) != 0 ||
                 ::symlink(pictures.c_str(), lure.c_str()) != 0)
                 return 1;
             // Each call exchanges the two names in one step, so "update" is in turn the player's
             // folder and the link. Until the player has made "update" the call simply fails and
             // is repeated.
             for (;;)  // until killed; "update" is there once the player made it
                 ::renameat2(AT_FDCWD, update.c_str(), AT_FDCWD, lure.c_str(), RENAME_EXCHANGE);
         },
         20},
        {"the temporary folder's name for this user taken by another user", false,
         [&taken_name](const std::string& shared) {
             // Mode 0755 lets this user read the folder but not own it, so it cannot pass for the
             // user's private one.
             return ::mkdir((shared + "/" + taken_name).c_str(), 0755) == 0 ? 0 : 1;
         },
         1},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A fresh folder shared as /tmp is: everyone writes, only an entry's owner removes it.
        const auto shared = dir_.path() / ("shared-" + std::to_string(&layout - layouts));
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        // Started before the variables are changed and given its folder by argument. Its
        // destructor at the end of each round ends the child that swaps for ever.
        OtherUser other([&] { return layout.make(shared.string()); });
        // Only a layout that is finished once made can be waited for; the swapping one never
        // returns and has to go on while the downloads run.
        if (layout.runs == 1) {
            ASSERT_TRUE(other.finished()) << "the other user made the layout";
        }
        // With both this and HOME unset there is no cache folder at all, which leaves the
        // temporary folder, the shared one, as the only place for the download.
        const Variable cache_home("XDG_CACHE_HOME",
                                  layout.cache_in_shared ? std::optional(shared.string()) : std::nullopt);
        const Variable home("HOME", std::nullopt);
        const Variable temporary("TMPDIR", shared.string());
        const Variable base("VELMORA_UPDATE_BASE", site.base());
        // The swap races with the download, so one run could miss the bad moment; twenty runs meet
        // it at different steps.
        for (int run = 0; run < layout.runs; ++run) {
            const State state = own_download();
            const auto* manual = std::get_if<Manual>(&state);
            if (manual == nullptr) {
                // Records the failure and goes on to the next run, as there is no image path to
                // examine for this one.
                ADD_FAILURE() << "run " << run << " ends without the image to open";
                continue;
            }
            EXPECT_TRUE(private_below(shared, manual->image)) << "run " << run;
            EXPECT_EQ(testing::read_file(manual->image), "image");
        }
        // Checked after the runs of each layout: neither clearing old work folders nor writing a
        // new image may have gone through the link into the photos.
        EXPECT_EQ(testing::read_file(photo), "a photo");
    }
}

// A player in another process-id namespace (a container sharing the home) is
// no process here, whatever number its folder has; it holds its folder all the
// same, and only a folder nobody holds is cleared.
TEST_F(UpdaterTest, a_download_clears_only_the_work_folders_no_player_holds) {
    Site site("image");
    const auto cache = dir_.path() / "cache";
    const auto updates = cache / "Velmora" / "update";
    const auto held = updates / "9999999";
    const auto abandoned = updates / "9999998";
    testing::write_file(held / "Velmora-0.2.0.dmg", "its image");
    testing::write_file(abandoned / "Velmora-0.1.0.dmg", "an old image");
    // The lock is taken on the folder itself, hence a descriptor for a directory. O_CLOEXEC keeps
    // programs started later from inheriting the descriptor, which would keep the lock alive after
    // the close below.
    const int hold = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    // A `flock` belongs to the open file and not to the process, so the updater, opening the same
    // folder anew in this very process, still finds it held. A shared lock is enough to refuse an
    // exclusive one.
    ASSERT_EQ(::flock(hold, LOCK_SH), 0) << "as its player holds it";
    const Variable cache_home("XDG_CACHE_HOME", cache.string());
    const Variable temporary("TMPDIR", dir_.path().string());
    const Variable base("VELMORA_UPDATE_BASE", site.base());
    // One complete download by a further player; clearing the leftover folders is part of it, so
    // both folders are examined afterwards.
    const State state = own_download();
    ASSERT_TRUE(is<Manual>(state));
    EXPECT_EQ(testing::read_file(held / "Velmora-0.2.0.dmg"), "its image") << "the other player's to open";
    EXPECT_FALSE(fs::exists(abandoned)) << "no player holds it";
    ::close(hold);
}

TEST(UpdateHome, the_cache_home_else_the_homes_cache_and_the_temporary_folder) {
    const fs::path temporary = fs::temp_directory_path();
    // Each row gives the cache home, the home and the expected cache folder. An absolute cache
    // home wins, as "/c" does over "/h"; an unset or relative one falls back to ".cache" in the
    // home; with neither there is no cache folder.
    const std::tuple<const char*, const char*, std::optional<fs::path>> cases[] = {
        {"/c", "/h", "/c"},     {nullptr, "/h", "/h/.cache"},     {"relative", "/h", "/h/.cache"},
        {"", "", std::nullopt}, {nullptr, nullptr, std::nullopt},
    };
    for (const auto& [cache_home, home, cache] : cases) {
        const auto where = update_home(cache_home, home);
        EXPECT_EQ(where.cache, cache) << (cache_home ? cache_home : "(unset)");
        EXPECT_EQ(where.temporary, temporary);
    }
}

TEST(UpdateBase, the_override_when_it_is_not_blank_without_trailing_slashes) {
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "https://built.in"},
        {"", "https://built.in"},
        {"  \t ", "https://built.in"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://u.example/base///", "https://u.example/base"},
        {" https://u.example ", " https://u.example "},  // used unchanged; each request trims it
        {"\xFF", "https://built.in"},
    };
    // The built-in address is passed with a trailing slash and expected without one, so the
    // trimming is tested on the fallback too.
    for (const auto& [value, base] : cases)
        EXPECT_EQ(base_address(value, "https://built.in/"), base) << (value ? value : "(unset)");
}

}  // namespace
}  // namespace velmora::update
