/*
 * Drives an update as a state machine on the main thread, from a timed check through an offer and
 * a download to the swap at exit. Checks and downloads run on worker threads that get copies of
 * what they need and answer through the mailbox, which tick() empties. Each job carries the
 * generation current at its start; raising the number disowns the jobs before it. The banner is
 * derived from the state at every call, and its buttons come back through act(). at_quit() ends
 * the sequence by launching the swap, keeping the downloaded image or closing the work folder.
 */
#include "app/update/updater.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/update/check_thread.hpp"
#include "app/update/download.hpp"
#include "app/update/said.hpp"
#include "core/text/text.hpp"

namespace velmora::update {

namespace {

using update_ui::BannerAction;
using update_ui::Button;
using update_ui::Parts;
using Kind = design::ButtonKind;

// The offer's changes, Ukrainian first, made once for every frame's banner.
std::shared_ptr<const update_ui::Notes> notes_of(const Offer& offer) {
    // Versions and lines are copied into strings of their own, so the notes do not depend on the
    // offer, which the caller moves away next.
    update_ui::NoteList notes;
    for (const auto& [version, lines] : offer.changelog(true))
        notes.emplace_back(std::string(version), std::vector<std::string>(lines.begin(), lines.end()));
    return update_ui::make_notes(std::move(notes));
}

}  // namespace

// Falls back to the built-in address when the override is null, invalid UTF-8 or blank.
std::string base_address(const char* override_value, std::string_view built_in) {
    std::string_view base = built_in;
    if (override_value != nullptr) {
        const std::string_view value(override_value);
        if (velmora_core::text::is_valid_utf8(value) &&
            !velmora_core::text::trim_unicode_space(value).empty())
            base = value;
    }
    // Strips every trailing slash, so a base ending in "//" loses both; a base of slashes alone
    // becomes empty.
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

// The thread is never joined, so the work must own whatever it uses. False means the system could
// not start a thread, and the work has not run.
bool start_detached_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

Updater Updater::create() {
    Setup setup;
    setup.base = base_address(std::getenv("VELMORA_UPDATE_BASE"), VELMORA_BUILT_IN_UPDATE_BASE);
    setup.home = update_home(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    setup.bundle = appkit_install::running_bundle();
    return Updater(std::move(setup));
}

// work_ reads the member setup_, since the parameter has been moved from by then; setup_ must
// therefore be declared before work_.
Updater::Updater(Setup setup) : setup_(std::move(setup)), work_(std::make_shared<WorkPlace>(setup_.home)) {}

void Updater::tick(bool check_updates) {
    if (check_updates) {
        const Instant now = setup_.monotonic();
        auto elapsed = std::chrono::nanoseconds::zero();
        // The first tick, or a clock that has not advanced, counts as zero time. Ticks at 10 s and
        // 12 s advance the schedule by 2 s.
        if (last_tick_ && now > *last_tick_)
            elapsed = now - *last_tick_;
        last_tick_ = now;
        // The schedule advances in every state because it is evaluated first; a startup check that
        // falls due outside Idle starts nothing.
        if (schedule_.advance(elapsed) == appkit_update::schedule::Due::Startup &&
            std::holds_alternative<Idle>(state_))
            check();
    } else {
        // Forgetting the last tick keeps the time spent switched off out of the schedule: the
        // first tick after switching on again adds nothing.
        last_tick_.reset();
    }
    // Runs even with checks switched off, so that a download already under way can still report
    // its end. The event's type picks the take() overload.
    while (auto event = receiver_.try_receive())
        std::visit([this](auto&& e) { take(std::move(e)); }, std::move(*event));
}

void Updater::check() {
    ++generation_;
    state_ = Checking{};
    // The job holds its own copies of the settings, because the thread may outlive this call and
    // the updater itself.
    CheckJob job{receiver_.sender(), setup_.base, setup_.version, generation_, setup_.check_limits};
    if (!setup_.start_thread([job = std::move(job)] { check_site(job); }))
        state_ = Idle{};  // as a failed check: silently
}

void Updater::download(const Offer& offer) {
    // The new download gets a renewed work folder, so an earlier wish to keep the folder or hide
    // the banner no longer applies.
    keep_folder_ = false;
    banner_dismissed_ = false;
    ++generation_;
    // A thread still holding the old pair can neither stop this download nor move its progress.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    progress_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The preparation runs later on the download thread, so its lambda captures the bundle and
    // tools by value rather than through this object.
    install::DownloadJob job{receiver_.sender(),
                             setup_.base,
                             work_,
                             offer.manifest,
                             cancel_,
                             progress_,
                             generation_,
                             [bundle = setup_.bundle, tools = setup_.tools](
                                 const std::filesystem::path& image, const std::filesystem::path& work) {
                                 return appkit_install::prepare_for(image, work, bundle, tools);
                             },
                             setup_.download_limits};
    if (setup_.start_thread([job = std::move(job)] { install::download(job); }))
        state_ = Downloading{offer};
    else
        state_ = Failed{offer, Problem{Problem::Kind::Interrupted}};  // "try again" is the right advice
}

void Updater::take(Checked checked) {
    // An answer counts only if it belongs to the newest job and the updater still waits for it.
    if (checked.generation != generation_ || !std::holds_alternative<Checking>(state_))
        return;
    if (auto* offer = std::get_if<Offer>(&checked.result)) {
        // The notes are made before the offer is moved into the state. They are kept in a member,
        // so the banner has them again after a cancelled download.
        notes_ = notes_of(*offer);
        state_ = Available{std::move(*offer)};
    } else {
        state_ = Idle{};  // no update, or a failed check: silently
    }
}

void Updater::take(Downloaded downloaded) {
    auto* downloading = std::get_if<Downloading>(&state_);
    // Cancelling a download of generation 4 raises the number to 5, so its late event, whether
    // success or failure, is dropped here.
    if (downloaded.generation != generation_ || downloading == nullptr)
        return;
    // The offer lives inside state_, so it is taken out before state_ is replaced; the downloading
    // pointer must not be used after that.
    Offer offer = std::move(downloading->offer);
    if (!downloaded.result) {
        state_ = Failed{std::move(offer), downloaded.result.error()};
    } else if (auto* staged = std::get_if<appkit_install::Staged>(&*downloaded.result)) {
        state_ = Ready{std::move(offer), std::move(*staged)};
    } else {
        // std::get throws on any other alternative, so a new kind of Prepared would need its own
        // branch above.
        auto& manual = std::get<appkit_install::Manual>(*downloaded.result);
        state_ = Manual{std::move(offer), std::move(manual.image), manual.problem};
    }
}

void Updater::act(BannerAction action) {
    switch (action) {
        case BannerAction::Download:
            // Trying again after a failure reuses the offer without a new check. A copy is passed
            // because download() replaces the state that holds the original.
            if (auto* available = std::get_if<Available>(&state_))
                download(Offer(available->offer));
            else if (auto* failed = std::get_if<Failed>(&state_))
                download(Offer(failed->offer));
            break;
        case BannerAction::Later:
            // Also reached from states without a running download, so cancel_ must never be null.
            cancel_->store(true);
            ++generation_;
            state_ = Idle{};
            break;
        case BannerAction::Cancel:
            if (auto* downloading = std::get_if<Downloading>(&state_)) {
                // The flag stops the thread, while the new generation makes its closing event
                // stale. The offer returns to Available and can be downloaded again.
                cancel_->store(true);
                ++generation_;
                state_ = Available{std::move(downloading->offer)};
            }
            break;
        case BannerAction::Ok:
            // Hides just the Ready banner; the state stays Ready, so at_quit() can still install
            // the update.
            banner_dismissed_ = true;
            break;
        case BannerAction::Restart:
            break;
        case BannerAction::OpenDownloaded:
            if (auto* manual = std::get_if<Manual>(&state_)) {
                // Once the state is Idle, at_quit() can no longer tell that the user has the image
                // open; this flag keeps the folder for it.
                keep_folder_ = true;
                (void)appkit_install::open(manual->image, setup_.tools);  // a failure leaves nothing to show
                state_ = Idle{};
            }
            break;
    }
}

void Updater::at_quit(bool quiet) {
    // Leaving Idle behind means a second call cannot launch the swap again.
    State state = std::exchange(state_, Idle{});
    if (std::holds_alternative<Manual>(state))
        return;  // the image stays for the user
    // A quiet exit does not install: a Ready update then falls through to the cleanup below.
    if (auto* ready = std::get_if<Ready>(&state); ready && !quiet) {
        // Ready came from the last download, whose work folder is the current one.
        std::expected<void, std::error_code> launched =
            std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        if (const auto work = work_->current())
            launched = appkit_install::launch(ready->staged, work->path(), setup_.tools);
        if (!launched)
            std::fprintf(stderr, "update: %s\n", launched.error().message().c_str());
        keep_folder_ = true;  // the work folder belongs to the swap script now
        return;
    }
    // The stop flag is set before the folder is closed, because a running download may still be
    // writing there.
    if (!keep_folder_) {
        cancel_->store(true);
        work_->close();
    }
}

// True while a worker's answer is awaited. A cancelled download no longer counts, even if its
// thread has not finished yet.
bool Updater::busy() const {
    return std::holds_alternative<Checking>(state_) || std::holds_alternative<Downloading>(state_);
}

std::optional<Parts> Updater::banner() const {
    const std::string& current = setup_.version;
    return std::visit(
        [&](const auto& state) -> std::optional<Parts> {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, Available>) {
                return Parts{"Доступна нова версія",
                             "Velmora " + state.offer.manifest.version + " можна завантажити. У вас версія " +
                                 current + ".",
                             notes_,
                             {{"Пізніше", Kind::Normal, BannerAction::Later},
                              {"Завантажити", Kind::Accent, BannerAction::Download}},
                             std::nullopt};
            } else if constexpr (std::is_same_v<S, Downloading>) {
                // The count is capped at the manifest's size: 1200 bytes of an expected 1000 show
                // as 1000. Relaxed loading is enough, since no other data is read on the strength
                // of this number.
                const std::uint64_t total = state.offer.manifest.size;
                return Parts{"Завантаження оновлення",
                             "Velmora " + state.offer.manifest.version + " завантажується.",
                             {},
                             {{"Скасувати", Kind::Normal, BannerAction::Cancel}},
                             std::pair{std::min(progress_->load(std::memory_order_relaxed), total), total}};
            } else if constexpr (std::is_same_v<S, Failed>) {
                return Parts{"Не вдалося оновити Velmora",
                             said(state.problem),
                             {},
                             {{"Пізніше", Kind::Normal, BannerAction::Later},
                              {"Спробувати ще раз", Kind::Accent, BannerAction::Download}},
                             std::nullopt};
            } else if constexpr (std::is_same_v<S, Manual>) {
                return Parts{"Нову версію завантажено",
                             said(state.problem),
                             {},
                             {{"Пізніше", Kind::Normal, BannerAction::Later},
                              {"Відкрити завантажене", Kind::Accent, BannerAction::OpenDownloaded}},
                             std::nullopt};
            } else if constexpr (std::is_same_v<S, Ready>) {
                if (banner_dismissed_)
                    return std::nullopt;
                return Parts{
                    "Оновлення готове",
                    "Версія " + state.offer.manifest.version + " встановиться, коли ви вийдете з Velmora.",
                    {},
                    {{"Гаразд", Kind::Normal, BannerAction::Ok},
                     {"Перезапустити зараз", Kind::Accent, BannerAction::Restart}},
                    std::nullopt};
            } else {
                // States such as Idle and Checking show nothing, which also keeps a failed check
                // out of sight.
                return std::nullopt;
            }
        },
        state_);
}

}  // namespace velmora::update
