// The language modules shipped with the system: every module serves every
// identifier, and every format text has exactly the declared conversions, so
// no language can make a caller fall back or crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/format.h"
#include "platform/resources.h"
#include "resources/VekLanguageModules.h"
#include "resources/VekResourceIds.h"
#include "tests/support/TestEnvironment.h"

namespace {

using vek::platform::CVekResourceModule;

// Reads the module from the source tree's resources folder rather than the copies beside the
// programs, so these checks cover the checked-in files; a null result means the file could not be
// read as a module.
std::shared_ptr<const CVekResourceModule> ReadSourceModule(std::string_view name) {
  return vek::platform::ReadResourceModule(std::string(VEK_SOURCE_DIR) + "/resources/" + std::string(name) + ".lang");
}

TEST(LanguageModulesTest, IdentifierTableIsAscendingAndUnique) {
  // Starting at 0 means the first identifier must be at least 1, and requiring each to be strictly
  // greater than the one before gives both ascending order and no duplicates: 99, 100, 104 pass,
  // while 99, 99 fails on the second entry.
  int previous = 0;
  for (const CVekResourceIdInfo& info : kVekResourceIds) {
    EXPECT_GT(info.id, previous);
    previous = info.id;
    EXPECT_LE(info.id, vek::platform::kMaxResourceId);
  }
}

TEST(LanguageModulesTest, EveryModuleServesEveryIdentifierWithTheEnglishConversions) {
  // English is read first because its conversions are the reference every other module is compared
  // with at the end of the inner loop.
  const auto english = ReadSourceModule(vek::platform::kEnglishResourceModule);
  ASSERT_TRUE(english);
  for (const CVekLanguageModule& language : kVekLanguageModules) {
    // Each failure below then names the module it came from.
    SCOPED_TRACE(std::string(language.module));
    const auto module = ReadSourceModule(language.module);
    ASSERT_TRUE(module);
    // The streamed message is evaluated only when the expectation fails, that is when the list is
    // not empty, so front() is never called on an empty list.
    EXPECT_TRUE(module->GetProblems().empty()) << module->GetProblems().front();
    // Collects every identifier that was looked up, so the closing loop can report texts that the
    // module has but no identifier asks for.
    std::set<int> served;
    for (const CVekResourceIdInfo& info : kVekResourceIds) {
      const std::string* text = module->Find(info.id);
      ASSERT_NE(text, nullptr) << "missing text " << info.id;
      EXPECT_FALSE(text->empty()) << info.id;
      served.insert(info.id);
      // Texts with no declared conversions only have to exist and be non-empty.
      if (info.conversions.empty()) continue;
      const auto conversions = vek::platform::FormatConversions(*text);
      // An empty optional means the text could not be read as a format at all; the text is then
      // printed so the fault can be seen.
      ASSERT_TRUE(conversions.has_value()) << info.id << ": " << *text;
      EXPECT_EQ(*conversions, info.conversions) << info.id << ": " << *text;
      EXPECT_EQ(*conversions, *vek::platform::FormatConversions(*english->Find(info.id))) << info.id;
    }
    // Any identifier in the module that was not collected above is a text that no program uses.
    for (const auto& [id, text] : module->GetTexts()) EXPECT_TRUE(served.count(id)) << "unused text " << id;
  }
}

// Texts that callers join with a path or a name keep their boundary blanks
// in every language, so the pieces never run together.
TEST(LanguageModulesTest, JoinedTextsKeepTheirBoundaryBlanks) {
  // Callers append a path or a name directly after these texts, so each one must end in a blank in
  // every language.
  const int endsWithBlank[] = {kIdsDownloadBegins, kIdsUploadBegins, kIdsDownloadFailed, kIdsInstallerStarts,
                               kIdsLogUploadBegins, kIdsVerificationFailed, kIdsCannotStoreFile,
                               kIdsSyncEntryError, kIdsUploadFailed, kIdsCreatingFolder, kIdsAboutTitle,
                               kIdsUpdateLockFailed, kIdsStoreUnreadable, kIdsRefusedServerName,
                               kIdsManifestNotFetched, kIdsSourceFailed, kIdsCheckFailed, kIdsNoManifestFound};
  for (const CVekLanguageModule& language : kVekLanguageModules) {
    const auto module = ReadSourceModule(language.module);
    ASSERT_TRUE(module);
    for (const int id : endsWithBlank) EXPECT_EQ(module->Find(id)->back(), ' ') << language.module << " " << id;
    // These texts follow a name, so they must start with a blank or a colon.
    for (const int id : {kIdsInstallerSucceeded, kIdsInstallerFailed, kIdsLogUploaded}) {
      const char first = module->Find(id)->front();
      EXPECT_TRUE(first == ' ' || first == ':') << language.module << " " << id;
    }
  }
}

TEST(LanguageModulesTest, ModulesAreCopiedBesideThePrograms) {
  for (const CVekLanguageModule& language : kVekLanguageModules) {
    // The modules are expected beside the programs in VEK_BIN_DIR, which shows that the build
    // copies them there.
    const std::string path = vek::platform::FindResourceModule(language.module);
    EXPECT_EQ(path, std::string(VEK_BIN_DIR) + "/" + std::string(language.module) + ".lang");
  }
}

TEST(LanguageModulesTest, ToolListsEveryModuleAsComplete) {
  const auto result = vek::test::RunTool({"languages"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  for (const CVekLanguageModule& language : kVekLanguageModules) {
    // Each tool line is the module, two blanks, the language name and ": complete".
    EXPECT_NE(result.out.find(std::string(language.module) + "  " + std::string(language.name) + ": complete"),
              std::string::npos)
        << result.out;
  }
}

TEST(LanguageModulesTest, ToolPrintsATextInTheChosenLanguage) {
  // The text is printed raw with a newline added, and its conversions are left unformatted; "de"
  // and "EN" show that the language code works in either case.
  auto result = vek::test::RunTool({"text", "10014", "--language", "de"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Nicht genügend freier Speicherplatz auf %s: %I64d MB werden benötigt, aber nur %I64d MB sind frei.\n");
  // Without --language the tool prints English.
  result = vek::test::RunTool({"text", "99"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Status\n");
  result = vek::test::RunTool({"text", "10010", "--language", "EN"});
  EXPECT_EQ(result.out, " was installed successfully.\n");
  // An identifier that no module has gives status 1 and no output; an unknown language, identifier
  // 0 or a non-number give status 2.
  result = vek::test::RunTool({"text", "9", "--language", "FR"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(vek::test::RunTool({"text", "99", "--language", "XX"}).status, 2);
  EXPECT_EQ(vek::test::RunTool({"text", "0"}).status, 2);
  EXPECT_EQ(vek::test::RunTool({"text", "abc"}).status, 2);
}

// A copy of the tool beside a damaged set of modules.
TEST(LanguageModulesTest, ToolNamesWhatIsWrongWithAModule) {
  namespace fs = std::filesystem;
  // The program, its libraries and the modules are copied into a temporary folder, so the tool
  // finds the damaged modules beside itself and the build tree stays untouched.
  vek::test::CVekTempDir dir;
  for (const auto& entry : fs::directory_iterator(VEK_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name == "vekupdate" || name.rfind("lib", 0) == 0 || name.rfind("VekUpdateTool", 0) == 0) {
      fs::copy(entry.path(), dir / name);
    }
  }
  // The Portuguese module is missing, which is reported as "not found" and, when that language is
  // chosen, gives status 3.
  fs::remove(dir / "VekUpdateToolPOR.lang");
  std::string german = vek::test::ReadFile(dir / "VekUpdateToolGER.lang");
  // Turns the line for 99 into a comment, so the text becomes missing.
  german.replace(german.find("\n99="), 4, "\n#99=");
  // Puts a line with wrong conversions in front of the real line for 10029; because the first
  // definition wins, the bad text is kept and the real line is reported as already defined.
  german.replace(german.find("\n10029="), 8, "\n10029=%s%s%s%n\n10029=");
  // Adds an identifier that no program uses and a line with an unknown escape.
  german += "12345=unused\n10032=\\q\n";
  vek::test::WriteFile(dir / "VekUpdateToolGER.lang", german);

  const auto result = vek::test::RunProgram(dir / "vekupdate", {"languages"});
  // Status 1 means at least one module is incomplete or missing.
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("VekUpdateToolPOR  Portuguese: not found"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("VekUpdateToolGER  German: incomplete"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    missing: 99\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    wrong conversions: 10029 ("), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    not used by any program: 12345\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("already defined on line"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("VekUpdateToolFRA  French: complete"), std::string::npos) << result.out;

  // The programs show English where the module's text cannot be used.
  auto text = vek::test::RunProgram(dir / "vekupdate", {"text", "10029", "--language", "DE"});
  // A refused text is replaced by English, with status 1 and the reason on standard error.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "(%u bytes in %u s, %u bytes/s)\n");
  EXPECT_NE(text.err.find("conversions are wrong"), std::string::npos) << text.err;
  text = vek::test::RunProgram(dir / "vekupdate", {"text", "99", "--language", "DE"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "Status\n");
  // A chosen module that does not exist gives status 3.
  EXPECT_EQ(vek::test::RunProgram(dir / "vekupdate", {"text", "99", "--language", "PT"}).status, 3);
}

}  // namespace
