#include "kit/install/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/io/write.hpp"

namespace appkit_install {

namespace {

using appkit_update::problem::Problem;

// Unbuffered writes to an open file descriptor.
class FileWriter final : public appkit_update::io::ByteWriter {
public:
    explicit FileWriter(int fd) : fd_(fd) {}

    bool write_all(std::span<const std::byte> bytes) override {
        return !velmora_core::io::write_all(fd_, bytes);
    }
    bool flush() override { return true; }  // nothing is buffered here

private:
    int fd_;
};

bool sync_to_device(int fd) {
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void remove_ignoring_errors(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Creates `folder` and its missing parents with 0700; true when it exists afterwards.
bool create_missing(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    const auto parent = folder.parent_path();
    if (errno != ENOENT || parent.empty() || parent == folder || !create_missing(parent))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

bool make_private_folder(const std::filesystem::path& folder) {
    if (folder.empty() || !create_missing(folder))
        return false;
    // O_NOFOLLOW: a link at the folder's own name is refused, never followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    const bool mine = ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
    const bool closed = mine && ((status.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return closed;
}

std::optional<Problem> store(std::uint16_t status, appkit_update::io::ByteReader& body,
                             const std::filesystem::path& image, std::uint64_t size, std::string_view sha256,
                             const std::atomic<bool>& cancel,
                             const appkit_update::receive::Progress& progress) {
    if (status == 404)
        return Problem{Problem::Kind::FileMissing};
    if (status != 200)
        return Problem{Problem::Kind::BadAnswer};

    std::filesystem::path partial = image;
    partial += ".partial";
    // Whatever stands at the name goes first: a link there is removed, not
    // written through, and O_EXCL refuses anything that appears in between.
    remove_ignoring_errors(partial);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return Problem{Problem::Kind::DiskWrite};
    FileWriter file(fd);
    auto problem = appkit_update::receive::receive(body, file, size, sha256, cancel, progress);
    if (!problem && !sync_to_device(fd))
        problem = Problem{Problem::Kind::DiskWrite};
    // The data are on the device by now; a failing close changes nothing.
    ::close(fd);
    if (problem) {
        remove_ignoring_errors(partial);
        return problem;
    }
    remove_ignoring_errors(image);
    if (std::rename(partial.c_str(), image.c_str()) != 0) {
        remove_ignoring_errors(partial);
        return Problem{Problem::Kind::DiskWrite};
    }
    return std::nullopt;
}

}  // namespace appkit_install
