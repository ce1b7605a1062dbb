#include "app/opened/opened.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace opened = velmora::opened;

using velmora::testing::TempDir;
const auto read = velmora::testing::read_file;

int run_script(const fs::path& dir, const std::string& body) {
    std::ofstream(dir / "script.sh") << "set -u\nprobe=" << OPENED_PROBE << "\ndir=" << dir.string() << "\n"
                                     << body;
    return std::system(("sh " + (dir / "script.sh").string()).c_str());
}

TEST(Opened, batches_queue_in_arrival_order_and_wake_once_the_gui_exists) {
    int first_wakes = 0, second_wakes = 0;
    opened::queue_batch({"/v/launch.mp4"});  // before the GUI: queued, nobody to wake
    opened::set_wake([&] { ++first_wakes; });
    opened::set_wake([&] { ++second_wakes; });  // ignored: the first value stays
    opened::queue_batch({});
    EXPECT_EQ(first_wakes, 0) << "an empty batch queues nothing and wakes nobody";
    opened::queue_batch({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
    opened::queue_batch({"/v/d.mp4"});
    EXPECT_EQ(first_wakes, 2);
    EXPECT_EQ(second_wakes, 0);
    EXPECT_EQ(opened::take_all(),
              (opened::Paths{"/v/launch.mp4", "/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/d.mp4"}));
    EXPECT_TRUE(opened::take_all().empty());
}

// Several starts of the program on one private session bus: the running
// instance receives the files of later starts as batches, and a start without
// files brings it forward instead of running a second, independent player.
TEST(Opened, later_starts_hand_their_files_or_a_call_forward_to_the_running_instance) {
    TempDir dir;
    const int status = run_script(dir.path(), R"(
export GIO_USE_VFS=local  # non-file URIs then have no local path, as without a desktop
dbus-run-session -- sh -c '
  "$0" start /v/own.mp4 > "$1/own" || echo "exit $?" >> "$1/own"
  { "$0" serve "$1" 3 || echo "exit $?"; } > "$1/serve" &
  serve=$!
  i=0; while [ ! -e "$1/ready" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
  "$0" start /v/a.mp4 /v/b.mp4 > "$1/files" || echo "exit $?" >> "$1/files"
  "$0" send-uris http://127.0.0.1:9/x.mp4; echo $? > "$1/remote-only"
  "$0" start > "$1/no-files" || echo "exit $?" >> "$1/no-files"
  "$0" send-uris file:///v/c.mp4 http://127.0.0.1:9/y.mp4 || echo "exit $?" >> "$1/remote-only"
  wait $serve
' "$probe" "$dir"
)");
    ASSERT_EQ(status, 0);
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"own", "primary\n"},      // nothing runs yet: it keeps its own file
        {"files", "handed\n"},     // handed over; this start ends
        {"remote-only", "0\n"},    // a request without local paths queues nothing
        {"no-files", "handed\n"},  // asks the running one to come forward; this start ends
        {"serve", "primary\nopened /v/a.mp4\nopened /v/b.mp4\nopened /v/c.mp4\nactivations 1\nwakes 3\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(dir.path() / c.file), c.expected) << c.file;
}

// A running player that does not answer (here: stopped) used to hold a later
// start for 25 s before it ran as a second player anyway.
TEST(Opened, a_start_waits_only_a_few_seconds_for_a_player_that_does_not_answer) {
    TempDir dir;
    const int status = run_script(dir.path(), R"(
dbus-run-session -- sh -c '
  "$0" serve "$1" 1 > /dev/null &
  serve=$!
  i=0; while [ ! -e "$1/ready" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
  kill -STOP $serve
  timeout 10 "$0" start /v/a.mp4 > "$1/out" 2> "$1/err"; echo "exit $?" >> "$1/out"
  kill -CONT $serve; kill $serve; wait $serve || true
' "$probe" "$dir"
)");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read(dir.path() / "out"), "standalone\nexit 0\n") << "exit 124: still waiting after 10 s";
    EXPECT_EQ(read(dir.path() / "err"),
              "velmora: the running player did not answer on the session bus within 3 s; "
              "this one starts on its own\n");
}

TEST(Opened, without_a_session_bus_every_start_runs_on_its_own) {
    TempDir dir;
    fs::create_directory(dir.path() / "runtime");
    const int status = run_script(dir.path(), R"(
alone() { env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR="$dir/runtime" "$probe" start "$@"; }
alone /v/a.mp4 > "$dir/first" || echo "exit $?" >> "$dir/first"
alone /v/b.mp4 > "$dir/second" || echo "exit $?" >> "$dir/second"
)");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read(dir.path() / "first"), "standalone\n");
    EXPECT_EQ(read(dir.path() / "second"), "standalone\n");
}

}  // namespace
