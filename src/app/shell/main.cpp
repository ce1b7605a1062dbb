// Start-up of the player. The window does not exist yet: this entry point reads
// the command line as the player will and says what it would open.
#include <cstdio>
#include <filesystem>
#include <string_view>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with('-')) continue;
        std::error_code error;
        auto path = std::filesystem::absolute(arg, error);
        std::printf("velmora: would open %s\n", (error ? std::filesystem::path(arg) : path).c_str());
        return 0;
    }
    std::printf("velmora: would open the home screen\n");
    return 0;
}
