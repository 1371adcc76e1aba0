// The outputs a command writes for its user: refused before any work when
// they cannot be made, and there whole or not at all, with no temporary
// file left beside them.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/output.h"
#include "common/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace orvext_host;

struct OutputDir : ::testing::Test {
  fs::path dir = fs::path(::testing::TempDir()) / ("orvext-output-test-" + std::to_string(process_id()));
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every name in the directory: a temporary file left over shows here.
  std::string listing() const {
    std::string names;
    for (const auto& e : fs::directory_iterator(dir)) names += e.path().filename().string() + " ";
    return names;
  }
};

TEST_F(OutputDir, CheckRefusesWhatCannotBeMadeAndLeavesNothing) {
  fs::create_directory(dir / "sub");
  struct Case {
    std::string option, path;
    bool standard_output;
    std::string refusal;  // "" when it can be written
  } cases[] = {
      {"--csv", path("runs.csv"), false, ""},
      {"--csv", "-", true, ""},
      {"--result", "-", false, "--result -: standard output cannot take this file; name a file"},
      {"--csv", path("sub"), true, "--csv " + path("sub") + ": is a directory; name a file in it"},
      {"--plot", path("none/fan.svg"), false,
       "--plot " + path("none/fan.svg") + ": cannot create a file in " + path("none") + ": " + error_text(ENOENT)},
  };
  for (const Case& c : cases) EXPECT_EQ(check_output(c.option, c.path, c.standard_output), c.refusal) << c.path;
  EXPECT_EQ(listing(), "sub ");
}

#ifndef _WIN32
// A device or a pipe is not replaced by a file: refused before any work,
// and refused again when it appears while the file is being made.
TEST_F(OutputDir, DeviceOrPipeIsNeverReplaced) {
  const std::string special = "is not a regular file (a device or a pipe); name a file, or - for standard output";
  EXPECT_EQ(check_output("--csv", "/dev/null", true), "--csv /dev/null: " + special);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(check_output("--sensitivity", path("pipe"), true), "--sensitivity " + path("pipe") + ": " + special);
  fs::remove(dir / "pipe");
  PendingOutput out;
  ASSERT_EQ(begin_output(path("pipe"), out), "");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(finish_output(out), special);
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(listing(), "pipe ");
}
#endif

TEST_F(OutputDir, WriteReplacesAnEarlierFileWhole) {
  std::ofstream(dir / "runs.csv", std::ios::binary) << "an earlier command's file, longer than the new one\n";
  EXPECT_EQ(write_output(path("runs.csv"), "run,x\n0,1\n"), "");
  EXPECT_EQ(read("runs.csv"), "run,x\n0,1\n");
  EXPECT_EQ(listing(), "runs.csv ");
}

TEST_F(OutputDir, FailedWriteLeavesNoFile) {
  EXPECT_EQ(write_output(path("none/runs.csv"), "run\n"), error_text(ENOENT));
  EXPECT_FALSE(fs::exists(dir / "none"));
}

// A file filled by another program (gnuplot) under the temporary name: it
// keeps the target's extension, and appears only when finished.
TEST_F(OutputDir, PendingOutputAppearsOnlyWhenFinished) {
  std::ofstream(dir / "fan.svg", std::ios::binary) << "earlier";
  PendingOutput drawn, dropped;
  ASSERT_EQ(begin_output(path("fan.svg"), drawn), "");
  ASSERT_EQ(begin_output(path("fan.svg"), dropped), "");
  EXPECT_NE(drawn.temporary, dropped.temporary);
  EXPECT_EQ(fs::path(drawn.temporary).extension(), ".svg");
  std::ofstream(drawn.temporary, std::ios::binary) << "<svg/>";
  std::ofstream(dropped.temporary, std::ios::binary) << "half";
  EXPECT_EQ(read("fan.svg"), "earlier");
  discard_output(dropped);
  EXPECT_EQ(read("fan.svg"), "earlier");
  EXPECT_EQ(finish_output(drawn), "");
  EXPECT_EQ(read("fan.svg"), "<svg/>");
  EXPECT_EQ(listing(), "fan.svg ");
}

}  // namespace
