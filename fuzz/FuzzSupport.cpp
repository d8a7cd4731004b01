/*
 * Supports fuzz harnesses with a private temporary folder per process, small file helpers and a
 * manifest checker. The folder is created on the first PrivateFolder call, with TEMP and
 * VEK_PROGRAMDATA pointing into it, and removed at normal exit. CheckAndDescribe walks product,
 * components, installers, parts and prerequisites, checks each parent link and the prerequisite
 * rules, and builds a bracketed text of every field. Any broken rule goes through Fail, which
 * aborts the process.
 */
#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekUpdateManifest.h"

namespace vek::fuzz {
namespace {

// mkdtemp fills in the XXXXXX in place and creates the folder; an unset or empty TMPDIR falls back
// to /tmp. The environment changes hold for the whole process.
std::string MakePrivateFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vekfuzz-XXXXXX";
  if (!::mkdtemp(templ.data())) Fail("mkdtemp failed for " + templ);
  std::error_code ec;
  std::filesystem::create_directory(templ + "/temp", ec);
  if (ec) Fail("cannot create " + templ + "/temp");
  ::setenv("TEMP", (templ + "/temp").c_str(), 1);
  ::setenv("VEK_PROGRAMDATA", templ.c_str(), 1);
  ::unsetenv("VEK_CRYPT_KEY_FILE");
  return templ;
}

void RemovePrivateFolder() {
  std::error_code ec;
  std::filesystem::remove_all(PrivateFolder(), ec);
}

// Appends "I[" and the installer's fields, then one "P[...]" per part and each prerequisite nested
// inside. A prerequisite is checked with a null expected parent and must carry no parts,
// prerequisites or options.
void Describe(const CVekInstaller& installer, const CVekComponent* expected_parent, bool prerequisite,
              std::string& out) {
  if (installer.GetParentComponent() != expected_parent) Fail("installer with a wrong parent component");
  // A prerequisite is a copy of the referenced element's attributes only.
  if (prerequisite && (!installer.GetParts().empty() || !installer.GetPrerequirements().GetComponents().empty() ||
                       !installer.GetInstallationOptions().empty())) {
    Fail("prerequisite carries parts, prerequisites or installation options");
  }
  if (!installer.GetPath().empty()) Fail("installer path set by the reader");
  if (installer.GetFullPath() != installer.GetFilename()) Fail("full path of an installer without path");
  out += "I[" + installer.GetFilename() + "|" + installer.GetGuid() + "|" + installer.GetLanguage() + "|" +
         installer.GetChecksum() + "|" + std::to_string(installer.GetInstallerSize()) + "|" +
         std::to_string(installer.GetInstallationSize()) + "|" + (installer.GetExecute() ? "x" : "-") + "|" +
         installer.GetInstallationOptions();
  for (const CVekPart* part : installer.GetParts()) {
    if (!part) Fail("null part");
    out += "P[" + part->GetFileName() + "|" + part->GetChecksum() + "|" + std::to_string(part->GetSize()) + "]";
  }
  for (const CVekInstaller* pre : installer.GetPrerequirements().GetComponents()) {
    if (!pre) Fail("null prerequisite");
    Describe(*pre, nullptr, true, out);
  }
  out += "]";
}

// Each installer and each additional component is checked against this component as its expected
// parent, so a wrong back link anywhere in the tree fails.
void Describe(const CVekComponent& component, const CVekComponent* expected_parent, std::string& out) {
  if (component.GetParentComponent() != expected_parent) Fail("component with a wrong parent component");
  out += "C[" + component.GetName() + "|" + component.GetVersion();
  for (const CVekInstaller* installer : component.GetInstallers()) {
    if (!installer) Fail("null installer");
    Describe(*installer, &component, false, out);
  }
  for (const CVekComponent* child : component.GetAdditionalComponents()) {
    if (!child) Fail("null additional component");
    Describe(*child, &component, out);
  }
  out += "]";
}

}  // namespace

// The folder static is built once, before the atexit registration. Exit handlers run in reverse
// order of registration and construction, so RemovePrivateFolder runs while the folder string
// still exists.
const std::string& PrivateFolder() {
  static const std::string folder = [] {
    std::string f = MakePrivateFolder();
    return f;
  }();
  static const bool registered = (std::atexit(RemovePrivateFolder), true);
  (void)registered;
  return folder;
}

std::string TempFolder() { return PrivateFolder() + "/temp"; }

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  f.close();
  // Testing after close also catches a failed final flush.
  if (!f) Fail("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing or unreadable file gives an empty string rather than a failure.
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

size_t CountEntries(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  // Any error, including a missing folder, stops the count silently; a missing folder gives 0.
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

std::string CheckAndDescribe(const CVekUpdateManifest& manifest) {
  std::string out = "M[" + manifest.GetFilename() + "|" + manifest.GetProduct().GetName();
  for (const CVekComponent* component : manifest.GetProduct().GetComponents()) {
    if (!component) Fail("null top-level component");
    Describe(*component, nullptr, out);
  }
  return out + "]";
}

// abort skips the atexit handlers, so a failed check leaves the private folder in place.
void Fail(const std::string& message) {
  std::fprintf(stderr, "fuzz check failed: %s\n", message.c_str());
  std::abort();
}

}  // namespace vek::fuzz
