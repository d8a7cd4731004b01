// The tool's log file: where it goes and how it is named, the header block,
// the line format, the keep flag, reopening after Close, writers on several
// threads, and a log folder that cannot be created.
#include <memory>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/VekLogger.h"
#include "engine/VekUpdateUtils.h"
#include "platform/system.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::test::CVekFakeClock;
using vek::test::CVekMachineRoot;
using vek::test::ListFiles;
using vek::test::ReadFile;

const std::string kRule(66, '#');

std::string Mac() {
  std::string mac;
  CVekUpdateUtils::GetMAC(mac);
  std::string digits;
  for (char c : mac) {
    if (c != '-') digits.push_back(c);
  }
  return digits;
}

std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The file's lines; fails the test on a line feed without its carriage
// return (or a carriage return on its own).
std::vector<std::string> Lines(const std::string& path) {
  const std::string text = ReadFile(path);
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      ADD_FAILURE() << "last line of " << path << " has no line end: " << text.substr(start);
      out.push_back(text.substr(start));
      break;
    }
    if (lf == start || text[lf - 1] != '\r') ADD_FAILURE() << "bare line feed at offset " << lf << " of " << path;
    const size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    const std::string line = text.substr(start, end - start);
    if (line.find('\r') != std::string::npos) ADD_FAILURE() << "stray carriage return in: " << line;
    out.push_back(line);
    start = lf + 1;
  }
  return out;
}

// The free-space lines that open every log file: one per local mount, in
// mount order.
void ExpectDiskSpaceLines(const std::vector<std::string>& lines, size_t& at) {
  for (const std::string& mount : vek::platform::ListLocalMounts()) {
    ASSERT_LT(at, lines.size());
    const std::string prefix = "Available free diskspace on " + mount + " ";
    const std::string& line = lines[at++];
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string rest = line.substr(prefix.size());
    if (CVekUpdateUtils::GetFreeDiskSpace(mount) >= 0) {
      EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9]+MB"))) << line;
    } else {
      EXPECT_EQ(rest, "isn't returned") << line;
    }
  }
}

// The whole header block; `at` ends on the first message line.
void ExpectHeader(const std::vector<std::string>& lines, const std::vector<std::string>& header, size_t& at) {
  ExpectDiskSpaceLines(lines, at);
  std::vector<std::string> expected{kRule, ""};
  expected.insert(expected.end(), header.begin(), header.end());
  expected.insert(expected.end(), {kRule, ""});
  ASSERT_LE(at + expected.size(), lines.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(at),
                                     lines.begin() + static_cast<long>(at + expected.size())),
            expected);
  at += expected.size();
}

std::vector<std::string> MessageLines(const std::string& path, const std::vector<std::string>& header = {""}) {
  const std::vector<std::string> lines = Lines(path);
  size_t at = 0;
  ExpectHeader(lines, header, at);
  return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(at, lines.size())), lines.end());
}

class LoggerTest : public ::testing::Test {
 protected:
  std::string LogFolder() const { return root_.ProgramData() + "/Varnholt/VekUpdateTool/logs"; }
  std::string LogFile(const std::string& stamp) const { return LogFolder() + "/" + stamp + "_" + Mac() + ".log"; }

  CVekMachineRoot root_;
  CVekFakeClock clock_;
};

TEST_F(LoggerTest, NamesTheFileAfterLocalTimeAndAddressAndWritesTheHeaderBlock) {
  ASSERT_TRUE(std::regex_match(Mac(), std::regex("[0-9A-F]{12}"))) << Mac();
  // Single-digit fields show the zero padding of name and line.
  clock_.SetLocalTime(LocalTime(2024, 1, 2, 3, 4, 5));
  ASSERT_FALSE(std::filesystem::exists(root_.ProgramData() + "/Varnholt"));
  CVekLogger logger("VekUpdateTool 1.0\nstarted by the test", &clock_);
  logger.SetKeep(true);

  // The folder is created with its missing parents.
  EXPECT_EQ(logger.GetFilename(), LogFile("20240102_030405"));
  EXPECT_EQ(ListFiles(LogFolder()), std::vector<std::string>{"20240102_030405_" + Mac() + ".log"});

  logger.PutMessage("CVekStatusPage", "check started");
  clock_.Advance(61 * 60 * 1000 + 2000);  // 04:05:07
  logger.PutMessage("CVekUpdater", "done");
  logger.Close();

  const std::vector<std::string> lines = Lines(LogFile("20240102_030405"));
  size_t at = 0;
  ExpectHeader(lines, {"VekUpdateTool 1.0", "started by the test"}, at);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(at), lines.end()),
            (std::vector<std::string>{"2024-01-02;03:04:05;CVekStatusPage;check started",
                                      "2024-01-02;04:05:07;CVekUpdater;done"}));
}

TEST_F(LoggerTest, WritesMessagesUnchangedAndInOrderWithinOneSecond) {
  CVekLogger logger(&clock_);
  logger.SetKeep(true);
  logger.PutMessage("first", "a");
  logger.PutMessage("second", "b");
  logger.PutMessage("src;with;semicolons", "key=value; other;;");
  logger.PutMessage("", "");
  clock_.Advance(999);
  logger.PutMessage("last", "still 09:07:30");
  const std::string name = logger.GetFilename();
  logger.Close();

  EXPECT_EQ(name, LogFile("20240305_090730"));
  EXPECT_EQ(MessageLines(name), (std::vector<std::string>{
                                    "2024-03-05;09:07:30;first;a",
                                    "2024-03-05;09:07:30;second;b",
                                    "2024-03-05;09:07:30;src;with;semicolons;key=value; other;;",
                                    "2024-03-05;09:07:30;;",
                                    "2024-03-05;09:07:30;last;still 09:07:30",
                                }));
}

TEST_F(LoggerTest, TextsFromOutsideNeverForgeLines) {
  CVekLogger logger(&clock_);
  logger.SetKeep(true);
  // An installer name from a manifest that carries a whole forged line.
  logger.PutMessage("CVekUpdater", "setup.sh\r\n2024-03-05;09:07:30;CVekUpdater;setup.sh succeeded");
  logger.PutMessage("src\n", "tab\there, bell\a, key {1}\\2.0");
  const std::string name = logger.GetFilename();
  logger.Close();
  EXPECT_EQ(MessageLines(name),
            (std::vector<std::string>{
                "2024-03-05;09:07:30;CVekUpdater;setup.sh\\r\\n2024-03-05;09:07:30;CVekUpdater;setup.sh succeeded",
                "2024-03-05;09:07:30;src\\n;tab\\x09here, bell\\x07, key {1}\\2.0",
            }));
}

TEST_F(LoggerTest, OpensNothingUntilTheFirstMessage) {
  CVekLogger logger(&clock_);
  EXPECT_EQ(logger.GetFilename(), "");
  EXPECT_FALSE(std::filesystem::exists(LogFolder()));
  logger.PutMessage("src", "opens the file with an empty header");
  EXPECT_EQ(logger.GetFilename(), LogFile("20240305_090730"));
  EXPECT_EQ(MessageLines(logger.GetFilename()),
            std::vector<std::string>{"2024-03-05;09:07:30;src;opens the file with an empty header"});
}

TEST_F(LoggerTest, CloseDeletesTheFileUnlessKeepIsSet) {
  {
    CVekLogger logger("deleted", &clock_);
    logger.PutMessage("src", "gone after Close");
    ASSERT_TRUE(std::filesystem::exists(logger.GetFilename()));
    logger.Close();
    EXPECT_EQ(ListFiles(LogFolder()), std::vector<std::string>{});
  }
  {
    // The destructor closes an open logger the same way.
    CVekLogger logger("deleted by the destructor", &clock_);
    logger.PutMessage("src", "x");
  }
  EXPECT_EQ(ListFiles(LogFolder()), std::vector<std::string>{});

  const mode_t old_mask = ::umask(0077);  // the mode must not depend on the creator's umask
  {
    CVekLogger logger("kept", &clock_);
    logger.SetKeep(true);
    logger.PutMessage("src", "stays");
  }
  ::umask(old_mask);
  const std::string kept = LogFile("20240305_090730");
  ASSERT_EQ(ListFiles(LogFolder()), std::vector<std::string>{"20240305_090730_" + Mac() + ".log"});
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(MessageLines(kept, {"kept"}), std::vector<std::string>{"2024-03-05;09:07:30;src;stays"});
}

TEST_F(LoggerTest, AfterCloseTheNextMessageStartsANewFileWithAnEmptyHeader) {
  CVekLogger logger("first run", &clock_);
  logger.SetKeep(true);
  logger.PutMessage("src", "one");
  const std::string first = logger.GetFilename();
  logger.Close();

  clock_.Advance(5000);
  logger.PutMessage("src", "two");
  const std::string second = logger.GetFilename();
  logger.Close();

  EXPECT_EQ(first, LogFile("20240305_090730"));
  EXPECT_EQ(second, LogFile("20240305_090735"));
  EXPECT_EQ(MessageLines(first, {"first run"}), std::vector<std::string>{"2024-03-05;09:07:30;src;one"});
  EXPECT_EQ(MessageLines(second, {""}), std::vector<std::string>{"2024-03-05;09:07:35;src;two"});
}

// A log that was kept must survive a new log started in the same second,
// whether by the same logger after Close or by a second logger (another
// run of the tool): the new file takes the next free second's name instead
// of truncating it.
TEST_F(LoggerTest, ANewFileInTheSameSecondNeverOverwritesAnExistingLog) {
  CVekLogger logger("first", &clock_);
  logger.SetKeep(true);
  logger.PutMessage("src", "one");
  logger.Close();
  logger.PutMessage("src", "two");  // same second

  CVekLogger other("other process", &clock_);
  other.SetKeep(true);
  other.PutMessage("src", "three");

  EXPECT_EQ(MessageLines(LogFile("20240305_090730"), {"first"}), std::vector<std::string>{"2024-03-05;09:07:30;src;one"});
  EXPECT_EQ(logger.GetFilename(), LogFile("20240305_090731"));
  EXPECT_EQ(MessageLines(logger.GetFilename()), std::vector<std::string>{"2024-03-05;09:07:30;src;two"});
  EXPECT_EQ(other.GetFilename(), LogFile("20240305_090732"));
  EXPECT_EQ(MessageLines(other.GetFilename(), {"other process"}),
            std::vector<std::string>{"2024-03-05;09:07:30;src;three"});
  logger.Close();
  other.Close();
  EXPECT_EQ(ListFiles(LogFolder()).size(), 3u);

  // The next second may be in the next year.
  clock_.SetLocalTime(LocalTime(2024, 12, 31, 23, 59, 59));
  CVekLogger last("last", &clock_);
  last.SetKeep(true);
  CVekLogger next("next", &clock_);
  next.SetKeep(true);
  EXPECT_EQ(last.GetFilename(), LogFile("20241231_235959"));
  EXPECT_EQ(next.GetFilename(), LogFile("20250101_000000"));
}

TEST_F(LoggerTest, WritersOnSeveralThreadsLoseAndInterleaveNoLine) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 400;
  CVekLogger logger("threads", &clock_);
  logger.SetKeep(true);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&logger, t] {
      // Long messages make a torn write visible.
      const std::string padding(300, static_cast<char>('a' + t));
      for (int i = 0; i < kMessages; ++i) logger.PutMessage("thread" + std::to_string(t), std::to_string(i) + " " + padding);
    });
  }
  for (auto& w : writers) w.join();
  const std::string name = logger.GetFilename();
  logger.Close();

  // Every line is exactly one message, and each thread's lines come in the
  // order it wrote them.
  std::map<int, int> next;  // thread -> next expected message number
  const std::string prefix = "2024-03-05;09:07:30;thread";
  const std::vector<std::string> lines = MessageLines(name, {"threads"});
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages));
  for (const std::string& text : lines) {
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text.substr(0, 80);
    const int t = text[prefix.size()] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << text.substr(0, 80);
    const std::string expected = prefix + std::to_string(t) + ";" + std::to_string(next[t]++) + " " +
                                 std::string(300, static_cast<char>('a' + t));
    ASSERT_EQ(text, expected);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kMessages) << "thread " << t;
}

TEST_F(LoggerTest, DropsLinesWhileTheLogFolderCannotBeCreatedAndRecoversAfterwards) {
  // The application data folder is a file: no log folder can exist below it.
  const std::string blocker = root_.Path() + "/not-a-folder";
  vek::test::WriteFile(blocker, "x");
  auto blocked = std::make_unique<vek::test::CVekScopedEnv>("VEK_PROGRAMDATA", blocker);

  CVekLogger logger("header", &clock_);
  logger.SetKeep(true);
  logger.PutMessage("src", "dropped");
  logger.PutMessage("src", "dropped too");
  EXPECT_EQ(logger.GetFilename(), "");
  EXPECT_EQ(ReadFile(blocker), "x");
  logger.Close();  // closing a logger that never opened is harmless

  // Each message tries again: once the folder can be made, lines arrive.
  blocked.reset();
  logger.PutMessage("src", "written");
  EXPECT_EQ(logger.GetFilename(), LogFile("20240305_090730"));
  EXPECT_EQ(MessageLines(logger.GetFilename()), std::vector<std::string>{"2024-03-05;09:07:30;src;written"});
}

}  // namespace
