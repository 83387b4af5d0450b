#pragma once

// The few operations through which the system touches the disk.

#include <string>
#include <string_view>

namespace sitegrab::text {

// Name under which a body is stored when its path names a folder.
inline constexpr std::string_view kFolderPageName = "index.html";

// Writes data to path through a temporary file in the same folder renamed over the target, so a
// failed write never leaves a truncated file where a good one stood. An empty path gives false.
// A path that names an existing folder is written as index.html inside that folder.
bool writeFile(const std::string& path, std::string_view data);

// True when a stored file stands at path (for a folder, its index.html).
bool fileStandsAt(const std::string& path);
// The file that a write to path lands in: index.html inside path when path is a folder.
std::string storedPathOf(const std::string& path);

// Creates every missing folder of path up to its last "/". A file standing where a folder is
// needed is moved into the new folder as its index.html, so nothing stored is lost.
void makeDirs(const std::string& path);

// Removes, in folder and every folder below it (never through a link), the regular files named
// as AtomicFile names its temporaries: those a killed run left. Only while no other run may be
// writing there, which the run's state lock tells.
void removeLeftTemporaries(const std::string& folder);

// Files that stand already, written anew one after another (the -k settle's pages): as writeFile
// writes them, a failed write leaving the file as it stood, but each new text goes into a spare
// file that is then exchanged with the one it replaces (renameat2's RENAME_EXCHANGE), and the
// file replaced is the next spare. So a run of rewrites frees and makes no inode per file: ext4
// without a journal looks past every recently freed inode for each new one, which makes each
// write of a long run slower than the one before. One thread at a time. The spare, named as
// AtomicFile names its temporaries (so one a killed run left is removed), goes at finish() or
// when the rewriter is destroyed.
class FileRewriter {
  public:
    FileRewriter() = default;
    ~FileRewriter();
    FileRewriter(const FileRewriter&) = delete;
    FileRewriter& operator=(const FileRewriter&) = delete;

    bool rewrite(const std::string& path, std::string_view data);
    void finish();

  private:
    int openSpare(const std::string& target);
    std::string spare_;
};

// A file written in pieces with bounded memory: bytes go to a temporary file beside the target,
// and commit() renames it over the target. Destroyed without commit, the target is untouched.
// The file is made with mode (0600: its owner's alone), less the umask.
class AtomicFile {
  public:
    explicit AtomicFile(std::string path, unsigned mode = 0666);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    bool write(std::string_view bytes);
    bool commit();
    void discard();
    bool isOpen() const { return fd_ >= 0; }
    // The temporary file the bytes go to while it is open; empty otherwise.
    const std::string& temporaryPath() const { return temp_; }

  private:
    std::string target_;
    std::string temp_;
    unsigned mode_;
    int fd_ = -1;
    bool failed_ = false;
};

}  // namespace sitegrab::text
