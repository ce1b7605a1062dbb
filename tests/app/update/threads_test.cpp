// The check and download thread bodies against a real update site on
// 127.0.0.1: every outcome the site can cause, and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/update/check_thread.hpp"
#include "app/update/download.hpp"
#include "kit/update/digest.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using appkit_update::digest::sha256_hex;

using namespace std::chrono_literals;
using appkit_update::check::NoUpdate;
using appkit_update::check::Offer;
using appkit_update::manifest::Manifest;
using velmora::testing::LoopbackServer;
using velmora::testing::Reply;
using velmora::testing::TempDir;
using velmora::update::Checked;
using velmora::update::Downloaded;
using velmora::update::EventReceiver;
using velmora::update::Problem;
using velmora::update::UpdateHome;
using velmora::update::WorkPlace;
using Kind = Problem::Kind;

// The size and the digest are worked out from `image`, so the manifest describes exactly those
// bytes. A test that wants a mismatch keeps this manifest and serves another body. The single
// Ukrainian note marks changes that were taken from the manifest and not from the release list.
std::string manifest_text(const std::string& version, const std::string& image = "image") {
    return nlohmann::json{{"schema", 1},
                          {"platform", "linux"},
                          {"target", "prod"},
                          {"version", version},
                          {"file", "Velmora-" + version + ".dmg"},
                          {"size", image.size()},
                          {"sha256", sha256_hex(image)},
                          {"notes", {{"uk", {"нове"}}}}}
        .dump();
}

// The notes differ from the one in the manifest, so a test can tell where the changes came from.
// The last entry is the version that check_at gives as the running one, and it must not turn up
// among the changes.
const std::string kReleases = R"([{"version": "0.2.0", "notes": {"uk": ["друга"]}},
                                   {"version": "0.1.17", "notes": {"en": ["first"]}},
                                   {"version": "0.1.16"}])";

// Runs the check on the calling thread, so its event is already waiting when check_site returns
// and no wait is needed. The whole check gets 3 seconds, which the slow and endless sites must run
// into. Without an event the caller gets an empty Checked after the failed expectation.
Checked check_at(const std::string& base, std::uint64_t generation = 7) {
    EventReceiver receiver;
    velmora::update::check_site({receiver.sender(), base, "0.1.16", generation, {.whole = 3s}});
    auto event = receiver.try_receive();
    EXPECT_TRUE(event && std::holds_alternative<Checked>(*event));
    EXPECT_FALSE(receiver.try_receive()) << "one event per check";
    return event ? std::get<Checked>(std::move(*event)) : Checked{};
}

TEST(CheckThread, outcomes_of_the_manifest_request) {
    struct Case {
        const char* name;
        std::function<Reply(const std::string&)> site;
        // Holds either NoUpdate or the kind of problem, and the loop below picks its checks by
        // which of the two is there.
        std::variant<NoUpdate, Kind> expected;
    };
    const Case cases[] = {
        {"404", [](const std::string&) { return velmora::testing::not_found(); }, NoUpdate{}},
        {"500", [](const std::string&) { return Reply{.status = 500}; }, Kind::BadAnswer},
        {"not a manifest", [](const std::string&) { return Reply{.body = "[1,2,3]"}; }, Kind::BadAnswer},
        {"a manifest naming ../",
         [](const std::string&) {
             // Only the file name is changed in an otherwise valid manifest, so the refusal can
             // come from nothing but the path in it.
             auto manifest = nlohmann::json::parse(manifest_text("0.2.0"));
             manifest["file"] = "../../evil.dmg";
             return Reply{.body = manifest.dump()};
         },
         Kind::BadAnswer},
        {"the running version", [](const std::string&) { return Reply{.body = manifest_text("0.1.16")}; },
         NoUpdate{}},
        {"eleven redirects",
         [](const std::string& t) {
             // One redirect more than the ten that the next test follows with success. A request
             // that strayed off the chain would get a 404, which counts as NoUpdate, so it could
             // not pass for the expected Unreachable.
             return velmora::testing::redirect_chain(t, "/downloads/latest-linux.json", 11,
                                                     Reply{.body = manifest_text("0.2.0")})
                 .value_or(Reply{.status = 404});
         },
         Kind::Unreachable},
        {"a redirect loop", [](const std::string& t) { return velmora::testing::redirect_to(t); },
         Kind::Unreachable},
        {"too slow",
         [](const std::string&) { return Reply{.body = manifest_text("0.2.0"), .head_delay = 8s}; },
         Kind::Unreachable},
        {"an endless body",
         [](const std::string&) { return Reply{.body = std::string(65536, ' '), .endless = true}; },
         Kind::Unreachable},
    };
    for (const auto& c : cases) {
        // Each case has a server of its own, so the requests looked at below are those of this
        // case alone.
        LoopbackServer server(c.site);
        auto checked = check_at(server.base());
        EXPECT_EQ(checked.generation, 7u) << c.name;
        if (auto* kind = std::get_if<Kind>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<Problem>(checked.result)) << c.name;
            EXPECT_EQ(std::get<Problem>(checked.result).kind, *kind) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<NoUpdate>(checked.result)) << c.name;
        }
        // The release list lives under /api/ and is wanted only once a newer version is known,
        // which none of these cases reaches.
        for (const auto& target : server.requests())
            EXPECT_FALSE(target.starts_with("/api/")) << c.name << ": no second request";
    }
    std::uint16_t port = 0;
    {
        // The server is destroyed at the end of this block and only its port number is kept, so
        // the check below meets an address where nobody listens any more.
        LoopbackServer gone([](const std::string&) { return Reply{}; });
        port = gone.port();
    }
    auto nobody = check_at("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(std::holds_alternative<Problem>(nobody.result));
    EXPECT_EQ(std::get<Problem>(nobody.result).kind, Kind::Unreachable);
}

TEST(CheckThread, a_newer_version_is_offered_with_its_changes) {
    // The site reads both variables by reference at each request, so the second half of the test
    // changes the release list without starting another server.
    int list_status = 200;
    std::string list = kReleases;
    LoopbackServer server([&](const std::string& target) -> Reply {
        // Ten redirects are the most that must still work; the case with eleven above is
        // Unreachable.
        if (auto chain = velmora::testing::redirect_chain(target, "/base/downloads/latest-linux.json", 10,
                                                          Reply{.body = manifest_text("0.2.0")}))
            return *chain;
        if (target.starts_with("/base/api/releases"))
            return Reply{.status = list_status, .body = list};
        return velmora::testing::not_found();
    });
    // Spaces around the address and slashes at its end must go, while the path /base stays. The
    // first request below shows it: /base/downloads/latest-linux.json, with no doubled slash.
    auto checked = check_at("  " + server.base() + "/base// ");
    ASSERT_TRUE(std::holds_alternative<Offer>(checked.result));
    const auto& offer = std::get<Offer>(checked.result);
    EXPECT_EQ(offer.manifest.version, "0.2.0");
    // The list has three entries, but 0.1.16 is already running, so 0.2.0 and 0.1.17 remain in the
    // order of the list.
    ASSERT_EQ(offer.changes.size(), 2u);
    EXPECT_EQ(offer.changes[0].notes.uk, std::vector<std::string>{"друга"});
    EXPECT_EQ(offer.changes[1].version, "0.1.17");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "/base/downloads/latest-linux.json");
    // The list is asked for last, after all the redirects, and the query names the running version
    // and not the offered one.
    EXPECT_EQ(requests.back(), "/base/api/releases?after=0.1.16&platform=linux");

    // A release list that fails only loses the changes.
    for (auto [status, text] : {std::pair{500, kReleases}, std::pair{200, std::string("{}")},
                                std::pair{200, std::string("garbage")}}) {
        // The three rounds are an error status with a good list, valid JSON that is no list, and
        // text that is no JSON. Each must still give the offer, with the manifest's own note as
        // its one change.
        list_status = status;
        list = text;
        auto without = check_at(server.base() + "/base");
        ASSERT_TRUE(std::holds_alternative<Offer>(without.result)) << text;
        const auto& changes = std::get<Offer>(without.result).changes;
        ASSERT_EQ(changes.size(), 1u) << text;
        EXPECT_EQ(changes[0].notes.uk, std::vector<std::string>{"нове"}) << "made from the manifest";
    }
}

// A work place in `dir`: its cache folder and its temporary folder there.
std::shared_ptr<WorkPlace> place_in(const std::filesystem::path& dir) {
    // The place is shared because the job and the test use the same one: after the download,
    // download_from asks it which work folder was used.
    return std::make_shared<WorkPlace>(UpdateHome{dir / "cache", dir / "tmp"});
}

// What one download left behind, gathered after it ended. When there was no event or no work
// folder, `work` and `left` stay empty.
struct DownloadRun {
    std::optional<Kind> problem;  // none: the image was verified and prepared
    std::uint64_t progress = 0;
    std::filesystem::path work;               // the work folder it used
    std::vector<std::filesystem::path> left;  // what stays in it
};

// Runs one download of version 0.2.0 on the calling thread. `image` only shapes the manifest, that
// is the expected size and digest; the bytes that arrive are up to the server at `base`. The
// limits are short by default, and a test that needs more room passes its own.
DownloadRun download_from(
    const std::string& base, const std::string& image, const std::shared_ptr<WorkPlace>& place,
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false),
    std::shared_ptr<std::atomic<std::uint64_t>> progress = std::make_shared<std::atomic<std::uint64_t>>(0),
    appkit_update::http::StreamLimits limits = {.connect = 3s, .head = 2s, .stall = 2s}) {
    // The platform and target given here are those that manifest_text writes. std::get throws if
    // the manifest is refused, which ends the test before any download.
    auto manifest = std::get<Manifest>(Manifest::read(manifest_text("0.2.0", image), {"linux", "prod"}));
    EventReceiver receiver;
    velmora::update::install::DownloadJob job{
        receiver.sender(),
        base,
        place,
        manifest,
        cancel,
        progress,
        3,
        [](const std::filesystem::path& dmg,
           const std::filesystem::path&) -> std::expected<appkit_install::Prepared, Problem> {
            // Nothing is installed: the preparing step hands back the path it was given, so the
            // comparison below can tell that it got the finished image in the work folder under
            // its proper name.
            return appkit_install::Manual{dmg, Problem{Kind::NotInBundle}};
        },
        limits};
    velmora::update::install::download(job);
    auto event = receiver.try_receive();
    EXPECT_TRUE(event && std::holds_alternative<Downloaded>(*event));
    DownloadRun run;
    const auto work = place->current();
    // Both are dereferenced below, so the run goes back with its defaults when either is absent.
    if (!event || !work)
        return run;
    run.work = work->path();
    auto& downloaded = std::get<Downloaded>(*event);
    // The job was given generation 3, and the event must carry the same number.
    EXPECT_EQ(downloaded.generation, 3u);
    if (downloaded.result) {
        EXPECT_EQ(std::get<appkit_install::Manual>(*downloaded.result),
                  (appkit_install::Manual{run.work / "Velmora-0.2.0.dmg", Problem{Kind::NotInBundle}}));
    } else {
        run.problem = downloaded.result.error().kind;
    }
    run.progress = progress->load();
    std::error_code missing;
    // With an error code the iterator of a missing folder is simply at its end, so a work folder
    // that was removed counts as empty instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(run.work, missing))
        run.left.push_back(entry.path().filename());
    return run;
}

TEST(DownloadThread, every_damage_ends_in_its_problem_without_a_partial_file) {
    // Long enough for the cases that break off in the middle: one is cut after 700,000 bytes,
    // another pauses between pieces of 500,000.
    const std::string image(1'500'000, 'v');
    const std::string image_path = "/downloads/Velmora-0.2.0.dmg";
    struct Case {
        const char* name;
        std::function<Reply(const std::string&)> site;
        std::optional<Kind> expected;
        bool slow_on_purpose =
            false;  // only these meet the tight limits; the rest get room for a loaded machine
    };
    // The reply is captured by value because the handler outlives this call. A request for any
    // other path gets a 404, which would show up as FileMissing.
    auto serve = [&](Reply reply) {
        return [=](const std::string& t) { return t == image_path ? reply : velmora::testing::not_found(); };
    };
    // Trouble before the head of the answer is Unreachable, a body that stops too early is
    // Interrupted, and a body with the wrong bytes is Mismatch. One byte decides at both ends:
    // 1,499,999 bytes are Interrupted and 1,500,001 a Mismatch. The last case has the right
    // length, so only the digest can tell it apart.
    const Case cases[] = {
        {"complete", serve(Reply{.body = image}), std::nullopt},
        {"ten redirects",
         [&](const std::string& t) {
             return velmora::testing::redirect_chain(t, image_path, 10, Reply{.body = image})
                 .value_or(Reply{});
         },
         std::nullopt},
        {"eleven redirects",
         [&](const std::string& t) {
             return velmora::testing::redirect_chain(t, image_path, 11, Reply{.body = image})
                 .value_or(Reply{});
         },
         Kind::Unreachable},
        {"404", serve(velmora::testing::not_found()), Kind::FileMissing},
        {"500", serve(Reply{.status = 500, .body = image}), Kind::BadAnswer},
        {"no head in time", serve(Reply{.body = image, .head_delay = 6s}), Kind::Unreachable, true},
        {"truncated", serve(Reply{.body = image, .cut_after = 700'000}), Kind::Interrupted},
        {"ends early without a length",
         serve(Reply{.body = image.substr(1), .endless = true, .cut_after = image.size() - 1}),
         Kind::Interrupted},
        {"stalls in the middle", serve(Reply{.body = image, .piece_delay = 6s, .piece = 500'000}),
         Kind::Interrupted, true},
        {"oversized", serve(Reply{.body = image + "v"}), Kind::Mismatch},
        {"endless", serve(Reply{.body = std::string(65536, 'v'), .endless = true}), Kind::Mismatch},
        {"another digest", serve(Reply{.body = std::string(image.size(), 'w')}), Kind::Mismatch},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto place = place_in(dir.path());
        // An earlier download's work folder, with its image and unpacked copy.
        const auto earlier = place->renew();
        ASSERT_TRUE(earlier);
        std::filesystem::create_directories(earlier->path() / "new");
        // The old image has the same name as the new one, so if it survived a failed download, the
        // check of what is left would find it.
        std::ofstream(earlier->path() / "Velmora-0.2.0.dmg") << "an old image";
        LoopbackServer server(c.site);
        // The two slow cases wait 6 seconds, well over the limit of 2 for the head and for a
        // stall. The others get 20 seconds, so a slow machine does not turn them into timeouts.
        const appkit_update::http::StreamLimits limits =
            c.slow_on_purpose ? appkit_update::http::StreamLimits{.connect = 3s, .head = 2s, .stall = 2s}
                              : appkit_update::http::StreamLimits{.connect = 20s, .head = 20s, .stall = 20s};
        auto run = download_from(server.base(), image, place, std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<std::atomic<std::uint64_t>>(0), limits);
        EXPECT_EQ(run.problem, c.expected) << c.name;
        EXPECT_FALSE(std::filesystem::exists(earlier->path())) << c.name << ": each download starts afresh";
        using Left = std::vector<std::filesystem::path>;
        // After a failure nothing may remain, neither a partial file nor the old image; after a
        // success only the verified image does.
        EXPECT_EQ(run.left, c.expected ? Left{} : Left{"Velmora-0.2.0.dmg"}) << c.name;
        if (!c.expected) {
            EXPECT_EQ(run.progress, image.size()) << c.name;
            EXPECT_EQ(velmora::testing::read_file(run.work / "Velmora-0.2.0.dmg"), image) << c.name;
        }
    }
}

// The update folder is entered only when it is this user's own folder and no
// link; otherwise the download goes to the temporary folder.
TEST(DownloadThread, works_only_inside_folders_only_this_user_can_reach) {
    const std::string image(100'000, 'v');
    LoopbackServer server([&](const std::string&) { return Reply{.body = image}; });
    struct Case {
        const char* name;
        // Puts the update folder into the state of the case before the download sees it.
        // `elsewhere` exists already and is the target of the link case.
        std::function<void(const std::filesystem::path& updates, const std::filesystem::path& elsewhere)>
            make;
        bool in_cache;
    };
    // A folder of the user's own that is open to everyone is still used, since the download closes
    // it to 0700. A link, a plain file, another owner or a cache folder open to everyone sends the
    // download to the temporary folder.
    const Case cases[] = {
        {"missing", [](auto&, auto&) {}, true},
        {"open to everyone",
         [](auto& updates, auto&) {
             std::filesystem::create_directories(updates);
             ::chmod(updates.c_str(), 0777);
         },
         true},
        {"in a cache folder where everyone may rename what is in it",
         [](auto& updates, auto&) {
             // `updates` is cache/Velmora/update, so two steps up is the cache folder itself. Its
             // mode is set by chmod afterwards because the umask would take bits away when the
             // folder is made.
             const auto cache = updates.parent_path().parent_path();
             std::filesystem::create_directories(cache);
             ::chmod(cache.c_str(), 0777);
         },
         false},
        {"a link to another folder",
         [](auto& updates, auto& elsewhere) {
             std::filesystem::create_directories(updates.parent_path());
             std::filesystem::create_directory_symlink(elsewhere, updates);
         },
         false},
        {"another user's",
         [](auto& updates, auto&) {
             std::filesystem::create_directories(updates);
             // Giving a folder away normally needs root. Without it the folder is removed and the
             // case becomes the missing one, which is why the expected place depends on the
             // effective user id.
             if (::chown(updates.c_str(), 65534, 65534) != 0)
                 std::filesystem::remove(updates);  // not possible without the rights: counts as missing
         },
         ::geteuid() != 0},
        {"a file",
         [](auto& updates, auto&) {
             std::filesystem::create_directories(updates.parent_path());
             std::ofstream(updates) << "not a folder";
         },
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto updates = dir.path() / "cache" / "Velmora" / "update";
        const auto elsewhere = dir.path() / "elsewhere";
        std::filesystem::create_directory(elsewhere);
        c.make(updates, elsewhere);
        auto run = download_from(server.base(), image, place_in(dir.path()));
        EXPECT_EQ(run.problem, std::nullopt) << c.name;
        // A download that followed the link would have left its files here.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.name;
        const auto expected =
            c.in_cache ? updates : dir.path() / "tmp" / ("Velmora-update-" + std::to_string(::geteuid()));
        EXPECT_EQ(run.work.parent_path(), expected) << c.name;
        // Both the shared folder and the work folder in it must be closed to others. lstat looks
        // at the entry itself, so a link cannot pass with the mode of its target.
        for (const auto& folder : {expected, run.work}) {
            struct stat status {};
            ASSERT_EQ(::lstat(folder.c_str(), &status), 0) << c.name;
            EXPECT_EQ(status.st_mode & 0777, 0700u) << c.name << ": " << folder;
        }
    }
}

// A work folder is in use while its player holds a lock on it; older players
// named theirs by their process ids and held none.
TEST(DownloadThread, clears_the_work_folders_no_player_holds) {
    const std::string image(1000, 'v');
    LoopbackServer server([&](const std::string&) { return Reply{.body = image}; });
    TempDir dir;
    const auto updates = dir.path() / "cache" / "Velmora" / "update";
    const auto held = updates / "player-held";
    const auto abandoned = updates / "player-ended";
    const auto older = updates / "1234";
    const auto other = updates / "not-a-player";
    // The inner folder makes each of them non-empty, so clearing one has to remove what is in it
    // as well.
    for (const auto& folder : {held, abandoned, older, other})
        std::filesystem::create_directories(folder / "kept");
    const int hold = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    // A flock lock belongs to the open file description, so it also stands against another open of
    // the folder in this same process, and the test can act as a second player. It lasts until the
    // descriptor is closed, which is why that comes after the checks.
    ASSERT_EQ(::flock(hold, LOCK_SH), 0);
    auto run = download_from(server.base(), image, place_in(dir.path()));
    EXPECT_EQ(run.problem, std::nullopt);
    EXPECT_EQ(run.work.parent_path(), updates);
    EXPECT_TRUE(std::filesystem::exists(held / "kept")) << "its player holds it";
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_FALSE(std::filesystem::exists(older));
    EXPECT_TRUE(std::filesystem::exists(other / "kept")) << "no work folder";
    ::close(hold);
}

// A download that had to go to a folder of its own in the shared temporary
// folder (another user has the shared name there) leaves it behind when its
// player keeps the image for the user or ends abruptly. Any later download
// clears such folders once no player holds them; in a folder everyone writes
// in, only this user's own private folders of exactly that name.
TEST(DownloadThread, clears_this_users_fallback_folders_no_player_holds) {
    const std::string image(1000, 'v');
    LoopbackServer server([&](const std::string&) { return Reply{.body = image}; });
    const std::string own = "Velmora-update-" + std::to_string(::geteuid());
    // Makes a folder at `path` with an old image in it; false when it cannot be made so here.
    using Make =
        std::function<bool(const std::filesystem::path& path, const std::filesystem::path& elsewhere)>;
    // Makes a folder with exactly this mode and, if asked, another owner. fchmod is not subject to
    // the umask. The image is written first, while the folder still belongs to this user, and the
    // result is false when the owner cannot be changed.
    auto folder = [](mode_t mode, std::optional<uid_t> owner = std::nullopt) -> Make {
        return [=](const std::filesystem::path& path, const std::filesystem::path&) {
            std::filesystem::create_directory(path);
            std::ofstream(path / "Velmora-0.1.0.dmg") << "an old image";
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool made =
                fd >= 0 && ::fchmod(fd, mode) == 0 && (!owner || ::fchown(fd, *owner, *owner) == 0);
            ::close(fd);
            return made;
        };
    };
    struct Leftover {
        std::string name;
        Make make;
        bool cleared;
    };
    // Only the user's shared name, a dash and exactly six letters or digits, on a private folder
    // of this user, is cleared. The other rows each break one of these rules: owner, mode, a link,
    // a plain file, five or seven characters, a dash among the six, no dash before them, or
    // another user id.
    const Leftover leftovers[] = {
        {own + "-Ab3dE9", folder(0700), true},
        {own + "-0ther1", folder(0700, 65534), false},
        {own + "-open00", folder(0755), false},
        {own + "-Link00",
         [](auto& path, auto& elsewhere) {
             std::filesystem::create_directory_symlink(elsewhere, path);
             return true;
         },
         false},
        {own + "-file00",
         [](auto& path, auto&) {
             std::ofstream(path) << "not a folder";
             return true;
         },
         false},
        {own + "-short", folder(0700), false},
        {own + "-Ab3dE9x", folder(0700), false},
        {own + "-Ab-dE9", folder(0700), false},
        {own + "Ab3dE9", folder(0700), false},
        {"Velmora-update-" + std::to_string(::geteuid() + 1) + "-Ab3dE9", folder(0700), false},
    };
    // The old folders must go in both passes, even when the download itself works in the cache
    // folder and needs nothing from the temporary one.
    for (const bool in_cache : {true, false}) {
        SCOPED_TRACE(in_cache ? "a download in the cache folder" : "a download in a fallback folder");
        TempDir dir;
        // Shared as /tmp is: everyone writes, only an entry's owner removes it.
        const auto tmp = dir.path() / "tmp";
        std::filesystem::create_directory(tmp);
        ::chmod(tmp.c_str(), 01777);
        // A plain file under the shared name makes it unusable as a folder, so players without a
        // cache folder have to make their own directly in `tmp`.
        std::ofstream(tmp / own) << "another user's";
        const auto elsewhere = dir.path() / "elsewhere";
        std::filesystem::create_directory(elsewhere);
        ::chmod(elsewhere.c_str(), 0700);
        std::ofstream(elsewhere / "Velmora-0.1.0.dmg") << "kept";
        // Another player's download, still held.
        WorkPlace other(UpdateHome{std::nullopt, tmp});
        const auto others = other.renew();
        ASSERT_TRUE(others);
        ASSERT_EQ(others->path().parent_path(), tmp);
        std::ofstream(others->path() / "Velmora-0.2.0.dmg") << "its image";
        std::vector<const Leftover*> made;
        for (const auto& leftover : leftovers) {
            // Only what could be made is checked later. Without root the folder of another owner
            // is dropped here, and that row is skipped.
            if (leftover.make(tmp / leftover.name, elsewhere))
                made.push_back(&leftover);
            else
                std::filesystem::remove_all(tmp / leftover.name);  // another owner needs root
        }

        auto place = std::make_shared<WorkPlace>(
            UpdateHome{in_cache ? std::optional(dir.path() / "cache") : std::nullopt, tmp});
        auto run = download_from(server.base(), image, place);
        EXPECT_EQ(run.problem, std::nullopt);
        EXPECT_EQ(run.work.parent_path(), in_cache ? dir.path() / "cache" / "Velmora" / "update" : tmp);
        for (const auto* leftover : made) {
            struct stat status {};
            // lstat reports the link itself, so a removed link is noticed even though its target
            // is still there.
            const bool there = ::lstat((tmp / leftover->name).c_str(), &status) == 0;
            EXPECT_EQ(there, !leftover->cleared) << leftover->name;
        }
        // The link points here, so clearing that went through it would have taken this file.
        EXPECT_EQ(velmora::testing::read_file(elsewhere / "Velmora-0.1.0.dmg"), "kept");
        EXPECT_EQ(velmora::testing::read_file(others->path() / "Velmora-0.2.0.dmg"), "its image")
            << "its player holds it";
        // Closing the place removes its work folder, so a player that ends in the normal way
        // leaves nothing for later downloads to clear.
        other.close();
        EXPECT_FALSE(std::filesystem::exists(others->path()));
    }
}

TEST(DownloadThread, without_a_site_or_with_a_plain_remote_address_it_is_unreachable) {
    TempDir dir;
    std::uint16_t port = 0;
    {
        LoopbackServer gone([](const std::string&) { return Reply{}; });
        port = gone.port();
    }
    // The first address is a port whose server is gone, the second plain http to a host that is
    // not this machine. Both end as Unreachable and leave no file.
    for (const std::string& base :
         {"http://127.0.0.1:" + std::to_string(port), std::string("http://updates.example")}) {
        auto run = download_from(base, "image", place_in(dir.path()));
        EXPECT_EQ(run.problem, Kind::Unreachable) << base;
        EXPECT_TRUE(run.left.empty()) << base;
    }
}

TEST(DownloadThread, cancel_ends_it_interrupted_and_removes_the_partial_file) {
    const std::string image(4'000'000, 'v');
    // The image goes out in 40 pieces with 50 ms between them, about two seconds in all, which
    // leaves time to cancel in the middle.
    LoopbackServer server(
        [&](const std::string&) { return Reply{.body = image, .piece_delay = 50ms, .piece = 100'000}; });
    TempDir dir;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Waits for the first bytes before it cancels, so there is a partial file to remove. The wait
    // ends after 1000 rounds of 10 ms at the latest, so the thread can always be joined.
    std::jthread canceller([cancel, progress] {
        for (int i = 0; i < 1000 && progress->load() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        cancel->store(true);
    });
    auto run = download_from(server.base(), image, place_in(dir.path()), cancel, progress);
    // Cancelling gives the same kind as a broken connection; the two progress checks below show
    // that it happened partway through the body.
    EXPECT_EQ(run.problem, Kind::Interrupted);
    EXPECT_TRUE(run.left.empty());
    EXPECT_GT(run.progress, 0u);
    EXPECT_LT(run.progress, image.size());
}

}  // namespace
