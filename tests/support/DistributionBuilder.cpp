/*
 * Writes a folder distribution to disk. Installer files are published first and remembered by file
 * name in m_published. The manifest XML is then generated from the description structs, with each
 * Checksum taken from those remembered files. Hand-written XML goes through PublishManifestXml
 * instead, which swaps "{file}" placeholders for MD5s before encrypting into manifests/.
 * PublishHttpTree then copies the finished tree into an HTTP server's folder layout.
 */
#include "tests/support/DistributionBuilder.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/VekFTPChecksum.h"
#include "engine/VekUpdateUtils.h"

namespace vek::test {

namespace fs = std::filesystem;

namespace {

// Parent folders are created first, and the file is truncated. Only the stream state after the
// write is checked, so any failure to open or write throws.
void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Escapes only &, < and ". The result starts with a space so that attributes can be appended one
// after another; for example, name Filename and value a"b give ` Filename="a&quot;b"`.
std::string Attribute(const std::string& name, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return " " + name + "=\"" + escaped + "\"";
}

}  // namespace

CVekDistributionBuilder::CVekDistributionBuilder(std::string dir, std::string scratch)
    : m_dir(std::move(dir)), m_scratch(std::move(scratch)) {}

std::string CVekDistributionBuilder::Md5(const std::string& path) {
  std::string sum;
  if (CVekFTPChecksum().CalculateMD5(path, sum) != 0) throw std::runtime_error("cannot hash " + path);
  return sum;
}

// An empty component puts the file at the folder's root. Plain content shorter than `size` is
// extended with resize_file, so "ab" with size 10 gives a 10-byte file. The map is keyed by file
// name alone, so a later file of the same name replaces the earlier entry.
std::string CVekDistributionBuilder::PublishFile(const std::string& component, const CVekDistInstaller& installer) {
  const std::string path = m_dir + (component.empty() ? "" : "/" + component) + "/" + installer.file;
  if (installer.program) {
    WriteFakeInstaller(path, *installer.program);
  } else {
    Write(path, installer.content);
    if (installer.size > installer.content.size()) fs::resize_file(path, installer.size);
  }
  m_published[installer.file] = path;
  return path;
}

std::string CVekDistributionBuilder::PublishFile(const std::string& component, const std::string& file,
                                                 const std::string& content) {
  CVekDistInstaller installer;
  installer.file = file;
  installer.content = content;
  return PublishFile(component, installer);
}

const std::string& CVekDistributionBuilder::PathOf(const std::string& file) const {
  const auto it = m_published.find(file);
  if (it == m_published.end()) throw std::runtime_error("not published: " + file);
  return it->second;
}

std::string CVekDistributionBuilder::InstallerXml(const CVekDistInstaller& i, const std::string& indent) const {
  // "auto" means whole MiB plus one: 600000 bytes gives 0 + 1 = 1 and 1048576 bytes gives 2.
  // PathOf throws if the file was never published.
  const auto size = [&](const std::string& value) {
    return value == "auto" ? std::to_string((fs::file_size(PathOf(i.file)) >> 20) + 1) : value;
  };
  std::string xml = indent + "<Installer" + Attribute("Filename", i.file) + Attribute("Guid", i.guid);
  if (!i.language.empty()) xml += Attribute("Language", i.language);
  // Precedence: unstamped mode writes an empty Checksum, then an explicit checksum is used, then
  // the MD5 of a published file of that name; otherwise the attribute is left out.
  if (m_unstamped) {
    xml += Attribute("Checksum", "");
  } else if (!i.checksum.empty()) {
    xml += Attribute("Checksum", i.checksum);
  } else if (m_published.count(i.file)) {
    xml += Attribute("Checksum", Md5(PathOf(i.file)));
  }
  if (!i.installerSize.empty()) xml += Attribute("InstallerSize", size(i.installerSize));
  if (!i.installationSize.empty()) xml += Attribute("InstallationSize", size(i.installationSize));
  if (i.execute) xml += Attribute("Execute", *i.execute ? "yes" : "no");
  if (!i.flag.empty()) xml += Attribute("InstallationFlag", i.flag);
  // With neither parts nor prerequisites the element closes itself; otherwise child elements
  // follow.
  if (i.prerequisites.empty() && i.parts.empty()) return xml + "/>\n";
  xml += ">\n";
  if (!i.parts.empty()) {
    xml += indent + "  <Parts>";
    for (const CVekDistPart& part : i.parts) {
      // A part's Checksum is written empty in unstamped mode; parts are not looked up in
      // m_published.
      xml += "<Part" + Attribute("Filename", part.file) + Attribute("Checksum", m_unstamped ? std::string() : part.checksum) +
             Attribute("Size", std::to_string(part.size)) + "/>";
    }
    xml += "</Parts>\n";
  }
  if (!i.prerequisites.empty()) {
    xml += indent + "  <PreRequirements>";
    for (const std::string& guid : i.prerequisites) xml += "<InstallerReference" + Attribute("Guid", guid) + "/>";
    xml += "</PreRequirements>\n";
  }
  return xml + indent + "</Installer>\n";
}

std::string CVekDistributionBuilder::ComponentXml(const CVekDistComponent& c, const std::string& indent) const {
  std::string xml = indent + "<Component" + Attribute("Name", c.name) + Attribute("Version", c.version) + ">\n" +
                    indent + "  <Installers>\n";
  for (const CVekDistInstaller& i : c.installers) xml += InstallerXml(i, indent + "    ");
  xml += indent + "  </Installers>\n";
  if (!c.additional.empty()) {
    xml += indent + "  <AdditionalComponents>\n";
    // Additional components nest recursively, each level indented two more spaces than its parent
    // block.
    for (const CVekDistComponent& sub : c.additional) xml += ComponentXml(sub, indent + "    ");
    xml += indent + "  </AdditionalComponents>\n";
  }
  return xml + indent + "</Component>\n";
}

std::string CVekDistributionBuilder::ManifestXml(const CVekDistManifest& manifest) const {
  std::string xml = "<UpdateManifest>\n  <Product" + Attribute("Name", manifest.product) + "/>\n  <Components>\n";
  for (const CVekDistComponent& c : manifest.components) xml += ComponentXml(c, "    ");
  xml += "  </Components>\n";
  if (!manifest.prerequisites.empty()) {
    xml += "  <Prerequisites>\n";
    for (const CVekDistInstaller& i : manifest.prerequisites) xml += InstallerXml(i, "    ");
    xml += "  </Prerequisites>\n";
  }
  return xml + "</UpdateManifest>\n";
}

// Recurses into additional components, so their installers land in folders named after each
// subcomponent.
void CVekDistributionBuilder::PublishComponent(const CVekDistComponent& c) {
  for (const CVekDistInstaller& i : c.installers) PublishFile(c.name, i);
  for (const CVekDistComponent& sub : c.additional) PublishComponent(sub);
}

// Files are published before the XML is built, because InstallerXml hashes published files and
// "auto" sizes read them.
std::string CVekDistributionBuilder::Publish(const CVekDistManifest& manifest) {
  for (const CVekDistInstaller& i : manifest.prerequisites) PublishFile("", i);
  for (const CVekDistComponent& c : manifest.components) PublishComponent(c);
  const std::string xml = ManifestXml(manifest);
  PublishManifestXml(manifest.name, xml);
  return xml;
}

std::string CVekDistributionBuilder::PublishUnstamped(const CVekDistManifest& manifest) {
  for (const CVekDistInstaller& i : manifest.prerequisites) PublishFile("", i);
  for (const CVekDistComponent& c : manifest.components) PublishComponent(c);
  // The flag is set only for the ManifestXml call, so later calls stamp checksums again.
  m_unstamped = true;
  const std::string xml = ManifestXml(manifest);
  m_unstamped = false;
  const std::string plain = m_scratch + "/" + manifest.name + ".xml";
  Write(plain, xml);
  return plain;
}

void CVekDistributionBuilder::PublishManifestXml(const std::string& name, std::string xml) {
  // Scans for "{...}" spans; a span naming a published file becomes its MD5, and the scan resumes
  // after the inserted hash. Any other span, such as a Guid's braces, is skipped. A '{' with no
  // later '}' ends the scan.
  for (size_t open = 0; (open = xml.find('{', open)) != std::string::npos;) {
    const size_t close = xml.find('}', open);
    if (close == std::string::npos) break;
    const auto it = m_published.find(xml.substr(open + 1, close - open - 1));
    if (it == m_published.end()) {  // a Guid's braces, not a placeholder
      open = close + 1;
      continue;
    }
    const std::string md5 = Md5(it->second);
    xml.replace(open, close - open + 1, md5);
    open += md5.size();
  }
  // The plain XML is kept in scratch; its encryption into manifests/<name>.xmc throws with the
  // returned code when the code is nonzero.
  const std::string plain = m_scratch + "/" + name + ".xml";
  Write(plain, xml);
  const std::string target = m_dir + "/manifests/" + name + ".xmc";
  fs::create_directories(m_dir + "/manifests");
  if (const int32_t code = CVekUpdateUtils::EncryptFileW(plain, target); code != 0) {
    throw std::runtime_error("cannot encrypt " + plain + " (code " + std::to_string(code) + ")");
  }
}

// A file counts as a manifest when the first component of its relative path is "manifests". Such
// files keep only their file name under manifest_folder and are copied unchanged. Every other file
// keeps its relative path under products_folder and is encrypted, or copied when `encrypt` is
// false. Copies overwrite existing files.
void PublishHttpTree(const std::string& dist_dir, const std::string& server_root, bool encrypt,
                     const std::string& manifest_folder, const std::string& products_folder) {
  const fs::path dist(dist_dir);
  const fs::path root(server_root);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(dist);
    const bool manifest = *relative.begin() == "manifests";
    const fs::path target = manifest ? root / manifest_folder / relative.filename() : root / products_folder / relative;
    fs::create_directories(target.parent_path());
    if (manifest || !encrypt) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
    } else if (const int32_t code = CVekUpdateUtils::EncryptFileW(entry.path().string(), target.string()); code != 0) {
      throw std::runtime_error("cannot encrypt " + entry.path().string() + ": " + std::to_string(code));
    }
  }
}

// One component "Core" holding one fake installer setup.sh; `payload` sets the fake program's
// size, which the tests use to get a download long enough to cut short.
CVekDistManifest SampleSuiteManifest(uintmax_t payload) {
  CVekDistManifest manifest;
  manifest.name = "Sample";
  manifest.product = "Sample Suite";
  CVekDistComponent core;
  core.name = "Core";
  CVekDistInstaller setup;
  setup.file = "setup.sh";
  setup.guid = "SampleCore\\1.0.0.0";
  CVekFakeInstaller program;
  program.key = "SampleCore";
  program.name = "Sample Core";
  program.size = payload;
  setup.program = program;
  core.installers.push_back(setup);
  manifest.components.push_back(core);
  return manifest;
}

}  // namespace vek::test
