/*
 * Keeps what an earlier run stored for each URL, so that an update can tell which files still
 * stand as recorded and which answers it may ask for conditionally. Records go in through add,
 * then lookAtFiles compares each with the disk, and the lookups read the marks it left. A first
 * copy gets one shared object that knows of nothing.
 */
#include "run/earlier_copy.h"

#include <sys/stat.h>

#include "run/journal/record_formats.h"
#include "text/files.h"

namespace sitegrab::run {
namespace {

class NoEarlierCopy final : public EarlierCopy {
  public:
    bool updates() const override { return false; }
    const StoredAnswer* recordOf(std::string_view) const override { return nullptr; }
    bool editedOnDisk(std::string_view) const override { return false; }
    const http::Validators* validatorsOf(std::string_view) const override { return nullptr; }
    void forEachRecord(const std::function<void(const StoredAnswer&)>&) const override {}
};

}  // namespace

std::shared_ptr<EarlierCopy> noEarlierCopy() {
    // Stateless, so one object serves each caller; it is made at the first call.
    static const auto none = std::make_shared<NoEarlierCopy>();
    return none;
}

bool fileSizeAndTime(const std::string& path, std::uint64_t& size, std::int64_t& mtimeNs) {
    // One look at the path, and a second only where a folder took the file's place (its
    // index.html, as text::storedPathOf has it): an update looks at every stored file.
    struct stat entry {};
    if (path.empty() || ::lstat(path.c_str(), &entry) != 0) return false;
    // A link is neither folder nor regular file to lstat, so it ends as false here, while
    // fileAsRecorded follows it.
    if (S_ISDIR(entry.st_mode) && ::lstat(text::storedPathOf(path).c_str(), &entry) != 0) {
        return false;
    }
    if (!S_ISREG(entry.st_mode)) return false;
    size = static_cast<std::uint64_t>(entry.st_size);
    // Nanoseconds since the epoch: 5 s and 20 ns give 5000000020.
    mtimeNs = static_cast<std::int64_t>(entry.st_mtim.tv_sec) * 1000000000 + entry.st_mtim.tv_nsec;
    return true;
}

bool fileAsRecorded(const std::string& mirrorRoot, const StoredAnswer& answer) {
    if (answer.path.empty()) return false;
    std::string path = journal::underRoot(mirrorRoot, answer.path);
    // One look for a plain file, as a resume makes it of every record: storedPathOf's own and
    // fileSizeAndTime's are the same, but for a real folder (its index.html) and a link.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return false;
    if (S_ISDIR(entry.st_mode)) {
        if (path.back() != '/') path.push_back('/');
        path.append(text::kFolderPageName);
    }
    // After a folder, entry still describes the folder, so this stat is the one look at its index
    // page; for a link it looks at the target.
    if (!S_ISREG(entry.st_mode) && ::stat(path.c_str(), &entry) != 0) return false;
    const std::int64_t mtime =
        static_cast<std::int64_t>(entry.st_mtim.tv_sec) * 1000000000 + entry.st_mtim.tv_nsec;
    return S_ISREG(entry.st_mode) && static_cast<std::uint64_t>(entry.st_size) == answer.size &&
           mtime == answer.mtimeNs;
}

void EarlierRecords::add(const StoredAnswer& answer) {
    Entry& entry = records_[answer.url];
    entry.answer = answer;
    entry.validators = {answer.etag, answer.lastModified};
}

void EarlierRecords::lookAtFiles() {
    // A missing file counts as edited too. Until this runs edited is false, and validatorsOf would
    // offer validators for a changed file.
    for (auto& [url, entry] : records_) entry.edited = !fileAsRecorded(mirrorRoot_, entry.answer);
}

const EarlierRecords::Entry* EarlierRecords::find(std::string_view url) const {
    const auto found = records_.find(url);
    return found == records_.end() ? nullptr : &found->second;
}

const StoredAnswer* EarlierRecords::recordOf(std::string_view url) const {
    const Entry* entry = find(url);
    return entry ? &entry->answer : nullptr;
}

bool EarlierRecords::editedOnDisk(std::string_view url) const {
    const Entry* entry = find(url);
    return entry != nullptr && entry->edited;
}

const http::Validators* EarlierRecords::validatorsOf(std::string_view url) const {
    const Entry* entry = find(url);
    // Null makes the request a plain one: a 304 for an edited file would leave the user's version
    // in place.
    if (entry == nullptr || entry->edited || entry->validators.empty()) return nullptr;
    return &entry->validators;
}

void EarlierRecords::forEachRecord(const std::function<void(const StoredAnswer&)>& visit) const {
    for (const auto& [url, entry] : records_) visit(entry.answer);
}

}  // namespace sitegrab::run
