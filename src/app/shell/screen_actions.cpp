// App::carry_out: what becomes of the entry chosen in the picture's context
// menu (the frame loop, right after the central panel) and of the home
// screen's action (the central panel).
#include "app/shell/app.hpp"
#include "app/shell/site.hpp"

namespace velmora::app {

void App::carry_out(context_menu::ContextAction action, const conductor::View& copy, host::Host& host) {
    using conductor::Command;
    using enum context_menu::ContextAction;
    switch (action) {
        case TogglePause:
            send(Command::TogglePause{});
            break;
        case ToStart:
            send(Command::SeekTo{0.0});
            break;
        case BackFive:
            send(Command::SeekBy{-5.0});
            break;
        case ForwardFive:
            send(Command::SeekBy{5.0});
            break;
        case ToggleMute:
            send(Command::SetMuted{!copy.muted});
            break;
        case ToggleFullscreen:
            host.command(host::SetFullscreen{!host.window().fullscreen});
            break;
        case ActualSize:
            actual_size(host, copy.main);
            break;
        case SkipInsert:
            send(Command::SkipInsert{});
            break;
        case OpenFile:
            run(menu::MenuCommand::Open);
            break;
        case CloseVideo:
            send(Command::Close{});
            break;
        case OpenSettings:
            run(menu::MenuCommand::Settings);
            break;
        case QuitApp:
            run(menu::MenuCommand::Quit);  // App::finish, then the process ends with code 0
            break;
    }
}

void App::carry_out(const home::HomeAction& action) {
    if (const auto* command = std::get_if<home::Run>(&action))
        run(command->command);
    else if (const auto* file = std::get_if<home::Open>(&action))
        open(file->path);  // a file gone meanwhile fails in the engine like any other
    else
        open_site(site_page());
}

}  // namespace velmora::app
