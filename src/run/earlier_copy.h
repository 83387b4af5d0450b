#pragma once

// What an update knows of the copy it began from: what that run stored for each URL, with the
// validators its answer carried and the file's size and time as stored. Chosen once a run: a
// first copy knows of none, and asks everything plainly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/conditional.h"
#include "run/journal/journal.h"

namespace sitegrab::run {

class EarlierCopy : public http::ConditionalRequests {
  public:
    // Whether the run updates a copy (its summary says what changed, came and went).
    virtual bool updates() const = 0;
    // What the copy stored for url (as the lists name it); null when it stored nothing there.
    virtual const StoredAnswer* recordOf(std::string_view url) const = 0;
    // Whether the file the copy stored for url is no longer as it left it (changed by the user):
    // then it is asked for plainly, and the answer replaces it whole.
    virtual bool editedOnDisk(std::string_view url) const = 0;
    // Every record of the copy, in no order.
    virtual void forEachRecord(const std::function<void(const StoredAnswer&)>& visit) const = 0;
};

// A first copy's: nothing stored before.
std::shared_ptr<EarlierCopy> noEarlierCopy();

// The records of an earlier run, for an update of the mirror at mirrorRoot.
class EarlierRecords final : public EarlierCopy {
  public:
    explicit EarlierRecords(std::string mirrorRoot) : mirrorRoot_(std::move(mirrorRoot)) {}
    // A record, replacing one of the same URL.
    void add(const StoredAnswer& answer);
    // Once every record is in: each stored file is looked at once, so that one the user changed
    // is told apart.
    void lookAtFiles();

    bool updates() const override { return true; }
    const StoredAnswer* recordOf(std::string_view url) const override;
    bool editedOnDisk(std::string_view url) const override;
    const http::Validators* validatorsOf(std::string_view url) const override;
    void forEachRecord(const std::function<void(const StoredAnswer&)>& visit) const override;
    std::size_t size() const { return records_.size(); }

  private:
    struct Entry {
        StoredAnswer answer;
        http::Validators validators;
        bool edited = false;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    const Entry* find(std::string_view url) const;

    std::string mirrorRoot_;
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> records_;
};

// The size and time of the file at path, as a record keeps them; false when none stands there.
bool fileSizeAndTime(const std::string& path, std::uint64_t& size, std::int64_t& mtimeNs);
// Whether the file answer names under mirrorRoot stands as the record left it: a regular file of
// the recorded size and time. One stat, no byte read.
bool fileAsRecorded(const std::string& mirrorRoot, const StoredAnswer& answer);

}  // namespace sitegrab::run
