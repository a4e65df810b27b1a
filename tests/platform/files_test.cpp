// Following a path's symbolic links to the name a save must replace,
// compared over a table of folders built on the disk; the stamps and copies
// a save relies on.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace varnix::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder under the system temporary folder, holding one regular file and
// links of every kind. There is a relative link beside the file, an absolute link at the top, a
// chain of two links, a link to a name that does not exist and two links pointing at each other.
// TearDown removes the whole folder.
class LinkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer; data() of a
    // non-const std::string gives one, and the folder name is unique for each run.
    std::string pattern = (fs::temp_directory_path() / "varnix-links-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    fs::create_directory(root / "data");
    std::ofstream(root / "data" / "real.db") << "x";
    // The target "real.db" is read against the link's own folder (data), not the working folder.
    fs::create_symlink("real.db", root / "data" / "relative.db");
    fs::create_symlink(root / "data" / "real.db", root / "absolute.db");
    // Two hops: chain.db leads to data/relative.db, which leads to real.db.
    fs::create_symlink("data/relative.db", root / "chain.db");
    // Nothing exists at data/new.db, so this link dangles.
    fs::create_symlink("data/new.db", root / "dangling.db");
    // loop-a.db and loop-b.db name each other, so following them never reaches a file.
    fs::create_symlink("loop-b.db", root / "loop-a.db");
    fs::create_symlink("loop-a.db", root / "loop-b.db");
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string at(const std::string& name) const { return (root / name).string(); }
  fs::path root;
};

// Both sides are normalized lexically, so only the file reached matters, not how the path is
// spelled; for example "data/../data/real.db" compares equal to "data/real.db".
TEST_F(LinkFolder, LinksLeadToTheNameASaveReplaces) {
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {
      {"data/real.db", "data/real.db"},       // a file: as it is
      {"missing.db", "missing.db"},           // nothing there: as it is
      {"data", "data"},                       // a folder: as it is
      {"data/relative.db", "data/real.db"},   // relative target, against the link's folder
      {"absolute.db", "data/real.db"},        // absolute target
      {"chain.db", "data/real.db"},           // a link to a link
      {"dangling.db", "data/new.db"},         // the target need not exist yet
      {"loop-a.db", "loop-a.db"},             // no end: as it is
  };
  for (const auto& c : cases) {
    // The given name is streamed into the message so a failing row identifies itself.
    EXPECT_EQ(fs::path(resolve_links(at(c.given))).lexically_normal(), fs::path(at(c.expected)).lexically_normal())
        << c.given;
  }
}

// With the working folder set to data, a bare name resolves to a bare name. The expected "real.db"
// carries no folder, so the result must not gain one either.
TEST_F(LinkFolder, NamesWithoutAFolderResolveInTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(root / "data");
  EXPECT_EQ(resolve_links("relative.db"), "real.db");
  EXPECT_EQ(resolve_links("real.db"), "real.db");
  fs::current_path(before);
}

// An unopenable file reads as an empty string, since the iterator starts at its end.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stamp_file is expected to return 0 even for a missing file; the removed case and the check after
// the loop rely on that.
FileStamp stamp_of(const fs::path& path) {
  FileStamp stamp;
  EXPECT_EQ(stamp_file(path.string(), stamp), 0);
  return stamp;
}

TEST_F(LinkFolder, StampsTellAnotherVersionOfTheFile) {
  const fs::path file = root / "data" / "real.db";
  struct Case {
    const char* what;
    // A plain function pointer, so each case is a captureless lambda.
    void (*change)(const fs::path&);
    bool same;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"permissions", [](const fs::path& p) { fs::permissions(p, fs::perms(0600)); }, true},
      {"same bytes written later",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::trunc) << "x";
         // The bytes and size are unchanged, and the time is pushed on by 1 ns in case the rewrite
         // landed in the same clock tick; only the time can tell the versions apart.
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::nanoseconds(1));
       },
       false},
      {"bytes added in place", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "y"; }, false},
      {"replaced by a rename",
       [](const fs::path& p) {
         // The replacement has the same bytes and the same write time, so after the rename only
         // the file's identity differs.
         const fs::path other = p.string() + ".new";
         std::ofstream(other) << "x";
         fs::last_write_time(other, fs::last_write_time(p));
         fs::rename(other, p);
       },
       false},
      {"removed", [](const fs::path& p) { fs::remove(p); }, false},
  };
  for (const auto& c : cases) {
    // The file is rewritten on each pass because earlier cases change it and the last one removes
    // it.
    std::ofstream(file, std::ios::trunc) << "x";
    const FileStamp before = stamp_of(file);
    ASSERT_TRUE(before.exists);
    c.change(file);
    EXPECT_EQ(stamp_of(file).same_version(before), c.same) << c.what;
  }
  // The last case left no file behind.
  EXPECT_FALSE(stamp_of(file).exists);
  // A missing file's stamp matches a default FileStamp.
  EXPECT_TRUE(stamp_of(file).same_version(FileStamp{}));
}

TEST_F(LinkFolder, OnlyAFileWithAWriteBitMayBeReplaced) {
  const fs::path file = root / "data" / "real.db";
  const struct {
    unsigned mode;
    bool expected;
  } cases[] = {{0644, true}, {0600, true}, {0200, true}, {0444, false}, {0400, false}, {0000, false}};
  for (const auto& c : cases) {
    // permissions with its default option replaces all bits with exactly the given mode.
    fs::permissions(file, static_cast<fs::perms>(c.mode));
    // std::oct prints the mode in octal in a failure message, for example 644 rather than 420.
    EXPECT_EQ(may_replace_file(file.string(), stamp_of(file)), c.expected) << std::oct << c.mode;
  }
}

// Refuses only LINK and allows every other change; as the hook, it makes the second pass run
// without hard links.
bool no_links(FileChange change, const std::string&) { return change != FileChange::LINK; }

// A new file under the name, as a save makes it (a copy that is a link
// keeps the bytes it had).
void replace_contents(const fs::path& path, const std::string& text) {
  // The text goes to a .new sibling with the old mode, which is then renamed over the name. The
  // name now holds a new file, and a hard-linked copy keeps the old bytes.
  const fs::path other = path.string() + ".new";
  std::ofstream(other) << text;
  fs::permissions(other, fs::status(path).permissions());
  fs::rename(other, path);
}

TEST_F(LinkFolder, CopiesLeaveTheFileAndNeverReplaceAKeptCopy) {
  // The same checks run with the hook cleared, which allows hard links, and then with no_links
  // installed.
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "no hard links");
    set_file_change_hook(links ? nullptr : no_links);
    const fs::path folder = root / (links ? "linked" : "copied");
    fs::create_directory(folder);
    const fs::path file = folder / "f.db";
    std::ofstream(file) << "first";
    // Checked on every kept copy below: copies keep this mode.
    fs::permissions(file, fs::perms(0640));
    // Copied over an older copy: the file stays, the copy matches it.
    std::ofstream(folder / "f.db.bak") << "old";
    // An existing .bak is overwritten, not kept.
    EXPECT_EQ(copy_replacing(file.string(), (folder / "f.db.bak").string()), 0);
    EXPECT_EQ(contents(folder / "f.db.bak"), "first");
    // New names only: base, then numbered.
    std::string taken;
    // Each round first gives the file new contents, so a kept copy that was linked would still
    // show its own round's text. The names go base first, then .1, then .2.
    for (const char* expected : {"f.db.kept", "f.db.kept.1", "f.db.kept.2"}) {
      replace_contents(file, expected);
      EXPECT_EQ(copy_to_new_name(file.string(), (folder / "f.db.kept").string(), taken), 0);
      EXPECT_EQ(fs::path(taken).filename(), expected);
      EXPECT_EQ(contents(taken), expected);
      // Masking with perms::all drops the set-id and sticky bits before comparing.
      EXPECT_EQ(fs::status(taken).permissions() & fs::perms::all, fs::perms(0640));
    }
    EXPECT_EQ(contents(folder / "f.db.kept"), "f.db.kept");
    // The kept copies did not change the file.
    EXPECT_EQ(contents(file), "f.db.kept.2");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // No temporary or extra names are left in the folder.
    EXPECT_EQ(names, (std::vector<std::string>{"f.db", "f.db.bak", "f.db.kept", "f.db.kept.1", "f.db.kept.2"}));
    // The hook is cleared so that later tests see the default.
    set_file_change_hook(nullptr);
  }
}

// A path without a folder names a file in the working folder, and so do
// the temporary files beside it.
TEST_F(LinkFolder, TemporariesBesideANameWithoutAFolderAreFoundInTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(root / "data");
  // Of the three, only the name with digits on both sides of the dash and nothing after them is
  // removed.
  for (const char* name : {"real.db.tmp12-3", "real.db.tmp12-3x", "real.db.tmp-3"}) std::ofstream(name) << "x";
  remove_temporaries_beside("real.db");
  // The working folder is restored before listing; the listing uses the full path anyway.
  fs::current_path(before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "data")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"real.db", "real.db.tmp-3", "real.db.tmp12-3x", "relative.db"}));
}

}  // namespace
}  // namespace varnix::platform
