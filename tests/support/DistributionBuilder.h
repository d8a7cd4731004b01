// Builds a vendor's folder distribution: installer files (fake installer
// programs or plain content) in their component folders, manifests as XML,
// their checksums, and the encrypted manifests in "manifests/". Used by the
// tests, by bench/ and, through the program vek_make_distribution, by
// scripts/demo.
//
// Layout (as the folder file source expects it): an installer of component
// C is published as <dir>/C/<file>, a prerequisite as <dir>/<file>, a
// manifest N as <dir>/manifests/N.xmc. Encryption uses the key of the
// current machine (VEK_PROGRAMDATA), as `vekupdate encrypt` does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FakeInstaller.h"

namespace vek::test {

// A part of a split installer (the parts are published by the caller).
struct CVekDistPart {
  std::string file;
  std::string checksum;
  uintmax_t size = 0;
};

struct CVekDistInstaller {
  std::string file;      // Filename
  std::string guid;      // Guid ("<key>\<version>")
  std::string language;  // Language; empty: none
  std::optional<bool> execute = true;  // Execute="yes"/"no"; nullopt: left out
  std::string flag;      // InstallationFlag; empty: none
  // Checksum attribute; empty: the MD5 of the published file, or left out
  // when no file of that name was published.
  std::string checksum;
  // InstallerSize / InstallationSize in MiB; "auto": the file's size in MiB
  // plus one; empty: the attribute is left out.
  std::string installerSize = "1";
  std::string installationSize = "1";
  std::vector<std::string> prerequisites;  // Guids of prerequisite installers
  std::vector<CVekDistPart> parts;
  // The file: a fake installer program, or else `content` padded to `size`.
  std::optional<CVekFakeInstaller> program;
  std::string content;
  uintmax_t size = 0;
};

struct CVekDistComponent {
  std::string name;
  std::string version = "1.0.0.0";
  std::vector<CVekDistInstaller> installers;
  // AdditionalComponents; their installers are published in their own
  // component folders.
  std::vector<CVekDistComponent> additional;
};

struct CVekDistManifest {
  std::string name;     // file name without ".xmc"
  std::string product;  // Product Name
  std::vector<CVekDistComponent> components;
  std::vector<CVekDistInstaller> prerequisites;
};

class CVekDistributionBuilder {
 public:
  // `dir`: the distribution folder; `scratch`: where the plain manifests
  // are written before encryption (both created when first written to).
  CVekDistributionBuilder(std::string dir, std::string scratch);

  const std::string& Dir() const { return m_dir; }

  // Publishes the installer files of `manifest`, then the manifest; returns
  // the manifest's XML. Throws std::runtime_error when a file cannot be
  // written or the encryption fails.
  std::string Publish(const CVekDistManifest& manifest);

  // Publishes one installer file of component `component` ("" for a
  // prerequisite at the folder's root) and remembers it under its file name.
  std::string PublishFile(const std::string& component, const CVekDistInstaller& installer);
  std::string PublishFile(const std::string& component, const std::string& file, const std::string& content);

  // Publishes the installer files of `manifest` and writes its manifest XML
  // with every Checksum attribute empty (for the vendor's stamping tool) to
  // <scratch>/<name>.xml, whose path it returns; nothing is encrypted.
  std::string PublishUnstamped(const CVekDistManifest& manifest);

  // Writes a hand-written manifest: every "{file}" becomes the MD5 of the
  // file published under that name; encrypted into manifests/<name>.xmc.
  void PublishManifestXml(const std::string& name, std::string xml);

  // Takes the existing file `path` as the one published under `file`.
  void Adopt(const std::string& file, const std::string& path) { m_published[file] = path; }

  // The path of the file published under `file`.
  const std::string& PathOf(const std::string& file) const;

  // The manifest XML of `manifest` with the published files' checksums.
  std::string ManifestXml(const CVekDistManifest& manifest) const;

  // Upper-case MD5 as the engine writes it; throws when unreadable.
  static std::string Md5(const std::string& path);

 private:
  std::string InstallerXml(const CVekDistInstaller& installer, const std::string& indent) const;
  std::string ComponentXml(const CVekDistComponent& component, const std::string& indent) const;
  void PublishComponent(const CVekDistComponent& component);

  std::string m_dir;
  std::string m_scratch;
  std::map<std::string, std::string> m_published;  // file name -> path
  bool m_unstamped = false;  // ManifestXml writes every Checksum empty
};

// The sample product the source and front-end runs publish: "Sample"
// (product "Sample Suite") with one component "Core" whose "setup.sh"
// (guid SampleCore version 1.0.0.0) installs the key "SampleCore" ("Sample
// Core"); `payload` bytes make the installer large enough to cut short.
CVekDistManifest SampleSuiteManifest(uintmax_t payload = 0);

// Publishes the folder distribution `dist_dir` on an HTTP update server
// whose files live in `server_root`: the manifests of dist_dir/manifests/ go
// to server_root/<manifest_folder> unchanged, every other file of the tree
// to server_root/<products_folder>/<same relative path>, encrypted with the
// machine's key (plain copies when `encrypt` is false). Throws
// std::runtime_error when a file cannot be written or encrypted.
void PublishHttpTree(const std::string& dist_dir, const std::string& server_root, bool encrypt = true,
                     const std::string& manifest_folder = "Manifestfiles",
                     const std::string& products_folder = "Downloadfiles");

}  // namespace vek::test
