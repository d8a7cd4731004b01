// vek_make_distribution [--http-tree DIR] SPEC.json DIST [SCRATCH]
// vek_make_distribution --unstamped SPEC.json DIST [SCRATCH]
// vek_make_distribution --http-tree-of DIST DIR
//
// Builds a folder distribution from a JSON description with the
// distribution builder of the tests, for scripts/demo and bench/. SCRATCH
// (default DIST/../plain) receives the plain manifests. --http-tree DIR
// also publishes the built distribution as an HTTP update server's tree in
// DIR (PublishHttpTree: DIR/Manifestfiles/*.xmc and
// DIR/Downloadfiles/<component>/<file>, installers encrypted with the
// machine's key). --unstamped publishes only the installer files and
// leaves SCRATCH/<name>.xml with empty Checksum attributes for
// `vekupdate manifest stamp` to fill in and encrypt (nothing in
// DIST/manifests/). --http-tree-of publishes an existing distribution DIST
// as an HTTP server's tree in DIR. The description:
//
//   {"manifests": [{
//      "name": "Sample", "product": "Sample Suite",
//      "components": [COMPONENT...],
//      "prerequisites": [INSTALLER...]}],
//    "installed": {"KEY": "VERSION", ...}}
//
// "installed" (optional) registers products as installed on this machine
// (the registry store of the environment): the DisplayVersion VERSION under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KEY, as an
// installer would, without running one per product.
//
// COMPONENT: {"name", "version" (default "1.0.0.0"), "installers":
//   [INSTALLER...], "additional": [COMPONENT...]}.
//
// INSTALLER: {"file", "guid", "language", "execute" (bool, default true;
//   null: no attribute), "flag", "checksum" (default: the MD5 of the file),
//   "installerSize", "installationSize" (default "1"; "auto": the file's
//   MiB), "prerequisites" ([guid...]), "parts" ([{"file", "checksum",
//   "size"}...]), and either "installs": {"key", "name", "version",
//   "programs", "tool", "announce" (bool)} (a fake installer program that
//   registers the product with vekupdate reg add) or "content" (text) with
//   an optional "repeat" (count, default 1)}.
//
// Exit status 0, or 1 with a message on standard error.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/DistributionBuilder.h"

namespace {

using nlohmann::json;
using namespace vek::test;

CVekDistInstaller Installer(const json& j) {
  CVekDistInstaller i;
  i.file = j.at("file").get<std::string>();
  i.guid = j.at("guid").get<std::string>();
  i.language = j.value("language", "");
  if (j.contains("execute") && j.at("execute").is_null()) {
    i.execute = std::nullopt;
  } else {
    i.execute = j.value("execute", true);
  }
  i.flag = j.value("flag", "");
  i.checksum = j.value("checksum", "");
  i.installerSize = j.value("installerSize", "1");
  i.installationSize = j.value("installationSize", "1");
  i.prerequisites = j.value("prerequisites", std::vector<std::string>{});
  for (const json& part : j.value("parts", json::array())) {
    i.parts.push_back({part.at("file").get<std::string>(), part.at("checksum").get<std::string>(),
                       part.at("size").get<uintmax_t>()});
  }
  if (j.contains("installs")) {
    const json& p = j.at("installs");
    CVekFakeInstaller program;
    program.key = p.at("key").get<std::string>();
    program.name = p.value("name", program.key);
    program.version = p.value("version", "1.0.0.0");
    program.programs = p.value("programs", "");
    program.announce = p.value("announce", false);
    program.tool = p.value("tool", "");
    i.program = program;
  } else {
    const std::string text = j.value("content", "installer " + i.file + "\n");
    for (int n = j.value("repeat", 1); n > 0; --n) i.content += text;
  }
  return i;
}

CVekDistComponent Component(const json& c) {
  CVekDistComponent component;
  component.name = c.at("name").get<std::string>();
  component.version = c.value("version", "1.0.0.0");
  for (const json& i : c.value("installers", json::array())) component.installers.push_back(Installer(i));
  for (const json& sub : c.value("additional", json::array())) component.additional.push_back(Component(sub));
  return component;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string http_tree;
  bool unstamped = false;
  if (args.size() == 3 && args[0] == "--http-tree-of") {
    try {
      PublishHttpTree(args[1], args[2]);
    } catch (const std::exception& e) {
      std::cerr << "vek_make_distribution: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (args.size() >= 2 && args[0] == "--http-tree") {
    http_tree = args[1];
    args.erase(args.begin(), args.begin() + 2);
  } else if (!args.empty() && args[0] == "--unstamped") {
    unstamped = true;
    args.erase(args.begin());
  }
  if (args.size() < 2 || args.size() > 3 || (!args.empty() && args[0].rfind("--", 0) == 0)) {
    std::cerr << "usage: vek_make_distribution [--http-tree DIR | --unstamped] SPEC.json DIST [SCRATCH]\n"
                 "       vek_make_distribution --http-tree-of DIST DIR\n";
    return 1;
  }
  try {
    std::ifstream in(args[0]);
    if (!in) throw std::runtime_error("cannot read " + args[0]);
    const json spec = json::parse(in);
    const std::string dist = args[1];
    const std::string scratch =
        args.size() == 3 ? args[2] : (std::filesystem::path(dist).parent_path() / "plain").string();
    CVekDistributionBuilder builder(dist, scratch);
    for (const json& m : spec.at("manifests")) {
      CVekDistManifest manifest;
      manifest.name = m.at("name").get<std::string>();
      manifest.product = m.value("product", manifest.name);
      for (const json& c : m.value("components", json::array())) manifest.components.push_back(Component(c));
      for (const json& i : m.value("prerequisites", json::array())) manifest.prerequisites.push_back(Installer(i));
      if (unstamped) {
        builder.PublishUnstamped(manifest);
      } else {
        builder.Publish(manifest);
      }
    }
    const json installed = spec.value("installed", json::object());
    for (const auto& [key, version] : installed.items()) {
      if (!vek::platform::CVekRegistry::SetString(vek::platform::CVekRegHive::kLocalMachine,
                                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key,
                                                  "DisplayVersion", version.get<std::string>())) {
        throw std::runtime_error("cannot register " + key + ": " + vek::platform::CVekRegistry::GetLastError());
      }
    }
    if (!http_tree.empty()) PublishHttpTree(dist, http_tree);
  } catch (const std::exception& e) {
    std::cerr << "vek_make_distribution: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
