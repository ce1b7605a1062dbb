// The program's side of the GUI shell: the application object the shell owns.
// It wraps App and adds no state: each frame goes to App::ui, and the end of the
// shell's loop (an exit that does not pass through App::finish) stops the engine.
#pragma once

#include <memory>

#include "app/host/gui_host.hpp"
#include "app/shell/app.hpp"

namespace velmora::gui_host {

class GuiApp final : public Application {
public:
    explicit GuiApp(std::unique_ptr<app::App> app) : app_(std::move(app)) {}

    void update(host::Host& host, host::FrameInput& input) override { app_->ui(host, input); }
    void on_exit() override { app_->send(conductor::Command::Shutdown{}); }

private:
    std::unique_ptr<app::App> app_;
};

}  // namespace velmora::gui_host
