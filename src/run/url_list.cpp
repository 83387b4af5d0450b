#include "run/url_list.h"

namespace sitegrab::run {
namespace {

constexpr std::uint64_t kSharedBit = std::uint64_t{1} << 63;

}  // namespace

std::uint64_t UrlList::entryFor(std::string_view url) {
    if (keys_ != nullptr) {
        // The last key added is the usual match, and costs no look-up.
        const std::uint64_t last = keys_->lastAdded();
        if (last != 0 && keys_->keyAt(last) == url) return last | kSharedBit;
        const std::uint64_t held = keys_->positionOf(url);
        if (held != 0) return held | kSharedBit;
    }
    return own_.append(url);
}

UrlList& UrlList::operator=(std::initializer_list<std::string_view> urls) {
    // Copied first: a view may name this list's own bytes, which clear() gives back.
    const std::vector<std::string> copies(urls.begin(), urls.end());
    clear();
    for (const std::string& url : copies) push_back(url);
    return *this;
}

void UrlList::push_back(std::string_view url) { entries_.push_back(entryFor(url)); }

void UrlList::pop_back() {
    const std::uint64_t entry = entries_.back();
    entries_.pop_back();
    // assign gives many entries one position: its bytes stay while another entry names them.
    const bool stillNamed = !entries_.empty() && entries_.back() == entry;
    if ((entry & kSharedBit) == 0 && !stillNamed) own_.dropIfLast(entry);
}

void UrlList::insert(const_iterator position, std::string_view url) {
    const std::uint64_t entry = entryFor(url);
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position.index_), entry);
}

void UrlList::assign(std::size_t count, std::string_view url) {
    const std::string copy(url);  // url may name this list's own bytes
    clear();
    if (count == 0) return;
    const std::uint64_t entry = entryFor(copy);
    entries_.assign(count, entry);
}

void UrlList::clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    own_.clear();
}

std::string_view UrlList::operator[](std::size_t index) const {
    const std::uint64_t entry = entries_[index];
    return (entry & kSharedBit) != 0 ? keys_->keyAt(entry & ~kSharedBit) : own_.at(entry);
}

std::size_t UrlList::capacityBytes() const {
    return own_.capacityBytes() + entries_.capacity() * sizeof(std::uint64_t);
}

bool operator==(const UrlList& list, const std::vector<std::string>& urls) {
    if (list.size() != urls.size()) return false;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (list[i] != urls[i]) return false;
    }
    return true;
}

}  // namespace sitegrab::run
