// The GStreamer deck on real clips: opening and its failures, decks going away
// at any point, what a ready deck reports, every decodable format reaching the
// picture path as 8-bit 4:2:0, pictures upright in their display shape, the
// nominal picture rate, exact seeks checked against the picture index the
// counter clips carry in their pixels, playing to the end and past it, streams
// that do not know their length, the pause fade with a play racing it or its
// deck going, and fades that get no thread.
#include "app/media/gst/deck.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/media/gst/runtime.hpp"
#include "deck_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/turned_clip.hpp"

namespace velmora::media {
// Readable failures instead of object bytes.
void PrintTo(const OpenState& state, std::ostream* out) {
    static const char* const kinds[] = {"Pending", "Ready", "Failed"};
    *out << kinds[static_cast<int>(state.kind)] << (state.error.empty() ? "" : " \"" + state.error + "\"");
}
}  // namespace velmora::media

namespace velmora::media::gst {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path clip(const std::string& name) {
    return std::filesystem::path(VELMORA_CLIPS_DIR) / name;
}

// Ticks the deck as the engine does (frame() drains its bus and takes
// pictures) until `done` holds. The deadline only stops a broken deck.
bool tick_until(GstDeck& deck, const std::function<bool()>& done, std::chrono::seconds limit = 15s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        deck.frame();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(3ms);
    }
    return done();
}

struct Opened {
    std::unique_ptr<GstDeck> deck;
    OpenState state;
    int pending_polls = 0;
};

Opened open_and_settle(const std::filesystem::path& path) {
    Opened o{GstDeck::open(path), OpenState::pending()};
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline) {
        o.state = o.deck->poll();
        if (o.state.kind != OpenState::Kind::Pending) {
            break;
        }
        ++o.pending_polls;
        std::this_thread::sleep_for(2ms);
    }
    return o;
}

const frame::NativePicture& native(const frame::Frame& f) {
    const auto* picture = f.native();
    EXPECT_NE(picture, nullptr);
    return **picture;
}

// The index a counter picture spells (see tests/media/make-clips.sh); none when
// the guard band is not there.
std::optional<int> index_of(const frame::Frame& f) {
    const auto& p = native(f);
    if (p.planes[0] == nullptr) {
        return std::nullopt;
    }
    auto luma = [&](double x160, double y96) {
        const auto x = static_cast<std::size_t>(x160 * static_cast<double>(p.width) / 160.0);
        const auto y = static_cast<std::size_t>(y96 * static_cast<double>(p.height) / 96.0);
        return p.planes[0][y * static_cast<std::size_t>(p.strides[0]) + x];
    };
    if (luma(80, 8) < 180) {
        return std::nullopt;
    }
    int index = 0;
    for (int k = 0; k < 10; ++k) {
        index = index * 2 + (luma(16.0 * k + 8, 56) > 128 ? 1 : 0);
    }
    return index;
}

// The state the player was last told to reach.
GstState target_state(const GstDeck& deck) {
    GST_OBJECT_LOCK(deck.pipeline());
    const GstState target = GST_STATE_TARGET(deck.pipeline());
    GST_OBJECT_UNLOCK(deck.pipeline());
    return target;
}

// The player is in `state` with no change under way.
bool settled_in(const GstDeck& deck, GstState state) {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    return gst_element_get_state(deck.pipeline(), &current, &pending, 0) == GST_STATE_CHANGE_SUCCESS &&
           current == state && pending == GST_STATE_VOID_PENDING;
}

std::optional<int> newest_index(GstDeck& deck) {
    auto picture = deck.frame();
    return picture ? index_of(picture->second) : std::nullopt;
}

TEST(GstDeck, OpensFilesOrSaysWhyNot) {
    struct Case {
        const char* file;
        std::string error;  // empty: opens
        double duration;
        Size size;
        double rate;
        bool pictures;
        frame::Matrix matrix;
        bool full_range;
        bool counter = false;  // its first picture spells index 0
    };
    const Case cases[] = {
        {"count-25.mp4", "", 4.0, {160, 96}, 25, true, frame::Matrix::Bt601, false, true},
        {"count-60.mp4", "", 2.0, {160, 96}, 60, true, frame::Matrix::Bt601, false, true},
        {"odd-size.mp4", "", 2.0, {198, 110}, 25, true, frame::Matrix::Bt601, false, true},
        {"hd-709.mp4", "", 2.0, {1920, 1080}, 25, true, frame::Matrix::Bt709, false, true},
        {"full-range.mkv", "", 1.0, {160, 90}, 25, true, frame::Matrix::Bt601, true},
        // Not 8-bit 4:2:0: converted to it on the way, keeping matrix and range.
        // These used to fail with "Internal data stream error.".
        {"high10.mp4", "", 2.0, {160, 96}, 25, true, frame::Matrix::Bt709, false, true},
        {"high422.mp4", "", 2.0, {160, 96}, 25, true, frame::Matrix::Bt601, false, true},
        {"high444-full.mkv", "", 2.0, {160, 96}, 25, true, frame::Matrix::Bt601, true, true},
        {"hevc-main10.mp4", "", 2.0, {160, 96}, 25, true, frame::Matrix::Bt2020, false, true},
        {"prores.mov", "", 2.0, {160, 96}, 25, true, frame::Matrix::Bt709, false, true},
        // Sound only: ready without a picture to wait for.
        {"sound-only.mp4", "", 2.966, {0, 0}, 30, false, frame::Matrix::Bt601, false},
        {"missing.mp4",
         "Не вдалося прочитати файл missing.mp4: Resource not found.",
         0,
         {},
         30,
         false,
         {},
         false},
        // Damaged media data: the decoders report it, from a streaming thread.
        {"zeroed.mp4",
         "Не вдалося прочитати файл zeroed.mp4: No valid frames decoded before end of stream",
         0,
         {},
         30,
         false,
         {},
         false},
        {"not-media.mp4",
         "Не вдалося прочитати файл not-media.mp4: Could not determine type of stream.",
         0,
         {},
         30,
         false,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Opened o = open_and_settle(clip(c.file));
        GstDeck& deck = *o.deck;
        EXPECT_EQ(deck.name(), c.file);
        if (!c.error.empty()) {
            EXPECT_EQ(o.state, OpenState::failed(c.error));
            EXPECT_EQ(deck.poll(), OpenState::failed(c.error));  // and stays so
            EXPECT_FALSE(deck.frame());
            EXPECT_FALSE(deck.take_error());  // an opening failure is not a playback failure
            continue;
        }
        ASSERT_EQ(o.state, OpenState::ready());
        EXPECT_GT(o.pending_polls, 0);
        EXPECT_NEAR(deck.duration(), c.duration, 0.01);
        EXPECT_EQ(deck.natural_size(), c.size);
        EXPECT_EQ(deck.picture_rate(), c.rate);
        EXPECT_EQ(deck.time(), 0.0);
        EXPECT_FALSE(deck.is_playing());
        EXPECT_FALSE(deck.ended());
        auto first = deck.frame();
        ASSERT_EQ(first.has_value(), c.pictures);
        if (!c.pictures) {
            continue;
        }
        EXPECT_EQ(first->first, 1u);
        const auto& p = native(first->second);
        EXPECT_EQ(p.width, c.size.width);
        EXPECT_EQ(p.height, c.size.height);
        EXPECT_EQ(p.matrix, c.matrix);
        EXPECT_EQ(p.full_range, c.full_range);
        // 4:2:0 planes of the decoder's own buffer; the last chroma sample
        // covers an odd last column.
        EXPECT_EQ(p.plane_widths[0], c.size.width);
        EXPECT_EQ(p.plane_heights[1], (c.size.height + 1) / 2);
        EXPECT_EQ(p.plane_widths[1], (c.size.width + 1) / 2);
        EXPECT_GE(p.strides[0], static_cast<std::int32_t>(c.size.width));
        if (c.counter) {
            EXPECT_EQ(index_of(first->second), 0);
        }
        // A picture not yet replaced keeps its serial.
        EXPECT_EQ(deck.frame()->first, 1u);
        EXPECT_FALSE(deck.take_error());
    }
}

// The memory of every buffer a decoder hands out, as it goes by.
struct DecodedMemory {
    std::mutex mutex;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> blocks;

    static GstPadProbeReturn record(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto& self = **static_cast<std::shared_ptr<DecodedMemory>*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        for (guint k = 0; buffer != nullptr && k < gst_buffer_n_memory(buffer); ++k) {
            GstMemory* memory = gst_buffer_peek_memory(buffer, k);
            GstMapInfo map;
            if (gst_memory_map(memory, &map, GST_MAP_READ)) {
                std::lock_guard lock(self.mutex);
                self.blocks.emplace_back(map.data, map.size);
                gst_memory_unmap(memory, &map);
            }
        }
        return GST_PAD_PROBE_OK;
    }
    bool holds(const std::uint8_t* byte) {
        std::lock_guard lock(mutex);
        return std::any_of(blocks.begin(), blocks.end(),
                           [&](const auto& b) { return byte >= b.first && byte < b.first + b.second; });
    }
};

// The video decoder inside the deck's pipeline; null when there is none.
Ref<GstElement> video_decoder(GstElement* pipeline) {
    Ref<GstElement> found;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        const gchar* klass =
            factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
        if (klass != nullptr && std::string(klass).find("Decoder/Video") != std::string::npos) {
            found = Ref<GstElement>::retain(element);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// A 4:2:0 picture is the decoder's own buffer: nothing converts or copies it
// on its way. A picture of any other format is a converted one. Both show the
// right picture after a seek.
TEST(GstDeck, FourTwoZeroPicturesAreTheDecodersOwnOthersAreConverted) {
    struct Case {
        const char* file;
        bool decoders_own;
    };
    for (const Case& c :
         {Case{"count-25.mp4", true}, Case{"odd-size.mp4", true}, Case{"hd-709.mp4", true},
          Case{"high10.mp4", false}, Case{"high444-full.mkv", false}, Case{"prores.mov", false}}) {
        SCOPED_TRACE(c.file);
        Opened o = open_and_settle(clip(c.file));
        ASSERT_EQ(o.state, OpenState::ready());
        GstDeck& deck = *o.deck;
        Ref<GstElement> decoder = video_decoder(deck.pipeline());
        ASSERT_TRUE(decoder);
        Ref<GstPad> out = Ref<GstPad>::adopt(gst_element_get_static_pad(decoder.get(), "src"));
        auto decoded = std::make_shared<DecodedMemory>();
        const gulong probe = gst_pad_add_probe(
            out.get(), GST_PAD_PROBE_TYPE_BUFFER, DecodedMemory::record,
            new std::shared_ptr<DecodedMemory>(decoded),
            [](gpointer data) { delete static_cast<std::shared_ptr<DecodedMemory>*>(data); });
        const auto before = deck.frame()->first;
        deck.seek_exact(1.0);
        const bool shown = tick_until(deck, [&] { return deck.frame()->first > before; });
        gst_pad_remove_probe(out.get(), probe);
        ASSERT_TRUE(shown);
        const auto picture = deck.frame();
        EXPECT_EQ(index_of(picture->second), 25);
        const auto& p = native(picture->second);
        EXPECT_EQ(decoded->holds(p.planes[0]), c.decoders_own);
        EXPECT_EQ(decoded->holds(p.planes[1]), c.decoders_own);
    }
}

// Ten pictures of 720 × 576 stored, each pixel 64:45 as wide as high (PAL 16:9).
std::filesystem::path anamorphic(const std::filesystem::path& folder) {
    const auto file = folder / "anamorphic.mp4";
    const std::string made =
        "gst-launch-1.0 -q -e videotestsrc num-buffers=10 "
        "! video/x-raw,format=I420,width=720,height=576,pixel-aspect-ratio=64/45,framerate=25/1 "
        "! x264enc speed-preset=veryfast ! mp4mux ! filesink location=" +
        file.string();
    EXPECT_EQ(std::system(made.c_str()), 0);
    return file;
}

// Storage size and pixel aspect become the natural size; a turned track is
// upright in its natural size and in every picture, which used to play on its
// side. (That an unturned 4:2:0 picture is still the decoder's own buffer is
// checked above.)
TEST(GstDeck, PicturesShowUprightInTheirDisplayShape) {
    velmora::testing::TempDir folder;
    const auto turned = folder.path() / "turned.mp4";
    velmora::testing::flag_quarter_turn(clip("count-24.mp4"), turned);
    {
        Opened o = open_and_settle(anamorphic(folder.path()));
        ASSERT_EQ(o.state, OpenState::ready());
        EXPECT_EQ(o.deck->natural_size(), (Size{1024, 576}));
        EXPECT_EQ(o.deck->frame()->second.width(), 720u);
    }
    Opened o = open_and_settle(turned);
    ASSERT_EQ(o.state, OpenState::ready());
    GstDeck& deck = *o.deck;
    EXPECT_EQ(deck.natural_size(), (Size{96, 160}));
    const auto before = deck.frame()->first;
    deck.seek_exact(1.0);
    ASSERT_TRUE(tick_until(deck, [&] { return deck.frame()->first > before; }));
    const auto& p = native(deck.frame()->second);
    ASSERT_EQ(p.width, 96u);
    ASSERT_EQ(p.height, 160u);
    ASSERT_NE(p.planes[0], nullptr);
    // Turned clockwise, the stored picture's top rows (the guard band) are the
    // right-hand columns and its left-to-right stripes run top to bottom.
    auto stored = [&](double x160, double y96) {
        const auto x = static_cast<std::size_t>((1 - (y96 + 0.5) / 96) * 96);
        const auto y = static_cast<std::size_t>(x160);
        return p.planes[0][y * static_cast<std::size_t>(p.strides[0]) + x];
    };
    EXPECT_GT(stored(80, 8), 180);
    int index = 0;
    for (int k = 0; k < 10; ++k)
        index = index * 2 + (stored(16.0 * k + 8, 56) > 128 ? 1 : 0);
    EXPECT_EQ(index, 24);  // 1 s in at 24 fps
}

// Variable-rate streams report 0 or absurd rates (10^9 per second made the
// engine sleep 3 ms and put the end at the duration itself).
TEST(GstDeck, ThePictureRateIsTheNominalOne) {
    struct Case {
        double caps;
        std::optional<double> average;
        double nominal;
    };
    for (const Case& c : {Case{25.0, 24.0, 25.0}, Case{1000.0, std::nullopt, 1000.0}, Case{1e9, 29.97, 29.97},
                          Case{0.0, 24.0, 24.0}, Case{0.0, std::nullopt, 30.0}, Case{1e9, 1e9, 30.0},
                          Case{std::nan(""), std::nullopt, 30.0}}) {
        EXPECT_DOUBLE_EQ(nominal_rate(c.caps, c.average), c.nominal) << c.caps;
    }
    // A file written without a rate plays at its average one.
    velmora::testing::TempDir folder;
    const auto file = folder.path() / "variable.mp4";
    const std::string made =
        "gst-launch-1.0 -q -e videotestsrc num-buffers=50 "
        "! video/x-raw,format=I420,width=160,height=96,framerate=25/1 "
        "! capssetter caps=video/x-raw,framerate=0/1 ! x264enc speed-preset=veryfast "
        "! mp4mux ! filesink location=" +
        file.string();
    ASSERT_EQ(std::system(made.c_str()), 0);
    Opened o = open_and_settle(file);
    ASSERT_EQ(o.state, OpenState::ready());
    EXPECT_NEAR(o.deck->picture_rate(), 25.0, 0.01);
}

// A NUL byte ended the name as the file calls saw it: ".../a.mp4\0/x/b.mp4"
// played a.mp4 under the title "b.mp4". No file has such a name.
TEST(GstDeck, APathWithANulByteNamesNoFile) {
    const std::string path = clip("count-25.mp4").native() + std::string(1, '\0') + "/etc/red.mp4";
    Opened o = open_and_settle(path);
    EXPECT_EQ(o.state, OpenState::failed("Не вдалося прочитати файл red.mp4: Resource not found."));
    EXPECT_FALSE(o.deck->frame());
    EXPECT_EQ(uri_of(path), "");
}

// A raw video in AVI whose header claims 65535 × 65535 (its frames are 64 × 48).
std::filesystem::path claimed_huge(const std::filesystem::path& folder) {
    const auto file = folder / "claims-65535.avi";
    const std::string made =
        "gst-launch-1.0 -q videotestsrc num-buffers=5 "
        "! video/x-raw,format=I420,width=64,height=48,framerate=10/1 ! avimux ! filesink location=" +
        file.string();
    EXPECT_EQ(std::system(made.c_str()), 0);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const std::size_t avih = bytes.find("avih");  // main header: width and height at 32 and 36
    const std::size_t strf = bytes.find("strf");  // picture header: width and height at 4 and 8
    EXPECT_NE(avih, std::string::npos);
    EXPECT_NE(strf, std::string::npos);
    put(avih + 8 + 32, 65535);
    put(avih + 8 + 36, 65535);
    put(strf + 8 + 4, 65535);
    put(strf + 8 + 8, 65535);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// Pictures larger than the painter can draw used to reach it and show black,
// without a notice. They now fail the opening, before any such picture exists.
TEST(GstDeck, PicturesBeyondTheLimitFailToOpen) {
    const velmora::testing::TempDir scratch;
    const auto& folder = scratch.path();
    const struct {
        std::filesystem::path file;
        std::uint32_t limit;
        bool opens;
    } cases[] = {
        {clip("red.mp4"), 160, true},  // 160 × 90
        {clip("red.mp4"), 159, false},
        {claimed_huge(folder), default_picture_limit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " limit " + std::to_string(c.limit));
        Opened o{GstDeck::open(c.file, c.limit), OpenState::pending()};
        for (const auto until = Clock::now() + 15s;
             o.state.kind == OpenState::Kind::Pending && Clock::now() < until;) {
            o.state = o.deck->poll();
            std::this_thread::sleep_for(2ms);
        }
        if (c.opens) {
            EXPECT_EQ(o.state, OpenState::ready());
        } else {
            EXPECT_EQ(o.state.kind, OpenState::Kind::Failed);
            EXPECT_TRUE(
                o.state.error.starts_with("Не вдалося прочитати файл " + c.file.filename().string() + ": "))
                << o.state.error;
            EXPECT_FALSE(o.deck->frame());
        }
    }
    std::filesystem::remove_all(folder);
}

// A deck goes at once whatever its file and however far it got: right after
// opening, while opening, failed or ready, playing, and in its pause fade.
// Decks that failed used to be paused on their way out, which set up the
// failed opening again beside its still running threads; now and then the
// way down then waited for ever on a stream lock. The work runs on its own
// thread, so a deck that hangs fails the test instead of stalling the run;
// the pipelines, taken down by their keeper threads, must all get there too.
TEST(GstDeck, GoesAtOnceInEveryPhaseWhateverTheFile) {
    struct Case {
        std::string file;
        int rounds;  // the damaged clips most: how they fail varies with timing
    };
    const std::vector<Case> cases = {
        {"zeroed.mp4", 12},   {"cut-index.mp4", 1}, {"not-media.mp4", 2},  {"missing.mp4", 1},
        {"cut-short.mp4", 1}, {"count-25.mp4", 2},  {"sound-only.mp4", 1}, {"hd-709.mp4", 1},
    };
    // How far a deck gets before it goes: polls 2 ms apart while it opens, or
    // opened (ready or failed), then playing, then in its pause fade.
    enum class Stage { Opening, Settled, Playing, Fading };
    struct Step {
        Stage stage;
        int polls;
    };
    const std::vector<Step> steps = {{Stage::Opening, 0},  {Stage::Opening, 1}, {Stage::Opening, 4},
                                     {Stage::Opening, 12}, {Stage::Settled, 0}, {Stage::Playing, 0},
                                     {Stage::Fading, 0}};
    auto report = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = report->get_future();
    auto steps_done = std::make_shared<std::atomic<int>>(0);
    std::thread([cases, steps, report, steps_done] {
        std::string wrong;  // the decks that never settled
        for (const Case& c : cases) {
            for (int round = 0; round < c.rounds; ++round) {
                for (const Step& step : steps) {
                    steps_done->fetch_add(1);  // the deck of the step before has gone
                    if (step.stage == Stage::Opening) {
                        auto deck = GstDeck::open(clip(c.file));
                        for (int k = 0; k < step.polls; ++k) {
                            deck->poll();
                            std::this_thread::sleep_for(2ms);
                        }
                        continue;
                    }
                    Opened o = open_and_settle(clip(c.file));
                    if (o.state.kind == OpenState::Kind::Pending) {
                        wrong += c.file + " stayed pending; ";
                    }
                    if (step.stage == Stage::Settled) {
                        continue;
                    }
                    o.deck->play();  // a failed deck ignores it
                    for (int k = 0; k < 20; ++k) {
                        o.deck->frame();
                        std::this_thread::sleep_for(3ms);
                    }
                    if (step.stage == Stage::Fading) {
                        o.deck->pause();
                    }
                }
            }
        }
        report->set_value(wrong);
    }).detach();
    // A busy machine slows every step down; only a step that never ends fails.
    int seen = -1;
    for (auto moved_at = Clock::now(); result.wait_for(100ms) != std::future_status::ready;) {
        if (const int done = steps_done->load(); done != seen) {
            seen = done;
            moved_at = Clock::now();
        }
        ASSERT_LT(Clock::now() - moved_at, 60s) << "a deck did not go away";
    }
    EXPECT_EQ(result.get(), "");
    // Their pipelines go down on their keeper threads; every one gets there.
    EXPECT_TRUE(testing::deck_threads_end(60s)) << "a pipeline never went down";
}

TEST(GstDeck, ExactSeekShowsThePictureOfThatTime) {
    struct Case {
        const char* file;
        double rate;
        double at;
        int index;  // the picture shown at `at`
    };
    // Targets between key pictures (every 2 s) and across B-frame reordering.
    const Case cases[] = {
        {"count-25.mp4", 25, 1.52, 38},
        {"count-25.mp4", 25, 3.99, 99},
        {"count-25.mp4", 25, 0.35, 8},
        {"count-24.mp4", 24, 2.5, 60},
        {"count-30.mp4", 30, 1.0, 30},
        {"count-60.mp4", 60, 1.26, 75},
        {"odd-size.mp4", 25, 1.9, 47},
        {"hd-709.mp4", 25, 0.84, 21},
        // Before the start means the start.
        {"count-30.mp4", 30, -3.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.at));
        Opened o = open_and_settle(clip(c.file));
        ASSERT_EQ(o.state, OpenState::ready());
        GstDeck& deck = *o.deck;
        const auto before = deck.frame()->first;
        deck.seek_exact(c.at);
        const double target = std::max(c.at, 0.0);
        // While the seek settles the position is its target.
        EXPECT_EQ(deck.time(), target);
        ASSERT_TRUE(tick_until(deck, [&] { return deck.frame()->first > before; }));
        EXPECT_EQ(newest_index(deck), c.index);
        // The first picture after an accurate seek starts where the seek did.
        EXPECT_GE(*deck.picture_time(), c.index / c.rate - 1e-6);
        EXPECT_LT(*deck.picture_time(), (c.index + 1) / c.rate);
        EXPECT_NEAR(deck.time(), target, 1e-6);
        EXPECT_FALSE(deck.is_playing());
    }
}

TEST(GstDeck, SeekBeyondTheEndStopsAtTheDurationAndCountsAsEnded) {
    Opened o = open_and_settle(clip("count-25.mp4"));
    ASSERT_EQ(o.state, OpenState::ready());
    GstDeck& deck = *o.deck;
    deck.seek_exact(60.0);
    EXPECT_EQ(deck.time(), 4.0);
    ASSERT_TRUE(tick_until(deck, [&] { return deck.ended(); }));
    EXPECT_NEAR(deck.time(), 4.0, 0.05);
    EXPECT_FALSE(deck.is_playing());
}

TEST(GstDeck, PlaysToTheEndThenPlayStartsAgainFromTheStart) {
    struct Case {
        const char* file;
        bool whole;  // every picture is there to the end
    };
    // With and without a sound track (both run on the pipeline's clock), and a
    // file cut short, which ends early without an error.
    for (const Case& c :
         {Case{"count-30.mp4", true}, Case{"count-60.mp4", true}, Case{"cut-short.mp4", false}}) {
        SCOPED_TRACE(c.file);
        Opened o = open_and_settle(clip(c.file));
        ASSERT_EQ(o.state, OpenState::ready());
        GstDeck& deck = *o.deck;
        const double length = deck.duration();
        if (c.whole) {
            deck.seek_exact(length - 0.6);
        }
        deck.play();
        EXPECT_TRUE(deck.is_playing());
        int last_index = -1;
        bool in_order = true;
        ASSERT_TRUE(tick_until(deck, [&] {
            if (auto index = newest_index(deck)) {
                in_order = in_order && *index >= last_index;
                last_index = *index;
            }
            return deck.ended();
        }));
        EXPECT_TRUE(in_order);
        if (c.whole) {
            EXPECT_EQ(last_index, static_cast<int>(std::lround(length * deck.picture_rate())) - 1);
        }
        EXPECT_FALSE(deck.is_playing());
        EXPECT_EQ(deck.time(), length);
        EXPECT_FALSE(deck.take_error());

        // Ended: play goes back to the start.
        deck.play();
        EXPECT_TRUE(deck.is_playing());
        EXPECT_FALSE(deck.ended());
        ASSERT_TRUE(tick_until(deck, [&] {
            auto index = newest_index(deck);
            return index && *index < 15 && deck.time() > 0.05;
        }));
        EXPECT_LT(deck.time(), 1.0);
        deck.stop_now();
        EXPECT_FALSE(deck.is_playing());
    }
}

// At its end a deck stops playing for good: a seek afterwards (the engine's
// rewind at the end is one) leaves it standing at the new position until it
// is played again. It used to count as playing again after the seek, so the
// engine took a still picture for a playing video.
TEST(GstDeck, AfterItsEndASeekLeavesTheDeckStanding) {
    for (const double target : {0.0, 1.0}) {
        SCOPED_TRACE(target);
        Opened o = open_and_settle(clip("count-30.mp4"));
        ASSERT_EQ(o.state, OpenState::ready());
        GstDeck& deck = *o.deck;
        deck.seek_exact(deck.duration() - 0.3);
        deck.play();
        ASSERT_TRUE(tick_until(deck, [&] { return deck.ended(); }));

        deck.seek_exact(target);
        const auto until = Clock::now() + 600ms;
        bool stood = true;
        tick_until(deck, [&] {
            stood = stood && !deck.is_playing() && !deck.ended() && std::abs(deck.time() - target) < 1e-6;
            return Clock::now() > until;
        });
        EXPECT_TRUE(stood);
        EXPECT_EQ(newest_index(deck), static_cast<int>(target * 30));

        deck.play();
        EXPECT_TRUE(deck.is_playing());
        ASSERT_TRUE(tick_until(deck, [&] { return deck.time() > target + 0.2; }));
        deck.stop_now();
    }
}

// Streams that do not know their length when they open still end, and the
// length follows what they tell later: a bare H.264 stream has none at first
// (it never ended: an insert of one ran for ever), a streamed WebM file only a
// guess that grows as it is read (seeks were clamped to the guess).
TEST(GstDeck, StreamsWithoutALengthEndAndLearnIt) {
    for (const char* file : {"raw.h264", "streamable.webm"}) {
        SCOPED_TRACE(file);
        Opened o = open_and_settle(clip(file));
        ASSERT_EQ(o.state, OpenState::ready());
        GstDeck& deck = *o.deck;
        EXPECT_LT(deck.duration(), 1.9) << "the clip no longer hides its length";
        deck.play();
        int last_index = -1;
        ASSERT_TRUE(tick_until(deck, [&] {
            last_index = newest_index(deck).value_or(last_index);
            return deck.ended();
        }));
        EXPECT_EQ(last_index, 49);
        EXPECT_FALSE(deck.is_playing());
        EXPECT_NEAR(deck.duration(), 2.0, 0.05);
        EXPECT_EQ(deck.time(), deck.duration());

        deck.seek_exact(1.5);
        ASSERT_TRUE(tick_until(deck, [&] { return newest_index(deck) == 37; }));
        EXPECT_EQ(deck.time(), 1.5);
        // Ended again: play starts from the start.
        deck.seek_exact(60.0);
        ASSERT_TRUE(tick_until(deck, [&] { return deck.ended(); }));
        deck.play();
        ASSERT_TRUE(tick_until(deck, [&] {
            auto index = newest_index(deck);
            return index && *index < 15 && deck.time() > 0.05;
        }));
        deck.stop_now();
    }
}

TEST(GstDeck, PauseFadesTheSoundOutThenPausesAndRestoresTheVolume) {
    Opened o = open_and_settle(clip("count-25.mp4"));
    ASSERT_EQ(o.state, OpenState::ready());
    GstDeck& deck = *o.deck;

    // Play fades in from silence: the rise is under way when play returns (its
    // first level, silence, may already have given way to the next 5 ms later
    // on a slow machine).
    deck.play();
    EXPECT_LT(deck.player_volume(), 1.0);
    ASSERT_TRUE(tick_until(deck, [&] { return deck.player_volume() == 1.0 && deck.time() > 0.3; }));

    deck.pause();
    EXPECT_FALSE(deck.is_playing());
    EXPECT_EQ(target_state(deck), GST_STATE_PLAYING) << "the player runs on through the fade";
    const double paused_at = deck.time();
    // The fade (40 ms) ends by pausing the player, which then gets its volume
    // back and stands a little past where the pause was asked.
    ASSERT_TRUE(
        tick_until(deck, [&] { return settled_in(deck, GST_STATE_PAUSED) && deck.player_volume() == 1.0; }));
    const double stopped_at = deck.time();
    EXPECT_GT(stopped_at, paused_at);
    EXPECT_LT(stopped_at - paused_at, 0.25);
    EXPECT_FALSE(deck.ended());

    // While paused, volume and mute take effect at once.
    struct Step {
        std::function<void()> act;
        double volume;
    };
    const Step steps[] = {
        {[&] { deck.set_volume(0.5f); }, 0.5},  {[&] { deck.set_muted(true); }, 0.0},
        {[&] { deck.set_volume(1.5f); }, 0.0},  {[&] { deck.set_muted(false); }, 1.0},
        {[&] { deck.set_volume(-1.0f); }, 0.0}, {[&] { deck.set_volume(0.25f); }, 0.25},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_DOUBLE_EQ(deck.player_volume(), step.volume);
    }

    // Pause then play at once: the player never stops and the sound comes back
    // up to the volume asked for.
    deck.play();
    deck.pause();
    deck.play();
    ASSERT_TRUE(tick_until(deck, [&] { return std::abs(deck.player_volume() - 0.25) < 1e-6; }));
    const double resumed_at = deck.time();
    ASSERT_TRUE(tick_until(deck, [&] { return deck.time() > resumed_at + 0.2; }));
    EXPECT_TRUE(deck.is_playing());
    deck.stop_now();
}

// Fade threads as a test sees them: how many were started and have ended (their
// fade's actions, and the pipeline they hold, let go), and a gate that holds
// every step while closed.
struct FadeThreads {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int ended = 0;
    int held_steps = 0;  // steps waiting at the closed gate, or let through it
    bool closed = false;

    template <class Done>
    bool wait_for(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return done(); });
    }
    void set(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    static ramp::Ramper ramper(const std::shared_ptr<FadeThreads>& threads) {
        return ramp::Ramper({
            .wait =
                [threads](std::chrono::nanoseconds duration) {
                    std::unique_lock lock(threads->mutex);
                    if (!threads->closed) {
                        lock.unlock();
                        ramp::wait_whole(duration);
                        return;
                    }
                    ++threads->held_steps;
                    threads->changed.notify_all();
                    threads->changed.wait(lock, [&] { return !threads->closed; });
                },
            .start_thread =
                [threads](std::function<void()> body) {
                    threads->set([&] { ++threads->started; });
                    return ramp::start_detached([threads, body = std::move(body)]() mutable {
                        body();
                        body = nullptr;
                        threads->set([&] { ++threads->ended; });
                    });
                },
        });
    }
};

// A deck may go while its pause fade still runs: the fade holds the pipeline
// until its next step, finds the deck gone there and stops without touching
// it again, and the pipeline goes with the fade.
TEST(GstDeck, ADeckGoneDuringItsPauseFadeLeavesThePipelineToTheFadeUntilItStops) {
    auto threads = std::make_shared<FadeThreads>();
    Opened o{GstDeck::open(clip("count-25.mp4"), default_picture_limit, FadeThreads::ramper(threads)),
             OpenState::pending()};
    ASSERT_TRUE(tick_until(*o.deck, [&] { return o.deck->poll() == OpenState::ready(); }));
    o.deck->play();
    ASSERT_TRUE(threads->wait_for([&] { return threads->ended == 1; })) << "the rise ends";

    threads->set([&] { threads->closed = true; });
    o.deck->pause();
    ASSERT_TRUE(threads->wait_for([&] { return threads->held_steps == 1; }))
        << "the fall waits at its first step";
    GWeakRef pipeline;
    g_weak_ref_init(&pipeline, o.deck->pipeline());
    o.deck.reset();
    auto* held = static_cast<GstElement*>(g_weak_ref_get(&pipeline));
    EXPECT_NE(held, nullptr) << "the fade still holds the pipeline";
    if (held != nullptr) {
        gst_object_unref(held);
    }

    threads->set([&] { threads->closed = false; });
    ASSERT_TRUE(threads->wait_for([&] { return threads->ended == 2; }));
    EXPECT_EQ(threads->held_steps, 1) << "the fade stopped at the step it was held at";
    EXPECT_TRUE(testing::deck_threads_end(10s));
    EXPECT_EQ(g_weak_ref_get(&pipeline), nullptr) << "the pipeline went with the fade";
    g_weak_ref_clear(&pipeline);
    EXPECT_EQ(threads->started, 2);
}

// Out of threads, a pause left the player running while the deck said paused
// (Space showed "paused" while the clock and picture ran on), and a play left
// it silent. Without a thread for its fade, each takes effect at once.
TEST(GstDeck, WithoutAThreadForItsFadeEachChangeTakesEffectAtOnce) {
    ramp::Ramper no_threads({.start_thread = [](std::function<void()>) { return false; }});
    Opened o{GstDeck::open(clip("count-25.mp4"), default_picture_limit, no_threads), OpenState::pending()};
    ASSERT_TRUE(tick_until(*o.deck, [&] { return o.deck->poll() == OpenState::ready(); }));
    GstDeck& deck = *o.deck;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        deck.play();
        EXPECT_TRUE(deck.is_playing());
        EXPECT_EQ(target_state(deck), GST_STATE_PLAYING);
        EXPECT_EQ(deck.player_volume(), 1.0) << "playing without a fade is playing at full volume";
        const double started_at = deck.time();
        ASSERT_TRUE(tick_until(deck, [&] { return deck.time() > started_at + 0.2; }));

        deck.set_volume(0.5f);
        EXPECT_EQ(deck.player_volume(), 0.5);
        deck.set_volume(1.0f);

        deck.pause();
        EXPECT_FALSE(deck.is_playing());
        EXPECT_EQ(target_state(deck), GST_STATE_PAUSED) << "the deck that says paused has paused its player";
        EXPECT_EQ(deck.player_volume(), 1.0);
        ASSERT_TRUE(tick_until(deck, [&] { return settled_in(deck, GST_STATE_PAUSED); }));
    }
}

// A pause fade that had found itself current and a play() landing before it
// paused the player: the deck said playing with its picture frozen. The fade
// is held between its check and its pause while the engine plays; the play
// either waits for that step or comes after it, never before its pause.
TEST(GstDeck, APlayDuringThePauseFadesLastStepKeepsThePlayerRunning) {
    std::mutex mutex;
    std::condition_variable changed;
    bool at_last_step = false;
    bool played = false;
    ramp::Ramper ramper({.before_then = [&] {
        std::unique_lock lock(mutex);
        at_last_step = true;
        changed.notify_all();
        // A deck that is right holds play() until this step is over, so the
        // wait runs to its deadline; a wrong one has played by then.
        changed.wait_for(lock, 500ms, [&] { return played; });
    }});
    Opened o{GstDeck::open(clip("count-25.mp4"), default_picture_limit, ramper), OpenState::pending()};
    ASSERT_TRUE(tick_until(*o.deck, [&] { return o.deck->poll() == OpenState::ready(); }));
    GstDeck& deck = *o.deck;
    deck.play();
    ASSERT_TRUE(tick_until(deck, [&] { return deck.time() > 0.2; }));
    deck.pause();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return at_last_step; }));
    }
    deck.play();
    {
        std::lock_guard lock(mutex);
        played = true;
    }
    changed.notify_all();
    const double resumed_at = deck.time();
    EXPECT_TRUE(tick_until(
        deck, [&] { return deck.time() > resumed_at + 0.3; }, 5s));
    EXPECT_TRUE(deck.is_playing());
    EXPECT_EQ(target_state(deck), GST_STATE_PLAYING);
    deck.stop_now();
}

}  // namespace
}  // namespace velmora::media::gst

namespace velmora::media::gst {
namespace {

// Standard error goes to a file while this lives.
class CapturedStderr {
public:
    CapturedStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() { restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    // Everything written so far; standard error is back from here on.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        while (auto got = std::fread(buffer, 1, sizeof buffer, file_))
            out.append(buffer, got);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

// Opening and playing sound prints nothing, whatever outputs the machine has;
// without a sound device (as on the test machines) probing every output
// GStreamer offers made OpenAL print "AL lib: (EE) ..." at each opening.
TEST(GstDeck, PlayingSoundWithoutASoundDevicePrintsNothing) {
    CapturedStderr captured;
    Opened o = open_and_settle(clip("count-25.mp4"));
    ASSERT_EQ(o.state, OpenState::ready());
    o.deck->play();
    EXPECT_TRUE(tick_until(*o.deck, [&] { return o.deck->time() > 0.5; }));
    o.deck.reset();
    EXPECT_EQ(captured.text(), "");
}

}  // namespace
}  // namespace velmora::media::gst
