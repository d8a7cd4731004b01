// vekupdate manifest show / stamp / new
#include <iostream>
#include <memory>
#include <optional>

#include "engine/VekComponent.h"
#include "engine/VekFTPCrypt.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekPathGuard.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdateUtils.h"
#include "engine/VekXmlUpdateManifestReader.h"
#include "engine/VekXmlUpdateManifestWriter.h"
#include "platform/files.h"
#include "platform/landing.h"
#include "platform/paths.h"
#include "tools/Command.h"
#include "tools/ManifestJson.h"

namespace {

// The manifest `manifest new` prints: every element and attribute the
// engine reads, with comments that say how to fill them in.
const char* kSkeleton = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- An update manifest describes one product. Edit the names, versions,
     keys and file names, put the files into the distribution folder, then
     let "vekupdate manifest stamp" write their checksums and encrypt the
     manifest into DIST/manifests/ (the help of "vekupdate manifest" shows how).

     Distribution folder DIST:
       DIST/<component name>/<Filename>   a component's installers and parts
       DIST/<Filename>                    prerequisite installers
       DIST/manifests/<name>.xmc          the encrypted manifests -->
<UpdateManifest>
  <Product Name="Sample Product"/>
  <Components>
    <!-- Name: also the component's folder ("Suite\Viewer" nests folders).
         Version: four numbers separated by dots. -->
    <Component Name="Core" Version="1.0.0.0">
      <Installers>
        <!-- Filename: the installer's file in DIST/<component name>/.
             Guid: the installer key, the product's key under the uninstall
               registry key, a backslash and the version this installer
               installs.
             Execute="yes": the installer is run after download; "no": the
               file is only downloaded.
             Language (optional): EN DE IT FR NL ES RU PT PL; without it the
               installer fits every language.
             InstallationFlag (optional): extra command-line text.
             InstallerSize, InstallationSize: megabytes.
             Checksum: the MD5 of the file; manifest stamp writes it ("NO"
               switches verification off and is kept). -->
        <Installer Filename="core-setup.sh" Guid="{SAMPLE-CORE}\1.0.0.0" Execute="yes"
                   InstallerSize="1" InstallationSize="1" Checksum="">
          <!-- Installers that must be installed first, by their Guid. -->
          <PreRequirements>
            <InstallerReference Guid="SampleRuntime\1.0.0.0"/>
          </PreRequirements>
          <!-- A split installer lists its part files (in the same folder):
          <Parts>
            <Part Filename="core-setup.part1" Size="0" Checksum=""/>
          </Parts> -->
        </Installer>
      </Installers>
      <!-- Child components, each with the same elements:
      <AdditionalComponents>
        <Component Name="Plugins" Version="1.0.0.0">...</Component>
      </AdditionalComponents> -->
    </Component>
  </Components>
  <!-- The prerequisite installers that InstallerReference names, in DIST/. -->
  <Prerequisites>
    <Installer Filename="runtime-setup.sh" Guid="SampleRuntime\1.0.0.0" Execute="yes"
               InstallerSize="1" InstallationSize="1" Checksum=""/>
  </Prerequisites>
</UpdateManifest>
)";

// Used as the footer of the manifest command and of each of its actions.
const char* kFooter =
    "Usage: vekupdate manifest show FILE [--plain]\n"
    "       vekupdate manifest stamp PLAIN.xml --from DIR [--key GUID] [--encrypt OUT.xmc]\n"
    "       vekupdate manifest new\n\n"
    "show reads the manifest FILE (encrypted, or plain XML with --plain) and\n"
    "prints the model as JSON:\n"
    "  {\"filename\", \"product\": {\"name\", \"components\": [C...]}}\n"
    "  C = {\"name\", \"version\", \"installers\": [I...], \"additionalComponents\": [C...]}\n"
    "  I = {\"filename\", \"guid\", \"language\", \"checksum\", \"installerSize\",\n"
    "       \"installationSize\", \"execute\", \"installationOptions\", \"path\",\n"
    "       \"parts\": [{\"fileName\", \"checksum\", \"size\"}], \"prerequirements\": [I...]}\n"
    "Like the engine, a file that does not exist gives the empty model and a\n"
    "damaged file gives what could be read; the exit status is 0 in both cases.\n"
    "Set VEK_DEBUG=1 to see the reader's progress lines on standard error.\n\n"
    "stamp computes the MD5 of every installer, part and prerequisite the plain\n"
    "manifest PLAIN.xml names, from the distribution folder DIR (DIR/<component>/\n"
    "<file> for installers and parts, DIR/<file> for prerequisites), and writes\n"
    "them into PLAIN.xml_checksum beside it (PLAIN.xml stays as it was). A\n"
    "checksum \"NO\" is kept. --key GUID also gives every installer of the\n"
    "top-level components that Guid. --encrypt OUT.xmc then encrypts the stamped\n"
    "manifest into OUT.xmc for publishing (the key as for encrypt). A file that is\n"
    "missing, not a regular file, unreadable or reached through a link leading\n"
    "out of DIR, and a name with a \"..\" segment or an absolute path, is reported\n"
    "and nothing is written. The manifest and the model are matched by position:\n"
    "each installer and part element needs its Checksum attribute.\n\n"
    "new prints a commented manifest skeleton to start from.\n\n"
    "Exit status: 0 done; 1 a file is missing, PLAIN.xml does not read as a\n"
    "manifest or cannot be stamped; 2 usage error; 3 the output or OUT.xmc cannot\n"
    "be written (or the key file cannot be used); 4 encryption failed.\n";

int RunShow(const std::string& file, bool plain) {
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader reader;
  // The reader's outcome is not checked: whatever model it produced is printed. `plain` picks
  // plain XML instead of the encrypted form.
  reader.Read(file, owner.Get(), plain);
  // Invalid UTF-8 in a manifest is replaced, never a reason to fail.
  std::cout << ManifestToJson(owner.Get()).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return kExitOk;
}

// Brings the checksums of a model up to date from the files of a
// distribution folder, collecting what could not be hashed.
class CStamper {
 public:
  // m_root is the distribution folder that every relative path is joined to and checked against.
  explicit CStamper(std::string root) : m_root(std::move(root)) {}

  void Component(CVekComponent& component) {
    // Each installer is looked up under its own component's name. Additional components then
    // recurse, each using its own name.
    for (CVekInstaller* installer : component.GetInstallers()) Installer(*installer, component.GetName());
    for (CVekComponent* additional : component.GetAdditionalComponents()) Component(*additional);
  }
  // Problems pile up across every component walked. RunStamp reads them only after the whole walk.
  const std::vector<std::string>& Problems() const { return m_problems; }
  // Counts files that reached the hash step. Refused, missing or non-regular files are not
  // counted.
  int Files() const { return m_files; }

 private:
  void Installer(CVekInstaller& installer, const std::string& component) {
    // Checksums in the model are replaced in place: the installer's first, then each part's under
    // the same component.
    installer.SetChecksum(Checksum(component, installer.GetFilename(), installer.GetChecksum()));
    for (CVekPart* part : installer.GetParts()) {
      part->SetChecksum(Checksum(component, part->GetFileName(), part->GetChecksum()));
    }
    // Prerequisites lie at the folder's root, as the file sources fetch them.
    for (CVekInstaller* prerequisite : installer.GetPrerequirements().GetComponents()) {
      // Prerequisites recurse through Installer with an empty component name, so their own parts
      // and prerequisites are stamped at the root too.
      Installer(*prerequisite, std::string());
    }
  }

  // The file's checksum, or `current` after recording why there is none.
  std::string Checksum(const std::string& component, const std::string& file, std::string current) {
    // A refused name, which the help says covers ".." segments and absolute paths, is recorded and
    // the current checksum is kept.
    const auto relative = ManifestRelativePath(component, file);
    if (!relative) {
      m_problems.push_back("refused name: component \"" + component + "\", file \"" + file + "\"");
      return current;
    }
    const std::string path = vek::platform::JoinPath(m_root, *relative);
    // A missing path gets a message of its own, apart from a path that exists but is not a regular
    // file inside m_root.
    if (vek::platform::PathMissing(path)) {
      m_problems.push_back("missing: " + path);
      return current;
    }
    // A link on the way may not lead out of the folder; only regular files
    // are hashed (a FIFO is never waited on).
    if (!vek::platform::FileExists(path) || !vek::platform::IsInsideFolder(path, m_root)) {
      m_problems.push_back("not a regular file inside " + m_root + ": " + path);
      return current;
    }
    // Counted before hashing, so an unreadable file is still counted. Its recorded problem makes
    // the run fail anyway.
    ++m_files;
    // The checksum returned is whatever `current` holds after this call. Results 0 and 2 are
    // accepted, and any other is recorded as unreadable.
    const int32_t result = CVekUpdateUtils::CheckConsistency(path, current);
    if (result != 0 && result != 2) m_problems.push_back("cannot be read: " + path);
    return current;
  }

  std::string m_root;
  std::vector<std::string> m_problems;
  int m_files = 0;
};

int RunStamp(const std::string& file, const std::string& from, const std::string& key,
             const std::optional<std::string>& encrypt) {
  // Both inputs are checked before reading, so a wrong path stops with exit 1 and no partial work.
  if (!vek::platform::FileExists(file)) {
    PrintError("the manifest " + file + " does not exist or is not a regular file");
    return kExitFailure;
  }
  if (!vek::platform::DirectoryExists(from)) {
    PrintError("the distribution folder " + from + " does not exist");
    return kExitFailure;
  }
  CVekUpdateManifestOwner owner;
  CVekXmlUpdateManifestReader reader;
  // Read as plain XML. Any reader error stops the run before the stamping walk.
  reader.Read(file, owner.Get(), true);
  if (!reader.GetLastError().empty()) {
    PrintError(file + " does not read as a manifest: " + reader.GetLastError());
    return kExitFailure;
  }
  CStamper stamper(from);
  for (CVekComponent* component : owner.Get().GetProduct().GetComponents()) stamper.Component(*component);
  // Every problem is printed first. The writer runs only when no file was refused, missing or
  // unreadable.
  if (!stamper.Problems().empty()) {
    for (const std::string& problem : stamper.Problems()) PrintError(problem);
    PrintError("nothing was written");
    return kExitFailure;
  }
  CVekXmlUpdateManifestWriter writer;
  writer.StartUpdateChecksum(file, owner.Get(), key);
  // The output path is computed once. It is used both in the message and as the encryption source,
  // and help describes it as PLAIN.xml_checksum beside PLAIN.xml.
  const std::string output = CVekXmlUpdateManifestWriter::OutputPath(file);
  if (!writer.GetLastError().empty()) {
    PrintError(file + " cannot be stamped: " + writer.GetLastError());
    // rfind with position 0 tests for a prefix: an error starting "cannot write" gives exit 3, and
    // any other gives exit 1.
    return writer.GetLastError().rfind("cannot write", 0) == 0 ? kExitUnavailable : kExitFailure;
  }
  std::cout << "stamped " << stamper.Files() << " file(s): " << output << "\n";
  if (!encrypt) return kExitOk;

  CVekFTPCrypt::Key crypt_key{}, iv{};
  std::string key_error;
  // Key material that cannot be loaded stops with exit 3 before any encryption is tried.
  if (!CVekFTPCrypt::LoadKeyMaterial(crypt_key, iv, key_error)) {
    PrintError("encrypt failed: " + key_error);
    return kExitUnavailable;
  }
  const int code = CVekUpdateUtils::EncryptFileW(output, *encrypt);
  if (code != 0) {
    PrintError("encrypt failed (" + std::to_string(code) + "): cannot encrypt " + output + " into " + *encrypt);
    // kCryptFailed maps to exit 4. Any other nonzero code maps to exit 3.
    return code == CVekFTPCrypt::kCryptFailed ? kExitDamaged : kExitUnavailable;
  }
  std::cout << "encrypted: " << *encrypt << "\n";
  return kExitOk;
}

CVekCommandRun Declare(CLI::App& app) {
  // The options live inside Declare. show's FILE and stamp's PLAIN go into separate fields.
  struct COptions {
    std::string file;
    bool plain = false;
    std::string plain_file;
    std::string from;
    std::string key;
    std::optional<std::string> encrypt;
  };
  auto o = std::make_shared<COptions>();
  CLI::App* show = AddSubcommand(app, "show", "print a manifest's model as JSON");
  show->add_option("FILE", o->file, "the manifest")->required();
  show->add_flag("--plain", o->plain, "FILE is plain XML, not encrypted");
  CLI::App* stamp = AddSubcommand(app, "stamp", "write the checksums of the distribution folder's files into a manifest");
  stamp->add_option("PLAIN", o->plain_file, "the plain XML manifest")->required();
  stamp->add_option("--from", o->from, "the distribution folder holding the files")->required()->type_name("DIR");
  stamp->add_option("--key", o->key, "the Guid for every installer of the top-level components")->type_name("GUID");
  // Optional, so encryption is decided by whether --encrypt was given, not by the name's contents.
  stamp->add_option("--encrypt", o->encrypt, "encrypt the stamped manifest into this file")->type_name("OUT.xmc");
  CLI::App* skeleton = AddSubcommand(app, "new", "print a commented manifest skeleton");
  app.footer(kFooter);
  for (CLI::App* action : {show, stamp, skeleton}) action->footer(kFooter);
  const std::vector<CLI::App*> actions{show, stamp, skeleton};
  // show and stamp are captured so the parsed action can be told apart by pointer. Any other
  // parsed action is new.
  return [o, actions, show, stamp](const std::vector<std::string>& extras) {
    CLI::App* action = ParsedAction(actions, extras, "manifest");
    if (action == nullptr) return kExitUsage;
    if (action == show) return RunShow(o->file, o->plain);
    if (action == stamp) return RunStamp(o->plain_file, o->from, o->key, o->encrypt);
    // new writes the skeleton to standard output only. No file is created.
    std::cout << kSkeleton;
    return kExitOk;
  };
}

// Registered before main, like the other commands, under the name "manifest".
CVekCommandRegistrar manifest_cmd({"manifest", "show a manifest, stamp its checksums, start a new one", Declare});

}  // namespace
