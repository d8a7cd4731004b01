// `vekupdate manifest show`: the manifest reading rules as a user sees them
// (document order, nested components, parts, prerequisites, the Execute
// flag, sizes that stop the read, missing elements and files).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

using nlohmann::json;
using vek::test::RunTool;
using vek::test::WriteFile;

// Builds the absolute path of a manifest fixture from the VEK_SOURCE_DIR macro, so the tests find
// their fixtures no matter which folder they run from.
std::string Fixture(const std::string& name) { return std::string(VEK_SOURCE_DIR) + "/tests/engine/fixtures/" + name; }

// An installer as the command prints it, with the model's defaults for
// everything `fields` leaves out.
json Installer(const json& fields) {
  // Every key the command prints for an installer, with its default: empty texts, zero sizes,
  // execute false and empty parts and prerequirements arrays. The key spellings
  // ("prerequirements", "fileName" inside parts) must match the printed model exactly.
  json out = {{"filename", ""},  {"guid", ""},         {"language", ""},   {"checksum", ""},
              {"installerSize", 0}, {"installationSize", 0}, {"execute", false}, {"installationOptions", ""},
              {"path", ""},      {"parts", json::array()}, {"prerequirements", json::array()}};
  // update() overwrites only the keys that fields names and keeps the rest. For example,
  // Installer({{"filename","a.exe"},{"installerSize",1}}) still has guid "" and execute false. A
  // misspelt key adds an extra member, and the comparison then fails.
  out.update(fields);
  return out;
}

// Children go under "additionalComponents". With both lists left out, Component("Manuals", "")
// prints empty installers and additionalComponents arrays.
json Component(const std::string& name, const std::string& version, const std::vector<json>& installers = {},
               const std::vector<json>& children = {}) {
  return {{"name", name},
          {"version", version},
          {"installers", json(installers)},
          {"additionalComponents", json(children)}};
}

// Each test gets a new temporary folder, a new machine root and VEK_CRYPT_KEY_FILE unset. All
// three are undone when the fixture is destroyed.
class ManifestCommand : public ::testing::Test {
 protected:

  // Runs the command and returns the printed model (exit 0 expected).
  json Show(const std::string& path, bool plain = true) {
    // The plain flag adds --plain. The encrypted and absent-file cases call Show(path, false), so
    // the command goes through its decrypting reader.
    std::vector<std::string> args{"manifest", "show", path};
    if (plain) args.push_back("--plain");
    const auto r = RunTool(args);
    // Every call must exit 0 with nothing on stderr, including refused or damaged manifests. Those
    // cases show up only as the empty model in the output.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A parse failure is recorded without aborting the test. The null json that is returned then
    // fails the caller's comparison with a readable diff.
    try {
      return json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << r.out;
      return {};
    }
  }
  // Each call overwrites the same m.xml, so expected models built with Path() name the file that
  // was actually read.
  json ShowText(const std::string& xml) {
    WriteFile(dir_ / "m.xml", xml);
    return Show(dir_ / "m.xml");
  }
  // Returns the same file that ShowText writes. Expected models use it as their "filename" value.
  std::string Path() const { return dir_ / "m.xml"; }

  // Made before root_ points TEMP (which the system temporary folder
  // follows) into the machine root.
  vek::test::CVekTempDir dir_;
  // root_.Temp() is the folder the damaged-file and encrypted-manifest tests expect to stay empty
  // after a read.
  vek::test::CVekMachineRoot root_;
  // The built-in key unless a test installs a key file.
  vek::test::CVekScopedEnv key_file_{"VEK_CRYPT_KEY_FILE", std::nullopt};
};

// Mirrors nested.xml: two installers and two children under Core, SDK nested one level deeper
// under Plugins, Manuals with an empty version, and Tools as Core's sibling. The "NO" checksum is
// carried through as plain text.
TEST_F(ManifestCommand, ShowsNestedComponentsInstallersAndPartsInDocumentOrder) {
  const json expected = {
      {"filename", Fixture("nested.xml")},
      {"product",
       {{"name", "Vek Studio"},
        {"components",
         {Component("Core", "4.2.0.17",
                    {Installer({{"filename", "core.msi"},
                                {"guid", "{C0RE-0001}\\4.2.0.17"},
                                {"language", "de"},
                                {"checksum", "0CC175B9C0F1B6A831C399E269772661"},
                                {"installerSize", 120},
                                {"installationSize", 480},
                                {"execute", true},
                                {"installationOptions", "/qn REBOOT=ReallySuppress"},
                                {"parts",
                                 {{{"fileName", "core.msi.001"},
                                   {"checksum", "92EB5FFEE6AE2FEC3AD71C777531578F"},
                                   {"size", 67108864}},
                                  {{"fileName", "core.msi.002"},
                                   {"checksum", "4A8A08F09D37B73795649038408B5F33"},
                                   {"size", 1024}}}}}),
                     Installer({{"filename", "core-en.mst"},
                                {"guid", "{C0RE-0001}\\4.2.0.17"},
                                {"language", "en"},
                                {"checksum", "NO"},
                                {"installerSize", 1}})},
                    {Component("Plugins", "4.2.0.3",
                               {Installer({{"filename", "plugins.exe"},
                                           {"guid", "Plugins\\4.2.0.3"},
                                           {"installerSize", 12},
                                           {"installationSize", 40},
                                           {"execute", true}})},
                               {Component("SDK", "1.0.0.9",
                                          {Installer({{"filename", "sdk.zip"},
                                                      {"guid", "Sdk"},
                                                      {"installerSize", 3},
                                                      {"installationSize", 3}})})}),
                     Component("Manuals", "")}),
          Component("Tools", "1.0.0.0")}}}}};
  // nlohmann::json objects compare regardless of key order, but arrays compare by position. This
  // one comparison therefore checks the document order of components, installers and parts.
  EXPECT_EQ(Show(Fixture("nested.xml")), expected);
}

TEST_F(ManifestCommand, PrerequisitesAreCopiesOfTheFirstInstallerWithTheGuid) {
  // The references resolve to components[1], the referenced installer's own entry is checked as it
  // stands, and components[2] is checked only by filename.
  const json model = Show(Fixture("prerequisites.xml"));
  const json& components = model["product"]["components"];
  ASSERT_EQ(components.size(), 3u);
  // Copied: Guid, Checksum, sizes, Filename, Language; Execute only for the
  // exact text "yes". Not copied: InstallationFlag, parts, prerequisites.
  const json runtime_copy = Installer({{"filename", "runtime.exe"},
                                       {"guid", "Runtime\\1.0"},
                                       {"language", "en"},
                                       {"checksum", "0CC175B9C0F1B6A831C399E269772661"},
                                       {"installerSize", 2},
                                       {"installationSize", 3}});
  // runtime_copy has execute false, although the installer it copies shows true. This is the rule
  // of the next test: installers accept Execute in any letter case, but copies only the exact
  // "yes".
  const json tools_copy = Installer({{"filename", "tools.exe"},
                                     {"guid", "Tools\\3"},
                                     {"installerSize", 1},
                                     {"installationSize", 1},
                                     {"execute", true}});
  // Missing\9.9 and the reference without a Guid are dropped; the two
  // references to Runtime\1.0 give two entries.
  EXPECT_EQ(components[0]["installers"][0]["prerequirements"], json::array({runtime_copy, runtime_copy, tools_copy}));
  // The referenced installer itself, in its component, keeps everything.
  EXPECT_EQ(components[1]["installers"][0],
            Installer({{"filename", "runtime.exe"},
                       {"guid", "Runtime\\1.0"},
                       {"language", "en"},
                       {"checksum", "0CC175B9C0F1B6A831C399E269772661"},
                       {"installerSize", 2},
                       {"installationSize", 3},
                       {"execute", true},
                       {"installationOptions", "/S"},
                       {"parts", {{{"fileName", "runtime.001"}, {"checksum", "AB"}, {"size", 1}}}},
                       {"prerequirements", json::array({tools_copy})}}));
  EXPECT_EQ(components[2]["installers"][0]["filename"], "runtime-old.exe");
}

// text is the Execute attribute, where nullopt leaves it out. installer is the execute value
// expected on the installer itself, and prerequisite the value expected on its copy.
TEST_F(ManifestCommand, ExecuteIgnoresLetterCaseExceptOnPrerequisites) {
  struct Case {
    std::optional<std::string> text;
    bool installer;
    bool prerequisite;
  } cases[] = {
      {"yes", true, true},   {"YES", true, false}, {"Yes", true, false}, {"yEs", true, false},
      {"no", false, false},  {"", false, false},   {"y", false, false},  {"yes ", false, false},
      {"true", false, false}, {std::nullopt, false, false},
  };
  // Case i becomes installer G<i>.exe with Guid G<i>, plus a reference to G<i>. Reference i
  // therefore resolves to installer i, and the two lists line up index by index.
  std::string installers, references;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string guid = "G" + std::to_string(i);
    installers += "<Installer Filename=\"" + guid + ".exe\" Guid=\"" + guid + "\"" +
                  (cases[i].text ? " Execute=\"" + *cases[i].text + "\"" : std::string()) + "/>";
    references += "<InstallerReference Guid=\"" + guid + "\"/>";
  }
  // main.exe comes after every case installer and has no Guid itself. Its prerequirements hold one
  // copy per case, in case order.
  const json model = ShowText("<m><Components><Component Name=\"All\"><Installers>" + installers +
                              "<Installer Filename=\"main.exe\"><PreRequirements>" + references +
                              "</PreRequirements></Installer></Installers></Component></Components></m>");
  const json& list = model["product"]["components"][0]["installers"];
  // The ten cases plus main.exe: 11 installers. main.exe's list sits at index std::size(cases),
  // which is 10.
  ASSERT_EQ(list.size(), std::size(cases) + 1);
  const json& pre = list[std::size(cases)]["prerequirements"];
  ASSERT_EQ(pre.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Labels each failure with the attribute text, or "(absent)" when there is none.
    SCOPED_TRACE(cases[i].text.value_or("(absent)"));
    EXPECT_EQ(list[i]["execute"], cases[i].installer);
    EXPECT_EQ(pre[i]["execute"], cases[i].prerequisite);
  }
}

// A size that is not a 32-bit decimal number ends the read where it stands:
// what came before stays, the installer (or part, or prerequisite) holding
// it is not appended, and nothing after it is read.
TEST_F(ManifestCommand, ANonNumericSizeStopsTheRead) {
  // c.exe, in the component Second, carries the attribute under test. d.exe, the component Child
  // and the component Third all come after it in the document, so none of them may appear once the
  // read stops at c.exe.
  auto manifest = [](const std::string& c_attributes, const std::string& c_content) {
    return "<m><Product Name=\"P\"/><Components>"
           "<Component Name=\"First\" Version=\"1.0.0.0\"><Installers>"
           "<Installer Filename=\"a.exe\" InstallerSize=\"1\"/></Installers></Component>"
           "<Component Name=\"Second\" Version=\"1.0.0.0\"><Installers>"
           "<Installer Filename=\"b.exe\" InstallerSize=\"2\"/>"
           "<Installer Filename=\"c.exe\" " + c_attributes + ">" + c_content + "</Installer>"
           "<Installer Filename=\"d.exe\"/></Installers>"
           "<AdditionalComponents><Component Name=\"Child\"/></AdditionalComponents></Component>"
           "<Component Name=\"Third\"><Installers>"
           "<Installer Filename=\"big.exe\" Guid=\"Big\" InstallerSize=\"12MB\"/></Installers></Component>"
           "</Components></m>";
  };
  // First is always read whole. Second holds only what came before the stop. Third never shows up,
  // since its own "12MB" size would stop the read as well.
  const json a = Installer({{"filename", "a.exe"}, {"installerSize", 1}});
  const json b = Installer({{"filename", "b.exe"}, {"installerSize", 2}});
  const json first = Component("First", "1.0.0.0", {a});
  // Builds the expected model from the installers of Second. The model ends after Second, because
  // its children and the component Third follow the stop.
  auto expected = [&](const std::vector<json>& second_installers) {
    return json{{"filename", Path()},
                {"product", {{"name", "P"}, {"components", {first, Component("Second", "1.0.0.0", second_installers)}}}}};
  };
  // Each attribute value fails the rule differently: letters, a fraction, 2147483648 (one past the
  // largest 32-bit value, 2147483647), an empty text and a hex prefix. Every one leaves Second
  // with b.exe alone.
  for (const char* attribute : {"InstallerSize=\"twelve\"", "InstallationSize=\"1.5\"",
                                "InstallerSize=\"2147483648\"", "InstallationSize=\"\"", "InstallerSize=\"0x10\""}) {
    // Names the failing attribute in any failure message.
    SCOPED_TRACE(attribute);
    EXPECT_EQ(ShowText(manifest(attribute, "")), expected({b}));
  }
  // A bad part size: the installer is there with the parts before it.
  EXPECT_EQ(ShowText(manifest("", "<Parts><Part Filename=\"1\" Size=\"5\"/><Part Filename=\"2\" Size=\"x\"/>"
                                  "<Part Filename=\"3\" Size=\"6\"/></Parts>")),
            expected({b, Installer({{"filename", "c.exe"}, {"parts", {{{"fileName", "1"}, {"checksum", ""}, {"size", 5}}}}})}));
  // A bad size on a referenced installer: the reference is where it stops.
  EXPECT_EQ(ShowText(manifest("", "<PreRequirements><InstallerReference Guid=\"Big\"/></PreRequirements>")),
            expected({b, Installer({{"filename", "c.exe"}})}));
  // Numbers at the limits of 32 bits are read.
  const json limits = ShowText(manifest("InstallerSize=\"2147483647\" InstallationSize=\"-2147483648\"", ""));
  // Index 1 is c.exe, since b.exe is index 0. 2147483647 is the largest signed 32-bit value and is
  // accepted.
  EXPECT_EQ(limits["product"]["components"][1]["installers"][1]["installerSize"], 2147483647);
  // The LL suffix keeps the comparison on a 64-bit value. A plain -2147483648 is unary minus
  // applied to 2147483648, which does not fit in int.
  EXPECT_EQ(limits["product"]["components"][1]["installers"][1]["installationSize"], -2147483648LL);
}

TEST_F(ManifestCommand, ComponentsAndProductAreFoundAnywhere) {
  // No Product element: an empty name, the components are still read.
  EXPECT_EQ(ShowText("<m><Components><Component Name=\"A\" Version=\"1.0.0.0\"/></Components></m>"),
            (json{{"filename", Path()},
                  {"product", {{"name", ""}, {"components", json::array({Component("A", "1.0.0.0")})}}}}));
  // Every Components list anywhere, in document order; the first Product.
  const json model = ShowText(
      "<root><x><Components><Component Name=\"1\"/></Components></x>"
      "<Product Name=\"first\"/><y><Product Name=\"second\"/></y>"
      "<Components><Component Name=\"2\"/><Other/><Component Name=\"3\"/></Components>"
      "<Component Name=\"not in a list\"/><z><Components><Component Name=\"4\"/></Components></z></root>");
  // The first Product in document order wins. The second one, nested inside <y>, is ignored.
  EXPECT_EQ(model["product"]["name"], "first");
  // Components come from every Components list at any depth, in document order. <Other/> inside a
  // list is skipped, and a Component outside any list is not read.
  std::vector<std::string> names;
  for (const json& c : model["product"]["components"]) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "3", "4"}));
  // A Product without Name counts as no Product.
  EXPECT_EQ(ShowText("<m><Product/><Components/></m>")["product"]["name"], "");
  // A product but no components.
  EXPECT_EQ(ShowText("<m><Product Name=\"Only\"/></m>"),
            (json{{"filename", Path()}, {"product", {{"name", "Only"}, {"components", json::array()}}}}));
}

// Attribute defaults of an internal DTD do not reach the model: a manifest
// that declares a document type is refused whole (the empty model), and the
// same manifest without it reads an installer without InstallerSize as
// size 0 and goes on.
TEST_F(ManifestCommand, DtdAttributeDefaultsDoNotApply) {
  // a.exe has no InstallerSize, and b.exe declares 7. The DOCTYPE case below would default these
  // to 5 and execute yes if DTD defaults were applied.
  const std::string manifest =
      "<m><Components><Component Name=\"A\"><Installers><Installer Filename=\"a.exe\"/>"
      "<Installer Filename=\"b.exe\" InstallerSize=\"7\"/></Installers></Component></Components></m>";
  // The refused model has an empty filename too, not the path that was read.
  const json empty = {{"filename", ""}, {"product", {{"name", ""}, {"components", json::array()}}}};
  EXPECT_EQ(ShowText("<!DOCTYPE m [<!ATTLIST Installer InstallerSize CDATA \"5\" Execute CDATA \"yes\">]>" + manifest),
            empty);
  // Without the DOCTYPE, the missing InstallerSize reads as 0 and b.exe still follows.
  const json model = ShowText(manifest);
  EXPECT_EQ(model["product"]["components"][0]["installers"],
            json::array({Installer({{"filename", "a.exe"}}), Installer({{"filename", "b.exe"}, {"installerSize", 7}})}));
}

TEST_F(ManifestCommand, MissingOrDamagedFilesGiveTheEmptyModelAndExitZero) {
  // Every refusal below prints this same model, so a missing file, malformed XML and an unreadable
  // encrypted file all look the same to the user.
  const json empty = {{"filename", ""}, {"product", {{"name", ""}, {"components", json::array()}}}};
  // A missing file gives the empty model and exit 0, both through the encrypted reader and with
  // --plain.
  EXPECT_EQ(Show(dir_ / "absent.xmc", false), empty);
  EXPECT_EQ(Show(dir_ / "absent.xmc", true), empty);
  // Components is never closed. The malformed document is dropped whole, including the Product
  // name "x" that came before the error.
  EXPECT_EQ(ShowText("<m><Product Name=\"x\"/><Components>"), empty);
  // The length argument of 15 keeps the embedded NUL bytes, which a C-string constructor would cut
  // at the first zero. The file is read without --plain, as an encrypted manifest.
  WriteFile(dir_ / "garbage.xmc", std::string("\x13\x00\x00\x00\x00\x00\x00\x00garbage", 15));
  EXPECT_EQ(Show(dir_ / "garbage.xmc", false), empty);
  // A failed decryption must leave no temporary files behind in the machine root's temporary
  // folder.
  EXPECT_TRUE(vek::test::ListFiles(root_.Temp()).empty());
}

TEST_F(ManifestCommand, ReadsEncryptedManifestsLikePlainOnes) {
  // Encrypts the prerequisites fixture with the same key that Show then uses to read it back.
  ASSERT_EQ(RunTool({"encrypt", Fixture("prerequisites.xml"), dir_ / "chain.xmc"}).status, 0);
  json decrypted = Show(dir_ / "chain.xmc", false);
  json plain = Show(Fixture("prerequisites.xml"), true);
  // The model names the encrypted file itself. The name is then removed so the rest can be
  // compared with the plain read.
  EXPECT_EQ(decrypted["filename"], dir_ / "chain.xmc");
  decrypted.erase("filename");
  plain.erase("filename");
  EXPECT_EQ(decrypted, plain);
  // Reading an encrypted manifest leaves nothing in the temporary folder either.
  EXPECT_TRUE(vek::test::ListFiles(root_.Temp()).empty());
}

TEST_F(ManifestCommand, UsageErrorsExitTwo) {
  // Cases: a missing subcommand, a missing file, an unknown subcommand, an extra operand and an
  // unknown option. Each must exit 2.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"manifest"}, {"manifest", "show"}, {"manifest", "list", "x"}, {"manifest", "show", "a", "b"},
           {"manifest", "show", "a", "--bogus"}}) {
    const auto r = RunTool(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    // rfind with position 0 searches only at the start, so this checks that stderr begins with
    // "vekupdate: ".
    EXPECT_EQ(r.err.rfind("vekupdate: ", 0), 0u) << r.err;
  }
  // Help is not a usage error: it exits 0 and prints the usage line on stdout.
  const auto help = RunTool({"manifest", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("manifest show FILE"), std::string::npos);
}

}  // namespace
