// The typed progress record: where the arguments of each kind of text go,
// that a record can be rendered again in another language, and that the
// engine's records carry their identifier and severity.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/VekUpdateProgress.h"
#include "platform/resources.h"
#include "resources/VekResourceIds.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekResourceModule;

// Reads a .lang file from the source tree; the tests assert that both modules are non-null before
// using them.
std::shared_ptr<const CVekResourceModule> SourceModule(const std::string& name) {
  return vek::platform::ReadResourceModule(std::string(VEK_SOURCE_DIR) + "/resources/" + name + ".lang");
}

// The current module is process-wide: each test leaves English behind.
class ProgressText : public ::testing::Test {
 protected:
  // With English current, the two-argument VekRenderProgressText and SetAction render in English
  // unless a test changes the module.
  void SetUp() override { vek::platform::SetCurrentResourceModule(english_); }
  void TearDown() override { vek::platform::SetCurrentResourceModule(nullptr); }

  // Both modules are loaded when the fixture is constructed, before SetUp runs.
  const std::shared_ptr<const CVekResourceModule> english_ = SourceModule("VekUpdateToolENU");
  const std::shared_ptr<const CVekResourceModule> german_ = SourceModule("VekUpdateToolGER");
};

TEST_F(ProgressText, EachPlacementPutsTheArgumentsWhereTheTextSays) {
  ASSERT_TRUE(english_ && german_);
  struct Case {
    const char* what;
    int id;
    std::vector<std::string> args;
    std::string expected;
  };
  // An argument past the text's own is joined with ": ". Identifier 0 gives an empty string
  // whatever the arguments. A format that cannot be filled, from a non-number, a negative value
  // where an unsigned one is expected, or too few arguments, falls back to the same form as an
  // unknown identifier: the identifier in brackets, then the arguments separated by blanks.
  const Case cases[] = {
      {"plain", kIdsNoUpdateFound, {}, "No updates available."},
      {"no text", 0, {"ignored"}, ""},
      {"followed by", kIdsDownloadBegins, {"/d/a.msi"}, "Downloading /d/a.msi"},
      {"followed by, alone", kIdsDownloadFailed, {}, "Download failed: "},
      {"followed by, further argument", kIdsCannotStoreFile, {"/d/x", "disk full"},
       "The file could not be stored: /d/x: disk full"},
      {"followed by, blanks between", kIdsDownloadEnds, {"/d/a.msi", "(3 bytes in 0 s, 3 bytes/s)"},
       "Download finished: /d/a.msi (3 bytes in 0 s, 3 bytes/s)"},
      {"followed by, closing character", kIdsSyncEntryError, {"3"},
       "Invalid entry in the synchronisation file (entry 3)"},
      {"followed by, leading blank", kIdsSyncFileDeleted, {"/l/f.txt"}, "Deleting local file: /l/f.txt"},
      {"put after", kIdsInstallerSucceeded, {"setup.sh"}, "setup.sh was installed successfully."},
      {"put after, further argument", kIdsInstallerFailed, {"setup.sh", "exit 3"},
       "setup.sh could not be installed.: exit 3"},
      {"format", kIdsNotEnoughDiskSpace, {"/d", "1200", "30"},
       "Not enough free disk space on /d: 1200 MB are needed, but only 30 MB are free."},
      {"format, unsigned", kIdsTransferSummary, {"1000", "4", "250"}, "(1000 bytes in 4 s, 250 bytes/s)"},
      {"format, further argument", kIdsFtpUnreachable, {"7", "refused"},
       "the FTP server cannot be reached (7): refused"},
      {"format, composite", kIdsManifestsUnreadable, {"1", "2", "/m/a.xmc: damaged"},
       "1 of 2 manifest(s) cannot be read: /m/a.xmc: damaged"},
      {"format, not a number", kIdsTransferSummary, {"many", "4", "250"}, "[10029] many 4 250"},
      {"format, negative where unsigned", kIdsTransferSummary, {"-1", "4", "250"}, "[10029] -1 4 250"},
      {"format, too few arguments", kIdsNotEnoughDiskSpace, {"/d"}, "[10014] /d"},
      {"unknown identifier", 9, {"x"}, "[9] x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VekRenderProgressText(c.id, c.args), c.expected);
    // English is current, so passing english_ explicitly must give the same text as the default.
    EXPECT_EQ(VekRenderProgressText(c.id, c.args, english_), c.expected);
  }
}

// What a German front end does with a record the engine made in English.
TEST_F(ProgressText, ARecordRendersAgainInAnotherLanguage) {
  ASSERT_TRUE(english_ && german_);
  CVekUpdateProgress record;
  // SetAction renders the current action at once and keeps the identifier and the arguments for
  // later rendering.
  record.SetAction(CVekProgressSeverity::kFailure, kIdsInstallerFailed, {"setup.sh"});
  EXPECT_EQ(record.GetCurrentAction(), "setup.sh could not be installed.");
  const std::string again = VekRenderProgressText(record.GetTextId(), record.GetTextArgs(), german_);
  // The German text is put after the argument, so the expected string is the argument followed by
  // the module's text.
  EXPECT_EQ(again, "setup.sh" + *german_->Find(kIdsInstallerFailed));
  // Rendering again does not change the record's stored English action.
  EXPECT_NE(again, record.GetCurrentAction());

  record.SetAction(CVekProgressSeverity::kFailure, kIdsNotEnoughDiskSpace, {"/d", "1200", "30"});
  EXPECT_EQ(VekRenderProgressText(record.GetTextId(), record.GetTextArgs(), german_),
            "Nicht genügend freier Speicherplatz auf /d: 1200 MB werden benötigt, aber nur 30 MB sind frei.");

  // The engine renders in the module current when the record is made.
  vek::platform::SetCurrentResourceModule(german_);
  record.SetAction(CVekProgressSeverity::kInfo, kIdsDownloadBegins, {"/d/a.msi"});
  EXPECT_EQ(record.GetCurrentAction(), *german_->Find(kIdsDownloadBegins) + "/d/a.msi");
  // The stored arguments still render in English when english_ is passed.
  EXPECT_EQ(VekRenderProgressText(record.GetTextId(), record.GetTextArgs(), english_), "Downloading /d/a.msi");
}

// A module that lacks a text, or whose format text is unusable, falls back
// to English for that text only.
TEST_F(ProgressText, AMissingOrBrokenTextFallsBackToEnglish) {
  // The module defines only two texts, one of them a format text it cannot use.
  const auto partial = CVekResourceModule::Parse("VekUpdateToolXXX", "",
                                                 "10000=Lade\\s\n10014=%s%s%s%n\n");
  // This text comes from the partial module.
  EXPECT_EQ(VekRenderProgressText(kIdsDownloadBegins, {"a"}, partial), "Lade a");
  // The partial module has no such text, so the English one is used.
  EXPECT_EQ(VekRenderProgressText(kIdsDownloadComplete, {}, partial), "Download complete.");
  // The partial module's format text is refused, and the English one is used for this text only.
  EXPECT_EQ(VekRenderProgressText(kIdsNotEnoughDiskSpace, {"/d", "1", "2"}, partial),
            "Not enough free disk space on /d: 1 MB are needed, but only 2 MB are free.");
}

TEST_F(ProgressText, CopiesAndUntypedActionsKeepTheirFields) {
  // A record built with untyped text has severity kInfo and identifier 0.
  CVekUpdateProgress record(1, 2, "untyped", 3, 4);
  EXPECT_EQ(record.GetSeverity(), CVekProgressSeverity::kInfo);
  EXPECT_EQ(record.GetTextId(), 0);
  // With no arguments given, the typed action renders its text unchanged.
  record.SetAction(CVekProgressSeverity::kWarning, kIdsFileDamaged);
  record.SetCurrentStatus(7);
  const CVekUpdateProgress copy(record);
  CVekUpdateProgress assigned;
  assigned = record;
  // The same checks run on the copy-constructed and the copy-assigned record.
  for (const CVekUpdateProgress* each : {&copy, static_cast<const CVekUpdateProgress*>(&assigned)}) {
    EXPECT_EQ(each->GetSeverity(), CVekProgressSeverity::kWarning);
    EXPECT_EQ(each->GetTextId(), kIdsFileDamaged);
    EXPECT_EQ(each->GetCurrentAction(), "A downloaded file is damaged and will be downloaded again.");
    EXPECT_EQ(each->GetTotalProgress(), 1);
    EXPECT_EQ(each->GetcurrentStatus(), 7);
  }
  // An untyped action forgets the typed one.
  record.SetAction(CVekProgressSeverity::kFailure, kIdsDownloadFailed, {"x"});
  // SetCurrentAction resets the severity to kInfo and clears the identifier and the arguments.
  record.SetCurrentAction("front end's own");
  EXPECT_EQ(record.GetSeverity(), CVekProgressSeverity::kInfo);
  EXPECT_EQ(record.GetTextId(), 0);
  EXPECT_TRUE(record.GetTextArgs().empty());
}

}  // namespace
