// The application's side of the self-update: the single check of a run after
// 30 s of frames with update checks on, the offer, the download with its
// progress, and at quit the install or the clean-up. Driven by the frame loop;
// its threads report through the event channel. Main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/update/event.hpp"
#include "app/update/work_folder.hpp"
#include "app/update_ui/banner.hpp"
#include "kit/install/install.hpp"
#include "kit/update/check.hpp"
#include "kit/update/http.hpp"
#include "kit/update/schedule.hpp"

namespace velmora::update {

// The running program's version.
inline constexpr std::string_view kVersion = VELMORA_VERSION;

using appkit_update::check::Offer;

struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
};
struct Available {
    Offer offer;
    friend bool operator==(const Available&, const Available&) = default;
};
struct Downloading {
    Offer offer;
    friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Failed {
    Offer offer;
    Problem problem;
    friend bool operator==(const Failed&, const Failed&) = default;
};
// Downloaded and verified, but the user installs it.
struct Manual {
    Offer offer;
    std::filesystem::path image;  // the verified image the user installs
    Problem problem;
    friend bool operator==(const Manual&, const Manual&) = default;
};
// Staged; installs when the program quits.
struct Ready {
    Offer offer;
    appkit_install::Staged staged;
    friend bool operator==(const Ready&, const Ready&) = default;
};

using State = std::variant<Idle, Checking, Available, Downloading, Failed, Manual, Ready>;

using Instant = std::chrono::steady_clock::time_point;

// Runs `work` on a detached thread of its own; false when no thread could be
// started (the system is out of threads).
bool start_detached_thread(std::function<void()> work);

// What the updater works with; Updater::create takes the program's own.
struct Setup {
    std::string base;  // the update site's base address, without trailing "/"
    UpdateHome home;   // where the update work folder is made
    std::string version{kVersion};
    std::optional<std::filesystem::path> bundle;  // the running application bundle
    appkit_install::Tools tools;
    std::function<Instant()> monotonic = [] { return std::chrono::steady_clock::now(); };
    appkit_update::http::TextLimits check_limits;
    appkit_update::http::StreamLimits download_limits;
    // How the check and download threads are started; tests make it fail.
    std::function<bool(std::function<void()>)> start_thread = start_detached_thread;
};

// The base address: `override_value` when it is valid text that is not blank,
// else `built_in`; every trailing "/" removed.
std::string base_address(const char* override_value, std::string_view built_in);

class Updater {
public:
    // The program's updater: the base address from VELMORA_UPDATE_BASE or the
    // build, the work folder in the user's update folder ($XDG_CACHE_HOME or
    // ~/.cache, else the temporary folder). Nothing is created on disk.
    static Updater create();
    explicit Updater(Setup setup);

    // Once per frame: advances the check timer while `check_updates` is on
    // (time with it off never counts), starts the check when it falls due, and
    // takes in what the threads reported.
    void tick(bool check_updates);

    // The banner for the current state; none when the state has no banner.
    std::optional<update_ui::Parts> banner() const;

    // Carries out a banner button. Restart is the frame loop's: it quits.
    void act(update_ui::BannerAction action);

    // At quit, `quiet` telling whether an insert is near: installs a staged
    // update (unless quiet), keeps a manual one, else cancels and removes the
    // work folder. The state is Idle afterwards.
    void at_quit(bool quiet);

    // A check or a download runs: the frame loop asks for frames every 100 ms.
    bool busy() const;

    const State& state() const { return state_; }
    const Setup& setup() const { return setup_; }

private:
    void check();
    void download(const Offer& offer);
    void take(Checked checked);
    void take(Downloaded downloaded);

    Setup setup_;
    appkit_update::schedule::Schedule schedule_;
    EventReceiver receiver_;
    State state_ = Idle{};
    std::optional<Instant> last_tick_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> progress_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t generation_ = 0;
    std::shared_ptr<WorkPlace> work_;  // this player's work folder, shared with its download threads
    bool keep_folder_ = false;
    bool banner_dismissed_ = false;
    std::shared_ptr<const update_ui::Notes> notes_;  // the offer's, made when it comes in
};

}  // namespace velmora::update
