#include "app/app_state.h"

#include <filesystem>
#include <system_error>

namespace sitegrab::app {

std::string runDirectory() {
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return {};
    // A plain byte search: on Linux a "/" is always a separator, whatever bytes precede it.
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash);
}

std::string mirrorRootFor(std::string_view runDir) {
    std::string root(runDir);
    root += '/';
    root += kMirrorFolderName;
    return root;
}

}  // namespace sitegrab::app
