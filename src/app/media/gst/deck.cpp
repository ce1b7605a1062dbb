// The GStreamer deck's state machine, all of it on the engine thread. What the
// keeper and GStreamer's streaming threads run is in pipeline.cpp and
// keeper.cpp, what the ramp threads run in deck_fades.cpp; they reach this
// side only through `Signals`, the keeper and the Gain.
#include "app/media/gst/deck.hpp"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "app/media/gst/deck_fades.hpp"
#include "app/media/gst/picture.hpp"
#include "app/media/gst/runtime.hpp"
#include "app/stats/stats.hpp"

namespace velmora::media::gst {

namespace {

// An opening that moves on no further for this long has stalled: GStreamer
// 1.22's decodebin can drop the error of a demuxer that fails while it is
// still being plugged (an MP4 with a damaged or cut index, about one open in
// eight), and nothing else then moves; a start can hang in a FIFO without a
// writer or on a share that stopped answering. It moves while its file source
// reads, and while its threads work: on a busy machine a sound start can take
// many times this in wall time, but its threads never go this long without
// the processor.
constexpr auto stall_limit = std::chrono::seconds(5);

// The player can report its failed opening a moment before its error is on
// the bus; the error's text is waited for while the opening moves on, and
// for this long once it does not.
constexpr auto error_grace = std::chrono::seconds(1);

std::string open_failure(const std::string& name, const std::string& reason) {
    return "Не вдалося прочитати файл " + name + ": " + reason;
}

std::string playback_failure(const std::string& name, const std::string& reason) {
    return "Відтворення " + name + " перервалося: " + reason;
}

std::uint32_t whole_pixels(double value) {
    const double rounded = std::round(value);  // halves away from zero
    if (!(rounded > 0.0)) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min(rounded, double{std::numeric_limits<std::uint32_t>::max()}));
}

// The picture rate in the caps of the demuxer's video pad; none without one.
std::optional<double> demuxed_video_rate(GstElement* demuxer) {
    std::optional<double> rate;
    GstIterator* pads = gst_element_iterate_src_pads(demuxer);
    GValue item = G_VALUE_INIT;
    while (!rate && gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        Ref<GstCaps> caps = Ref<GstCaps>::adopt(gst_pad_get_current_caps(GST_PAD(g_value_get_object(&item))));
        g_value_reset(&item);
        if (!caps || gst_caps_get_size(caps.get()) == 0) {
            continue;
        }
        const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
        gint n = 0, d = 0;
        if (g_str_has_prefix(gst_structure_get_name(s), "video/") &&
            gst_structure_get_fraction(s, "framerate", &n, &d) && n > 0 && d > 0) {
            rate = static_cast<double>(n) / d;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return rate;
}

}  // namespace

double nominal_rate(double caps_rate, std::optional<double> average) {
    constexpr double most = 1000.0;
    auto plausible = [](double rate) { return std::isfinite(rate) && rate > 1.0 && rate <= most; };
    if (plausible(caps_rate)) {
        return caps_rate;
    }
    return average && plausible(*average) ? *average : 30.0;
}

GstDeck::GstDeck(std::string name, ramp::Ramper ramper)
    : name_(std::move(name)), ramper_(std::move(ramper)) {}

std::unique_ptr<GstDeck> GstDeck::open(const std::filesystem::path& path, std::uint32_t picture_limit,
                                       ramp::Ramper ramper) {
    std::unique_ptr<GstDeck> deck(new GstDeck(display_name(path), std::move(ramper)));
    deck->keeper_ = std::make_unique<Keeper>(
        Keeper::Work{
            [path, signals = deck->signals_, picture_limit] {
                return start_pipeline(path, signals, picture_limit);
            },
            [signals = deck->signals_](GstElement* player) { return send_seek(player, *signals, 0.0); }},
        path);
    return deck;
}

GstDeck::~GstDeck() {
    release_player();
}

void GstDeck::release_player() {
    ramper_.increment();  // running fades stop at their next step
    gain_.reset();        // a fade still running may hold the pipeline a step longer
    sink_.reset();
    bus_.reset();
    // Its thread takes the pipeline straight to NULL, never through PAUSED:
    // after a failed opening the playbin is left in READY with its streaming
    // threads still running, and asking it for PAUSED again would set up a
    // second source and decoders beside them, whose pads can then stay blocked
    // for ever and hold the stream locks the way down needs.
    keeper_.reset();
}

bool GstDeck::take_pipeline() {
    std::optional<Started> started = keeper_ ? keeper_->take() : std::nullopt;
    if (!started) {
        // GStreamer's own first start (reading its plug-in registry) is not
        // the file's doing; the wait for the file counts from after it.
        if (!gst_is_initialized()) {
            progress_.moved();
        } else if (idle_for(stall_limit)) {
            fail(describe(nullptr));
        }
        return false;
    }
    if (!*started) {
        fail(started->error());
        return false;
    }
    Pipeline& pipeline = **started;
    gain_ = std::move(pipeline.gain);
    sink_ = std::move(pipeline.sink);
    bus_ = std::move(pipeline.bus);
    reads_counted_ = pipeline.reads_counted;
    progress_.moved();
    apply_wanted_level();
    return true;
}

void GstDeck::fail(const std::string& reason) {
    phase_ = Phase::Failed;
    failure_ = open_failure(name_, reason);
    // A deck that failed never plays: its keeper takes the pipeline down now,
    // not when the deck goes.
    release_player();
}

void GstDeck::observe() {
    if (!gain_) {
        return;
    }
    while (GstMessage* raw = gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR)) {
        Ref<GstMessage> message = Ref<GstMessage>::adopt(raw);
        GError* error = nullptr;
        gst_message_parse_error(raw, &error, nullptr);
        ErrorPtr owned(error);
        if (!error_) {
            error_ = describe(error);
        }
    }
    // At the end the player stops and no longer counts as playing, as a
    // player does, so a later seek (the rewind at the end among them) leaves
    // it standing; only play() sets it going again.
    if (signals_->stop_at_end.exchange(false)) {
        learn_length_at_end();
        gain_->pause_player();
        playing_ = false;
    }
    // The length can change after the opening: a bare stream tells one once
    // it has read enough to guess, and a streamed WebM or Matroska file knows
    // more of it with each part it reads, without telling (it plays on past
    // the length it gave). The duration is asked for only then: the question
    // goes up through the whole pipeline.
    if (signals_->duration_changed.exchange(false) ||
        (playing_ && phase_ == Phase::Showing && past_length())) {
        read_duration();
    }
}

OpenState GstDeck::poll() {
    observe();
    switch (phase_) {
        case Phase::Opening:
            if (gain_ || take_pipeline()) {
                poll_opening();
            }
            break;
        case Phase::Prepared:
            // A failure before the first picture ends the opening: without this
            // the deck would stay pending for ever.
            if (error_) {
                fail(*error_);
                break;
            }
            if (stalled()) {
                fail(describe(nullptr));
                break;
            }
            if (seek_in_flight()) {
                break;
            }
            take_picture();
            if (!has_video_ || picture_) {
                phase_ = Phase::Showing;
            }
            break;
        case Phase::Showing:
        case Phase::Failed:
            break;
    }
    switch (phase_) {
        case Phase::Showing:
            return OpenState::ready();
        case Phase::Failed:
            return OpenState::failed(failure_);
        default:
            return OpenState::pending();
    }
}

void GstDeck::poll_opening() {
    if (error_) {
        fail(*error_);
        return;
    }
    switch (keeper_->preroll()) {
        case Preroll::Refused:
            if (!refusal_seen_) {
                refusal_seen_ = true;
                progress_.moved();  // the grace counts from here
            } else if (idle_for(error_grace)) {
                fail(describe(nullptr));
            }
            break;
        case Preroll::Sought:
        case Preroll::Unsought:
            prepare(keeper_->preroll() == Preroll::Sought);
            break;
        case Preroll::Waiting:
            if (stalled()) {
                fail(describe(nullptr));
            }
            break;
    }
}

bool GstDeck::stalled() {
    return reads_counted_ && idle_for(stall_limit);
}

bool GstDeck::idle_for(std::chrono::steady_clock::duration limit) {
    const std::uint64_t reads = signals_->reads.load();
    if (reads != reads_seen_) {
        reads_seen_ = reads;
        progress_.moved();
    }
    return progress_.still_for() >= limit;
}

void GstDeck::prepare(bool sought) {
    GstElement* player = gain_->player.get();
    read_duration();
    gint videos = 0;
    g_object_get(player, "n-video", &videos, nullptr);
    has_video_ = videos > 0;
    if (has_video_) {
        Ref<GstPad> pad = Ref<GstPad>::adopt(gst_element_get_static_pad(sink_.get(), "sink"));
        Ref<GstCaps> caps = Ref<GstCaps>::adopt(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
        if (caps && gst_caps_get_size(caps.get()) > 0) {
            const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
            gint width = 0, height = 0, par_n = 1, par_d = 1, rate_n = 0, rate_d = 1;
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
            gst_structure_get_fraction(s, "pixel-aspect-ratio", &par_n, &par_d);
            const double aspect = par_n > 0 && par_d > 0 ? static_cast<double>(par_n) / par_d : 1.0;
            natural_size_ = {whole_pixels(width * aspect), whole_pixels(height)};
            const bool rated = gst_structure_get_fraction(s, "framerate", &rate_n, &rate_d) && rate_d > 0;
            picture_rate_ = nominal_rate(rated ? static_cast<double>(rate_n) / rate_d : 0.0, average_rate());
        }
    }
    // The keeper made the first seek, to the start.
    ++seek_serial_;
    seek_target_ = 0.0;
    if (!sought) {
        seeks_done_.store(seek_serial_);  // a refused seek counts as done
    }
    phase_ = Phase::Prepared;
    progress_.moved();
}

bool GstDeck::past_length() const {
    gint64 at = 0;
    return gst_element_query_position(gain_->player.get(), GST_FORMAT_TIME, &at) &&
           static_cast<double>(at) / GST_SECOND > duration_;
}

void GstDeck::read_duration() {
    gint64 length = 0;
    if (gst_element_query_duration(gain_->player.get(), GST_FORMAT_TIME, &length) && length > 0) {
        duration_ = static_cast<double>(length) / GST_SECOND;
    }
}

// The container's average picture rate: what the demuxer put in its video
// caps (an MP4 demuxer derives it from the track's length and picture count,
// whatever the parser or decoder make of the stream's own timing later); none
// without a demuxer or a rate there.
std::optional<double> GstDeck::average_rate() const {
    std::optional<double> rate;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(gain_->player.get()));
    GValue item = G_VALUE_INIT;
    while (!rate && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        const gchar* klass =
            factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
        if (klass != nullptr && std::string_view(klass).find("Demuxer") != std::string_view::npos) {
            rate = demuxed_video_rate(element);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return rate;
}

// A stream that guessed its length short (a bare stream estimates it from
// what it has read) is at least as long as where it ended.
void GstDeck::learn_length_at_end() {
    gint64 at = 0;
    if (gst_element_query_position(gain_->player.get(), GST_FORMAT_TIME, &at) && at > 0) {
        duration_ = std::max(duration_, static_cast<double>(at) / GST_SECOND);
    }
}

void GstDeck::seek(double seconds) {
    ++seek_serial_;
    seek_target_ = seconds;
    if (!send_seek(gain_->player.get(), *signals_, seconds)) {
        seeks_done_.store(seek_serial_);  // a refused seek counts as done
    }
}

bool GstDeck::seek_in_flight() const {
    const std::uint64_t serial = seek_serial_;
    if (seeks_done_.load() >= serial) {
        return false;
    }
    // A flushing seek leaves the pipeline without its state until the new
    // position has prerolled; once it holds its state again, the seek is done.
    if (gst_element_get_state(gain_->player.get(), nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC) {
        return true;
    }
    std::uint64_t done = seeks_done_.load();
    while (done < serial && !seeks_done_.compare_exchange_weak(done, serial)) {
    }
    return false;
}

double GstDeck::position() const {
    if (!gain_) {
        return 0.0;
    }
    if (seek_in_flight()) {
        return seek_target_;
    }
    if (signals_->ended.load()) {
        return duration_;
    }
    double t = picture_time_.value_or(0.0);
    gint64 at = 0;
    if (gst_element_query_position(gain_->player.get(), GST_FORMAT_TIME, &at) && at >= 0) {
        t = static_cast<double>(at) / GST_SECOND;
    }
    return std::clamp(t, 0.0, std::max(duration_, 0.0));
}

double GstDeck::player_volume() const {
    gdouble volume = 0.0;
    if (gain_) {
        g_object_get(gain_->level.get(), "volume", &volume, nullptr);
    }
    return volume;
}

bool GstDeck::player_running() const {
    // The player's rate as playback sees it: asked to play and not stopped at the end.
    GstElement* player = gain_->player.get();
    GST_OBJECT_LOCK(player);
    const GstState target = GST_STATE_TARGET(player);
    GST_OBJECT_UNLOCK(player);
    return target == GST_STATE_PLAYING && !signals_->ended.load();
}

bool GstDeck::is_playing() const {
    if (!gain_ || !playing_ || signals_->ended.load()) {
        return false;
    }
    return player_running() || seek_in_flight() || position() < end_threshold() || duration_ <= 0.0;
}

// The end of the stream ends it whatever the duration says: a stream without
// one (raw H.264 has none) would otherwise never end.
bool GstDeck::ended() const {
    return gain_ && !is_playing() &&
           (signals_->ended.load() || (duration_ > 0.0 && position() >= end_threshold()));
}

void GstDeck::play() {
    if (!gain_) {
        return;
    }
    observe();
    if (ended()) {
        seek(0.0);
    }
    // First: once this returns, no pause fade can still stop the player.
    ramper_.increment();
    const bool running = player_running();
    signals_->ended.store(false);
    float from = gain_->current.load();
    if (!running) {
        gain_->apply(0.0f);
        from = 0.0f;
    }
    playing_ = true;
    gst_element_set_state(gain_->player.get(), GST_STATE_PLAYING);
    start_rise(from);
}

void GstDeck::start_rise(float from) {
    if (!ramper_.start(ramp::rise_levels(from, target_level()), fade_step(gain_), nullptr)) {
        gain_->apply(target_level());  // no thread for the fade: its end at once
    }
}

void GstDeck::pause() {
    if (!gain_) {
        return;
    }
    observe();
    if (!playing_) {
        return;
    }
    playing_ = false;
    // Without a thread for the fade (the process is out of threads) the player
    // pauses at once: a deck that says paused never plays on.
    if (!ramper_.start(ramp::fall_levels(gain_->current.load()), fade_step(gain_), pause_fade_end(gain_))) {
        pause_at_once();
    }
}

void GstDeck::stop_now() {
    if (!gain_) {
        return;
    }
    playing_ = false;
    ramper_.increment();
    pause_at_once();
}

void GstDeck::pause_at_once() {
    gain_->pause_player();
    gain_->apply(target_level());
}

void GstDeck::seek_exact(double seconds) {
    if (!gain_) {
        return;
    }
    observe();
    // NaN counts as the start, like any time before it.
    const double t = seconds > 0.0 ? std::min(seconds, std::max(duration_, 0.0)) : 0.0;
    seek(t);
}

void GstDeck::set_volume(float volume) {
    volume_ = volume > 0.0f ? std::min(volume, 1.0f) : 0.0f;
    apply_wanted_level();
}

void GstDeck::set_muted(bool muted) {
    muted_ = muted;
    apply_wanted_level();
}

void GstDeck::apply_wanted_level() {
    if (!gain_) {
        return;
    }
    observe();
    const float target = target_level();
    gain_->wanted.store(target);
    if (playing_) {
        start_rise(gain_->current.load());
    } else if (!player_running()) {
        ramper_.increment();
        gain_->apply(target);
    }
    // Otherwise a pause fade is still running; it restores `wanted` when it ends.
}

void GstDeck::take_picture() {
    if (!has_video_ || phase_ == Phase::Opening || phase_ == Phase::Failed) {
        return;
    }
    auto* appsink = GST_APP_SINK(sink_.get());
    // The queue only mirrors what the sink renders; empty it so it holds no
    // buffer back. The picture on show is the sink's last sample.
    while (GstSample* queued = gst_app_sink_try_pull_sample(appsink, 0)) {
        gst_sample_unref(queued);
    }
    GstSample* last = nullptr;
    g_object_get(sink_.get(), "last-sample", &last, nullptr);
    Ref<GstSample> sample = Ref<GstSample>::adopt(last);
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    // Holding the buffer keeps its address from being reused by another picture.
    if (buffer == nullptr || buffer == picture_buffer_.get()) {
        return;
    }
    std::optional<frame::Frame> picture = native_frame(sample.get());
    if (!picture) {
        return;  // not a 4:2:0 layout we paint; the previous picture stays
    }
    picture_buffer_ = Ref<GstBuffer>::retain(buffer);
    picture_time_ = stream_seconds(sample.get());
    ++picture_count_;
    if (stats::on())
        stats::send(stats::StatsEvent::Picture{true, 0, 0, 0, {natural_size_.width, natural_size_.height}});
    picture_ = std::make_pair(picture_count_, std::move(*picture));
}

std::optional<std::pair<std::uint64_t, frame::Frame>> GstDeck::frame() {
    observe();
    take_picture();
    return picture_;
}

std::optional<std::string> GstDeck::take_error() {
    observe();
    if (error_reported_ || phase_ != Phase::Showing || !error_) {
        return std::nullopt;
    }
    error_reported_ = true;
    return playback_failure(name_, *error_);
}

}  // namespace velmora::media::gst
