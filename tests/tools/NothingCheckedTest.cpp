// A check that could not check anything is not "up to date": check, update
// and cycle --silent name the cause and exit 1 for each way a distribution
// can fail to deliver a readable manifest, and say "up to date" (exit 0)
// only when every manifest was read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::RunTool;
using vek::test::WriteFile;

constexpr const char* kManifest =
    "<UpdateManifest><Product Name=\"Vek Tool\"/><Components><Component Name=\"Core\" Version=\"1.0.0.0\">"
    "<Installers><Installer Filename=\"readme.txt\" Guid=\"VekToolReadme\\1.0.0.0\" Checksum=\"NO\" "
    "Execute=\"no\"/></Installers></Component></Components></UpdateManifest>";

class NothingChecked : public ::testing::Test {
 protected:
  void SetUp() override {
    // A good distribution, an empty one, a blank drive, a file where a folder
    // should be.
    Encrypt(kManifest, good_ + "/manifests/tool.xmc");
    fs::create_directories(good_ + "/Core");
    WriteFile(good_ + "/Core/readme.txt", "read me");
    fs::create_directories(empty_ + "/manifests");
    fs::create_directories(work_ / "blank");
    WriteFile(work_ / "file", "not a folder");
  }

  void Encrypt(const std::string& xml, const std::string& target) {
    fs::create_directories(fs::path(target).parent_path());
    WriteFile(work_ / "plain.xml", xml);
    const auto r = RunTool({"encrypt", work_ / "plain.xml", target});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The command line of `command` ("check", "update", "cycle") over the
  // source arguments, with a download folder of its own unless given.
  std::vector<std::string> Command(const std::string& command, const std::vector<std::string>& source,
                                   const std::optional<std::string>& download_dir) {
    std::vector<std::string> args{command};
    args.insert(args.end(), source.begin(), source.end());
    args.push_back("--download-dir");
    args.push_back(download_dir.value_or(work_ / ("dl-" + std::to_string(++runs_))));
    if (command == "update") args.push_back("--yes");
    if (command == "cycle") args.insert(args.end(), {"--silent", "--now", "--interval", "once"});
    return args;
  }

  vek::test::CVekTempDir work_;
  vek::test::CVekMachineRoot machine_;
  const std::string good_ = work_ / "good";
  const std::string empty_ = work_ / "empty";
  int runs_ = 0;
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
};

TEST_F(NothingChecked, EveryCauseIsNamedAndFailsEveryCommand) {
  // A second key (the first 32 hex digits of the SHA-256 of "other").
  WriteFile(work_ / "other.key", "key=d9298a10d1b0735837dc4bd85dac641b\niv=0123456789abcdef0123456789abcdef\n");
  std::string deep(kManifest);
  const std::string open = "<UpdateManifest>";
  std::string nesting;
  for (int i = 0; i < 400; ++i) nesting += "<n>";
  for (int i = 0; i < 400; ++i) nesting += "</n>";
  deep.insert(open.size(), nesting);
  Encrypt(deep, work_ / "deep/manifests/deep.xmc");
  // Large enough to be decrypted through a temporary copy (small ones are
  // decrypted in memory).
  Encrypt(std::string(kManifest) + "<!--" + std::string(5 << 20, ' ') + "-->", work_ / "large/manifests/large.xmc");

  const struct Case {
    const char* name;
    std::vector<std::string> source;
    const char* cause;                       // part of the message on standard error
    std::optional<std::string> download_dir; // the run's own folder unless given
    std::optional<std::pair<const char*, std::string>> env;
    bool with_check = true;                  // check needs --path
  } cases[] = {
      {"a path that does not exist", {"--path", work_ / "nowhere"}, "does not exist", std::nullopt, std::nullopt, true},
      {"no path", {}, "no distribution path is configured", std::nullopt, std::nullopt, false},
      {"a folder without manifests", {"--path", empty_}, "holds no manifest", std::nullopt, std::nullopt, true},
      {"a drive without manifests",
       {"--distribution", "REMOVABLE", "--drive", work_ / "blank", "--path", work_ / "blank"},
       "carries no manifests", std::nullopt, std::nullopt, true},
      {"a download folder the manifests cannot be copied into",
       {"--path", good_},
       "could not be fetched into the download folder",
       work_ / "file/dl", std::nullopt, true},
      {"manifests under another key",
       {"--path", good_},
       "configured key",
       std::nullopt,
       std::make_pair("VEK_CRYPT_KEY_FILE", work_ / "other.key"), true},
      {"a manifest nested too deeply", {"--path", work_ / "deep"}, "nested too deeply", std::nullopt, std::nullopt, true},
      {"a refused temporary folder",
       {"--path", work_ / "large"},
       "temporary folder",
       std::nullopt,
       std::make_pair("TEMP", work_ / "no-such-temp"), true},
  };
  for (const Case& c : cases) {
    std::optional<vek::test::CVekScopedEnv> env;
    if (c.env) env.emplace(c.env->first, c.env->second);
    for (const char* command : {"check", "update", "cycle"}) {
      if (!c.with_check && std::string(command) == "check") continue;
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      const auto r = RunTool(Command(command, c.source, c.download_dir));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("nothing was checked: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
    }
  }
}

TEST_F(NothingChecked, AnUnreadableManifestBesideGoodOnesIsAFailureNotAnEmptyProduct) {
  WriteFile(good_ + "/manifests/broken.xmc", "this was never encrypted");
  for (const char* command : {"check", "update", "cycle"}) {
    SCOPED_TRACE(command);
    const auto r = RunTool(Command(command, {"--path", good_}, std::nullopt));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not every manifest was checked: 1 of 2 manifest(s) cannot be read"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("broken.xmc"), std::string::npos) << r.err;
  }
  // check still lists the readable product, and only that one.
  const auto r = RunTool({"check", "--path", good_, "--download-dir", work_ / "dl-json", "--json"});
  EXPECT_EQ(r.status, 1);
  const auto lists = nlohmann::json::parse(r.out);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["product"], "Vek Tool");
}

TEST_F(NothingChecked, AReadableDistributionIsUpToDateInEveryCommand) {
  ASSERT_EQ(RunTool({"update", "--path", good_, "--download-dir", work_ / "dl", "--yes"}).status, 0);
  const auto update = RunTool({"update", "--path", good_, "--download-dir", work_ / "dl", "--yes"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_NE(update.out.find("every product is up to date"), std::string::npos) << update.out;
  const auto check = RunTool({"check", "--path", good_, "--download-dir", work_ / "dl"});
  EXPECT_EQ(check.status, 0) << check.err;
  const auto cycle = RunTool(Command("cycle", {"--path", good_}, work_ / "dl"));
  EXPECT_EQ(cycle.status, 0) << cycle.err;
  EXPECT_EQ(cycle.err, "");
}

}  // namespace
