// Running the installer's tools and the desktop's opener: each argument passed
// as one argument, no shell in between; a program named without a "/" is
// looked up on PATH. A started program gets only its three streams of this
// program's open files. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace appkit_install::process {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program's own name

    friend bool operator==(const Command&, const Command&) = default;
};

// Runs with its output and error discarded and waits; its exit status, or none
// when it could not be started or did not exit normally.
std::optional<int> run_quietly(const Command& command);

// What a waited-for command wrote.
struct Captured {
    std::string output;
    std::string error;
};

// Runs with both streams captured and waits; none when it could not be started.
std::optional<Captured> run_captured(const Command& command);

// Starts with its input, output and error on the null device, as the leader of
// a process group of its own, so that it outlives this program; not waited for.
// The error when it could not be started.
std::error_code start_detached(const Command& command);

// Starts with this program's streams; reaped in the background, never waited
// for. False when it could not be started.
bool start_inheriting(const Command& command);

}  // namespace appkit_install::process
