// The database module on a temporary database, called as the service calls
// it.
#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/service_protocol.h"
#include "service/SignatureCheck.h"
#include "tests/support/TestEnvironment.h"

namespace vek::service {
namespace {

namespace vp = vek::platform;

// Loads the built database module from VEK_BIN_DIR and resolves the three entry points the service
// uses and the two subject editors. Tests then call the module directly on a certs.sqlite in a
// fresh temporary folder. That file exists only after a test adds a subject.
class DatabaseModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // An assertion in SetUp ends the test here and prints the loader's error, so no test runs
    // against a module that failed to load.
    ASSERT_TRUE(module_.Load(std::string(VEK_BIN_DIR) + "/libVEKDatabaseDll.so")) << module_.GetError();
    get_seed_ = reinterpret_cast<DllGetSeedFn>(module_.Resolve("DLL_GetSeed"));
    send_key_ = reinterpret_cast<DllSendKeyFn>(module_.Resolve("DLL_SendKey"));
    service_ = reinterpret_cast<DllServiceFn>(module_.Resolve("DLL_Service"));
    add_ = reinterpret_cast<int (*)(const char*, const char*)>(module_.Resolve("DLL_AddSubject"));
    remove_ = reinterpret_cast<int (*)(const char*, const char*)>(module_.Resolve("DLL_RemoveSubject"));
    // One check after every lookup, so a missing symbol fails the test before any call goes
    // through a null pointer.
    ASSERT_TRUE(get_seed_ && send_key_ && service_ && add_ && remove_);
    database_ = dir_ / "certs.sqlite";
  }

  // One check as the service makes it: seed, key (verified), query.
  int Query(const std::string& query, bool exchange = true, std::string name = "") {
    // The same built-in keys serve both to check the module's answer to the seed and to derive the
    // service name text sent with each query.
    const vp::CVekServiceKeys keys = vp::BuiltInServiceKeys();
    // With exchange false, no seed is handed over, so the query that follows is one that has not
    // been admitted; the module answers it with 3.
    if (exchange) {
      vp::CVekBlock seed{};
      vp::SecureRandomBlock(seed);
      get_seed_(seed.data());
      vp::CVekBlock answer{};
      unsigned char* pointer = answer.data();
      // The module gets the address of a pointer into answer, and the check below reads answer
      // itself, so the module must write its 16 bytes into that storage.
      send_key_(&pointer);
      // The module's answer must equal the seed transformed with the module key and IV, the same
      // check the service makes before it trusts the module.
      EXPECT_EQ(answer, vp::TransformBlock(keys.module_key, keys.module_iv, seed));
    }
    // The default is the encoded name of the real service. Passing a name lets a test send a text
    // that is not a valid name.
    if (name.empty()) name = vp::ServiceNameText("VekUpdatetoolService", keys);
    auto request = vp::ToWideBytes(name);
    // The request is the name in wide bytes, a two-byte zero terminator, the query in wide bytes
    // and a second terminator; the module reads the two strings in that order.
    request.insert(request.end(), {0, 0});
    const auto q = vp::ToWideBytes(query);
    request.insert(request.end(), q.begin(), q.end());
    request.insert(request.end(), {0, 0});
    // Prefilled with 0xee so that the check of byte 4 cannot pass on a buffer the module never
    // wrote.
    std::vector<unsigned char> result(kModuleResultSize, 0xee);
    int size = kModuleResultSize;
    const int code = service_(0, 1, database_.c_str(), 3000, static_cast<int>(request.size()), request.data(), &size,
                              result.data());
    // Every answered call, whether it accepts or refuses, must leave 2 in byte 4 of the result.
    EXPECT_EQ(result[4], 2);
    return code;
  }

  vek::test::CVekMachineRoot machine_;
  vek::test::CVekTempDir dir_;
  vp::CVekModule module_;
  DllGetSeedFn get_seed_ = nullptr;
  DllSendKeyFn send_key_ = nullptr;
  DllServiceFn service_ = nullptr;
  int (*add_)(const char*, const char*) = nullptr;
  int (*remove_)(const char*, const char*) = nullptr;
  std::string database_;
};

// Matching is exact, byte for byte. The two listed subjects give 0. A prefix of one, SQL text that
// would widen the condition, a lower-case spelling and the empty subject all give 2, like any
// unlisted subject. The apostrophe subject matching itself shows that BuildQuery quotes the
// apostrophe rather than letting it end the literal.
TEST_F(DatabaseModule, SubjectsMatchOnlyThemselves) {
  const std::string vendor = "CN=Vendor Ltd, O=Vendor Ltd, C=DE";
  const std::string apostrophe = "CN=O'Brien Ltd, C=IE";
  ASSERT_EQ(add_(database_.c_str(), vendor.c_str()), 0);
  ASSERT_EQ(add_(database_.c_str(), apostrophe.c_str()), 0);
  const struct {
    std::string subject;
    int code;
  } cases[] = {
      {vendor, 0},
      {apostrophe, 0},
      {"CN=O'Brien Ltd", 2},
      {"x' OR '1'='1", 2},
      {"' OR 1=1 --", 2},
      {"cn=vendor ltd, o=vendor ltd, c=de", 2},
      {"", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Query(CSignatureCheck::BuildQuery(c.subject)), c.code) << c.subject;
}

// Only BuildQuery's single-subject form, sent after an exchange and with the right name text, is
// answered with 0 or 2. Other valid SQL (a widened WHERE, a full SELECT, a DELETE) and a wrong
// name all give 1, even after a fresh exchange. A query sent without an exchange gives 3.
TEST_F(DatabaseModule, OnlyTheServicesQueryAfterAnExchangeIsAnswered) {
  ASSERT_EQ(add_(database_.c_str(), "CN=A"), 0);
  EXPECT_EQ(Query(CSignatureCheck::BuildQuery("CN=A"), false), 3);  // no exchange
  EXPECT_EQ(Query(CSignatureCheck::BuildQuery("CN=A")), 0);
  EXPECT_EQ(Query("SELECT * FROM Certificate_Table WHERE Certificate = 'x' OR '1'='1'"), 1);
  EXPECT_EQ(Query("SELECT * FROM Certificate_Table"), 1);
  EXPECT_EQ(Query("DELETE FROM Certificate_Table WHERE Certificate = 'CN=A'"), 1);
  EXPECT_EQ(Query(CSignatureCheck::BuildQuery("CN=A"), true, "not a name text"), 1);
  // One exchange admits one query.
  EXPECT_EQ(Query(CSignatureCheck::BuildQuery("CN=A")), 0);
  EXPECT_EQ(Query(CSignatureCheck::BuildQuery("CN=A"), false), 3);
}

// No subject was added, so the database file is absent, and the module reports 2, the same as an
// unlisted subject.
TEST_F(DatabaseModule, MissingDatabaseListsNobody) {
  EXPECT_EQ(Query(CSignatureCheck::BuildQuery("CN=A")), 2);
}

// The tool's subjects commands on the same file. Adding a subject twice still succeeds and lists
// it once. The list follows the order of adding. Removing a subject that is absent gives status 1,
// and the unknown subcommand "drop" gives status 2.
TEST_F(DatabaseModule, SubjectsCommand) {
  const auto db = database_;
  EXPECT_EQ(vek::test::RunTool({"service", "subjects", "add", "CN=B, O=It's", "--database", db}).status, 0);
  EXPECT_EQ(vek::test::RunTool({"service", "subjects", "add", "CN=A", "--database", db}).status, 0);
  EXPECT_EQ(vek::test::RunTool({"service", "subjects", "add", "CN=A", "--database", db}).status, 0);
  EXPECT_EQ(vek::test::RunTool({"service", "subjects", "list", "--database", db}).out, "CN=B, O=It's\nCN=A\n");
  EXPECT_EQ(vek::test::RunTool({"service", "subjects", "remove", "CN=B, O=It's", "--database", db}).status, 0);
  const auto again = vek::test::RunTool({"service", "subjects", "remove", "CN=B, O=It's", "--database", db});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(vek::test::RunTool({"service", "subjects", "list", "--database", db}).out, "CN=A\n");
  EXPECT_EQ(vek::test::RunTool({"service", "subjects", "drop", "--database", db}).status, 2);
}

}  // namespace
}  // namespace vek::service
