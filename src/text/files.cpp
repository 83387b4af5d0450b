#include "text/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace sitegrab::text {

namespace fs = std::filesystem;

namespace {

constexpr int kTempAttempts = 64;

// The part of path up to and including its last "/" (empty when there is none).
std::string folderPrefixOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

constexpr std::string_view kTempPrefix = ".sitegrab-";
constexpr std::string_view kTempChars = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempRandomChars = 10;

// A short hidden name: a long target name plus a suffix could pass the file system's limit.
std::string tempNameIn(const std::string& folderPrefix) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string name = folderPrefix + std::string(kTempPrefix);
    for (std::size_t i = 0; i < kTempRandomChars; ++i) {
        name.push_back(kTempChars[rng() % kTempChars.size()]);
    }
    return name;
}

bool isTempName(std::string_view name) {
    if (name.size() != kTempPrefix.size() + kTempRandomChars || !name.starts_with(kTempPrefix)) {
        return false;
    }
    return name.substr(kTempPrefix.size()).find_first_not_of(kTempChars) == std::string_view::npos;
}

// Creates a new empty file beside target, of mode less the umask (0666: as any new file).
int createTempBeside(const std::string& target, std::string& tempPath, unsigned mode = 0666) {
    const std::string prefix = folderPrefixOf(target);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        tempPath = tempNameIn(prefix);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    tempPath.clear();
    return -1;
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closes fd and renames temp over target; on any failure the temp file is removed.
bool finish(int fd, bool ok, const std::string& tempPath, const std::string& target) {
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(tempPath.c_str(), target.c_str()) == 0) return true;
    ::unlink(tempPath.c_str());
    return false;
}

// A regular file stands where folder must be: move it into the new folder as its index.html.
bool moveFileIntoNewFolder(const std::string& folder) {
    std::string parking;
    {
        // Park the file under a free name beside it, so the folder can take its name.
        for (int attempt = 0; attempt < kTempAttempts && parking.empty(); ++attempt) {
            std::string candidate = tempNameIn(folderPrefixOf(folder));
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(candidate, ec))) parking = std::move(candidate);
        }
        if (parking.empty() || std::rename(folder.c_str(), parking.c_str()) != 0) return false;
    }
    std::error_code ec;
    if (!fs::create_directory(folder, ec)) {
        std::rename(parking.c_str(), folder.c_str());
        return false;
    }
    const std::string page = folder + "/" + std::string(kFolderPageName);
    if (std::rename(parking.c_str(), page.c_str()) != 0) {
        fs::remove(folder, ec);
        std::rename(parking.c_str(), folder.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool writeFile(const std::string& path, std::string_view data) {
    if (path.empty()) return false;
    // No fsync: a crawl writes thousands of files, and the rename alone keeps an interrupted
    // write from leaving a truncated file in place.
    AtomicFile file(path);
    return file.open() && file.write(data) && file.commit();
}

void makeDirs(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) return;
    const std::string folders = path.substr(0, slash);
    // Nearly always the folder is there already: one stat instead of one per level.
    struct stat existing {};
    if (!folders.empty() && ::stat(folders.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return;
    }
    // Walk the folders from the root down, so a file in the way is found at its own level.
    std::string sofar;
    std::size_t pos = 0;
    if (!folders.empty() && folders.front() == '/') {
        sofar = "/";
        pos = 1;
    }
    while (pos <= folders.size()) {
        std::size_t next = folders.find('/', pos);
        if (next == std::string::npos) next = folders.size();
        const std::string part = folders.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        if (!sofar.empty() && sofar.back() != '/') sofar.push_back('/');
        sofar += part;

        std::error_code ec;
        const fs::file_status link = fs::symlink_status(sofar, ec);
        if (link.type() == fs::file_type::not_found) {
            fs::create_directory(sofar, ec);
            if (ec) return;
        } else if (link.type() == fs::file_type::regular) {
            if (!moveFileIntoNewFolder(sofar)) return;
        } else if (!fs::is_directory(sofar, ec)) {
            return;  // something that is neither file nor folder: the write that follows fails
        }
    }
}

void removeLeftTemporaries(const std::string& folder) {
    std::error_code ec;
    // The default options follow no link to a folder.
    fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied,
                                             ec);
    for (const fs::recursive_directory_iterator end; !ec && entries != end; entries.increment(ec)) {
        const fs::directory_entry& entry = *entries;
        std::error_code statusError;
        if (isTempName(entry.path().filename().native()) &&
            entry.symlink_status(statusError).type() == fs::file_type::regular) {
            fs::remove(entry.path(), statusError);
        }
    }
}

AtomicFile::AtomicFile(std::string path, unsigned mode) : target_(std::move(path)), mode_(mode) {}

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open() {
    if (fd_ >= 0) return true;
    if (target_.empty()) return false;
    target_ = storedPathOf(target_);
    fd_ = createTempBeside(target_, temp_, mode_);
    failed_ = false;
    return fd_ >= 0;
}

bool AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0 || failed_) return false;
    if (!writeAll(fd_, bytes)) failed_ = true;
    return !failed_;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    const bool ok = finish(fd, !failed_, temp_, target_);
    temp_.clear();
    failed_ = false;
    return ok;
}

void AtomicFile::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
    temp_.clear();
    failed_ = false;
}

FileRewriter::~FileRewriter() { finish(); }

void FileRewriter::finish() {
    if (spare_.empty()) return;
    ::unlink(spare_.c_str());
    spare_.clear();
}

int FileRewriter::openSpare(const std::string& target) {
    if (!spare_.empty()) {
        // Opened without truncating first: what an exchange brought here is written into only
        // when it is a file of this name alone (not a link, a pipe or a file with other names).
        const int fd = ::open(spare_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat status {};
        if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_nlink == 1 && ::ftruncate(fd, 0) == 0) {
            return fd;
        }
        if (fd >= 0) ::close(fd);
        // Only its name goes, as a rename over it would have dropped it.
        finish();
    }
    return createTempBeside(target, spare_);
}

bool FileRewriter::rewrite(const std::string& path, std::string_view data) {
    if (path.empty()) return false;
    const std::string target = storedPathOf(path);
    const int fd = openSpare(target);
    if (fd < 0) return false;
    const bool written = writeAll(fd, data);
    if (::close(fd) != 0 || !written) return false;
    if (::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    // Nothing stands there yet, or the file system exchanges nothing: the spare takes its place.
    if (std::rename(spare_.c_str(), target.c_str()) == 0) {
        spare_.clear();
        return true;
    }
    // Another file system (a folder mounted inside the mirror): written beside the target.
    return writeFile(path, data);
}

bool fileStandsAt(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::symlink_status(storedPathOf(path), ec).type() == fs::file_type::regular;
}

std::string storedPathOf(const std::string& path) {
    // A link to a folder is not written through: only a real folder takes an index.html.
    std::error_code ec;
    if (path.empty() || fs::symlink_status(path, ec).type() != fs::file_type::directory) {
        return path;
    }
    std::string target = path;
    if (target.back() != '/') target.push_back('/');
    target.append(kFolderPageName);
    return target;
}

}  // namespace sitegrab::text
