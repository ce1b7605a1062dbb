// Every test labelled "window" runs on an X server of its own: this file, linked
// into each such test program, starts Xvfb before the first test and points
// DISPLAY at it. The tests then behave the same under ctest by hand, in the
// project's scripts and in CI, with or without a desktop around them, and no
// other program's window can take the focus or the pointer from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/xvfb.hpp"

// A test program may ask for another screen: "WIDTHxHEIGHTxDEPTH".
#ifndef VELMORA_XVFB_SCREEN
#define VELMORA_XVFB_SCREEN "1280x800x24"
#endif

namespace {

class OwnDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string name = velmora::testing::start_xvfb(VELMORA_XVFB_SCREEN).name;
        ASSERT_FALSE(name.empty()) << "Xvfb did not start (is it installed?)";
        setenv("DISPLAY", name.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");  // SDL would prefer a desktop's Wayland session
    }
};

[[maybe_unused]] const auto* const own_display = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

}  // namespace
