#pragma once

// A list of URLs in order, kept as bytes in one arena and 8 bytes an entry instead of a
// std::string each. A list may share the bytes of a UrlSet: an entry equal to a key the set
// holds takes no bytes of its own (a page listed right after its lower-cased key was added, as
// most are, is stored once).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "run/url_arena.h"
#include "run/url_set.h"

namespace sitegrab::run {

class UrlList {
  public:
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return (*list_)[index_]; }
        std::string_view operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() { return *this += 1; }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--() { return *this -= 1; }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --*this;
            return before;
        }
        const_iterator& operator+=(difference_type n) {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

      private:
        friend class UrlList;
        const_iterator(const UrlList* list, std::size_t index) : list_(list), index_(index) {}
        const UrlList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    UrlList() = default;
    // Entries equal to a key of keys take the set's bytes; keys must outlive the list.
    explicit UrlList(const UrlSet* keys) : keys_(keys) {}
    UrlList(const UrlList&) = delete;
    UrlList& operator=(const UrlList&) = delete;
    UrlList& operator=(std::initializer_list<std::string_view> urls);

    void push_back(std::string_view url);
    void emplace_back(std::string_view url) { push_back(url); }
    void pop_back();
    // Moves the entries from position on one place up; linear in the entries after it.
    void insert(const_iterator position, std::string_view url);
    void assign(std::size_t count, std::string_view url);
    void clear();

    std::string_view operator[](std::size_t index) const;
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[entries_.size() - 1]; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

    // Bytes held for entries and own bytes, used or not (shared bytes are the set's).
    std::size_t capacityBytes() const;

    friend bool operator==(const UrlList& list, const std::vector<std::string>& urls);

  private:
    std::uint64_t entryFor(std::string_view url);

    const UrlSet* keys_ = nullptr;
    UrlArena own_;
    // An arena position; the top bit says it is the set's.
    std::vector<std::uint64_t> entries_;
};

}  // namespace sitegrab::run
