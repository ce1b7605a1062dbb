/*
 * Starts other programs through posix_spawnp and, depending on the entry point, waits for them,
 * collects their output or leaves them running. Each public function fills an Actions object with
 * the child's stream setup and passes it to spawn_or_error, directly or through spawn, which drops
 * the error code. The waiting variants then call wait_for, and run_captured empties its pipes with
 * drain before that. The functions share no state of their own; children get this program's
 * environment.
 */
#include "kit/install/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <variant>

extern char** environ;

namespace appkit_install::process {

namespace {

// The argument vector of `command`, pointing into it.
std::vector<char*> argv_of(const Command& command) {
    // The pointers borrow the strings of `command`, which must stay alive and unchanged until the
    // spawn call returns. A program with two arguments gives four entries: its name, the two
    // arguments and the closing null that marks the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& argument : command.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Owns the list of descriptor operations that the child carries out, in the order they were added,
// before the new program runs. Copying is ruled out because two owners would destroy the same
// list.
class Actions {
public:
    Actions() { posix_spawn_file_actions_init(&actions_); }
    ~Actions() { posix_spawn_file_actions_destroy(&actions_); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }
    void null_device(int fd, int flags) {
        posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
    }

private:
    posix_spawn_file_actions_t actions_;
};

// The child's id, or the error that kept it from starting. The child keeps
// only its three streams: nothing else this program has open (the videos,
// sockets, pipes) reaches it. A program named without a "/" is looked up on PATH.
std::variant<pid_t, std::error_code> spawn_or_error(const Command& command, Actions& actions,
                                                    const posix_spawnattr_t* attributes) {
    auto argv = argv_of(command);
    // Last, after the streams are set up from descriptors that may lie above 2.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno, so errno is not
    // consulted here.
    if (int error =
            posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes, argv.data(), environ))
        return std::error_code(error, std::generic_category());
    return pid;
}

std::optional<pid_t> spawn(const Command& command, Actions& actions, const posix_spawnattr_t* attributes) {
    auto started = spawn_or_error(command, actions, attributes);
    auto* pid = std::get_if<pid_t>(&started);
    return pid ? std::optional(*pid) : std::nullopt;
}

std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal that interrupts the wait is no reason to give up, since the child would then be
        // left unreaped.
        if (errno != EINTR)
            return std::nullopt;
    }
    // Exit code 3 gives 3; a child ended by a signal has no exit code and gives none.
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

// Reads both pipes to their end, so that neither writer blocks on a full pipe.
void drain(int output_fd, int error_fd, Captured& captured) {
    // poll skips entries with a negative descriptor, so setting one to -1 marks that pipe as
    // finished while the other is still read.
    std::array<pollfd, 2> fds{{{output_fd, POLLIN, 0}, {error_fd, POLLIN, 0}}};
    std::array<std::string*, 2> into{&captured.output, &captured.error};
    char buffer[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a closed writer may be reported as
            // POLLHUP alone, and the read then returns 0 and ends that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    // After a normal end both are already -1; this closes what is left when poll itself failed.
    for (auto& fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }
}

}  // namespace

std::optional<int> run_quietly(const Command& command) {
    Actions actions;
    actions.null_device(STDOUT_FILENO, O_WRONLY);
    actions.null_device(STDERR_FILENO, O_WRONLY);
    auto pid = spawn(command, actions, nullptr);
    return pid ? wait_for(*pid) : std::nullopt;
}

std::optional<Captured> run_captured(const Command& command) {
    int output[2], error[2];
    // O_CLOEXEC keeps the pipe ends out of programs started elsewhere at the same moment. The
    // copies made by dup2 in the child do not carry the flag, so its output and error streams stay
    // open.
    if (pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    if (pipe2(error, O_CLOEXEC) != 0) {
        close(output[0]);
        close(output[1]);
        return std::nullopt;
    }
    Actions actions;
    posix_spawn_file_actions_adddup2(actions.get(), output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), error[1], STDERR_FILENO);
    auto pid = spawn(command, actions, nullptr);
    // These must be closed before draining: while this process holds a write end, the pipe never
    // reports its end and drain would not return.
    close(output[1]);
    close(error[1]);
    Captured captured;
    if (!pid) {
        close(output[0]);
        close(error[0]);
        return std::nullopt;
    }
    // Draining comes before waiting, because a child blocked on a full pipe would never exit. The
    // exit status is dropped, so callers judge by the text alone.
    drain(output[0], error[0], captured);
    wait_for(*pid);
    return captured;
}

std::error_code start_detached(const Command& command) {
    Actions actions;
    actions.null_device(STDIN_FILENO, O_RDONLY);
    actions.null_device(STDOUT_FILENO, O_WRONLY);
    actions.null_device(STDERR_FILENO, O_WRONLY);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered by the child's own id, so a signal sent to this program's
    // group, such as Ctrl-C in a terminal, does not reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
    auto started = spawn_or_error(command, actions, &attributes);
    posix_spawnattr_destroy(&attributes);
    auto* error = std::get_if<std::error_code>(&started);
    return error ? *error : std::error_code();
}

bool start_inheriting(const Command& command) {
    Actions actions;
    auto pid = spawn(command, actions, nullptr);
    if (!pid)
        return false;
    try {
        // The id is copied into the thread, which outlives this call and must not refer to its
        // locals.
        std::thread([pid = *pid] { wait_for(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to reap it: the child runs all the same and stays a zombie after it exits.
    }
    return true;
}

}  // namespace appkit_install::process
