#include "kit/install/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

void remove_ignoring_errors(const Folder& folder, const std::string& name) {
    ::unlinkat(folder.fd(), name.c_str(), 0);
}

}  // namespace

std::optional<Problem> store(std::uint16_t status, appkit_update::io::ByteReader& body, const Folder& folder,
                             std::string_view name, std::uint64_t size, std::string_view sha256,
                             const std::atomic<bool>& cancel,
                             const appkit_update::receive::Progress& progress) {
    if (status == 404)
        return Problem{Problem::Kind::FileMissing};
    if (status != 200)
        return Problem{Problem::Kind::BadAnswer};

    const std::string image(name);
    const std::string partial = image + ".partial";
    // Whatever stands at the name goes first: a link there is removed, not
    // written through, and O_EXCL refuses anything that appears in between.
    remove_ignoring_errors(folder, partial);
    const int fd =
        ::openat(folder.fd(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return Problem{Problem::Kind::DiskWrite};
    FileWriter file(fd);
    auto problem = appkit_update::receive::receive(body, file, size, sha256, cancel, progress);
    if (!problem && !sync_to_device(fd))
        problem = Problem{Problem::Kind::DiskWrite};
    // The data are on the device by now; a failing close changes nothing.
    ::close(fd);
    if (problem) {
        remove_ignoring_errors(folder, partial);
        return problem;
    }
    remove_ignoring_errors(folder, image);
    if (::renameat(folder.fd(), partial.c_str(), folder.fd(), image.c_str()) != 0) {
        remove_ignoring_errors(folder, partial);
        return Problem{Problem::Kind::DiskWrite};
    }
    return std::nullopt;
}

}  // namespace appkit_install
