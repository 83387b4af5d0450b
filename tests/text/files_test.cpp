/*
 * Runs whole-file writes, folder making, AtomicFile and FileRewriter against real temporary
 * folders. The checks compare file bytes and often the complete list of names from treeOf, so a
 * leftover temporary fails a test just as wrong content does. Some path rules recur: a target that
 * is a folder stands for index.html inside it, and a missing parent folder refuses the write, so
 * makeDirs comes before a write into a new folder. Loops over cases make a TempDir per pass, so no
 * case sees another's files.
 */
#include "text/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "temp_dir.h"

namespace sitegrab::text {
namespace {

namespace fs = std::filesystem;
using sitegrab::testing::readFileBytes;
using sitegrab::testing::TempDir;
using sitegrab::testing::writeFileBytes;

// Every name in a folder and below it, relative, so stray temporary files show up.
std::set<std::string> treeOf(const fs::path& root) {
    // Folders get a trailing slash, so a file "d" and a folder "d/" are different entries. A set
    // makes the order of the directory walk irrelevant.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    return names;
}

class FilesTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so each test starts with its own
    // folder.
    TempDir dir;
    std::string at(const std::string& rel) const { return dir / rel; }
};

TEST_F(FilesTest, WriteFileStoresBytesOrRefusesWithoutTrace) {
    struct Case {
        const char* name;
        std::string before;  // "" nothing there, "dir" a folder, else a file's bytes
        std::string path;
        std::string data;
        bool ok;
        std::string storedAt;  // where the data must be found when ok
    };
    // The length is given because a conversion from the bare literal would stop at the zero byte
    // and leave only "a".
    const std::string binary("a\0b\xFF", 4);
    const Case cases[] = {
        {"new file", "", "x.htm", "<html>", true, "x.htm"},
        {"replaces a file", "old bytes", "x.htm", "new", true, "x.htm"},
        {"empty buffer empties a file", "old bytes", "x.htm", "", true, "x.htm"},
        {"zero bytes kept", "", "x.bin", binary, true, "x.bin"},
        {"folder of path missing", "", "no/such/x.htm", "data", false, ""},
        {"path names a folder", "dir", "d", "page", true, "d/index.html"},
        {"path names a folder with slash", "dir", "d/", "page", true, "d/index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir local;
        // The part before the first slash: "d/" gives "d". Without a slash, find returns npos and
        // substr keeps the whole path.
        const std::string first = c.path.substr(0, c.path.find('/'));
        if (c.before == "dir") {
            fs::create_directory(local / first);
        } else if (!c.before.empty()) {
            writeFileBytes(local / c.path, c.before);
        }
        // Taken before the write, so the expected tree is this one plus storedAt. Replacing a file
        // inserts a name the set already has, and a refused write must leave the tree unchanged.
        const std::set<std::string> treeBefore = treeOf(local.path());
        EXPECT_EQ(writeFile(local / c.path, c.data), c.ok);
        std::set<std::string> expected = treeBefore;
        if (c.ok) {
            expected.insert(c.storedAt);
            EXPECT_EQ(readFileBytes(local / c.storedAt), c.data);
        }
        EXPECT_EQ(treeOf(local.path()), expected);
    }
    // An empty path names no target and is refused, not taken as the current folder.
    EXPECT_FALSE(writeFile("", "data"));
}

TEST_F(FilesTest, FailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
    // index.html inside the folder is itself a folder with content: the rename cannot succeed.
    fs::create_directories(at("d/index.html"));
    writeFileBytes(at("d/index.html/keep"), "kept");
    const std::set<std::string> before = treeOf(dir.path());
    // The folder d redirects the write to d/index.html, and a file cannot be renamed over a
    // folder. The equal trees afterwards show that the temporary was removed on this failure path
    // too.
    EXPECT_FALSE(writeFile(at("d"), "page"));
    EXPECT_EQ(treeOf(dir.path()), before);
    EXPECT_EQ(readFileBytes(at("d/index.html/keep")), "kept");
}

TEST_F(FilesTest, NewFileGetsTheUsualPermissions) {
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(writeFile(at("x.htm"), "x"));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(at("x.htm").c_str(), &st), 0);
    // The mask 0777 drops the file type bits of st_mode. Usual creation mode 0666 less umask 022
    // leaves 0644; a file made by mkstemp and merely renamed would show 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FilesTest, WriteFileWithoutFolderWritesInTheCurrentFolder) {
    // The current folder belongs to the whole process, so the result is kept in ok and the old
    // folder is restored before anything is checked.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const bool ok = writeFile("plain.htm", "p");
    fs::current_path(previous);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFileBytes(at("plain.htm")), "p");
    EXPECT_EQ(treeOf(dir.path()), (std::set<std::string>{"plain.htm"}));
}

TEST_F(FilesTest, MakeDirsCreatesFoldersUpToTheLastSlash) {
    struct Case {
        const char* name;
        std::string path;
        std::set<std::string> tree;
    };
    // Only what stands before the last slash becomes folders: "m/a/f.htm" makes m and m/a but not
    // f.htm, and "m" alone makes nothing. An empty part between two slashes adds no level.
    const Case cases[] = {
        {"folder path", "m/a/b/", {"m/", "m/a/", "m/a/b/"}},
        {"file path", "m/a/f.htm", {"m/", "m/a/"}},
        {"doubled slash", "m//a/", {"m/", "m/a/"}},
        {"no slash", "m", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir local;
        makeDirs(local / c.path);
        EXPECT_EQ(treeOf(local.path()), c.tree);
    }
    makeDirs("");  // nothing to create, nothing to fail
}

TEST_F(FilesTest, MakeDirsLeavesExistingFoldersAsTheyAre) {
    writeFileBytes(at("m/a/keep.htm"), "k");
    makeDirs(at("m/a/b/"));
    EXPECT_EQ(readFileBytes(at("m/a/keep.htm")), "k");
    EXPECT_TRUE(fs::is_directory(at("m/a/b")));
}

TEST_F(FilesTest, FileInTheWayOfAFolderBecomesItsIndexPage) {
    writeFileBytes(at("a"), "page a");
    // The file a blocks the folder a, so its bytes must move to a/index.html before b and c can be
    // made. The last name, x.htm, is not created.
    makeDirs(at("a/b/c/x.htm"));
    EXPECT_EQ(readFileBytes(at("a/index.html")), "page a");
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));
    EXPECT_EQ(treeOf(dir.path()), (std::set<std::string>{"a/", "a/index.html", "a/b/", "a/b/c/"}));
}

// http://host/dir and http://host/dir/x.htm are both stored, whichever arrives first.
TEST_F(FilesTest, FileAndFolderOfOneNameBothSurviveInEitherOrder) {
    for (bool fileFirst : {true, false}) {
        SCOPED_TRACE(fileFirst ? "file first" : "folder first");
        TempDir local;
        const std::string file = local / "dir";
        const std::string inner = local / "dir/x.htm";
        auto storeFile = [&] {
            // For the outer file this has nothing to create, as its parent exists. It keeps both
            // lambdas to one order of calls: folders first, then the write.
            makeDirs(file);
            EXPECT_TRUE(writeFile(file, "dir page"));
        };
        auto storeInner = [&] {
            makeDirs(inner);
            EXPECT_TRUE(writeFile(inner, "x page"));
        };
        // With the file first, makeDirs(inner) moves the page to dir/index.html. With the folder
        // first, writeFile finds a folder at its target and stores the page there itself. Both
        // ways must end in the same tree.
        if (fileFirst) {
            storeFile();
            storeInner();
        } else {
            storeInner();
            storeFile();
        }
        EXPECT_EQ(readFileBytes(local / "dir/index.html"), "dir page");
        EXPECT_EQ(readFileBytes(inner), "x page");
        EXPECT_EQ(treeOf(local.path()),
                  (std::set<std::string>{"dir/", "dir/index.html", "dir/x.htm"}));
    }
}

TEST_F(FilesTest, AtomicFileChangesTheTargetOnlyAtCommit) {
    writeFileBytes(at("big.zip"), "old");
    {
        AtomicFile file(at("big.zip"));
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(file.isOpen());
        EXPECT_TRUE(file.write("part one,"));
        EXPECT_TRUE(file.write(std::string("\0two", 4)));
        // Before commit a reader of the target still gets the old bytes; the new ones are only in
        // the temporary.
        EXPECT_EQ(readFileBytes(at("big.zip")), "old");
        EXPECT_EQ(treeOf(dir.path()).size(), 2u);  // the target and its temporary
        EXPECT_TRUE(file.commit());
        EXPECT_FALSE(file.isOpen());
        // Commit closes the file, so a later write is refused and cannot reach the finished
        // target.
        EXPECT_FALSE(file.write("late"));
    }
    // Nine bytes of "part one," and four of the second part, its zero byte included, make 13.
    EXPECT_EQ(readFileBytes(at("big.zip")), std::string("part one,\0two", 13));
    EXPECT_EQ(treeOf(dir.path()), (std::set<std::string>{"big.zip"}));
}

TEST_F(FilesTest, AtomicFileNotCommittedLeavesNothingBehind) {
    writeFileBytes(at("keep.zip"), "old");
    {
        AtomicFile dropped(at("keep.zip"));
        ASSERT_TRUE(dropped.open());
        dropped.write("half");
        // After discard there is nothing left to commit, so commit reports false and the old
        // target stays.
        dropped.discard();
        EXPECT_FALSE(dropped.commit());
    }
    {
        // Neither commit nor discard is called here: the destructor at the closing brace has to
        // remove the temporary.
        AtomicFile destroyed(at("keep.zip"));
        ASSERT_TRUE(destroyed.open());
        destroyed.write("half");
    }
    {
        // With no earlier target, dropping the file must not leave an empty new.zip.
        AtomicFile fresh(at("new.zip"));
        ASSERT_TRUE(fresh.open());
    }
    EXPECT_EQ(readFileBytes(at("keep.zip")), "old");
    EXPECT_EQ(treeOf(dir.path()), (std::set<std::string>{"keep.zip"}));
}

TEST_F(FilesTest, AtomicFileRefusesWhatWriteFileRefuses) {
    AtomicFile missing(at("no/such/f.zip"));
    EXPECT_FALSE(missing.open());
    // After a failed open, write and commit answer false, so a caller may check only the last
    // result.
    EXPECT_FALSE(missing.write("x"));
    EXPECT_FALSE(missing.commit());
    AtomicFile empty("");
    EXPECT_FALSE(empty.open());
    AtomicFile notOpened(at("f.zip"));
    EXPECT_FALSE(notOpened.commit());
    EXPECT_TRUE(treeOf(dir.path()).empty());

    fs::create_directory(at("d"));
    AtomicFile folder(at("d"));
    ASSERT_TRUE(folder.open());
    folder.write("page");
    EXPECT_TRUE(folder.commit());
    EXPECT_EQ(readFileBytes(at("d/index.html")), "page");
}

// A run of rewrites: each file holds its new bytes, a file with another name or a link is never
// written through (the exchange brings what stood there to the spare), a folder takes an
// index.html, a missing file is made, and finish() leaves nothing beside them.
TEST_F(FilesTest, FileRewriterWritesEachFileAnewAndLeavesNothingBeside) {
    writeFileBytes(at("a.html"), "a old");
    writeFileBytes(at("b.html"), "b old");
    writeFileBytes(at("linked.html"), "linked old");
    // A hard link gives one file two names. Writing into it in place would change other-name.html
    // too, so the new bytes need a file of their own.
    ASSERT_EQ(::link(at("linked.html").c_str(), at("other-name.html").c_str()), 0);
    writeFileBytes(at("kept.txt"), "kept");
    fs::create_symlink("kept.txt", at("symlink.html"));
    fs::create_directory(at("d"));
    {
        FileRewriter rewriter;
        // The second round meets what the first one left: new.html now exists and the links are
        // already replaced by plain files.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const std::string n = std::to_string(round);
            // The order matters: the names after linked.html and symlink.html are written when the
            // spare may hold the old linked file or the link itself, so writing through it would
            // spoil other-name.html or kept.txt.
            for (const char* name : {"a.html", "linked.html", "symlink.html", "b.html", "d"}) {
                EXPECT_TRUE(rewriter.rewrite(at(name), std::string(name) + " new " + n)) << name;
            }
            EXPECT_TRUE(rewriter.rewrite(at("new.html"), "made " + n));
            EXPECT_EQ(readFileBytes(at("a.html")), "a.html new " + n);
            EXPECT_EQ(readFileBytes(at("b.html")), "b.html new " + n);
            EXPECT_EQ(readFileBytes(at("linked.html")), "linked.html new " + n);
            EXPECT_EQ(readFileBytes(at("symlink.html")), "symlink.html new " + n);
            EXPECT_EQ(readFileBytes(at("d/index.html")), "d new " + n);
            EXPECT_EQ(readFileBytes(at("new.html")), "made " + n);
            EXPECT_EQ(readFileBytes(at("other-name.html")), "linked old");
            EXPECT_EQ(readFileBytes(at("kept.txt")), "kept");
            EXPECT_FALSE(fs::is_symlink(at("symlink.html")));
        }
        // Refused rewrites in the middle of a run must not keep finish from cleaning up.
        EXPECT_FALSE(rewriter.rewrite(at("no/such/x.html"), "x"));
        EXPECT_FALSE(rewriter.rewrite("", "x"));
        rewriter.finish();
        EXPECT_EQ(
            treeOf(dir.path()),
            (std::set<std::string>{"a.html", "b.html", "linked.html", "other-name.html", "kept.txt",
                                   "symlink.html", "d/", "d/index.html", "new.html"}));
        // Used again after finish, and destroyed without it.
        EXPECT_TRUE(rewriter.rewrite(at("a.html"), "again"));
    }
    EXPECT_EQ(readFileBytes(at("a.html")), "again");
    // The same nine names as after finish, so the destructor has removed the spare of the last
    // rewrite.
    EXPECT_EQ(treeOf(dir.path()).size(), 9u);
}

}  // namespace
}  // namespace sitegrab::text
