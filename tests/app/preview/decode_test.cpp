// Thumbnails: the time rule, and real decodes of the test clips, reading the
// picture index the counter clips carry in their pixels.
#include "app/preview/decode.hpp"

#include <fcntl.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/media/gst/ref.hpp"
#include "app/media/gst/runtime.hpp"
#include "app/preview/previews.hpp"
#include "support/temp_dir.hpp"
#include "support/turned_clip.hpp"

namespace velmora::preview {
namespace {

TEST(MiddleTime, TakesTheMiddleButNeverThePictureAfterTheLast) {
    struct Case {
        double start, length, rate, want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, 10.0, 25.0, 5.0},
        // 0.05 s at 25 fps: one picture period (0.04 s) before the end.
        {0.0, 0.05, 25.0, 0.01},
        {2.0, 10.0, 25.0, 7.0},
        {0.0, 0.0, 25.0, 0.0},
        // Shorter than one picture: its start.
        {1.0, 0.02, 30.0, 1.0},
        // Unknown rates count as 30 pictures per second.
        {0.0, 0.05, 0.0, 0.05 - 1.0 / 30.0},
        {0.0, 0.05, 1.0, 0.05 - 1.0 / 30.0},
        {0.0, inf, 25.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(middle_time(c.start, c.length, c.rate), c.want, 1e-12)
            << c.start << " + " << c.length << " at " << c.rate;
    }
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(const media::frame::RgbaImage& image, double x, double y) {
    const auto at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    EXPECT_EQ(image.pixels[at + 3], 255);
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// The index a counter picture spells (see tests/media/make-clips.sh).
std::optional<int> index_of(const media::frame::RgbaImage& image) {
    auto at = [&](double x160, double y96) {
        return pixel(image, x160 * image.width / 160.0, y96 * image.height / 96.0).r;
    };
    if (at(80, 8) < 180) {
        return std::nullopt;
    }
    int index = 0;
    for (int k = 0; k < 10; ++k) {
        index = index * 2 + (at(16.0 * k + 8, 56) > 128 ? 1 : 0);
    }
    return index;
}

// Runs a gst-launch description that writes a clip; true when it got to its end.
bool make_clip(const std::string& description) {
    if (media::gst::start()) {
        return false;
    }
    auto pipeline = media::gst::Ref<GstElement>::retain(gst_parse_launch(description.c_str(), nullptr));
    if (!pipeline || gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return false;
    }
    auto bus = media::gst::Ref<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
    auto message = media::gst::Ref<GstMessage>::adopt(gst_bus_timed_pop_filtered(
        bus.get(), 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
}

TEST(DecodeMiddle, GivesTheMiddlePictureScaledToFit) {
    testing::TempDir folder;
    // PAL widescreen: 720 × 576 stored, pixels 64:45 wide, shown 1024 × 576.
    const auto anamorphic = folder.path() / "anamorphic.mp4";
    ASSERT_TRUE(
        make_clip("videotestsrc num-buffers=25 pattern=red"
                  " ! video/x-raw,format=I420,width=720,height=576,pixel-aspect-ratio=64/45,framerate=25/1"
                  " ! x264enc speed-preset=ultrafast ! mp4mux ! filesink location=" +
                  anamorphic.string()));
    const std::filesystem::path clips(VELMORA_CLIPS_DIR);
    struct Case {
        std::filesystem::path file;
        bool picture;
        std::uint32_t width, height;
        int index;  // -1: a solid red picture
    };
    const Case cases[] = {
        {clips / "count-25.mp4", true, 160, 96, 50},   // 4 s: 2 s in
        {clips / "count-24.mp4", true, 160, 96, 36},   // 3 s: 1.5 s in
        {clips / "hd-709.mp4", true, 320, 180, 25},    // scaled down from 1920 × 1080
        {clips / "odd-size.mp4", true, 198, 110, 25},  // fits already: kept as it is
        // Nothing decodes at its middle: the second try takes its start.
        {clips / "cut-short.mp4", true, 160, 96, 0},
        {clips / "red.mp4", true, 160, 90, -1},
        // Read as full range, the stored samples are red, not a dull one.
        {clips / "full-range.mkv", true, 160, 90, -1},
        {clips / "sound-only.mp4", false, 0, 0, 0},
        {clips / "missing.mp4", false, 0, 0, 0},
        {clips / "not-media.mp4", false, 0, 0, 0},
        {clips / "zeroed.mp4", false, 0, 0, 0},
        // Its display shape, not its stored one (320 × 256).
        {anamorphic, true, 320, 180, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        auto picture = decode_middle(c.file);
        ASSERT_EQ(picture.has_value(), c.picture);
        if (!c.picture) {
            continue;
        }
        ASSERT_TRUE(picture->is_rgba());
        const media::frame::RgbaImage& image = **picture->rgba();
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        ASSERT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * 4);
        if (c.index >= 0) {
            EXPECT_EQ(index_of(image), c.index);
        } else {
            const Rgb centre = pixel(image, c.width / 2.0, c.height / 2.0);
            EXPECT_GT(centre.r, 235);
            EXPECT_LT(centre.g, 20);
            EXPECT_LT(centre.b, 20);
        }
    }
}

TEST(DecodeMiddle, TurnsAPictureFlaggedAsRotatedUprightAndScalesIt) {
    testing::TempDir folder;
    const auto turned = folder.path() / "turned.mp4";
    testing::flag_quarter_turn(std::filesystem::path(VELMORA_CLIPS_DIR) / "hd-709.mp4", turned);
    auto picture = decode_middle(turned);
    ASSERT_TRUE(picture.has_value());
    const media::frame::RgbaImage& image = **picture->rgba();
    // 1920 × 1080 stored, 1080 × 1920 shown, fitted into 320 × 180.
    ASSERT_EQ(image.width, 101u);
    ASSERT_EQ(image.height, 180u);
    // Turned clockwise, the stored picture's top rows (the guard band) are the
    // right-hand columns and its left-to-right stripes run top to bottom.
    auto stored = [&](double x160, double y96) {
        return pixel(image, (1 - (y96 + 0.5) / 96) * image.width, x160 / 160 * image.height).r;
    };
    EXPECT_GT(stored(80, 8), 180);
    int index = 0;
    for (int k = 0; k < 10; ++k)
        index = index * 2 + (stored(16.0 * k + 8, 56) > 128 ? 1 : 0);
    EXPECT_EQ(index, 25);  // 1 s into the 2 s clip at 25 fps
}

// The service with the real decoder: a clip becomes a texture, a file that is
// not there has no picture.
TEST(Previews, DecodesRealFilesOnThreadsOfTheirOwn) {
    std::vector<std::string> names;
    Previews previews(decode_middle,
                      [&](std::string name, const media::frame::RgbaImage& image) {
                          names.push_back(name);
                          return std::make_shared<const Thumbnail>(
                              Thumbnail{std::move(name), nullptr, image.width, image.height});
                      },
                      {});
    const std::filesystem::path clip = std::filesystem::path(VELMORA_CLIPS_DIR) / "count-25.mp4";
    const std::filesystem::path missing = std::filesystem::path(VELMORA_CLIPS_DIR) / "nowhere.mp4";
    auto settled = [&](const std::filesystem::path& path) {
        Entry entry = previews.entry(path);
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             entry.state == Entry::State::Pending && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            entry = previews.entry(path);
        }
        return entry;
    };
    const Entry ready = settled(clip);
    ASSERT_EQ(ready.state, Entry::State::Ready);
    EXPECT_EQ(ready.texture->width, 160u);
    EXPECT_EQ(ready.texture->height, 96u);
    EXPECT_EQ(settled(missing).state, Entry::State::Failed);
    EXPECT_EQ(names, std::vector<std::string>{"insert-preview-1"});
}

// Sound outputs made in this process since it started (see register_sound_probe).
std::atomic<int> sound_outputs_made{0};

// A sound output that counts how often it is made, registered above every
// other so that anything looking for the system's sound output takes it first.
// Once per process.
bool register_sound_probe() {
    static const bool registered = [] {
        const auto unref = [](auto* object) { gst_object_unref(object); };
        std::unique_ptr<GstElementFactory, decltype(unref)> fake(gst_element_factory_find("fakesink"), unref);
        if (!fake)
            return false;
        std::unique_ptr<GstPluginFeature, decltype(unref)> loaded(
            gst_plugin_feature_load(GST_PLUGIN_FEATURE(fake.get())), unref);
        if (!loaded)
            return false;
        const GType parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded.get()));
        GTypeQuery sizes;
        g_type_query(parent, &sizes);
        const GType probe = g_type_register_static_simple(
            parent, "VelmoraSoundProbe", sizes.class_size,
            [](gpointer klass, gpointer) {
                GstElementClass* element = GST_ELEMENT_CLASS(klass);
                gst_element_class_set_static_metadata(element, "Sound probe", "Sink/Audio",
                                                      "Counts the sound outputs made", "Velmora tests");
                // Raw sound only, as a sound output takes: one that took anything
                // would be offered the undecoded file.
                GstCaps* sound = gst_caps_from_string("audio/x-raw");
                gst_element_class_add_pad_template(
                    element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sound));
                gst_caps_unref(sound);
            },
            sizes.instance_size, [](GTypeInstance*, gpointer) { ++sound_outputs_made; }, GTypeFlags{});
        return gst_element_register(nullptr, "velmorasoundprobe", GST_RANK_PRIMARY + 1000, probe) == TRUE;
    }();
    return registered;
}

// A thumbnail once opened the system's sound output for a clip with sound
// (on a machine without one the sound library printed its errors), though
// nothing of the sound is ever played.
TEST(DecodeMiddle, MakesNoSoundOutput) {
    ASSERT_EQ(media::gst::start(), std::nullopt);
    ASSERT_TRUE(register_sound_probe());
    auto output = media::gst::Ref<GstElement>::retain(gst_element_factory_make("autoaudiosink", nullptr));
    ASSERT_TRUE(output);
    ASSERT_EQ(gst_element_set_state(output.get(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    gst_element_set_state(output.get(), GST_STATE_NULL);
    ASSERT_GE(sound_outputs_made.load(), 1) << "the probe is not the sound output of this machine";
    const int before = sound_outputs_made.load();

    for (const char* clip : {"count-25.mp4", "red.mp4"})  // each with sound
        ASSERT_TRUE(decode_middle(std::filesystem::path(VELMORA_CLIPS_DIR) / clip).has_value()) << clip;
    EXPECT_EQ(sound_outputs_made.load(), before);
}

// A FIFO without a writer holds whoever opens it for ever. Two such rows (one
// through a link) once held both decode workers, so that no row after them had
// its picture and the service's end waited for ever. They have no picture at
// once, and a link to a clip shows the clip.
TEST(Previews, FifoRowsHaveNoPictureAndHoldUpNothing) {
    testing::TempDir folder;
    const auto fifo = folder.path() / "fifo.mp4";
    const auto linked_fifo = folder.path() / "linked-fifo.mp4";
    const auto linked_clip = folder.path() / "linked-clip.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder.path() / "other-fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder.path() / "other-fifo", linked_fifo);
    std::filesystem::create_symlink(std::filesystem::path(VELMORA_CLIPS_DIR) / "count-25.mp4", linked_clip);

    // So long that only a refusal, not the time limit, settles the FIFO rows
    // here.
    auto previews = std::make_unique<Previews>(
        decode_middle,
        [](std::string name, const media::frame::RgbaImage& image) {
            return std::make_shared<const Thumbnail>(
                Thumbnail{std::move(name), nullptr, image.width, image.height});
        },
        Wake{}, std::chrono::hours(1));
    auto settled = [&](const std::filesystem::path& path) {
        Entry entry = previews->entry(path);
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             entry.state == Entry::State::Pending && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            entry = previews->entry(path);
        }
        return entry;
    };
    for (const auto& path : {fifo, linked_fifo, linked_clip})
        previews->entry(path);
    EXPECT_EQ(settled(linked_clip).state, Entry::State::Ready);
    EXPECT_EQ(settled(fifo).state, Entry::State::Failed);
    EXPECT_EQ(settled(linked_fifo).state, Entry::State::Failed);

    // The end, with a writer let in and out of each FIFO until it is over, so
    // that a reader held in open(2) gets away if the end waits for it.
    std::mutex lock;
    std::condition_variable ended;
    bool gone = false;
    std::thread ending([&] {
        previews.reset();
        std::lock_guard hold(lock);
        gone = true;
        ended.notify_all();
    });
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(ended.wait_for(hold, std::chrono::seconds(20), [&] { return gone; }))
            << "the end waits on a FIFO";
        while (!gone) {
            for (const auto& path : {fifo, folder.path() / "other-fifo"}) {
                const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
            ended.wait_for(hold, std::chrono::milliseconds(50), [&] { return gone; });
        }
    }
    ending.join();
}

}  // namespace
}  // namespace velmora::preview
