// The GStreamer deck: one media file played by a playbin whose pictures come
// from an appsink in 8-bit 4:2:0 (NV12 or I420 as decoded, any other format
// converted on the way) and whose sound goes to the system's audio output.
// Volume changes fade through ramp threads (deck_fades.hpp). The keeper thread
// opens the pipeline (up to its first seek) and takes it down, so that the
// engine thread never waits for the file or the sound device; the pipeline
// itself is built in pipeline.hpp.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/media/deck.hpp"
#include "app/media/frame.hpp"
#include "app/media/gst/gain.hpp"
#include "app/media/gst/keeper.hpp"
#include "app/media/gst/pipeline.hpp"
#include "app/media/gst/ref.hpp"
#include "app/media/ramp/ramper.hpp"

namespace velmora::media::gst {

enum class Phase : std::uint8_t {
    Opening,   // the keeper starts the pipeline, waits for its preroll and seeks to the start
    Prepared,  // prerolled, waiting for the seek to the start and the first picture
    Showing,   // ready
    Failed,    // could not be opened; the text stays, the pipeline is gone
};

// The largest picture side a deck accepts unless told otherwise: what OpenGL
// 3.3 implementations commonly take as a texture side.
inline constexpr std::uint32_t default_picture_limit = 16384;

// The nominal picture rate of a stream whose decoded caps give `caps_rate`
// pictures per second: that rate when plausible, else (unknown, 0, or above
// 1000 per second as variable-rate streams report) the container's average
// rate when it has a plausible one, else 30.
double nominal_rate(double caps_rate, std::optional<double> average);

class GstDeck final : public Deck {
public:
    // Starts opening; a file that cannot be opened shows it in poll(), and so
    // does one whose pictures are wider or higher than `picture_limit` pixels.
    // `ramper` runs the volume fades (tests give one that steps in, or that
    // cannot start a thread).
    static std::unique_ptr<GstDeck> open(const std::filesystem::path& path,
                                         std::uint32_t picture_limit = default_picture_limit,
                                         ramp::Ramper ramper = {});
    ~GstDeck() override;
    GstDeck(const GstDeck&) = delete;
    GstDeck& operator=(const GstDeck&) = delete;

    // Every operation: engine thread only.
    std::string name() const override { return name_; }
    OpenState poll() override;
    double duration() const override { return duration_; }
    Size natural_size() const override { return natural_size_; }
    void play() override;
    void pause() override;
    void stop_now() override;
    void seek_exact(double seconds) override;
    double time() const override { return position(); }
    bool is_playing() const override;
    bool ended() const override;
    void set_volume(float volume) override;
    void set_muted(bool muted) override;
    void set_picture_max(std::uint64_t, std::uint64_t) override {}  // every picture is decoded whole
    double picture_rate() const override { return picture_rate_; }
    std::optional<std::pair<std::uint64_t, frame::Frame>> frame() override;
    std::optional<std::string> take_error() override;

    // The stream time of the newest picture in seconds; none before the first.
    std::optional<double> picture_time() const { return picture_time_; }
    // The playbin, for tests that look inside the pipeline; null until the
    // deck has taken it over from its keeper, and once let go.
    GstElement* pipeline() const { return gain_ ? gain_->player.get() : nullptr; }
    // The volume the fades have left on the player, 0..1.
    double player_volume() const;

private:
    GstDeck(std::string name, ramp::Ramper ramper);
    void fail(const std::string& reason);
    void release_player();
    bool take_pipeline();
    void poll_opening();
    bool stalled();
    bool idle_for(std::chrono::steady_clock::duration limit);
    void observe();
    void prepare(bool sought);
    bool past_length() const;
    void read_duration();
    std::optional<double> average_rate() const;
    void learn_length_at_end();
    void seek(double seconds);
    bool seek_in_flight() const;
    double position() const;
    double end_threshold() const { return duration_ - 1.5 / picture_rate_; }
    bool player_running() const;
    float target_level() const { return muted_ ? 0.0f : volume_; }
    void apply_wanted_level();
    void start_rise(float from);
    void pause_at_once();
    void take_picture();

    std::string name_;
    std::unique_ptr<Keeper> keeper_;  // null once the pipeline is let go
    std::shared_ptr<Gain> gain_;      // null until the keeper hands the pipeline over, and after
    Ref<GstElement> sink_;            // the appsink
    Ref<GstBus> bus_;
    std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
    mutable std::atomic<std::uint64_t> seeks_done_{
        0};  // raised by the engine thread when it sees a seek settle
    ramp::Ramper ramper_;

    Phase phase_ = Phase::Opening;
    // An opening stalls when neither its file source reads nor its threads
    // work for a while; reads can be told only while counted.
    bool reads_counted_ = false;
    std::uint64_t reads_seen_ = 0;
    Progress progress_{signals_->work};
    bool refusal_seen_ = false;         // the player refused to open, and its error was not yet read
    std::string failure_;               // the text while Failed
    std::optional<std::string> error_;  // GStreamer's message of the first error seen
    double duration_ = 0.0;
    Size natural_size_{};
    double picture_rate_ = 30.0;
    bool has_video_ = false;
    std::uint64_t seek_serial_ = 0;
    double seek_target_ = 0.0;
    std::optional<std::pair<std::uint64_t, frame::Frame>> picture_;
    Ref<GstBuffer> picture_buffer_;  // tells a new picture from the one already taken
    std::optional<double> picture_time_;
    std::uint64_t picture_count_ = 0;
    float volume_ = 1.0f;
    bool playing_ = false;
    bool muted_ = false;
    bool error_reported_ = false;
};

class Factory final : public DeckFactory {
public:
    // `picture_limit`: the largest picture side the painter can draw, in pixels.
    explicit Factory(std::uint32_t picture_limit = default_picture_limit) : picture_limit_(picture_limit) {}
    std::unique_ptr<Deck> open(const std::filesystem::path& path) override {
        return GstDeck::open(path, picture_limit_);
    }

private:
    std::uint32_t picture_limit_;
};

}  // namespace velmora::media::gst
