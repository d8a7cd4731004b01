// The help of vekupdate comes from the parser's declarations: every command
// has one, the allowed values are enforced, and the command reference
// (docs/commands.md) documents every option the help lists. (Its exit-status
// table is compared with the overview's by the test exit_status_table.)
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

using vek::test::RunTool;

const std::vector<std::string> kCommands = {"autorun",   "check",     "config",   "cycle",   "decrypt", "encrypt",
                                            "ftp",       "http",      "installed", "languages", "manifest", "md5",
                                            "reg",       "server-check", "service", "soap",   "sync",    "text",
                                            "uninstall", "update",    "upload-logs"};
// Commands whose options belong to their actions: each action's help counts.
const std::vector<std::vector<std::string>> kActions = {
    {"http", "test"}, {"http", "list"}, {"http", "get"},  {"http", "put"},
    {"http", "mkdir"}, {"http", "size"}, {"http", "tree"}, {"ftp", "test"},  {"ftp", "list"},
    {"ftp", "get"},   {"ftp", "put"},  {"ftp", "size"}, {"config", "show"}, {"config", "set"},
    {"config", "import"}, {"config", "export"}, {"manifest", "show"}, {"manifest", "stamp"}, {"manifest", "new"},
    {"autorun", "read"}, {"autorun", "write"}, {"reg", "add"}, {"reg", "query"}, {"reg", "delete"},
    {"service", "run"}, {"service", "end"}, {"service", "subjects"}};

// The long options a help text lists in its Options section.
std::set<std::string> Options(const std::string& help) {
  std::set<std::string> out;
  const size_t start = help.find("Options:\n");
  const size_t end = help.find("\n\n", start);
  const std::string section = help.substr(start, end - start);
  static const std::regex option(R"((^|[ ,])(--[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), option); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[2]);
  }
  return out;
}

// True when `text` names `option` as a whole word ("--path", not "--paths").
bool Mentions(const std::string& text, const std::string& option) {
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    const size_t end = at + option.size();
    if (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) return true;
  }
  return false;
}

TEST(Help, EveryCommandHasGeneratedHelpAndTheReferenceDocumentsIt) {
  const std::string reference = vek::test::ReadFile(std::string(VEK_SOURCE_DIR) + "/docs/commands.md");
  const auto overview = RunTool({"--help"});
  ASSERT_EQ(overview.status, 0);
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    EXPECT_NE(overview.out.find("  " + command + " "), std::string::npos);
    const auto help = RunTool({command, "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: vekupdate " + command), std::string::npos) << help.out;
    EXPECT_NE(reference.find("`" + command), std::string::npos);
    for (const std::string& option : Options(help.out)) {
      if (option == "--help") continue;
      EXPECT_TRUE(Mentions(reference, option)) << option << " of " << command << " is not in docs/commands.md";
    }
  }
  for (std::vector<std::string> action : kActions) {
    const std::string name = action[0] + " " + action[1];
    SCOPED_TRACE(name);
    action.push_back("--help");
    const auto help = RunTool(action);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: vekupdate " + name), std::string::npos) << help.out;
    for (const std::string& option : Options(help.out)) {
      if (option == "--help") continue;
      EXPECT_TRUE(Mentions(reference, option)) << option << " of " << name << " is not in docs/commands.md";
    }
  }
  // No command: the overview, as a usage error, from the program itself (its
  // exit status is what the library returns).
  const auto none = vek::test::RunToolProcess({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, overview.out);
}

TEST(Help, TheParserEnforcesAllowedValuesAndRequiredOptions) {
  vek::test::CVekMachineRoot machine;
  const std::string dl = machine.Path() + "/dl";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"update", "--distribution", "WEB", "--download-dir", dl}, "--distribution"},
      {{"cycle", "--distribution", "ftp", "--download-dir", dl}, "--distribution"},
      {{"update", "--default-language", "XX", "--download-dir", dl}, "--default-language"},
      {{"cycle", "--interval", "weekly", "--download-dir", dl}, "--interval"},
      {{"update", "--drive", "/mnt", "--download-dir", dl}, "--drive"},
      {{"check", "--download-dir", dl}, "--path"},
      {{"check", "--path", dl}, "--download-dir"},
      {{"update", "--bogus", "--download-dir", dl}, "unknown option --bogus"},
      {{"update", "stray", "--download-dir", dl}, "unexpected argument 'stray'"},
      {{"uninstall"}, "--manifest"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Allowed values ignore letter case where the settings do.
  const auto lower = RunTool({"check", "--distribution", "networkdrive", "--path", machine.Path() + "/none",
                              "--download-dir", dl});
  EXPECT_EQ(lower.status, 1) << lower.err;
}

}  // namespace
