// Following a path's symbolic links to the name a save must replace,
// compared over a table of folders built on the disk.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace varnix::platform {
namespace {

namespace fs = std::filesystem;

class LinkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnix-links-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    fs::create_directory(root / "data");
    std::ofstream(root / "data" / "real.db") << "x";
    fs::create_symlink("real.db", root / "data" / "relative.db");
    fs::create_symlink(root / "data" / "real.db", root / "absolute.db");
    fs::create_symlink("data/relative.db", root / "chain.db");
    fs::create_symlink("data/new.db", root / "dangling.db");
    fs::create_symlink("loop-b.db", root / "loop-a.db");
    fs::create_symlink("loop-a.db", root / "loop-b.db");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string at(const std::string& name) const { return (root / name).string(); }
  fs::path root;
};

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
    EXPECT_EQ(fs::path(resolve_links(at(c.given))).lexically_normal(), fs::path(at(c.expected)).lexically_normal())
        << c.given;
  }
}

TEST_F(LinkFolder, NamesWithoutAFolderResolveInTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(root / "data");
  EXPECT_EQ(resolve_links("relative.db"), "real.db");
  EXPECT_EQ(resolve_links("real.db"), "real.db");
  fs::current_path(before);
}

}  // namespace
}  // namespace varnix::platform
