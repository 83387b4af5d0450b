#include "run/app_state.h"

#include <filesystem>
#include <system_error>

namespace sitegrab::run {

std::string runDirectory() {
    // Taken once: the value does not change while the program runs.
    static const std::string directory = [] {
        std::error_code ec;
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        // A plain byte search: on Linux a "/" is always a separator, whatever bytes precede it.
        const auto slash = exe.rfind('/');
        if (ec || slash == std::string::npos) return std::string();
        return exe.substr(0, slash);
    }();
    return directory;
}

void AppState::forgetFound() {
    // The lists share the sets' bytes: they go first.
    pageList.clear();
    fileList.clear();
    fileListers.clear();
    knownPages.clear();
    knownFiles.clear();
    storedInCrawl.clear();
}

std::string_view AppState::urlOf(Lister lister) const {
    if (lister == kNoLister) return {};
    const std::size_t index = lister & ~kListedByFile;
    const UrlList& list = (lister & kListedByFile) != 0 ? fileList : pageList;
    return index < list.size() ? list[index] : std::string_view();
}

std::string mirrorRootFor(std::string_view runDir) {
    std::string root(runDir);
    root += '/';
    root += kMirrorFolderName;
    return root;
}

}  // namespace sitegrab::run
