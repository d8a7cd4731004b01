// The manifest checksum writer: positional matching of model and document,
// prerequisite checksums by Guid, the installer key, the "_checksum" output
// beside the input, and runs that must write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "engine/VekXmlUpdateManifestWriter.h"
#include "platform/xml.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using vek::test::ReadFile;
using vek::test::WriteFile;

// Two top-level components (the first with an additional component and a
// split installer), a prerequisite referenced from Core and described in
// its own section.
const char* kManifest = R"(<UpdateManifest>
  <Product Name="Suite"/>
  <Components>
    <Component Name="Core" Version="1.0.0.0">
      <Installers>
        <Installer Filename="core.sh" Guid="{CORE}\1.0.0.0" Execute="yes" Checksum="">
          <Parts><Part Filename="core.p1" Size="1" Checksum="old"/><Part Filename="core.p2" Size="1" Checksum=""/></Parts>
          <PreRequirements><InstallerReference Guid="Runtime\1.0.0.0"/></PreRequirements>
        </Installer>
        <Installer Filename="core-de.sh" Guid="{CORE-DE}\1.0.0.0" Language="DE" Checksum="NO"/>
      </Installers>
      <AdditionalComponents>
        <Component Name="Plugins" Version="1.0.0.0">
          <Installers><Installer Filename="plugins.sh" Guid="{PLUGINS}\1.0.0.0" Checksum=""/></Installers>
        </Component>
      </AdditionalComponents>
    </Component>
    <Component Name="Docs" Version="1.0.0.0">
      <Installers><Installer Filename="docs.sh" Guid="{DOCS}\1.0.0.0" Checksum=""/></Installers>
    </Component>
  </Components>
  <Prerequisites>
    <Installer Filename="runtime.sh" Guid="Runtime\1.0.0.0" Checksum=""/>
  </Prerequisites>
</UpdateManifest>
)";

// (Filename, Guid, Checksum) of every Installer element in document order.
std::vector<std::vector<std::string>> Installers(const std::string& path) {
  // A failed load is recorded as a test failure naming the path, but the function goes on, so the
  // caller then compares whatever the selection returns.
  vek::platform::CVekXmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(path)) << path;
  std::vector<vek::platform::CVekXmlNode> nodes;
  // "//Installer" matches Installer elements at any depth, so the top-level installers, the
  // additional component's installer and the one in the Prerequisites section all come back, in
  // document order.
  doc.SelectNodes("//Installer", nodes);
  std::vector<std::vector<std::string>> out;
  for (const auto& node : nodes) {
    // A missing attribute is shown as "-", so an absent Checksum can be told apart from an empty
    // one in the expected tables.
    out.push_back({node.GetAttribute("Filename").value_or("-"), node.GetAttribute("Guid").value_or("-"),
                   node.GetAttribute("Checksum").value_or("-")});
  }
  return out;
}

// Checksum of every Part element in document order, read as the text of each selected attribute
// node.
std::vector<std::string> PartChecksums(const std::string& path) {
  vek::platform::CVekXmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(path));
  std::vector<vek::platform::CVekXmlNode> nodes;
  doc.SelectNodes("//Part/@Checksum", nodes);
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.GetText());
  return out;
}

// Each test starts with kManifest written to p.xml in a fresh temporary directory and read into
// owner_ as plain XML, which is what the third argument true of Read selects.
class ManifestWriter : public ::testing::Test {
 public:  // the cases of a table change the fixture
  void SetUp() override {
    WriteFile(input_, kManifest);
    CVekXmlUpdateManifestReader().Read(input_, owner_.Get(), true);
    // The helpers below index Components() without checks, so the test stops here unless the read
    // produced both Core and Docs.
    ASSERT_EQ(Components().size(), 2u);
  }
  CVekComponentArray& Components() { return owner_.Get().GetProduct().GetComponents(); }
  // core.sh, the first installer of the first top-level component, which is the one that carries
  // the parts and the prerequisite reference.
  CVekInstaller& Core() { return *Components()[0]->GetInstallers()[0]; }

  // Gives every checksum of the model a new value, as a caller does after
  // hashing the files.
  void StampModel() {
    Core().SetChecksum("C0");
    Core().GetParts()[0]->SetChecksum("P1");
    Core().GetParts()[1]->SetChecksum("P2");
    // The prerequisite is reached through Core's PreRequirements, not through the Prerequisites
    // section, yet the writer must put R0 on runtime.sh, the Installer element with the same Guid.
    Core().GetPrerequirements().GetComponents()[0]->SetChecksum("R0");
    // core-de.sh is given "NO", the value its element already has, so its expected Checksum in the
    // output is unchanged.
    Components()[0]->GetInstallers()[1]->SetChecksum("NO");
    Components()[0]->GetAdditionalComponents()[0]->GetInstallers()[0]->SetChecksum("A0");
    Components()[1]->GetInstallers()[0]->SetChecksum("D0");
  }

  vek::test::CVekTempDir dir_;
  const std::string input_ = dir_ / "p.xml";
  // The input path with "_checksum" appended; the first test checks that OutputPath gives the same
  // name.
  const std::string output_ = dir_ / "p.xml_checksum";
  CVekUpdateManifestOwner owner_;
};

TEST_F(ManifestWriter, WritesTheModelsChecksumsByPositionBesideTheInput) {
  StampModel();
  CVekXmlUpdateManifestWriter writer;
  // The third argument is the key; an empty one must leave every Guid as it is.
  writer.StartUpdateChecksum(input_, owner_.Get(), "");
  EXPECT_EQ(writer.GetLastError(), "");
  EXPECT_EQ(CVekXmlUpdateManifestWriter::OutputPath(input_), output_);
  // Only the input and the output are left in the directory, so no intermediate file remains after
  // the write.
  EXPECT_EQ(vek::test::ListFiles(dir_.Path()), (std::vector<std::string>{"p.xml", "p.xml_checksum"}));
  // The input is left exactly as it was written.
  EXPECT_EQ(ReadFile(input_), kManifest);

  // An empty key leaves every Guid as it was; the prerequisite's checksum
  // went to the Installer element that carries its Guid.
  EXPECT_EQ(Installers(output_), (std::vector<std::vector<std::string>>{
                                     {"core.sh", "{CORE}\\1.0.0.0", "C0"},
                                     {"core-de.sh", "{CORE-DE}\\1.0.0.0", "NO"},
                                     {"plugins.sh", "{PLUGINS}\\1.0.0.0", "A0"},
                                     {"docs.sh", "{DOCS}\\1.0.0.0", "D0"},
                                     {"runtime.sh", "Runtime\\1.0.0.0", "R0"}}));
  // The document's "old" and "" part checksums are replaced in order by P1 and P2.
  EXPECT_EQ(PartChecksums(output_), (std::vector<std::string>{"P1", "P2"}));

  // The output reads back into the same model.
  CVekUpdateManifestOwner again;
  // The output is read back as plain XML, like the input.
  CVekXmlUpdateManifestReader().Read(output_, again.Get(), true);
  ASSERT_EQ(again.Get().GetProduct().GetComponents().size(), 2u);
  const CVekInstaller& core = *again.Get().GetProduct().GetComponents()[0]->GetInstallers()[0];
  EXPECT_EQ(core.GetChecksum(), "C0");
  EXPECT_EQ(core.GetPrerequirements().GetComponents()[0]->GetChecksum(), "R0");
}

TEST_F(ManifestWriter, AKeyBecomesTheGuidOfEveryInstallerOfTheTopLevelComponents) {
  StampModel();
  CVekXmlUpdateManifestWriter writer;
  // With a non-empty key, only the Guids of the top-level components' installers change, as the
  // expected table shows.
  writer.StartUpdateChecksum(input_, owner_.Get(), "{NEW}\\2.0.0.0");
  ASSERT_EQ(writer.GetLastError(), "");
  // Additional components and the prerequisite section keep theirs.
  EXPECT_EQ(Installers(output_), (std::vector<std::vector<std::string>>{
                                     {"core.sh", "{NEW}\\2.0.0.0", "C0"},
                                     {"core-de.sh", "{NEW}\\2.0.0.0", "NO"},
                                     {"plugins.sh", "{PLUGINS}\\1.0.0.0", "A0"},
                                     {"docs.sh", "{NEW}\\2.0.0.0", "D0"},
                                     {"runtime.sh", "Runtime\\1.0.0.0", "R0"}}));
}

TEST_F(ManifestWriter, AModelTheDocumentDoesNotMatchWritesNothing) {
  const struct {
    const char* name;
    std::function<void(ManifestWriter&)> change;
  } cases[] = {
      {"more installers than Installer elements",
       [](ManifestWriter& t) {
         // Docs becomes the extra installer's parent, so the model stays consistent, but Docs now
         // has two installers and only one Installer element.
         auto* extra = new CVekInstaller;
         extra->SetParentComponent(t.Components()[1]);
         t.Components()[1]->GetInstallers().push_back(extra);
       }},
      {"more parts than Part elements", [](ManifestWriter& t) { t.Core().GetParts().push_back(new CVekPart); }},
      {"more components than Component elements",
       [](ManifestWriter& t) { t.Components().push_back(new CVekComponent); }},
      {"a prerequisite key no Installer carries",
       [](ManifestWriter& t) { t.Core().GetPrerequirements().GetComponents()[0]->SetGuid("Other\\1.0.0.0"); }},
      {"an Installer element without Checksum",
       [](ManifestWriter& t) {
         // Removes the 14 characters of ` Checksum="NO"`, so core-de.sh's element loses the
         // attribute while the model read earlier keeps its value.
         WriteFile(t.input_, std::string(kManifest).replace(std::string(kManifest).find(" Checksum=\"NO\""), 14, ""));
       }},
      {"a file that is no XML", [](ManifestWriter& t) { WriteFile(t.input_, "<UpdateManifest>"); }},
      {"a missing file", [](ManifestWriter& t) { fs::remove(t.input_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deletes the previous case's output, if any, so the exists check below depends only on this
    // case's writer.
    fs::remove(output_);
    // Restores the input that the last three cases rewrite or delete.
    WriteFile(input_, kManifest);
    CVekUpdateManifestOwner owner;
    CVekXmlUpdateManifestReader().Read(input_, owner.Get(), true);
    // The swap puts the fresh model into owner_, which the lambdas reach through the fixture; the
    // previous model goes into the local owner and is freed when it leaves scope at the end of the
    // iteration.
    std::swap(owner_, owner);
    c.change(*this);
    CVekXmlUpdateManifestWriter writer;
    // Each change happens after the read, so the model still describes kManifest, and only the
    // mismatch should make the write fail.
    writer.StartUpdateChecksum(input_, owner_.Get(), "{NEW}\\2.0.0.0");
    EXPECT_NE(writer.GetLastError(), "");
    // A failed run must leave no output file at all, partial or whole.
    EXPECT_FALSE(fs::exists(output_));
  }
}

TEST_F(ManifestWriter, ALinkAtTheOutputNameIsReplacedNotFollowed) {
  const std::string victim = dir_ / "victim";
  WriteFile(victim, "keep");
  // Before the write, the output name is a symbolic link to another file.
  fs::create_symlink(victim, output_);
  StampModel();
  CVekXmlUpdateManifestWriter writer;
  writer.StartUpdateChecksum(input_, owner_.Get(), "");
  ASSERT_EQ(writer.GetLastError(), "");
  // The link's target keeps its content, so the writer did not write through the link.
  EXPECT_EQ(ReadFile(victim), "keep");
  // The output name now refers to the written file itself, not to a link.
  EXPECT_FALSE(fs::is_symlink(output_));
  EXPECT_EQ(Installers(output_)[0][2], "C0");
}

}  // namespace
