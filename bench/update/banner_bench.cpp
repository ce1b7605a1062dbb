// One frame of the update banner offering a release list of 40 lines beside
// one of 90,000 (a list near the manifest's size limit): goal, the long list
// costs about what the short one does, because only the lines in view are
// drawn. Also the offer's first frame, which lays the whole list out once.
// Headless Dear ImGui with the program's fonts; run a release build:
//   build/<dir>/bin/bench_update_banner
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "app/design/fonts.hpp"
#include "app/design/palette.hpp"
#include "app/update_ui/banner.hpp"

namespace {

namespace ui = velmora::update_ui;

ui::NoteList notes(std::int64_t lines) {
    ui::NoteList list{{"0.2.0", {}}};
    for (std::int64_t i = 0; i < lines; ++i)
        list.front().second.push_back("Рядок " + std::to_string(i) + " зі списку змін цієї версії");
    return list;
}

ui::Parts offer(std::shared_ptr<const ui::Notes> notes) {
    return {"Доступна нова версія",
            "Velmora 0.2.0 можна завантажити. У вас версія 0.1.16.",
            std::move(notes),
            {{"Пізніше", velmora::design::ButtonKind::Normal, ui::BannerAction::Later},
             {"Завантажити", velmora::design::ButtonKind::Accent, ui::BannerAction::Download}},
            std::nullopt};
}

// A context with the program's fonts and a 960 × 540 display.
class Context {
public:
    Context() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {960, 540};
        io.DeltaTime = 1.0f / 60;
        velmora::design::install_fonts(*io.Fonts);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    }
    ~Context() { ImGui::DestroyContext(context_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void frame(const ui::Parts& parts) {
        ImGui::NewFrame();
        benchmark::DoNotOptimize(
            ui::show(parts, velmora::design::palette(velmora::design::Appearance::Dark)));
        ImGui::Render();
    }

private:
    ImGuiContext* context_;
};

// Every frame after the first, as while the offer stays on screen.
void frame(benchmark::State& state) {
    Context context;
    const auto parts = offer(ui::make_notes(notes(state.range(0))));
    context.frame(parts);
    for (auto _ : state)
        context.frame(parts);
}
BENCHMARK(frame)->Arg(40)->Arg(90'000)->Unit(benchmark::kMicrosecond);

// The offer's first frame: the whole list laid out.
void first_frame(benchmark::State& state) {
    Context context;
    const auto list = notes(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const auto parts = offer(ui::make_notes(list));
        state.ResumeTiming();
        context.frame(parts);
    }
}
BENCHMARK(first_frame)->Arg(40)->Arg(90'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
