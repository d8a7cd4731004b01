// The HTTP file source against the reference HTTP server (tests/servers):
// manifest listing and cleaning, lock-file downloads, resumed and repeated
// installer downloads, server faults, uploads; and, with a scripted wrapper,
// what a hostile listing cannot do.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekUpdateProgress.h"
#include "engine/VekUpdateProgressHandler.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekUpdaterException.h"
#include "http/VekHTTPWrapper.h"
#include "platform/files.h"
#include "resources/VekResourceIds.h"
#include "sources/VekFileSourceHTTP.h"
#include "tests/support/DistributionBuilder.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/ScriptedAnswers.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using vek::test::CVekHttpTestServer;
using vek::test::CVekHttpTestServerOptions;
using vek::test::CVekServerKind;
using vek::test::ReadFile;
using vek::test::WriteFile;
const auto Md5 = vek::test::CVekDistributionBuilder::Md5;

constexpr const char* kDomain = "updates.vek.test";

// Records the actions and errors the source reports; marks errors handled
// unless told otherwise.
class CVekActionLog : public CVekUpdateProgressHandler {
 public:
  // A notification that only advanced the total progress repeats the last
  // action: it is not recorded again.
  void OnProgessUpdate(CVekUpdateProgress* progress) override {
    if (progress->GetTotalProgress() != last_total_) {
      last_total_ = progress->GetTotalProgress();
      return;
    }
    actions.push_back(progress->GetCurrentAction());
  }
  void OnError(CVekUpdaterException* error, bool& handled) override {
    errors.push_back(error->GetErrorMessage());
    handled = handles;
  }
  bool Saw(int id, const std::string& rest = "") const {
    const std::string text = VekLoadText(id) + rest;
    return std::find(actions.begin(), actions.end(), text) != actions.end();
  }
  size_t Count(int id) const {
    const std::string text = VekLoadText(id);
    return static_cast<size_t>(std::count(actions.begin(), actions.end(), text));
  }
  // What followed message `id` in each action that began with it.
  Names After(int id) const {
    const std::string text = VekLoadText(id);
    Names rest;
    for (const std::string& action : actions) {
      if (action.rfind(text, 0) == 0) rest.push_back(action.substr(text.size()));
    }
    return rest;
  }
  Names actions;
  Names errors;
  bool handles = true;

 private:
  int32_t last_total_ = 0;
};

// Records the transfer notifications; asks to stop once `abort_after`
// downloads have begun (0: never).
class CVekRecordingProgress : public CVekFileProgress {
 public:
  void BeginDownloadFile(const char* path, bool*) override { begun.emplace_back(path); }
  void EndDownloadFile(const char* path, unsigned long) override { ended.emplace_back(path); }
  void AbortCheck(bool* abort) override {
    if (abort && abort_after > 0 && begun.size() >= abort_after) *abort = true;
  }
  void PercentDone(long, bool* abort) override { AbortCheck(abort); }
  void BeginTestconnection() override { tests.push_back("begin"); }
  void EndTestconnection(bool success) override { tests.push_back(success ? "ok" : "failed"); }
  Names begun, ended, tests;
  size_t abort_after = 0;
};

std::string Content(size_t size, unsigned seed = 7) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 251) & 0xFF);
  return s;
}

// Writes a file, creating its folders.
void Put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, content);
}

Names FileNames(const Names& paths) {
  Names names;
  for (const std::string& path : paths) names.push_back(fs::path(path).filename().string());
  return names;
}

class FileSourceHTTPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_root_ = dir_ / "server";
    dl_ = dir_ / "dl";
    fs::create_directories(server_root_ + "/Manifestfiles");
    fs::create_directories(server_root_ + "/Downloadfiles/Core");
    fs::create_directories(dl_);
    core_.SetName("Core");
  }

  void Start(const std::string& fault = "", const std::string& fault_path = "*") {
    CVekHttpTestServerOptions options;
    options.kind = kind_;
    options.uploadFolders = "logs";
    options.root = server_root_;
    options.rootPath = "update/";
    options.fault = fault;
    options.faultPath = fault_path;
    server_ = std::make_unique<CVekHttpTestServer>(options);
    ASSERT_GT(server_->Port(), 0) << server_->Error();
    CVekHTTPConfiguration config;
    config.SetDomain(kDomain);
    config.SetPort("80");
    config.SetRootVz("update/");
    wrapper_.SetConnectTo({std::string(kDomain) + ":80:127.0.0.1:" + std::to_string(server_->Port())});
    wrapper_.SetConfig(config);
    source_ = std::make_unique<CVekFileSourceHTTP>(&wrapper_);
    source_->SetDestination(dl_);
    source_->SetTargetManifest("/manifests/");
    source_->SetSourceInstaller("/Downloadfiles/");
    source_->SetTargetLog("/logs/");
    source_->SetDistributionPath_ArrayObjects({CVekDistributionPath("/Manifestfiles/", true)});
  }

  void Publish(const std::string& relative, const std::string& content) {
    Put(server_root_ + "/" + relative, content);
  }

  // An installer of component Core whose plain content is `content`,
  // published encrypted as the vendor does.
  CVekInstaller* PublishInstaller(const std::string& file, const std::string& content) {
    const std::string plain = dir_ / ("plain-" + file);
    WriteFile(plain, content);
    EXPECT_EQ(CVekUpdateUtils::EncryptFileW(plain, server_root_ + "/Downloadfiles/Core/" + file), 0);
    return Installer(file, Md5(plain));
  }

  CVekInstaller* Installer(const std::string& file, const std::string& checksum) {
    installers_.push_back(std::make_unique<CVekInstaller>());
    CVekInstaller* installer = installers_.back().get();
    installer->SetFilename(file);
    installer->SetParentComponent(&core_);
    installer->SetChecksum(checksum);
    return installer;
  }

  bool Manifests(Names& out) { return source_->DownloadUpdateManifest(out, &log_, &progress_, &files_); }

  CVekInstallerArray Download(const CVekInstallerArray& installers) {
    CVekInstallerArray failed;
    EXPECT_TRUE(source_->DownloadInstaller(installers, failed, nullptr, &log_, &progress_, &files_));
    return failed;
  }

  std::string Local(const std::string& relative) const { return dl_ + "/" + relative; }

  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot machine_;
  std::string server_root_, dl_;
  std::unique_ptr<CVekHttpTestServer> server_;
  CVekHTTPWrapper wrapper_;
  std::unique_ptr<CVekFileSourceHTTP> source_;
  CVekComponent core_;
  std::vector<std::unique_ptr<CVekInstaller>> installers_;
  CVekActionLog log_;
  CVekUpdateProgress progress_;
  CVekRecordingProgress files_;
  CVekServerKind kind_ = CVekServerKind::kReference;
};

// What the source does against the reference server and against the update
// server's PHP scripts run by Apache alike.
class FileSourceHTTPBothServersTest : public FileSourceHTTPTest, public ::testing::WithParamInterface<CVekServerKind> {
 protected:
  void SetUp() override {
    kind_ = GetParam();
    const std::string missing = CVekHttpTestServer::Missing(kind_);
    if (!missing.empty()) GTEST_SKIP() << missing;
    FileSourceHTTPTest::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Servers, FileSourceHTTPBothServersTest,
                         ::testing::Values(CVekServerKind::kReference, CVekServerKind::kApache, CVekServerKind::kNginx),
                         [](const auto& info) { return CVekHttpTestServer::KindName(info.param); });

// ---------------------------------------------------------------------------
// Manifests

TEST_P(FileSourceHTTPBothServersTest, ManifestsLandUnderTheirLockNameWithTheServerTime) {
  Publish("Manifestfiles/b.xmc", "second");
  Publish("Manifestfiles/a.xmc", "first");
  Publish("Manifestfiles/notes.txt", "not a manifest");
  fs::last_write_time(server_root_ + "/Manifestfiles/a.xmc",
                      fs::last_write_time(server_root_ + "/Manifestfiles/a.xmc") - std::chrono::hours(240));
  Start();
  source_->SetTargetManifest("\\manifests\\");  // as the desktop application sets it
  Names manifests;
  ASSERT_TRUE(Manifests(manifests));
  EXPECT_EQ(FileNames(manifests), (Names{"a.xmc.lock", "b.xmc.lock"}));
  EXPECT_EQ(ReadFile(Local("manifests/a.xmc.lock")), "first");
  EXPECT_EQ(source_->GetConnectionStatus(), 0);
  EXPECT_EQ(files_.tests, (Names{"begin", "ok"}));
  struct stat local {}, remote {};
  ASSERT_EQ(::stat(Local("manifests/a.xmc.lock").c_str(), &local), 0);
  ASSERT_EQ(::stat((server_root_ + "/Manifestfiles/a.xmc").c_str(), &remote), 0);
  EXPECT_EQ(local.st_mtim.tv_sec, remote.st_mtim.tv_sec);
  EXPECT_EQ(local.st_mode & 0777, 0644u);

  // The run completed: the updater renames them.
  source_->CompleteUpdateManifest(manifests);
  Names again;
  ASSERT_TRUE(Manifests(again));
  EXPECT_EQ(FileNames(again), (Names{"a.xmc.lock", "b.xmc.lock"})) << "each check fetches them afresh";
  EXPECT_FALSE(fs::exists(Local("manifests/a.xmc")));
}

TEST_F(FileSourceHTTPTest, TheContentFlagSelectsTheServerFolders) {
  Publish("Manifestfiles/m.xmc", "m");
  Publish("Other/o.xmc", "o");
  Publish("Third/t.xmc", "t");
  Start();
  struct Case {
    uint8_t flag;
    Names paths;
    Names expected;
  };
  const Case cases[] = {
      {7, {"/Other/", "/Third/"}, {"m.xmc.lock"}},
      {5, {"/Other/", "/Manifestfiles/"}, {"m.xmc.lock", "o.xmc.lock"}},
      {6, {"/Other/", "/Manifestfiles/"}, {"o.xmc.lock"}},
      {6, {"/Third/", "/Other/"}, {"o.xmc.lock", "t.xmc.lock"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Local("manifests"));
    CVekDistributionPathArray paths;
    for (const std::string& path : c.paths) paths.emplace_back(path, true);
    paths.emplace_back("/Disabled/", false);
    source_->SetDistributionPath_ArrayObjects(paths);
    source_->SetUpdateContentFlag(c.flag);
    Names manifests;
    EXPECT_TRUE(Manifests(manifests)) << int(c.flag);
    EXPECT_EQ(FileNames(manifests), c.expected) << "content flag " << int(c.flag);
  }
}

TEST_F(FileSourceHTTPTest, ManifestsTheServerNoLongerListsAreDeletedEvenReadOnly) {
  Publish("Manifestfiles/kept.xmc", "new");
  Start();
  fs::create_directories(Local("manifests/folder.xmc"));
  for (const char* name : {"gone.xmc", "gone.xmc.lock", "kept.xmc", "other.txt"}) {
    Put(Local(std::string("manifests/") + name), "old");
    ::chmod(Local(std::string("manifests/") + name).c_str(), 0444);
  }
  Names manifests;
  ASSERT_TRUE(Manifests(manifests));
  EXPECT_EQ(FileNames(manifests), (Names{"kept.xmc.lock"}));
  EXPECT_FALSE(fs::exists(Local("manifests/gone.xmc")));
  EXPECT_FALSE(fs::exists(Local("manifests/gone.xmc.lock")));
  EXPECT_FALSE(fs::exists(Local("manifests/kept.xmc"))) << "replaced by the fresh download";
  EXPECT_EQ(ReadFile(Local("manifests/kept.xmc.lock")), "new");
  EXPECT_FALSE(fs::exists(Local("manifests/other.txt"))) << "nothing a listing may put there";
  EXPECT_TRUE(fs::is_directory(Local("manifests/folder.xmc")));
}

// A listing that trickles one byte a second ends at the request deadline
// the time-outs give (twice the connect and read time-outs: 8 s with a
// limit of 2 s), named as a time-out of the server.
TEST_F(FileSourceHTTPTest, ATricklingListingEndsAtItsDeadline) {
  // A listing of a few hundred bytes at 4 bytes a second: fast enough for
  // the read time-out, far too slow for the deadline.
  for (int i = 0; i < 8; ++i) Publish("Manifestfiles/a-manifest-with-a-long-name-" + std::to_string(i) + ".xmc", "a");
  Start();
  wrapper_.SetTimeoutLimits(2, 2);
  ASSERT_TRUE(server_->SetFault("slow", "scripts/GetManifest.php", 0, 4));
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  const std::string why = source_->DescribeMissingManifests().Render() + wrapper_.GetLastHTTPError();
  EXPECT_NE(why.find(std::string("no complete reply from ") + kDomain + " within 8 s"), std::string::npos) << why;
}

// A manifest that cannot be fetched fails the run and costs nothing of the
// earlier run's copy: what is installed is still described by it.
TEST_F(FileSourceHTTPTest, AManifestDownloadThatFailsKeepsTheEarlierCopy) {
  Publish("Manifestfiles/kept.xmc", "new version of the manifest");
  Start();
  for (const char* fault : {"404", "truncate", "nostatus", "wronglength"}) {
    SCOPED_TRACE(fault);
    Put(Local("manifests/kept.xmc"), "the earlier run's manifest");
    ASSERT_TRUE(server_->SetFault(fault, "Manifestfiles/kept.xmc"));
    Names manifests;
    EXPECT_FALSE(Manifests(manifests));
    EXPECT_EQ(ReadFile(Local("manifests/kept.xmc")), "the earlier run's manifest");
    EXPECT_FALSE(fs::exists(Local("manifests/kept.xmc.lock")));
  }
  ASSERT_TRUE(server_->SetFault("none"));
  Names manifests;
  ASSERT_TRUE(Manifests(manifests));
  EXPECT_EQ(FileNames(manifests), (Names{"kept.xmc.lock"}));
  EXPECT_FALSE(fs::exists(Local("manifests/kept.xmc"))) << "replaced once the new copy is in";
}

// The manifest folder keeps only what a listing may put there: a name the
// server lists that is no manifest is never fetched, and what another
// server left there goes.
TEST_F(FileSourceHTTPTest, TheManifestFolderKeepsOnlyListedManifests) {
  Publish("Manifestfiles/kept.xmc", "new");
  Start();
  for (const char* name : {"evil.sh.lock", "Checksum.md5.lock", "kept.xmc.lock.lock", "kept.xmc"}) {
    Put(Local(std::string("manifests/") + name), "left by a server");
  }
  Names manifests;
  ASSERT_TRUE(Manifests(manifests));
  EXPECT_EQ(FileNames(manifests), (Names{"kept.xmc.lock"}));
  for (const std::string& name : vek::test::ListFiles(Local("manifests"))) {
    EXPECT_EQ(name, "kept.xmc.lock");
  }
}

// A listing that failed, or one holding a name that could never be a local
// file name, is no statement about the server's manifests: the run fails
// with the cause and no local manifest is touched (neither deleted nor
// offered as current).
TEST_F(FileSourceHTTPTest, AListingThatFailsOrIsNotTrustedFailsTheRunAndTouchesNothing) {
  Publish("Manifestfiles/m.xmc", "m");
  Start();
  const struct {
    const char* fault;
    const char* cause;
  } cases[] = {
      {"refuse", "answered \"-1\""},
      {"emptyreply", "empty reply"},
      {"maintenance", "<html>"},
      {"malformed", "malformed"},
      {"badrecord", "malformed"},
      {"badname", "refused name \"../escape.xmc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Put(Local("manifests/m.xmc"), "from an earlier run");
    Put(Local("manifests/gone.xmc"), "the server no longer lists it");
    ASSERT_TRUE(server_->SetFault(c.fault, "scripts/GetManifest.php"));
    Names manifests;
    EXPECT_FALSE(Manifests(manifests));
    EXPECT_TRUE(manifests.empty());
    EXPECT_EQ(ReadFile(Local("manifests/m.xmc")), "from an earlier run");
    EXPECT_TRUE(fs::exists(Local("manifests/gone.xmc")));
    EXPECT_FALSE(fs::exists(Local("manifests/m.xmc.lock")));
    const std::string why = source_->DescribeMissingManifests().Render();
    EXPECT_NE(why.find("listing"), std::string::npos) << why;
    EXPECT_NE(why.find(c.cause), std::string::npos) << why;
  }
}

TEST_F(FileSourceHTTPTest, AListingThatCoveredNothingOrFailedCleansNothing) {
  Publish("Manifestfiles/m.xmc", "m");
  Start();
  // Flag 6 with the manifest repository as the only path: no folder listed.
  Put(Local("manifests/local.xmc"), "local");
  source_->SetUpdateContentFlag(CVekFileSource::kContentOrdinaryNoManifestFolder);
  Names manifests;
  EXPECT_TRUE(Manifests(manifests));
  EXPECT_EQ(FileNames(manifests), (Names{"local.xmc"}));

  // A listing the server answers with garbage is no empty listing either:
  // it fails, and the local manifest stays.
  source_->SetUpdateContentFlag(CVekFileSource::kContentOrdinary);
  ASSERT_TRUE(server_->SetFault("malformed", "scripts/*"));
  manifests.clear();
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_TRUE(fs::exists(Local("manifests/local.xmc")));
}

TEST_F(FileSourceHTTPTest, AFailedConnectionTestTouchesNothing) {
  Start();
  Put(Local("manifests/stale.xmc"), "stale");
  server_->Stop();
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_TRUE(manifests.empty());
  EXPECT_EQ(source_->GetConnectionStatus(), 4);
  EXPECT_EQ(files_.tests, (Names{"begin", "failed"}));
  EXPECT_TRUE(fs::exists(Local("manifests/stale.xmc")));
  EXPECT_NE(source_->DescribeMissingManifests().Render().find("does not answer"), std::string::npos)
      << source_->DescribeMissingManifests().Render();
}

TEST_F(FileSourceHTTPTest, AManifestDownloadThatFailsStopsTheRun) {
  Publish("Manifestfiles/a.xmc", "a");
  Publish("Manifestfiles/b.xmc", "b");
  Publish("Manifestfiles/c.xmc", "c");
  Start("404", "Manifestfiles/b.xmc");
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_TRUE(log_.Saw(kIdsManifestDownloadFailed));
  EXPECT_TRUE(fs::exists(Local("manifests/a.xmc.lock"))) << "fetched before the failure, kept";
  EXPECT_FALSE(fs::exists(Local("manifests/b.xmc.lock")));
  EXPECT_FALSE(fs::exists(Local("manifests/c.xmc.lock"))) << "not tried after the failure";
}

TEST_F(FileSourceHTTPTest, AMissingDownloadFolderIsCreatedOnlyWhenTheUserAgrees) {
  Publish("Manifestfiles/a.xmc", "a");
  Start();
  dl_ = dir_ / "new/downloads";
  source_->SetDestination(dl_);
  {
    vek::test::CVekScriptedAnswers answers(false);
    Names manifests;
    EXPECT_FALSE(Manifests(manifests));
    EXPECT_EQ(source_->getHTTPStatus(), CVekFileSourceHTTP::kStatusDestinationDeclined);
    EXPECT_FALSE(fs::exists(dl_));
    ASSERT_EQ(answers.Questions().size(), 1u);
    EXPECT_NE(answers.Questions()[0].find(dl_), std::string::npos);
  }
  vek::test::CVekScriptedAnswers answers(true);
  Names manifests;
  EXPECT_TRUE(Manifests(manifests));
  EXPECT_TRUE(fs::exists(Local("manifests/a.xmc.lock")));
}

// A wrapper whose listing and downloads are scripted: what a hostile server
// could list.
class CVekScriptedWrapper : public CVekHTTPWrapper {
 public:
  int CheckConnection(CVekHTTPConfiguration&, bool) override { return 0; }
  bool GetFileListing(const std::string&, std::vector<std::string>& names, std::vector<FILETIME>& times,
                      std::vector<std::string>& sizes, std::vector<std::string>& folders, std::string) override {
    for (const std::string& name : listed) {
      names.push_back(name);
      times.emplace_back();
      sizes.push_back("1");
      folders.push_back("Manifestfiles/");
    }
    return true;
  }
  long Downloadfile(const std::string& remote, const std::string& local, bool, CVekFileProgress*, unsigned long&,
                    bool) override {
    downloads.push_back(remote + " -> " + local);
    return vek::platform::WriteFileAtomically(local, "x") ? 200 : 0;
  }
  Names listed, downloads;
};

TEST(FileSourceHTTPListing, NamesThatWouldLeaveTheManifestFolderAreRefused) {
  vek::test::CVekTempDir dir;
  const std::string dl = dir / "dl";
  fs::create_directories(dl + "/manifests");
  CVekScriptedWrapper wrapper;
  wrapper.listed = {"good.xmc", "../escape.xmc", "sub/inner.xmc", "back\\slash.xmc", "..", "bell\a.xmc"};
  CVekFileSourceHTTP source(&wrapper);
  source.SetDestination(dl);
  source.SetTargetManifest("/manifests/");
  source.SetDistributionPath_ArrayObjects({CVekDistributionPath("/Manifestfiles/", true)});
  WriteFile(dir / "escape.xmc", "outside");
  WriteFile(dl + "/manifests/kept.xmc", "from an earlier run");
  // Such a listing is not trusted at all: nothing is fetched or deleted,
  // and the run fails naming the first refused name.
  Names manifests;
  ASSERT_FALSE(source.DownloadUpdateManifest(manifests, nullptr, nullptr, nullptr));
  EXPECT_TRUE(manifests.empty());
  EXPECT_TRUE(wrapper.downloads.empty());
  EXPECT_EQ(ReadFile(dir / "escape.xmc"), "outside");
  EXPECT_EQ(ReadFile(dl + "/manifests/kept.xmc"), "from an earlier run");
  EXPECT_FALSE(fs::exists(dl + "/sub"));
  EXPECT_NE(source.DescribeMissingManifests().Render().find("refused name \"../escape.xmc\""), std::string::npos)
      << source.DescribeMissingManifests().Render();
  // Each of the other names alone is refused as well.
  for (const std::string& name : {std::string("sub/inner.xmc"), std::string("back\\slash.xmc"), std::string(".."),
                                  std::string("bell\a.xmc")}) {
    SCOPED_TRACE(name);
    wrapper.listed = {"good.xmc", name};
    EXPECT_FALSE(source.DownloadUpdateManifest(manifests, nullptr, nullptr, nullptr));
    EXPECT_TRUE(wrapper.downloads.empty());
    EXPECT_TRUE(fs::exists(dl + "/manifests/kept.xmc"));
  }
}

// ---------------------------------------------------------------------------
// Installers

TEST_P(FileSourceHTTPBothServersTest, AnEncryptedInstallerIsDecryptedVerifiedAndRecorded) {
  CVekInstaller* setup = PublishInstaller("setup.sh", Content(300000));
  CVekInstaller* plain = Installer("readme.txt", "NO");
  Publish("Downloadfiles/Core/readme.txt", "read me");
  Start();
  EXPECT_TRUE(Download({setup, plain}).empty()) << ::testing::PrintToString(log_.actions);
  EXPECT_EQ(ReadFile(Local("Core/setup.sh")), Content(300000));
  EXPECT_FALSE(fs::exists(Local("Core/setup.sh.lock")));
  EXPECT_EQ(ReadFile(Local("Core/readme.txt")), "read me") << "checksum NO: moved unchanged";
  EXPECT_TRUE(CVekUpdateUtils::ReadChecksumFile(Local("Core"), "setup.sh", setup->GetChecksum()));
  EXPECT_EQ(log_.Count(kIdsFileDamaged), 0u);
  EXPECT_TRUE(std::find(files_.ended.begin(), files_.ended.end(), Local("Core/setup.sh.lock")) != files_.ended.end());
}

TEST_F(FileSourceHTTPTest, ALocalDownloadOfTheRemoteSizeStartsAgainAndAnotherSizeResumes) {
  const std::string remote = Content(100000, 1);
  Publish("Downloadfiles/Core/file.bin", remote);
  Start();
  const std::string target = Local("Core/file.bin.lock");
  fs::create_directories(Local("Core"));

  // Same size, other bytes: fetched from the start.
  WriteFile(target, Content(100000, 2));
  EXPECT_EQ(source_->fileDownload("/Downloadfiles/Core/file.bin", target, &log_, &files_),
            CVekFileSourceHTTP::kDownloadDone);
  EXPECT_EQ(ReadFile(target), remote);

  // Another size: the local bytes are kept and the rest is appended, so a
  // local prefix that differs shows that the download resumed.
  const std::string prefix = Content(40000, 3);
  WriteFile(target, prefix);
  EXPECT_EQ(source_->fileDownload("/Downloadfiles/Core/file.bin", target, &log_, &files_),
            CVekFileSourceHTTP::kDownloadDone);
  EXPECT_EQ(ReadFile(target), prefix + remote.substr(40000));

  bool differs = false;
  EXPECT_FALSE(source_->fileRequiresDownload("", target, 100000, differs));
  EXPECT_FALSE(differs);
  EXPECT_TRUE(source_->fileRequiresDownload("", target, 100001, differs));
  EXPECT_TRUE(differs);
  differs = false;
  EXPECT_TRUE(source_->fileRequiresDownload("", Local("none"), 5, differs));
  EXPECT_FALSE(differs);
}

TEST_F(FileSourceHTTPTest, NoDownloadIsWrittenThroughALinkInTheDownloadFolder) {
  CVekInstaller* setup = PublishInstaller("setup.sh", "#!/bin/sh\nexit 0\n");
  Start();
  fs::create_directories(Local("Core"));
  const std::string victim = dir_ / "victim";
  WriteFile(victim, "precious");
  fs::create_symlink(victim, Local("Core/setup.sh.lock"));
  EXPECT_TRUE(Download({setup}).empty()) << ::testing::PrintToString(log_.actions);
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(Local("Core/setup.sh")), "#!/bin/sh\nexit 0\n");

  // A component folder that is a link is not written into at all.
  fs::remove_all(Local("Core"));
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", Local("Core"));
  EXPECT_EQ(Download({setup}).size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(FileSourceHTTPTest, A420AnswerEndsTheAttemptsForThatInstaller) {
  CVekInstaller* refused = PublishInstaller("refused.sh", "r");
  CVekInstaller* fine = PublishInstaller("fine.sh", "f");
  Start("420", "Downloadfiles/Core/refused.sh");
  const CVekInstallerArray failed = Download({refused, fine});
  EXPECT_EQ(failed, CVekInstallerArray{refused});
  EXPECT_TRUE(log_.Saw(kIdsCannotStoreFile, Local("Core")));
  EXPECT_EQ(log_.Count(kIdsFileDamaged), 0u) << "no check after a 420";
  EXPECT_EQ(log_.Count(kIdsDownloadFailed), 0u);
  EXPECT_EQ(ReadFile(Local("Core/fine.sh")), "f");
}

// The installer's remote size bounds its download: a server that sends
// without end, or announces more, fails the installer at once (no further
// attempt, nothing of it kept, no "finished" report), and says why.
TEST_F(FileSourceHTTPTest, AnInstallerDownloadStopsAtItsAnnouncedSize) {
  for (const char* fault : {"endless", "wronglength"}) {
    SCOPED_TRACE(fault);
    CVekInstaller* setup = PublishInstaller("core-setup.sh", Content(1144));
    Start(fault, "Downloadfiles/*");
    log_.actions.clear();
    files_.ended.clear();
    EXPECT_EQ(Download({setup}), CVekInstallerArray{setup});
    EXPECT_FALSE(fs::exists(Local("Core/core-setup.sh.lock")));
    EXPECT_FALSE(fs::exists(Local("Core/core-setup.sh")));
    EXPECT_TRUE(files_.ended.empty()) << ::testing::PrintToString(files_.ended);
    const Names reasons = log_.After(kIdsDownloadFailed);
    ASSERT_EQ(reasons.size(), 1u) << ::testing::PrintToString(log_.actions);
    EXPECT_NE(reasons[0].find("more than the announced"), std::string::npos) << reasons[0];
  }
}

// A manifest is bounded by the size its listing gave: one the server
// streams without end fails the run and leaves nothing of it.
TEST_F(FileSourceHTTPTest, AManifestDownloadStopsAtItsListedSize) {
  Publish("Manifestfiles/m.xmc", "manifest");
  Start("endless", "Manifestfiles/*");
  Names manifests;
  EXPECT_FALSE(Manifests(manifests));
  EXPECT_FALSE(fs::exists(Local("manifests/m.xmc.lock")));
  EXPECT_TRUE(files_.ended.empty());
  const std::string why = source_->DescribeMissingManifests().Render();
  EXPECT_NE(why.find("more than the announced 8 bytes"), std::string::npos) << why;
}

// A missing local file is a failed upload, not an uploaded one.
TEST_F(FileSourceHTTPTest, AMissingLogIsNotUploaded) {
  Start();
  Names uploaded;
  EXPECT_FALSE(source_->UploadLog({dir_ / "missing.log"}, uploaded, &log_, &progress_, &files_));
  EXPECT_TRUE(uploaded.empty());
  EXPECT_FALSE(fs::exists(server_root_ + "/logs/missing.log"));
  ASSERT_EQ(log_.errors.size(), 1u);
  EXPECT_NE(log_.errors[0].find("no such file"), std::string::npos) << log_.errors[0];
}

TEST_F(FileSourceHTTPTest, AFileThatFailsItsCheckIsFetchedAgainInAtMostThreePasses) {
  CVekInstaller* damaged = Installer("damaged.sh", "0123456789ABCDEF0123456789ABCDEF");
  Publish("Downloadfiles/Core/damaged.sh", "not what the manifest names");
  Start();
  EXPECT_EQ(Download({damaged}), CVekInstallerArray{damaged});
  EXPECT_EQ(log_.Count(kIdsFileDamaged), 3u) << ::testing::PrintToString(log_.actions);
  EXPECT_FALSE(fs::exists(Local("Core/damaged.sh")));
  EXPECT_FALSE(fs::exists(Local("Core/damaged.sh.lock")));
}

TEST_F(FileSourceHTTPTest, AServerThatStaysSilentEndsTheInstallerAsFailed) {
  // The connection test passes; every download gets no status at all. The
  // handler accepts every reported error, as the application's does: the
  // repetitions still end.
  CVekInstaller* setup = PublishInstaller("setup.sh", "s");
  Start("nostatus", "Downloadfiles/*");
  EXPECT_EQ(Download({setup}), CVekInstallerArray{setup});
  // Each failure says why.
  const Names reasons = log_.After(kIdsDownloadFailed);
  EXPECT_EQ(reasons.size(), 2u) << ::testing::PrintToString(log_.actions);
  for (const std::string& reason : reasons) {
    EXPECT_NE(reason.find("no complete reply from the server"), std::string::npos) << reason;
  }
  EXPECT_EQ(log_.Count(kIdsFileDamaged), 0u) << "nothing to check";
  EXPECT_EQ(log_.errors.size(), 2u * CVekFileSourceHTTP::kSilentServerRounds);
}

TEST_F(FileSourceHTTPTest, AnErrorTheHandlerLeavesOpenIsThrown) {
  CVekInstaller* setup = PublishInstaller("setup.sh", "s");
  Start("nostatus", "Downloadfiles/*");
  log_.handles = false;
  CVekInstallerArray failed;
  try {
    source_->DownloadInstaller({setup}, failed, nullptr, &log_, &progress_, &files_);
    ADD_FAILURE() << "no exception";
  } catch (CVekUpdaterException* error) {
    EXPECT_FALSE(error->GetErrorMessage().empty());
    delete error;
  }
  EXPECT_EQ(log_.errors.size(), 1u);
}

TEST_F(FileSourceHTTPTest, AStoppedDownloadEndsTheRemainingInstallersWithoutFailingThem) {
  CVekInstaller* first = PublishInstaller("first.sh", Content(200000));
  CVekInstaller* second = PublishInstaller("second.sh", "second");
  Start("slow", "Downloadfiles/*");
  files_.abort_after = 1;
  progress_.SetMaxTotalProgress(2);
  const CVekInstallerArray failed = Download({first, second});
  EXPECT_TRUE(failed.empty());
  EXPECT_TRUE(log_.Saw(kIdsDownloadAborted));
  EXPECT_FALSE(fs::exists(Local("Core/first.sh")));
  EXPECT_FALSE(fs::exists(Local("Core/second.sh.lock"))) << "not begun";
  EXPECT_EQ(progress_.GetTotalProgress(), 1) << "the step is still made for the stopped installer";
}

// Hostile servers and a full disk against a download folder on a small
// disk (8 MiB) that holds the installer of an earlier run: the bound is the
// manifest's InstallerSize (1 MB: 2 MiB) or the fixed ceiling, and what the
// server announces only ever lowers it; nothing is kept of a failed
// download and the earlier copy stays as it was.
TEST_F(FileSourceHTTPTest, HostileServersAndAFullDiskCostNoRoomAndNotTheEarlierCopy) {
  const struct {
    const char* fault;
    const char* announced;  // what the size script says ("": the truth)
    int32_t megabytes;      // the manifest's InstallerSize (0: none)
    size_t size;            // the installer's real size
    const char* reason;
  } cases[] = {
      {"endless", "1000000000000", 1, 300000, "more than the 2097152 bytes it may have"},
      {"trickle", "1000000000000", 1, 300000, "more than the 2097152 bytes it may have"},
      {"endless", "1000000000000", 0, 300000, "more than the 4294967296 bytes it may have"},
      {"endless", "", 1, 300000, "sent more than the announced"},
      {"none", "", 0, 12u << 20, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.announced + " " + std::to_string(c.megabytes));
    CVekInstaller* setup = PublishInstaller("setup.sh", Content(c.size, 3));
    setup->SetInstallerSize(c.megabytes);
    vek::test::CVekSmallDisk disk(dl_, 8u << 20);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Error();
    Put(Local("Core/setup.sh"), "the installer of an earlier run");
    const uint64_t free_before = disk.Free();
    Start();
    ASSERT_TRUE(server_->SetFault(c.fault, "Downloadfiles/*", 0, 1));
    ASSERT_TRUE(server_->Control("size", c.announced));
    log_.actions.clear();
    EXPECT_EQ(Download({setup}), CVekInstallerArray{setup});
    EXPECT_EQ(ReadFile(Local("Core/setup.sh")), "the installer of an earlier run");
    EXPECT_FALSE(fs::exists(Local("Core/setup.sh.lock")));
    EXPECT_EQ(disk.Free(), free_before);
    bool said = false;
    for (const std::string& reason : log_.After(kIdsDownloadFailed)) said = said || reason.find(c.reason) != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(log_.actions);
    EXPECT_EQ(log_.Count(kIdsFileDamaged), 0u);
    server_.reset();
  }
}

// A run that gives up keeps no partial: it could be the start of an endless
// download, and it takes room the next run's free-space check counts.
TEST_F(FileSourceHTTPTest, ADownloadCutByTheServerLeavesNoPartialAndTheNextRunFetchesItWhole) {
  const std::string content = Content(400000, 9);
  CVekInstaller* setup = PublishInstaller("setup.sh", content);
  Start("truncate", "Downloadfiles/*");
  EXPECT_EQ(Download({setup}), CVekInstallerArray{setup});
  EXPECT_FALSE(fs::exists(Local("Core/setup.sh.lock"))) << ::testing::PrintToString(log_.actions);
  EXPECT_FALSE(fs::exists(Local("Core/setup.sh")));

  ASSERT_TRUE(server_->SetFault("none"));
  log_.actions.clear();
  EXPECT_TRUE(Download({setup}).empty()) << ::testing::PrintToString(log_.actions);
  EXPECT_EQ(ReadFile(Local("Core/setup.sh")), content);
}

// ---------------------------------------------------------------------------
// Logs

TEST_P(FileSourceHTTPBothServersTest, LogsAreUploadedIntoTheLogFolder) {
  Start();
  const std::string a = dir_ / "a.log";
  const std::string b = dir_ / "b.log";
  WriteFile(a, "log a");
  WriteFile(b, "log b");
  source_->SetTargetLog("\\logs\\");
  Names uploaded;
  EXPECT_TRUE(source_->UploadLog({a, b}, uploaded, &log_, &progress_, &files_));
  EXPECT_EQ(uploaded, (Names{a, b}));
  EXPECT_EQ(ReadFile(server_root_ + "/logs/a.log"), "log a");
  EXPECT_TRUE(log_.Saw(kIdsLogUploadBegins, a));
  const std::string done = a + VekLoadText(kIdsLogUploaded);
  EXPECT_TRUE(std::find(log_.actions.begin(), log_.actions.end(), done) != log_.actions.end());
}

TEST_F(FileSourceHTTPTest, ALogUploadWithoutReplyIsNoSuccess) {
  Start();
  const std::string a = dir_ / "a.log";
  WriteFile(a, "log a");
  source_->SetTargetLog("\\logs\\");
  Names uploaded;
  ASSERT_TRUE(server_->SetFault("nostatus", "scripts/upload_post.php"));
  EXPECT_FALSE(source_->UploadLog({a}, uploaded, &log_, &progress_, nullptr));
  EXPECT_TRUE(uploaded.empty());
}

}  // namespace
