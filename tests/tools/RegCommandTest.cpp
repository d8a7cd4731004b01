/*
 * Drives the reg and installed commands as tool processes and checks their effect through their
 * output and, for reg, by reading the store back with CVekRegistry, so command and engine must
 * agree on key names, value types and case-insensitive lookup. Each test holds a CVekMachineRoot
 * for as long as it runs. The exit status carries the outcome: 0 for success, 1 for a missing key
 * or value, 2 for a usage error that writes nothing, and 3 for a store that cannot be read.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/registry.h"
#include "tests/support/TestEnvironment.h"

using vek::platform::CVekRegHive;
using vek::platform::CVekRegistry;
using vek::test::RunTool;

namespace {

// Written with its hive prefix for the commands; substr(5) drops the five characters "HKLM" plus
// one backslash to give the hive-relative path that CVekRegistry takes.
const std::string kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MyApp";

class RegCommandTest : public ::testing::Test {
 protected:
  vek::test::CVekMachineRoot machine_;
};

TEST_F(RegCommandTest, RegistersAProductAndReadsItBack) {
  // Each entry is appended to "reg add kUninstall". Without --type the value is REG_SZ, as the
  // query below shows, and without --value it is the default value. "0x10" is read as hex and
  // stored as 16, the QWORD is the largest 64-bit value, and "EN\\0DE" holds a literal
  // backslash-zero separator.
  const std::vector<std::vector<std::string>> adds = {
      {"--value", "DisplayName", "--data", "My App"},
      {"--value", "DisplayVersion", "--type", "REG_SZ", "--data", "2.1.0.0"},
      {"--value", "UninstallString", "--type", "REG_EXPAND_SZ", "--data", "%ProgramFiles%\\MyApp\\uninstall"},
      {"--value", "EstimatedSize", "--type", "REG_DWORD", "--data", "0x10"},
      {"--value", "InstallTime", "--type", "REG_QWORD", "--data", "18446744073709551615"},
      {"--value", "Langs", "--type", "REG_MULTI_SZ", "--data", "EN\\0DE"},
      {"--value", "Blob", "--type", "REG_BINARY", "--data", "00ff10"},
      {"--data", "the default"},
  };
  for (const auto& add : adds) {
    std::vector<std::string> args = {"reg", "add", kUninstall};
    args.insert(args.end(), add.begin(), add.end());
    const auto r = RunTool(args);
    // add[1] is the value name, or for the default value its data.
    ASSERT_EQ(r.status, 0) << add[1] << ": " << r.err;
  }
  // The engine sees what the command wrote.
  const std::string key = kUninstall.substr(5);
  // The lower-case name still finds DisplayVersion, so value names are matched without regard to
  // case.
  EXPECT_EQ(CVekRegistry::GetString(CVekRegHive::kLocalMachine, key, "displayversion"), "2.1.0.0");
  EXPECT_EQ(CVekRegistry::GetDword(CVekRegHive::kLocalMachine, key, "EstimatedSize"), 16u);

  auto r = RunTool({"reg", "query", kUninstall});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each value prints as name, type and data split by tabs, in the order added. DWORDs print in
  // decimal and binary prints as upper-case hex. The default value has an empty name, so its line
  // starts with a tab.
  EXPECT_EQ(r.out,
            "DisplayName\tREG_SZ\tMy App\n"
            "DisplayVersion\tREG_SZ\t2.1.0.0\n"
            "UninstallString\tREG_EXPAND_SZ\t%ProgramFiles%\\MyApp\\uninstall\n"
            "EstimatedSize\tREG_DWORD\t16\n"
            "InstallTime\tREG_QWORD\t18446744073709551615\n"
            "Langs\tREG_MULTI_SZ\tEN\\0DE\n"
            "Blob\tREG_BINARY\t00FF10\n"
            "\tREG_SZ\tthe default\n");

  // The long hive name and any case of key and value are accepted, and the output keeps the stored
  // spelling.
  r = RunTool({"reg", "query", "hkey_local_machine\\software\\microsoft\\windows\\currentversion\\uninstall\\MYAPP",
               "--value", "DISPLAYVERSION"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DisplayVersion\tREG_SZ\t2.1.0.0\n");
  // An empty --value selects the default value.
  r = RunTool({"reg", "query", kUninstall, "--value", ""});
  EXPECT_EQ(r.out, "\tREG_SZ\tthe default\n");
  // --subkeys prints only subkey names, one per line.
  r = RunTool({"reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "--subkeys"});
  EXPECT_EQ(r.out, "MyApp\n");
}

TEST_F(RegCommandTest, MissingKeysAndValuesExitWithOne) {
  ASSERT_EQ(RunTool({"reg", "add", kUninstall, "--value", "DisplayName", "--data", "x"}).status, 0);
  // The cases run in order on one store. Deleting "displayname" removes DisplayName, so later
  // queries and deletes of it give 1 while the key stays. Deleting HKLM\software then removes
  // everything under it, including SOFTWARE itself.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"reg", "query", kUninstall + "\\Nope"}, 1},
      {{"reg", "query", kUninstall, "--value", "Nope"}, 1},
      {{"reg", "query", kUninstall, "--value", ""}, 1},
      {{"reg", "delete", kUninstall, "--value", "Nope"}, 1},
      {{"reg", "delete", kUninstall + "\\Nope"}, 1},
      {{"reg", "delete", kUninstall, "--value", "displayname"}, 0},
      {{"reg", "query", kUninstall, "--value", "DisplayName"}, 1},
      {{"reg", "delete", kUninstall, "--value", "DisplayName"}, 1},
      {{"reg", "query", kUninstall}, 0},
      {{"reg", "delete", "HKLM\\software"}, 0},  // the whole tree
      {{"reg", "query", kUninstall}, 1},
      {{"reg", "query", "HKLM\\SOFTWARE"}, 1},
  };
  for (const auto& c : cases) {
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
    // Every exit status of 1 must come with "does not exist" on standard error.
    if (c.status == 1) {
      EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    }
  }
}

TEST_F(RegCommandTest, UsageErrorsSayWhatIsWrong) {
  // Each case must exit 2 with its fragment in the message. 4294967296 is one above the largest
  // DWORD, 4294967295, which the message names, and 18446744073709551616 is one above the largest
  // QWORD. A leading space, a bare "0x" and the three digits of "abc" are refused, and a path
  // without a known hive is refused.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"reg", "add", kUninstall, "--type", "REG_DWORD", "--data", "12x"}, "REG_DWORD"},
      {{"reg", "add", kUninstall, "--type", "REG_DWORD", "--data", "4294967296"}, "4294967295"},
      {{"reg", "add", kUninstall, "--type", "REG_DWORD", "--data", "-1"}, "-1"},
      {{"reg", "add", kUninstall, "--type", "REG_DWORD", "--data", " 1"}, "REG_DWORD"},
      {{"reg", "add", kUninstall, "--type", "REG_DWORD"}, "needs --data"},
      {{"reg", "add", kUninstall, "--type", "REG_QWORD", "--data", "18446744073709551616"}, "REG_QWORD"},
      {{"reg", "add", kUninstall, "--type", "REG_QWORD", "--data", "0x"}, "REG_QWORD"},
      {{"reg", "add", kUninstall, "--type", "REG_BINARY", "--data", "abc"}, "REG_BINARY"},
      {{"reg", "add", kUninstall, "--type", "REG_NONE"}, "unknown type"},
      {{"reg", "add", "HKXX\\Software", "--data", "x"}, "HKLM"},
      {{"reg", "add", "SOFTWARE\\Vendor", "--data", "x"}, "HKLM"},
      {{"reg", "query"}, "expected"},
      {{"reg", "rename", kUninstall}, "unknown action"},
      {{"reg", "query", kUninstall, "--data", "x"}, "unknown option"},
      {{"reg", "delete", "HKCU"}, "hive root"},
      {{"reg", "query", "HKCU", "--subkeys", "--value", "x"}, "exclude"},
      {{"reg"}, "expected"},
  };
  for (const auto& c : cases) {
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Nothing was written by the refused commands.
  EXPECT_FALSE(CVekRegistry::KeyExists(CVekRegHive::kLocalMachine, "SOFTWARE"));
  const auto help = RunTool({"reg", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

// A value added under HKEY_CURRENT_USER lands in the user hive only: the machine hive gets no
// Software key, and a query there gives 1.
TEST_F(RegCommandTest, TheUserHiveIsItsOwnStore) {
  ASSERT_EQ(RunTool({"reg", "add", "HKEY_CURRENT_USER\\Software\\Vendor", "--value", "Where", "--data", "user"}).status, 0);
  EXPECT_EQ(CVekRegistry::GetString(CVekRegHive::kCurrentUser, "Software\\Vendor", "Where"), "user");
  EXPECT_FALSE(CVekRegistry::KeyExists(CVekRegHive::kLocalMachine, "Software"));
  EXPECT_EQ(RunTool({"reg", "query", "HKLM\\Software\\Vendor"}).status, 1);
  EXPECT_EQ(RunTool({"reg", "query", "hkcu\\software\\vendor", "--value", "where"}).out, "Where\tREG_SZ\tuser\n");
}

TEST_F(RegCommandTest, SeveralCommandsAtOnceLoseNothing) {
  // Four threads each start eight tool processes in turn, so up to four processes write the same
  // key at once. All 32 values must survive with data p*100+i, for example 307 for p=3 and i=7.
  // The read-back spells "v" in lower case and relies on case-insensitive names.
  constexpr int kProcesses = 4, kEach = 8;
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcesses; ++p) {
    threads.emplace_back([p] {
      for (int i = 0; i < kEach; ++i)
        vek::test::RunToolProcess({"reg", "add", kUninstall, "--value", "V" + std::to_string(p) + "_" + std::to_string(i), "--type",
                 "REG_DWORD", "--data", std::to_string(p * 100 + i)});
    });
  }
  for (auto& t : threads) t.join();
  const auto values = CVekRegistry::EnumValues(CVekRegHive::kLocalMachine, kUninstall.substr(5));
  ASSERT_EQ(values.size(), static_cast<size_t>(kProcesses * kEach));
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(CVekRegistry::GetDword(CVekRegHive::kLocalMachine, kUninstall.substr(5),
                                       "v" + std::to_string(p) + "_" + std::to_string(i)),
                static_cast<uint32_t>(p * 100 + i));
}

}  // namespace

namespace {

TEST(InstalledCommand, ReportsTheStateOfAProductRegisteredWithReg) {
  vek::test::CVekMachineRoot machine;
  const std::string key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{DEMO}";
  ASSERT_EQ(vek::test::RunTool({"reg", "add", key, "--value", "DisplayVersion", "--type", "REG_SZ", "--data", "1.2.9.0"}).status, 0);
  ASSERT_EQ(vek::test::RunTool({"reg", "add", key, "--value", "DisplayName", "--data", "Demo Product"}).status, 0);
  struct Case { const char* key; const char* expected; } cases[] = {
      {"{DEMO}\\1.2.10.0", "2\tinstalled in an older version\tDemo Product\n"},
      {"{DEMO}\\1.2.9.0", "1\tinstalled in this version\tDemo Product\n"},
      {"{DEMO}\\1.2.8.9", "3\tinstalled in a newer version\tDemo Product\n"},
      {"{DEMO}", "1\tinstalled in this version\tDemo Product\n"},
      {"\\1.0.0.0", "0\tnot installed\n"},
      {"{OTHER}\\1.0.0.0", "0\tnot installed\n"},
  };
  for (const auto& c : cases) {
    const auto r = vek::test::RunTool({"installed", c.key});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.expected) << c.key;
  }
}

}  // namespace

namespace {

// A store that cannot be read answers with the store error (3) and its
// reason, never as if the product or key were missing.
TEST(StoreErrorCommands, ADamagedStoreIsReportedNotTakenForMissing) {
  vek::test::CVekMachineRoot machine;
  // The store file is replaced by 4096 copies of one byte. Each command must then exit 3, print
  // nothing on standard output and name the store file on standard error.
  vek::test::WriteFile(machine.Registry(), std::string(4096, '\x5a'));
  struct Case { std::vector<std::string> args; } cases[] = {
      {{"installed", "{PROD}\\1.0.0.0"}},
      {{"installed", "{PROD}"}},
      {{"reg", "query", kUninstall}},
      {{"reg", "query", kUninstall, "--value", "DisplayVersion"}},
      {{"reg", "delete", kUninstall}},
  };
  for (const auto& c : cases) {
    const auto r = RunTool(c.args);
    EXPECT_EQ(r.status, 3) << c.args[0] << " " << c.args[1] << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_NE(r.err.find(machine.Registry()), std::string::npos) << r.err;
  }
}

}  // namespace
