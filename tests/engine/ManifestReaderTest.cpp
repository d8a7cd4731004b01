// The manifest reader as the engine uses it: the object graph it builds
// (parents, separate prerequisite objects), the encrypted path through the
// private TEMP folder, and damaged input. The reading rules on the model's
// values are checked through `vekupdate manifest show` in
// tests/tools/ManifestCommandTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekFTPCrypt.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "platform/paths.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Unprivileged.h"

namespace {

using vek::test::ReadFile;
using vek::test::WriteFile;

std::string Fixture(const std::string& name) { return std::string(VEK_SOURCE_DIR) + "/tests/engine/fixtures/" + name; }

class ManifestReader : public ::testing::Test {
 protected:

  // nested.xml padded beyond what is decrypted in memory: a manifest that
  // is decrypted through a temporary copy.
  std::string LargeManifest() {
    WriteFile(dir_ / "large.xml", ReadFile(Fixture("nested.xml")) + "<!--" + std::string(5 << 20, ' ') + "-->");
    return dir_ / "large.xml";
  }

  std::string Encrypt(const std::string& plain_path, const std::string& name) {
    const std::string target = dir_ / name;
    EXPECT_EQ(CVekUpdateUtils::EncryptFileW(plain_path, target), 0);
    return target;
  }

  // Made before root_ points TEMP (which the system temporary folder
  // follows) into the machine root.
  vek::test::CVekTempDir dir_;
  vek::test::CVekMachineRoot root_;  // TEMP, VEK_PROGRAMDATA: no machine key file
  // The built-in key unless a test installs a key file.
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
};

TEST_F(ManifestReader, ComponentsAndInstallersPointToTheirParents) {
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader().Read(Fixture("nested.xml"), owner.Get(), true);
  const CVekComponentArray& top = owner.Get().GetProduct().GetComponents();
  ASSERT_EQ(top.size(), 2u);
  CVekComponent* core = top[0];
  EXPECT_EQ(core->GetName(), "Core");
  EXPECT_EQ(core->GetParentComponent(), nullptr);
  EXPECT_EQ(top[1]->GetParentComponent(), nullptr);
  for (CVekInstaller* installer : core->GetInstallers()) EXPECT_EQ(installer->GetParentComponent(), core);

  ASSERT_EQ(core->GetAdditionalComponents().size(), 2u);
  CVekComponent* plugins = core->GetAdditionalComponents()[0];
  EXPECT_EQ(plugins->GetName(), "Plugins");
  EXPECT_EQ(plugins->GetParentComponent(), core);
  EXPECT_EQ(core->GetAdditionalComponents()[1]->GetParentComponent(), core);
  ASSERT_EQ(plugins->GetInstallers().size(), 1u);
  EXPECT_EQ(plugins->GetInstallers()[0]->GetParentComponent(), plugins);

  ASSERT_EQ(plugins->GetAdditionalComponents().size(), 1u);
  CVekComponent* sdk = plugins->GetAdditionalComponents()[0];
  EXPECT_EQ(sdk->GetName(), "SDK");
  EXPECT_EQ(sdk->GetParentComponent(), plugins);
  ASSERT_EQ(sdk->GetInstallers().size(), 1u);
  EXPECT_EQ(sdk->GetInstallers()[0]->GetParentComponent(), sdk);
}

TEST_F(ManifestReader, NamespacedAttributesDoNotStandInForTheManifestsOwn) {
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader().Read(Fixture("namespaced.xml"), owner.Get(), true);
  EXPECT_EQ(owner.Get().GetProduct().GetName(), "Viewer");
  const CVekComponentArray& top = owner.Get().GetProduct().GetComponents();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]->GetName(), "Core");
  ASSERT_EQ(top[0]->GetInstallers().size(), 2u);
  const CVekInstaller* core = top[0]->GetInstallers()[0];
  EXPECT_EQ(core->GetFilename(), "core.exe");
  EXPECT_EQ(core->GetChecksum(), "0CC175B9C0F1B6A831C399E269772661");  // never the other namespace's "NO"
  EXPECT_EQ(top[0]->GetInstallers()[1]->GetFilename(), "");
}

TEST_F(ManifestReader, EveryReferenceGetsASeparatePrerequisiteObject) {
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader().Read(Fixture("prerequisites.xml"), owner.Get(), true);
  const CVekComponentArray& top = owner.Get().GetProduct().GetComponents();
  ASSERT_EQ(top.size(), 3u);
  const CVekInstaller* app = top[0]->GetInstallers().at(0);
  const CVekInstaller* runtime = top[1]->GetInstallers().at(0);
  const CVekInstaller* tools = top[1]->GetInstallers().at(1);

  // Runtime, Runtime, Tools: the missing Guid and the reference without one
  // are dropped.
  const CVekInstallerArray& pre = app->GetPrerequirements().GetComponents();
  ASSERT_EQ(pre.size(), 3u);
  EXPECT_NE(pre[0], pre[1]);
  for (const CVekInstaller* p : pre) {
    EXPECT_NE(p, runtime);
    EXPECT_NE(p, tools);
    EXPECT_EQ(p->GetParentComponent(), nullptr);
    EXPECT_TRUE(p->GetParts().empty());
    EXPECT_TRUE(p->GetPrerequirements().GetComponents().empty());
  }
  // The first Installer with the Guid anywhere in the document is copied.
  EXPECT_EQ(pre[0]->GetFilename(), "runtime.exe");
  EXPECT_EQ(pre[1]->GetFilename(), "runtime.exe");
  EXPECT_EQ(pre[2]->GetFilename(), "tools.exe");

  // The referenced installer itself keeps what the copies leave out.
  EXPECT_EQ(runtime->GetParts().size(), 1u);
  ASSERT_EQ(runtime->GetPrerequirements().GetComponents().size(), 1u);
  EXPECT_NE(runtime->GetPrerequirements().GetComponents()[0], pre[2]);
  // owner frees the whole graph; AddressSanitizer reports any double free.
}

TEST_F(ManifestReader, MissingFileLeavesTheManifestUntouched) {
  CVekUpdateManifest manifest;
  manifest.SetFilename("kept");
  CVekXmlUpdateManifestReader reader;
  reader.Read(dir_ / "absent.xmc", manifest, false);
  reader.Read(dir_ / "absent.xmc", manifest, true);
  reader.Read(dir_.Path(), manifest, true);  // a folder is no manifest file
  EXPECT_EQ(manifest.GetFilename(), "kept");
  EXPECT_TRUE(manifest.GetProduct().GetComponents().empty());
  EXPECT_TRUE(vek::test::ListFiles(root_.Temp()).empty());
}

TEST_F(ManifestReader, OneReaderReadsEachFileAfresh) {
  WriteFile(dir_ / "broken.xml", "<Product Name=\"x\"><Components>");
  CVekXmlUpdateManifestReader reader;
  CVekUpdateManifestOwner first, broken, second;
  reader.Read(Fixture("nested.xml"), first.Get(), true);
  reader.Read(dir_ / "broken.xml", broken.Get(), true);
  reader.Read(Fixture("prerequisites.xml"), second.Get(), true);
  EXPECT_EQ(first.Get().GetProduct().GetName(), "Vek Studio");
  EXPECT_EQ(first.Get().GetProduct().GetComponents().size(), 2u);
  EXPECT_EQ(broken.Get().GetFilename(), "");
  EXPECT_TRUE(broken.Get().GetProduct().GetComponents().empty());
  EXPECT_EQ(second.Get().GetProduct().GetName(), "Chain");
  EXPECT_EQ(second.Get().GetProduct().GetComponents().size(), 3u);
  // The first tree is still intact after later reads replaced the document.
  EXPECT_EQ(first.Get().GetProduct().GetComponents()[0]->GetInstallers()[0]->GetFilename(), "core.msi");
}

TEST_F(ManifestReader, EncryptedManifestIsReadThroughAPrivateCopyThatIsRemoved) {
  const std::string encrypted = Encrypt(Fixture("nested.xml"), "studio.xmc");
  CVekUpdateManifestOwner plain, decrypted;
  CVekXmlUpdateManifestReader reader;
  reader.Read(Fixture("nested.xml"), plain.Get(), true);
  reader.Read(encrypted, decrypted.Get(), false);
  EXPECT_EQ(decrypted.Get().GetFilename(), encrypted);  // the path given, never the copy
  EXPECT_EQ(decrypted.Get().GetProduct().GetName(), "Vek Studio");
  ASSERT_EQ(decrypted.Get().GetProduct().GetComponents().size(), 2u);
  EXPECT_EQ(decrypted.Get().GetProduct().GetComponents()[0]->GetInstallers().size(),
            plain.Get().GetProduct().GetComponents()[0]->GetInstallers().size());
  EXPECT_TRUE(vek::test::ListFiles(root_.Temp()).empty());
  // The encrypted file itself is left as it was.
  EXPECT_EQ(ReadFile(encrypted).find("Vek Studio"), std::string::npos);
}

// Damaged or foreign input read as an encrypted manifest: an empty model,
// no crash, and nothing left in TEMP.
TEST_F(ManifestReader, DamagedEncryptedManifestsGiveAnEmptyModelAndNoLeftovers) {
  const std::string good = Encrypt(Fixture("nested.xml"), "good.xmc");
  const std::string cipher = ReadFile(good);
  const std::string xml = ReadFile(Fixture("nested.xml"));

  std::vector<std::pair<std::string, std::string>> cases;  // name, file content
  cases.emplace_back("plain XML", xml);
  cases.emplace_back("empty file", "");
  cases.emplace_back("short header", cipher.substr(0, 5));
  cases.emplace_back("header only", cipher.substr(0, 8));
  cases.emplace_back("truncated ciphertext", cipher.substr(0, cipher.size() - 16));
  cases.emplace_back("torn block", cipher.substr(0, cipher.size() - 5));
  std::string overclaim = cipher;
  overclaim[6] = '\x01';  // length + 2^48
  cases.emplace_back("header claims more", overclaim);
  std::string flipped = cipher;
  flipped[8 + 40] ^= 0x5A;  // garbles two blocks inside the XML
  cases.emplace_back("flipped ciphertext", flipped);

  // Encrypted correctly, but the plain text is damaged.
  WriteFile(dir_ / "half.xml", xml.substr(0, xml.size() / 2));
  cases.emplace_back("truncated XML", ReadFile(Encrypt(dir_ / "half.xml", "half.xmc")));
  WriteFile(dir_ / "ill.xml", "<Product Name=\"a\"><Components></Product>");
  cases.emplace_back("not well-formed XML", ReadFile(Encrypt(dir_ / "ill.xml", "ill.xmc")));

  // Encrypted with another key.
  WriteFile(dir_ / "other.key",
            "key=000102030405060708090A0B0C0D0E0F\niv=F0E0D0C0B0A090807060504030201000\n");
  std::string other;
  {
    vek::test::CVekScopedEnv other_key("VEK_CRYPT_KEY_FILE", dir_ / "other.key");
    other = ReadFile(Encrypt(Fixture("nested.xml"), "other.xmc"));
  }
  ASSERT_NE(other, cipher);
  cases.emplace_back("another key", other);

  CVekXmlUpdateManifestReader reader;
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    const std::string path = dir_ / "case.xmc";
    WriteFile(path, content);
    CVekUpdateManifestOwner owner;
    reader.Read(path, owner.Get(), false);
    EXPECT_EQ(owner.Get().GetFilename(), "");
    EXPECT_EQ(owner.Get().GetProduct().GetName(), "");
    EXPECT_TRUE(owner.Get().GetProduct().GetComponents().empty());
    EXPECT_TRUE(vek::test::ListFiles(root_.Temp()).empty());
    EXPECT_EQ(ReadFile(path), content);  // the source is never touched
  }
}

TEST_F(ManifestReader, DamagedPlainManifestsGiveAnEmptyModel) {
  const std::string xml = ReadFile(Fixture("nested.xml"));
  const std::string cases[] = {xml.substr(0, xml.size() - 10), xml.substr(0, 200), "", std::string("\x00\x01garbage", 9),
                               "<a><b></a>", xml + "<second-root/>"};
  CVekXmlUpdateManifestReader reader;
  for (const std::string& content : cases) {
    WriteFile(dir_ / "m.xml", content);
    CVekUpdateManifestOwner owner;
    reader.Read(dir_ / "m.xml", owner.Get(), true);
    EXPECT_EQ(owner.Get().GetFilename(), "") << content;
    EXPECT_TRUE(owner.Get().GetProduct().GetComponents().empty()) << content;
  }
}

// A manifest that needs a temporary copy (a large one) is not read without.
TEST_F(ManifestReader, UnusableTempFolderGivesAnEmptyModel) {
  const std::string encrypted = Encrypt(LargeManifest(), "studio.xmc");
  vek::test::CVekScopedEnv temp("TEMP", dir_ / "no/such/folder");
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader().Read(encrypted, owner.Get(), false);
  EXPECT_TRUE(owner.Get().GetProduct().GetComponents().empty());
  EXPECT_EQ(vek::test::ListFiles(dir_.Path()), (std::vector<std::string>{"large.xml", "studio.xmc"}));
}

}  // namespace

namespace {

// A manifest forged with the built-in key is not read when the key file is
// broken: the reader yields nothing rather than falling back.
TEST_F(ManifestReader, ABrokenKeyFileReadsNothing) {
  const std::string encrypted = Encrypt(Fixture("nested.xml"), "studio.xmc");  // built-in key
  WriteFile(dir_ / "bad.key", "key=000102030405060708090A0B0C0D0E0\niv=F0E0D0C0B0A090807060504030201000\n");
  vek::test::CVekScopedEnv bad_key("VEK_CRYPT_KEY_FILE", dir_ / "bad.key");
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader().Read(encrypted, owner.Get(), false);
  EXPECT_EQ(owner.Get().GetFilename(), "");
  EXPECT_TRUE(owner.Get().GetProduct().GetComponents().empty());
  EXPECT_TRUE(vek::test::ListFiles(root_.Temp()).empty());
}

// Decryption in memory (every real manifest) gives what decryption into a
// file gives, across chunk borders, and refuses the same damaged files.
TEST_F(ManifestReader, DecryptionInMemoryEqualsDecryptionIntoAFile) {
  constexpr size_t kChunk = CVekFTPCrypt::kChunkSize;
  CVekFTPCrypt crypt;
  auto encrypt = [&](const std::string& plain) {
    WriteFile(dir_ / "plain.bin", plain);
    EXPECT_EQ(crypt.EnCryptFile(dir_ / "plain.bin", dir_ / "cipher.bin"), CVekFTPCrypt::kOk);
    return ReadFile(dir_ / "cipher.bin");
  };
  for (size_t size : {size_t{0}, size_t{1}, size_t{16}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 17}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>((i * 131 + size) % 251);
    const std::string cipher = encrypt(plain);
    std::string text = "stale";
    EXPECT_EQ(crypt.DeCryptToMemory(dir_ / "cipher.bin", text, cipher.size()), CVekFTPCrypt::kOk);
    EXPECT_TRUE(text == plain);
    // A file above the limit is not read at all.
    EXPECT_EQ(crypt.DeCryptToMemory(dir_ / "cipher.bin", text, cipher.size() - 1), CVekFTPCrypt::kCannotOpen);
  }
  const std::string one = encrypt(std::string(1000, 'a'));
  const std::string two = encrypt(std::string(kChunk + 100, 'b'));
  std::string longer = one;
  longer[0] = static_cast<char>(0xF1);  // 1009: one byte more than the blocks hold
  for (const std::string& damaged : {longer, one.substr(0, one.size() - 16), one.substr(0, one.size() - 5),
                                     two.substr(0, two.size() - 5), two.substr(0, 8 + kChunk), one.substr(0, 3),
                                     std::string()}) {
    SCOPED_TRACE(damaged.size());
    WriteFile(dir_ / "damaged.bin", damaged);
    std::string text = "stale";
    EXPECT_EQ(crypt.DeCryptToMemory(dir_ / "damaged.bin", text, 1 << 20), CVekFTPCrypt::kCryptFailed);
    EXPECT_EQ(text, "");
    EXPECT_NE(crypt.DeCryptFile(dir_ / "damaged.bin", dir_ / "out.bin"), CVekFTPCrypt::kOk);
  }
}

// The temporary copy's name stays within the file-name limit however long
// the manifest's name is (and a small manifest needs no copy).
TEST_F(ManifestReader, AManifestWithALongestNameDecrypts) {
  const std::string name = std::string(251, 'm') + ".xmc";
  ASSERT_EQ(name.size(), 255u);
  for (const std::string& plain : {Fixture("nested.xml"), LargeManifest()}) {
    const std::string encrypted = Encrypt(plain, name);
    CVekUpdateManifestOwner owner;
    CVekXmlUpdateManifestReader().Read(encrypted, owner.Get(), false);
    EXPECT_EQ(owner.Get().GetFilename(), encrypted);
    EXPECT_EQ(owner.Get().GetProduct().GetComponents().size(), 2u);
    EXPECT_TRUE(vek::test::ListFiles(root_.Temp()).empty());
  }
}

// TEMP that other users can write to (like /tmp) is not used as it is: the
// copy of a large manifest goes to a private folder inside it, which another user can neither
// read nor fill, and a link planted there in its place is refused.
TEST_F(ManifestReader, ASharedTempFolderGetsAPrivateFolderAnotherUserCannotUse) {
  namespace fs = std::filesystem;
  vek::test::CVekTempDir base;
  fs::permissions(base.Path(), fs::perms(0755));
  const std::string shared = base / "tmp";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  vek::test::CVekScopedEnv temp("TEMP", shared);

  const std::string priv = vek::platform::GetTempFolder();
  ASSERT_NE(priv, "");
  EXPECT_EQ(vek::platform::DirectoryOf(priv), shared);
  EXPECT_EQ(fs::symlink_status(priv).permissions() & fs::perms::mask, fs::perms(0700));
  WriteFile(priv + "/probe", "x");
  const int attacker = vek::test::RunUnprivileged([&] {
    const bool can_create = ::open((priv + "/planted").c_str(), O_WRONLY | O_CREAT, 0666) >= 0;
    const bool can_read = ::open((priv + "/probe").c_str(), O_RDONLY) >= 0;
    return can_create ? 1 : can_read ? 2 : 0;
  });
  if (vek::test::IsPrivileged()) EXPECT_EQ(attacker, 0) << "1: could plant a file, 2: could read a copy";
  fs::remove(priv + "/probe");

  const std::string encrypted = Encrypt(LargeManifest(), "studio.xmc");
  {
    CVekUpdateManifestOwner owner;
    CVekXmlUpdateManifestReader().Read(encrypted, owner.Get(), false);
    EXPECT_EQ(owner.Get().GetProduct().GetComponents().size(), 2u);
    EXPECT_TRUE(vek::test::ListFiles(priv).empty());
  }

  // The private folder replaced by a link to a folder of the attacker's.
  fs::remove_all(priv);
  vek::test::CVekTempDir attacker_dir;
  fs::create_directory_symlink(attacker_dir.Path(), priv);
  EXPECT_EQ(vek::platform::GetTempFolder(), "");
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader().Read(encrypted, owner.Get(), false);
  EXPECT_TRUE(owner.Get().GetProduct().GetComponents().empty());
  EXPECT_TRUE(vek::test::ListFiles(attacker_dir.Path()).empty());
}

}  // namespace

namespace {

// A key file the user cannot read (or cannot even reach) is an error, not
// "no key file": the built-in pair is never used in its place.
TEST(KeyFile, AKeyFileTheUserCannotReadIsAnError) {
  namespace fs = std::filesystem;
  vek::test::CVekTempDir dir;
  fs::permissions(dir.Path(), fs::perms(0755));
  fs::create_directory(dir / "open");
  fs::create_directory(dir / "closed");
  WriteFile(dir / "open/crypt.key", "key=000102030405060708090A0B0C0D0E0F\niv=F0E0D0C0B0A090807060504030201000\n");
  WriteFile(dir / "closed/crypt.key", ReadFile(dir / "open/crypt.key"));
  fs::permissions(dir / "open", fs::perms(0755));
  fs::permissions(dir / "open/crypt.key", fs::perms(0));
  fs::permissions(dir / "closed", fs::perms(0700));
  for (const std::string& key : {dir / "open/crypt.key", dir / "closed/crypt.key"}) {
    vek::test::CVekScopedEnv use("VEK_CRYPT_KEY_FILE", key);
    const int code = vek::test::RunUnprivileged([] {
      CVekFTPCrypt crypt;
      return crypt.GetKeyError().empty() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << key << ": another key would have been used";
  }
}

}  // namespace
