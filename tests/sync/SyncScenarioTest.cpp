// One synchronisation pass per scenario: a local tree and a server tree,
// a synchronisation file, then both trees and the reported messages are
// compared with the expected result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/sync/SyncFixture.h"

namespace fs = std::filesystem;
using vek::test::CVekFakeClock;
using vek::test::CVekHttpTestServer;
using vek::test::CVekServerKind;
using vek::test::CVekSyncBench;
using vek::test::CVekTree;

namespace {

// One synchronisation pass to check: the trees before and after the pass, and the messages
// Messages() must return.
struct CScenario {
  const char* name;
  // Fields: server folder; local folder; direction (0 download, 1 upload, 2 both); policy (0
  // server wins, 1 client wins, 2 keep both); then lower-case server, ignore case and delete
  // local.
  const char* syncFile;
  // Keys are relative paths below the served root or the local root, with "{L}" and "{S}"
  // expanded; a key ending in "/" is an empty folder.
  CVekTree server;
  CVekTree local;
  // In the expected trees, the values "->VICTIM" and "->OUTSIDE" are expanded into links to
  // Outside()/victim and to Outside() itself.
  CVekTree serverAfter;
  CVekTree localAfter;
  // Compared exactly and in order; "40406:{L}sub/" is the id, a colon, and what the report adds to
  // its text, with the local root turned back into "{L}".
  std::vector<std::string> messages;
  // Extra set-up before the pass (links, faults, a canned listing).
  std::function<void(CVekSyncBench&)> prepare = nullptr;
};

// Lets gtest print a scenario by its name in failure output.
std::ostream& operator<<(std::ostream& out, const CScenario& s) { return out << s.name; }

// The invalid-entries row is traced line by line. Direction 3, a server path without a leading
// "/", a relative local path, policy 5, only two fields and a non-number in the seventh field are
// each reported as "10034:n)" with their line number n. The empty fifth line is not reported. When
// the server folder is missing, delete-local creates it and deletes nothing.
const CScenario kScenarios[] = {
    {"ServerWinsDownloadReplacesChangedFiles",
     "/data/;{L};0;0",
     {{"data/a.txt", "server a"}, {"data/same.txt", "same"}, {"data/sub/c.txt", "server c"}},
     {{"a.txt", "local a"}, {"same.txt", "same"}, {"b.txt", "only local"}},
     {{"data/a.txt", "server a"}, {"data/same.txt", "same"}, {"data/sub/c.txt", "server c"}},
     {{"a.txt", "server a"}, {"same.txt", "same"}, {"b.txt", "only local"}, {"sub/c.txt", "server c"}},
     {"40406:{L}sub/", "40407:"}},
    {"ClientWinsDownloadNeverReplaces",
     "/data/;{L};0;1",
     {{"data/a.txt", "server a"}, {"data/n.txt", "new"}},
     {{"a.txt", "local a"}},
     {{"data/a.txt", "server a"}, {"data/n.txt", "new"}},
     {{"a.txt", "local a"}, {"n.txt", "new"}},
     {}},
    {"KeepBothDownloadStampsTheServerCopy",
     "/data/;{L};0;2",
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}},
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}, {"a{S}.txt", "server a"}},
     {"kept"}},
    {"KeepBothDownloadStopsWhenTheStampedNameExists",
     "/data/;{L};0;2",
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}, {"a{S}.txt", "earlier copy"}},
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}, {"a{S}.txt", "earlier copy"}},
     {}},
    {"KeepBothStampGoesIntoTheFileNameNotADottedFolder",
     "/data/;{L};0;2",
     {{"data/v1.d/readme", "server"}},
     {{"v1.d/readme", "local"}},
     {{"data/v1.d/readme", "server"}},
     {{"v1.d/readme", "local"}, {"v1.d/readme{S}", "server"}},
     {"kept"}},
    {"KeepBothNeverReplacesALinkTheScanDoesNotSee",
     "/data/;{L};0;2",
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}},
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}, {"a{S}.txt", "->VICTIM"}},
     {"10005:data/a.txt"},
     [](CVekSyncBench& b) {
       // The link sits at the stamped name before the pass. Keep-both must neither replace it nor
       // write through it, so the download is reported as failed (10005) and both the link and its
       // target stay as they were.
       fs::create_symlink(b.Outside() + "/victim", b.Expand("{L}a{S}.txt"));
     }},
    {"ServerWinsUploadSendsOnlyWhatTheServerLacks",
     "/data/;{L};1;0",
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}, {"new.txt", "new"}, {"sub/x.txt", "x"}},
     {{"data/a.txt", "server a"}, {"data/new.txt", "new"}, {"data/sub/x.txt", "x"}},
     {{"a.txt", "local a"}, {"new.txt", "new"}, {"sub/x.txt", "x"}},
     {"40406:/data/sub/", "40407:"}},
    {"ClientWinsUploadReplacesChangedServerFiles",
     "/data/;{L};1;1",
     {{"data/a.txt", "server a"}, {"data/same.txt", "same"}},
     {{"a.txt", "local a"}, {"same.txt", "same"}},
     {{"data/a.txt", "local a"}, {"data/same.txt", "same"}},
     {{"a.txt", "local a"}, {"same.txt", "same"}},
     {}},
    {"KeepBothUploadStampsTheLocalCopy",
     "/data/;{L};1;2",
     {{"data/a.txt", "server a"}},
     {{"a.txt", "local a"}},
     {{"data/a.txt", "server a"}, {"data/a{S}.txt", "local a"}},
     {{"a.txt", "local a"}},
     {}},
    {"BothDirectionsDeleteLocalBeforeTheUpload",
     "/data/;{L};2;0;0;0;1",
     {{"data/a.txt", "a"}, {"data/c.txt", "server c"}},
     {{"a.txt", "a"}, {"b.txt", "gone on the server"}, {"old/y.txt", "y"}},
     {{"data/a.txt", "a"}, {"data/c.txt", "server c"}},
     {{"a.txt", "a"}, {"c.txt", "server c"}},
     {"10038: {L}old/", "10039: {L}b.txt"}},
    {"DeleteLocalMatchesByTheLeadingPathOnly",
     "/data/;{L};0;0;0;0;1",
     {{"data/sub/data/f.txt", "f"}, {"data/sub/g.txt", "g"}},
     {{"sub/data/f.txt", "f"}, {"sub/g.txt", "g"}},
     {{"data/sub/data/f.txt", "f"}, {"data/sub/g.txt", "g"}},
     {{"sub/data/f.txt", "f"}, {"sub/g.txt", "g"}},
     {}},
    {"DeleteLocalDeletesNothingWhenTheServerFolderWasMissing",
     "/data/;{L};0;0;0;0;1",
     {{"other/", ""}},
     {{"a.txt", "precious"}, {"sub/b.txt", "precious too"}},
     {{"other/", ""}, {"data/", ""}},
     {{"a.txt", "precious"}, {"sub/b.txt", "precious too"}},
     {}},
    {"MissingServerFolderIsCreatedThenFilled",
     "/data/;{L};1;0",
     {{"other/", ""}},
     {{"a.txt", "a"}},
     {{"other/", ""}, {"data/a.txt", "a"}},
     {{"a.txt", "a"}},
     {}},
    {"LowerCaseServerUploadsUnderLowerCaseNames",
     "/data/;{L};1;1;1",
     {{"data/sub/a.txt", "server a"}},
     {{"Sub/A.txt", "local A"}, {"New/B.txt", "b"}},
     {{"data/sub/a.txt", "local A"}, {"data/new/b.txt", "b"}},
     {{"Sub/A.txt", "local A"}, {"New/B.txt", "b"}},
     {"40406:/data/new/", "40407:"}},
    {"IgnoreCasePairsFoldersButNotFiles",
     "/data/;{L};0;1;0;1",
     {{"data/Sub/f.txt", "f"}, {"data/Sub/G.txt", "server G"}},
     {{"sub/g.txt", "local g"}},
     {{"data/Sub/f.txt", "f"}, {"data/Sub/G.txt", "server G"}},
     {{"sub/g.txt", "local g"}, {"sub/f.txt", "f"}, {"sub/G.txt", "server G"}},
     {}},
    {"ExclusionsOfBothSides",
     "!;../data/;skip/;0\n!;{L};priv/;1\n/data/;{L};2;1",
     {{"data/skip/s.txt", "s"}, {"data/k.txt", "k"}},
     {{"priv/p.txt", "private"}, {"l.txt", "l"}},
     {{"data/skip/s.txt", "s"}, {"data/k.txt", "k"}, {"data/l.txt", "l"}},
     {{"priv/p.txt", "private"}, {"l.txt", "l"}, {"k.txt", "k"}},
     {}},
    {"WildcardEntriesSelectMatchingFiles",
     "/data/*.txt;{L}*.txt;0;0",
     {{"data/a.txt", "a"}, {"data/b.bin", "b"}},
     {{"x.bin", "x"}},
     {{"data/a.txt", "a"}, {"data/b.bin", "b"}},
     {{"x.bin", "x"}, {"a.txt", "a"}},
     {}},
    {"InvalidEntriesAreReportedWithTheirNumber",
     "/data/;{L};3;0\ndata/;{L};0;0\n/data/;relative/;0;0\n/data/;{L};0;5\n\na;b\n/data/;{L};0;0;x",
     {{"data/", ""}},
     {},
     {{"data/", ""}},
     {},
     {"10034:1)", "10034:2)", "10034:3)", "10034:4)", "10034:6)", "10034:7)"}},
    {"HostileServerNamesAreRefused",
     "/data/;{L};0;0;0;0;1",
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}},
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}},
     {"refused:../data/../evil/", "refused:../etc/", "refused:../data/..", "refused:../data/a/b",
      "refused:../data/\\x"},
     [](CVekSyncBench& b) {
       // 1; a folder that climbs out; one outside the entry's folder; then
       // the root with a file ".." and names holding separators.
       ASSERT_TRUE(b.Control(
           "listing=1%3B..%2Fdata%2F..%2Fevil%2F%3Bx.txt%3B1%3B1700000000%3Babc%3B..%2F%3B..%2Fetc%2F%3Bpasswd%3B1%3B1"
           "700000000%3Babc%3B..%2F%3B..%3B1%3B1700000000%3Babc%3Ba%2Fb%3B1%3B1700000000%3Babc%3B%5Cx%3B1%3B17000000"
           "00%3Babc%3Bkeep.txt%3B4%3B1700000000%3B18ccf61d533b600bbf5a963359223fe4%3B..%2F"));
     }},
    // A listing that names something refused is no picture of the server
    // folder: what it lacks stays.
    {"AListingWithAControlCharacterDeletesNothing",
     "/data/;{L};0;0;0;0;1",
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}, {"mine.txt", "only here"}, {"old/y.txt", "y"}},
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}, {"mine.txt", "only here"}, {"old/y.txt", "y"}},
     {"refused:../data/bad\x01name"},
     [](CVekSyncBench& b) {
       // The server returns this canned listing instead of its tree; since one of its names is
       // refused, the local-only file and folder are expected to remain.
       ASSERT_TRUE(b.Control("listing=1%3Bkeep.txt%3B4%3B1709629650%3B18ccf61d533b600bbf5a963359223fe4%3Bbad%01name%3B"
                             "1%3B1709629650%3Babc%3B..%2F"));
     }},
    {"AListingWithAFolderOutsideDeletesNothing",
     "/data/;{L};0;0;0;0;1",
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}, {"mine.txt", "only here"}, {"old/y.txt", "y"}},
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}, {"mine.txt", "only here"}, {"old/y.txt", "y"}},
     {"refused:../data/../evil/"},
     [](CVekSyncBench& b) {
       // Also a canned listing; one folder name in it is refused, so delete-local removes nothing.
       ASSERT_TRUE(b.Control("listing=1%3Bkeep.txt%3B4%3B1709629650%3B18ccf61d533b600bbf5a963359223fe4%3B..%2Fdata%2F.."
                             "%2Fevil%2F%3Bx.txt%3B1%3B1709629650%3Babc%3B..%2F%3B..%2F"));
     }},
    // What arrives with another MD5 than the listing gave never takes the
    // name: not over the user's file, not as a new one.
    {"DownloadOfAnotherChecksumIsNotPlaced",
     "/data/;{L};0;0",
     {{"data/a.txt", "server a"}, {"data/b.txt", "new"}},
     {{"a.txt", "local a"}},
     {{"data/a.txt", "server a"}, {"data/b.txt", "new"}},
     {{"a.txt", "local a"}},
     {"10005:data/a.txt", "10005:data/b.txt"},
     [](CVekSyncBench& b) {
       // The sizes and checksums come from this canned listing; both downloads are reported as
       // failed and no file is placed.
       ASSERT_TRUE(b.Control("listing=1%3Ba.txt%3B8%3B1709629650%3B18ccf61d533b600bbf5a963359223fe4%3Bb.txt%3B3%3B"
                             "1709629650%3B18ccf61d533b600bbf5a963359223fe4%3B..%2F"));
     }},
    // A local folder replaced by a link between the scan and the deletion:
    // neither the link's target nor anything in it is deleted.
    {"DeleteLocalNeverEntersAFolderSwappedForALink",
     "/data/;{L};0;0;0;0;1",
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}, {"old/y.txt", "y"}},
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}, {"old", "->OUTSIDE"}},
     {},
     [](CVekSyncBench& b) {
       // The hook runs after the scan and before the deletion. It turns "old", a folder the server
       // lacks, into a link to the outside folder, and the expected tree keeps that link.
       b.Sync().SetBeforeDeletionHook([&b] {
         fs::remove_all(b.LocalRoot() + "old");
         fs::create_directory_symlink(b.Outside(), b.LocalRoot() + "old");
       });
     }},
    {"DeleteLocalNeverDeletesThroughAFolderSwappedForALink",
     "/data/;{L};0;0;0;0;1",
     {{"data/keep.txt", "keep"}, {"data/sub/s.txt", "s"}},
     {{"keep.txt", "keep"}, {"sub/s.txt", "s"}, {"sub/victim", "mine"}},
     {{"data/keep.txt", "keep"}, {"data/sub/s.txt", "s"}},
     {{"keep.txt", "keep"}, {"sub", "->OUTSIDE"}},
     {},
     [](CVekSyncBench& b) {
       // "sub" exists on the server, but its local "victim" does not. After the swap, that path
       // leads to the outside file named "victim", whose content RunScenario checks is unchanged.
       b.Sync().SetBeforeDeletionHook([&b] {
         fs::remove_all(b.LocalRoot() + "sub");
         fs::create_directory_symlink(b.Outside(), b.LocalRoot() + "sub");
       });
     }},
    {"DeleteLocalRemovesLinksInAFolderButNotWhatTheyLeadTo",
     "/data/;{L};0;0;0;0;1",
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}, {"old/y.txt", "y"}},
     {{"data/keep.txt", "keep"}},
     {{"keep.txt", "keep"}},
     {"10038: {L}old/"},
     [](CVekSyncBench& b) {
       // Both links lie in "old", which the server lacks, so the whole folder is deleted; the
       // links go with it while the outside folder and its file remain.
       fs::create_directory_symlink(b.Outside(), b.LocalRoot() + "old/folder-link");
       fs::create_symlink(b.Outside() + "/victim", b.LocalRoot() + "old/file-link");
     }},
    {"DownloadIntoALinkedFolderIsRefused",
     "/data/;{L};0;0",
     {{"data/sub/f.txt", "f"}},
     {},
     {{"data/sub/f.txt", "f"}},
     {{"sub", "->OUTSIDE"}},
     {"40406:{L}sub/", "40407:", "10005:data/sub/f.txt"},
     [](CVekSyncBench& b) { fs::create_directory_symlink(b.Outside(), b.LocalRoot() + "sub"); }},
    {"DownloadNeverWritesThroughALinkedFile",
     "/data/;{L};0;0",
     {{"data/a.txt", "server a"}},
     {},
     {{"data/a.txt", "server a"}},
     {{"a.txt", "->VICTIM"}},
     {"10005:data/a.txt"},
     [](CVekSyncBench& b) { fs::create_symlink(b.Outside() + "/victim", b.LocalRoot() + "a.txt"); }},
    {"CutDownloadLeavesNoTruncatedFile",
     "/data/;{L};0;0",
     {{"data/big.bin", std::string(200000, 'b')}},
     {},
     {{"data/big.bin", std::string(200000, 'b')}},
     {},
     {"10005:data/big.bin"},
     [](CVekSyncBench& b) { ASSERT_TRUE(b.Control("fault=truncate&path=data/big.bin")); }},
    // The listed size bounds the download: data without end, or a length
    // announced beyond the listed size, never lands.
    {"EndlessDownloadStopsAtTheListedSize",
     "/data/;{L};0;0",
     {{"data/a.txt", "server"}},
     {},
     {{"data/a.txt", "server"}},
     {},
     {"10005:data/a.txt"},
     [](CVekSyncBench& b) { ASSERT_TRUE(b.Control("fault=endless&path=data/a.txt")); }},
    {"OverlongContentLengthIsRefused",
     "/data/;{L};0;0",
     {{"data/a.txt", "server"}},
     {},
     {{"data/a.txt", "server"}},
     {},
     {"10005:data/a.txt"},
     [](CVekSyncBench& b) { ASSERT_TRUE(b.Control("fault=wronglength&path=data/a.txt")); }},
};

// One pass of scenario s against the reference server or against the
// update server's PHP scripts run by Apache or nginx.
void RunScenario(const CScenario& s, CVekServerKind server) {
  // The fake clock drives every wait of the pass, so it runs without real delays.
  CVekFakeClock clock;
  CVekSyncBench bench(clock, server);
  // Only the keys are expanded for the trees to write; link values matter only in the expected
  // trees.
  auto expandNames = [&](const CVekTree& tree) {
    CVekTree out;
    for (const auto& [k, v] : tree) out[bench.Expand(k)] = v;
    return out;
  };
  bench.WriteServer(expandNames(s.server));
  bench.WriteLocal(expandNames(s.local));
  // WriteSyncFile expands "{L}" and "{S}" itself.
  bench.WriteSyncFile(s.syncFile);
  // The victim of the link scenarios: its content must never change.
  std::ofstream(bench.Outside() + "/victim") << "victim";
  // prepare runs after the trees and the outside file exist, so links point at a real file and
  // canned listings and hooks apply to this pass.
  if (s.prepare) s.prepare(bench);

  bench.Sync().RunPass();

  auto expand = [&](const CVekTree& tree) {
    CVekTree out;
    for (const auto& [k, v] : tree) {
      // Link markers become "->" plus the path, the same form ReadTree gives a link.
      std::string value = v == "->VICTIM" ? "->" + bench.Outside() + "/victim"
                          : v == "->OUTSIDE" ? "->" + bench.Outside()
                                             : v;
      out[bench.Expand(k)] = value;
    }
    return out;
  };
  EXPECT_EQ(bench.ReadServer(), expand(s.serverAfter));
  EXPECT_EQ(bench.ReadLocal(), expand(s.localAfter));
  std::vector<std::string> expected;
  for (const std::string& m : s.messages) expected.push_back(m);
  EXPECT_EQ(bench.Messages(), expected);
  // Nothing outside the trees was touched.
  CVekTree outside;
  // Only the top-level names of the outside folder are collected.
  for (const auto& e : fs::directory_iterator(bench.Outside())) outside[e.path().filename().string()] = "";
  EXPECT_EQ(outside, (CVekTree{{"victim", ""}}));
  std::ifstream victim(bench.Outside() + "/victim");
  std::string content((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "victim");
}

class SyncScenarioTest : public ::testing::TestWithParam<CScenario> {};

TEST_P(SyncScenarioTest, OnePass) { RunScenario(GetParam(), CVekServerKind::kReference); }

// The scenario name becomes the test name, so each name must be unique and contain only letters,
// digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Scenarios, SyncScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<CScenario>& info) { return std::string(info.param.name); });

// The scenarios that need no misbehaving server, one per direction and
// rule, against Apache and nginx as well.
std::vector<CScenario> OnWebServers() {
  // The result follows the order of kScenarios, not the order of the name list; a name with no
  // matching scenario adds nothing.
  std::vector<CScenario> chosen;
  for (const CScenario& s : kScenarios) {
    for (const char* name : {"ServerWinsDownloadReplacesChangedFiles", "KeepBothDownloadStampsTheServerCopy",
                             "ClientWinsUploadReplacesChangedServerFiles", "KeepBothUploadStampsTheLocalCopy",
                             "BothDirectionsDeleteLocalBeforeTheUpload", "MissingServerFolderIsCreatedThenFilled",
                             "WildcardEntriesSelectMatchingFiles"}) {
      if (std::string(s.name) == name) chosen.push_back(s);
    }
  }
  return chosen;
}

class SyncScenarioOnApacheTest : public ::testing::TestWithParam<CScenario> {};

TEST_P(SyncScenarioOnApacheTest, OnePass) {
  // Missing gives a reason when that web server cannot be used; the test then skips instead of
  // failing.
  const std::string missing = CVekHttpTestServer::Missing(CVekServerKind::kApache);
  if (!missing.empty()) GTEST_SKIP() << missing;
  RunScenario(GetParam(), CVekServerKind::kApache);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SyncScenarioOnApacheTest, ::testing::ValuesIn(OnWebServers()),
                         [](const ::testing::TestParamInfo<CScenario>& info) { return std::string(info.param.name); });

class SyncScenarioOnNginxTest : public ::testing::TestWithParam<CScenario> {};

TEST_P(SyncScenarioOnNginxTest, OnePass) {
  const std::string missing = CVekHttpTestServer::Missing(CVekServerKind::kNginx);
  // Same check for nginx before its pass.
  if (!missing.empty()) GTEST_SKIP() << missing;
  RunScenario(GetParam(), CVekServerKind::kNginx);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SyncScenarioOnNginxTest, ::testing::ValuesIn(OnWebServers()),
                         [](const ::testing::TestParamInfo<CScenario>& info) { return std::string(info.param.name); });

}  // namespace
