// Reading language modules (outside input) and loading texts from the
// current module with the English fallback.
#include <memory>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/resources.h"
#include "resources/VekResourceIds.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekResourceModule;

// Redirects standard error into a file and turns the debug sink on for the
// object's lifetime.
class CVekDebugCapture {
 public:
  // Debug output is switched on first, and stderr is flushed so that earlier buffered output does
  // not land in the file. The original descriptor is saved with dup, and the file then replaces
  // descriptor 2.
  CVekDebugCapture() {
    m_debug = std::make_unique<vek::test::CVekScopedEnv>("VEK_DEBUG", "1");
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Restores stderr if Text() was never called.
  ~CVekDebugCapture() { Restore(); }
  // Restores first, so that everything written so far is in the file and later output goes back to
  // the real stderr.
  std::string Text() {
    Restore();
    return vek::test::ReadFile(m_file);
  }

 private:
  void Restore() {
    // A negative m_saved shows that stderr was already restored, so a second call, from the
    // destructor, does nothing.
    if (m_saved < 0) return;
    ::dup2(m_saved, STDERR_FILENO);
    ::close(m_saved);
    m_saved = -1;
    // Dropping the scoped variable switches the debug sink off again.
    m_debug.reset();
  }
  vek::test::CVekTempDir m_dir;
  // m_dir is declared before m_file, so the folder exists when the path is built and when the
  // constructor opens it.
  std::string m_file = m_dir / "stderr";
  int m_saved = -1;
  std::unique_ptr<vek::test::CVekScopedEnv> m_debug;
};

class ResourceModuleTest : public ::testing::Test {
 protected:
  // Resetting before and after each test keeps a current module set in one test from leaking into
  // another.
  void SetUp() override { vek::platform::ResetResourceModules(); }
  void TearDown() override { vek::platform::ResetResourceModules(); }

  static std::shared_ptr<const CVekResourceModule> Parse(std::string_view content) {
    // The fixed module name is the one that appears in the debug messages checked in the tampering
    // test.
    return CVekResourceModule::Parse("VekUpdateToolTST", "", content);
  }
};

TEST_F(ResourceModuleTest, ParsesTextsCommentsAndEscapes) {
  // The input covers a UTF-8 byte order mark, CRLF line ends, comments with and without leading
  // blanks, escapes, and a last line with no newline.
  const auto module = Parse(
      "\xEF\xBB\xBF# comment\r\n"
      "\n"
      "   # indented comment\n"
      "99=Status\r\n"
      "10000=Downloading\\s\n"
      "10010=\\s was fine.\n"
      "112=Line one\\nLine two\\tTabbed \\\\ back\\rslash\n"
      "113=  blanks kept  \n"
      "  114=indented id\n"
      "115=a=b=c\n"
      "116=\n"
      "65535=last");
  EXPECT_TRUE(module->GetProblems().empty()) << module->GetProblems().front();
  EXPECT_EQ(*module->Find(99), "Status");
  EXPECT_EQ(*module->Find(10000), "Downloading ");
  // "\s" becomes a blank and is followed by the literal blank, which gives two blanks.
  EXPECT_EQ(*module->Find(10010), "  was fine.");
  EXPECT_EQ(*module->Find(112), "Line one\nLine two\tTabbed \\ back\rslash");
  // Blanks inside the text are kept, including those at its ends; only blanks before the
  // identifier are skipped, as the next text shows.
  EXPECT_EQ(*module->Find(113), "  blanks kept  ");
  EXPECT_EQ(*module->Find(114), "indented id");
  // Only the first '=' separates the identifier from the text.
  EXPECT_EQ(*module->Find(115), "a=b=c");
  // An empty text is stored, so Find returns an empty string, not null; null only means the
  // identifier is absent.
  EXPECT_EQ(*module->Find(116), "");
  EXPECT_EQ(*module->Find(65535), "last");
  EXPECT_EQ(module->Find(1), nullptr);
}

TEST_F(ResourceModuleTest, SkipsBadLinesAndNamesThem) {
  // One character over the line limit.
  const std::string huge(vek::platform::kMaxResourceLineLength + 1, 'x');
  const auto module = Parse(
      "99=first\n"                       // 1
      "99=second\n"                      // 2 duplicate: the first wins
      "100=bad \\q escape\n"             // 3
      "101=ends in backslash\\\n"        // 4
      "102=invalid \xC3\x28 utf8\n"      // 5
      "103=raw \x01 control\n"           // 6
      "0=zero\n"                         // 7
      "65536=too big\n"                  // 8
      "99999999999999999999=overflow\n"  // 9
      "abc=letters\n"                    // 10
      "104 =blank before equals\n"       // 11
      "=no id\n"                         // 12
      "105=" + huge + "\n"               // 13
      "106=\xED\xA0\x80 surrogate\n"     // 14
      "107=still read\n");
  EXPECT_EQ(*module->Find(99), "first");
  EXPECT_EQ(*module->Find(107), "still read");
  EXPECT_EQ(module->GetTexts().size(), 2u);
  ASSERT_EQ(module->GetProblems().size(), 13u);
  EXPECT_EQ(module->GetProblems()[0].rfind("line 2:", 0), 0u) << module->GetProblems()[0];
  EXPECT_NE(module->GetProblems()[0].find("already defined on line 1"), std::string::npos);
  EXPECT_EQ(module->GetProblems()[11].rfind("line 13:", 0), 0u) << module->GetProblems()[11];
}

TEST_F(ResourceModuleTest, ReadsFilesAndRefusesWhatCannotBeAModule) {
  vek::test::CVekTempDir dir;
  vek::test::WriteFile(dir / "VekUpdateToolTST.lang", "99=Tab\n");
  const auto module = vek::platform::ReadResourceModule(dir / "VekUpdateToolTST.lang");
  ASSERT_TRUE(module);
  EXPECT_EQ(module->GetName(), "VekUpdateToolTST");
  EXPECT_EQ(*module->Find(99), "Tab");

  // A file one byte over the size limit, a missing file and a folder all give null.
  vek::test::WriteFile(dir / "Huge.lang", std::string(vek::platform::kMaxResourceModuleSize + 1, '#'));
  EXPECT_FALSE(vek::platform::ReadResourceModule(dir / "Huge.lang"));
  EXPECT_FALSE(vek::platform::ReadResourceModule(dir / "Missing.lang"));
  EXPECT_FALSE(vek::platform::ReadResourceModule(dir.Path()));
  // Random bytes are read without harm.
  std::string noise;
  // The multiplier 7919 is odd, so it cycles through all 256 byte values; bad lines become
  // problems instead of making the read fail.
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
  vek::test::WriteFile(dir / "Noise.lang", noise);
  EXPECT_TRUE(vek::platform::ReadResourceModule(dir / "Noise.lang"));
}

TEST_F(ResourceModuleTest, FindsModulesBesideTheProgramThenInVekResources) {
  vek::test::CVekTempDir dir;
  vek::test::WriteFile(dir / "VekUpdateToolTST.lang", "99=from VEK_RESOURCES\n");
  vek::test::WriteFile(dir / "VekUpdateToolENU.lang", "99=shadowed\n");
  vek::test::CVekScopedEnv resources("VEK_RESOURCES", dir.Path());
  // TST exists only in VEK_RESOURCES and is found there. The ENU copy beside the program wins over
  // the one in VEK_RESOURCES, so the program's folder is searched first.
  EXPECT_EQ(vek::platform::FindResourceModule("VekUpdateToolTST"), dir / "VekUpdateToolTST.lang");
  EXPECT_EQ(vek::platform::FindResourceModule("VekUpdateToolENU"), std::string(VEK_BIN_DIR) + "/VekUpdateToolENU.lang");
  // A name with path parts is never resolved.
  EXPECT_EQ(vek::platform::FindResourceModule("../VekUpdateToolTST"), "");
  EXPECT_EQ(vek::platform::FindResourceModule("VekUpdateToolXYZ"), "");
  EXPECT_FALSE(vek::platform::LoadResourceModule("VekUpdateToolXYZ"));
  // A successful load makes the module current, so LoadResourceText reads from it.
  ASSERT_TRUE(vek::platform::LoadResourceModule("VekUpdateToolTST"));
  EXPECT_EQ(vek::platform::LoadResourceText(99), "from VEK_RESOURCES");
}

TEST_F(ResourceModuleTest, MissingTextsComeFromEnglishThenAreEmpty) {
  EXPECT_EQ(vek::platform::LoadResourceText(kIdsTabStatus), "Status");  // no current module: English
  // A module holding only 104; any other identifier falls back to English.
  vek::platform::SetCurrentResourceModule(Parse("104=Verbindung\n"));
  EXPECT_EQ(vek::platform::LoadResourceText(kIdsTabConnectionSettings), "Verbindung");
  EXPECT_EQ(vek::platform::LoadResourceText(kIdsTabInstallations), "Installations");
  // Capture covers only the last lookup: an identifier found in neither the module nor English
  // gives an empty string and a "no text" debug line.
  CVekDebugCapture capture;
  EXPECT_EQ(vek::platform::LoadResourceText(9), "");
  EXPECT_NE(capture.Text().find("no text 9"), std::string::npos);
}

TEST_F(ResourceModuleTest, AFailedLoadKeepsTheCurrentModule) {
  ASSERT_TRUE(vek::platform::LoadResourceModule("VekUpdateToolGER"));
  EXPECT_FALSE(vek::platform::LoadResourceModule("VekUpdateToolXYZ"));
  // A failed load leaves the previous module current.
  EXPECT_EQ(vek::platform::GetCurrentResourceModule()->GetName(), "VekUpdateToolGER");
  EXPECT_EQ(VekLoadText(kIdsTabInstallations), "Installationen");
}

TEST_F(ResourceModuleTest, TamperedFormatTextFallsBackToEnglishAndIsReported) {
  // Every text here except 101 has conversions that differ from the declared ones (an extra %n,
  // too few, positional, a star width), so each call gets the English text; 101 matches and is
  // used as it is.
  vek::platform::SetCurrentResourceModule(Parse(
      "10029=%s%s%s%n\n"
      "116=%s%s%s%n\n"
      "138=%d\n"
      "10014=%s %I64d\n"
      "10018=%2$d %1$s\n"
      "134=%*d %s\n"
      "101=Über %s...\n"));
  CVekDebugCapture capture;
  EXPECT_EQ(VekFormatText(kIdsTransferSummary, {1000ul, uint64_t{4}, uint64_t{250}}), "(1000 bytes in 4 s, 250 bytes/s)");
  EXPECT_EQ(VekFormatText(kIdsUpdatesAvailable, {3, "Office"}), "3 update(s) available for Office");
  EXPECT_EQ(VekFormatText(kIdsDownloadDirMissing, {"/data"}), "The download folder /data does not exist.");
  EXPECT_EQ(VekFormatText(kIdsNotEnoughDiskSpace, {"/", int64_t{1200}, int64_t{30}}),
            "Not enough free disk space on /: 1200 MB are needed, but only 30 MB are free.");
  EXPECT_EQ(VekFormatText(kIdsInstallQuestion, {"Office", 2}),
            "Office: 2 installation file(s) are ready to be installed.\n\nDo you want to install them now?");
  EXPECT_EQ(VekFormatText(kIdsEmptyDownloadDirQuestion, {4, "/dl"}),
            "4 files and folders in /dl will be deleted.\nDo you want to empty the download folder?");
  EXPECT_EQ(VekFormatText(kIdsAboutMenuItem, {"VekUpdateTool"}), "Über VekUpdateTool...");
  const std::string debug = capture.Text();
  EXPECT_NE(debug.find("text 10029 of VekUpdateToolTST refused"), std::string::npos) << debug;
  EXPECT_NE(debug.find("text 116 of VekUpdateToolTST refused"), std::string::npos) << debug;
  // A text that is used produces no report.
  EXPECT_EQ(debug.find("text 101 "), std::string::npos) << debug;
}

TEST_F(ResourceModuleTest, NoUsableTextGivesAPlaceholder) {
  // Arguments that fit no text (a caller's mistake), or a text no module has.
  vek::platform::SetCurrentResourceModule(Parse("116=%s %d\n"));
  EXPECT_EQ(VekFormatText(kIdsUpdatesAvailable, {"Office", 3}), "[116] Office 3");
  EXPECT_EQ(VekFormatText(9, {1}), "[9] 1");
}

TEST_F(ResourceModuleTest, SwitchingModulesWhileOtherThreadsLoadTexts) {
  // Real modules are read from beside the programs; German shares "Status" with English for this
  // identifier.
  const auto german = vek::platform::ReadResourceModule(std::string(VEK_BIN_DIR) + "/VekUpdateToolGER.lang");
  const auto russian = vek::platform::ReadResourceModule(std::string(VEK_BIN_DIR) + "/VekUpdateToolRUS.lang");
  ASSERT_TRUE(german && russian);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // Four readers check until stopped that each text is one complete known value and that
    // formatting never yields an empty result.
    readers.emplace_back([&] {
      while (!stop) {
        const std::string text = VekLoadText(kIdsTabStatus);
        EXPECT_TRUE(text == "Status" || text == "Состояние") << text;
        const std::string formatted = VekFormatText(kIdsDownloadDirMissing, {"/x"});
        EXPECT_FALSE(formatted.empty());
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Alternates the two modules 2000 times. At i = 0, 500, 1000 and 1500, right after Russian is
    // set, a reset also clears the current module, so readers pass through the English fallback
    // during the run.
    vek::platform::SetCurrentResourceModule(i % 2 ? german : russian);
    if (i % 500 == 0) vek::platform::ResetResourceModules();
  }
  // The atomic flag ends the readers' loops, and joining them comes before the modules go out of
  // scope.
  stop = true;
  for (auto& reader : readers) reader.join();
}

}  // namespace
