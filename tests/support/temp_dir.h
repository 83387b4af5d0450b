/*
 * Gives tests a private folder plus helpers to read, write and list files as raw bytes. The folder
 * exists from construction to destruction, so whatever uses it should be destroyed first.
 */
#pragma once

// A fresh folder removed with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace sitegrab::testing {

class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "sitegrab-test-XXXXXX").string();
        // mkdtemp() replaces the X characters in place and creates the folder, so it needs a
        // writable buffer, and tmpl holds the final name only afterwards.
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports failure without throwing, as a destructor must not throw.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

  private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as empty, which lets NginxServer poll a log that does not
// exist yet.
inline std::string readFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every regular file below root, by its path relative to root, with its bytes; none when root
// does not exist.
inline std::map<std::string, std::string> filesUnder(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // For root/a/b.txt the key is "a/b.txt". The map sorts by key, so the order does not
            // depend on the directory's; empty folders leave no entry.
            files[std::filesystem::relative(entry.path(), root).string()] =
                readFileBytes(entry.path());
        }
    }
    return files;
}

}  // namespace sitegrab::testing
