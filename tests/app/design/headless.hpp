// A Dear ImGui context with no window and no renderer: the tests set the display
// size, feed the mouse frame by frame and read back what the controls returned
// and what they put into the draw lists. One font atlas serves every test.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/design/fonts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmora::design::testing {

// The atlas with the program's fonts, built once per test program (building it
// rasterises every face and is the slow part).
inline ImFontAtlas& shared_atlas() {
    static ImFontAtlas* atlas = [] {
        auto* built = new ImFontAtlas;
        install_fonts(*built);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        built->GetTexDataAsAlpha8(&pixels, &width, &height);
        return built;
    }();
    return *atlas;
}

// Every vertex the last frame drew inside [min, max].
inline std::vector<ImDrawVert> vertices_in(ImVec2 min, ImVec2 max) {
    std::vector<ImDrawVert> found;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y) {
                found.push_back(v);
            }
        }
    }
    return found;
}

inline bool drew_colour(ImU32 colour, ImVec2 min, ImVec2 max) {
    for (const ImDrawVert& v : vertices_in(min, max)) {
        if (v.col == colour) {
            return true;
        }
    }
    return false;
}

// What the mouse does during one frame.
struct Mouse {
    ImVec2 at{-1000, -1000};
    bool down = false;
};

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext(&shared_atlas());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 0.02f;
        ImGui::StyleColorsDark();
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    // One frame: `body` runs inside a borderless window covering the display,
    // its layout cursor starting at (20, 20).
    void frame(const std::function<void()>& body, Mouse mouse = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse.at;
        io.MouseDown[0] = mouse.down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("surface", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        body();
        ImGui::End();
        ImGui::Render();
    }

    // Press and release at `at` over two frames.
    void click(const std::function<void()>& body, ImVec2 at) {
        frame(body, {at, true});
        frame(body, {at, false});
    }

private:
    ImGuiContext* context_ = nullptr;
};

}  // namespace velmora::design::testing
