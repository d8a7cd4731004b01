// Temporary folders and a temporary machine root for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek::test {

// A fresh folder under the system temporary folder, removed with its
// content on destruction.
class CVekTempDir {
 public:
  CVekTempDir();
  ~CVekTempDir();
  CVekTempDir(const CVekTempDir&) = delete;
  CVekTempDir& operator=(const CVekTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A machine of its own: TEMP, VEK_PROGRAMDATA and VEK_REGISTRY point into a
// temporary folder for the object's lifetime (previous values restored).
class CVekMachineRoot {
 public:
  CVekMachineRoot();
  ~CVekMachineRoot();
  const std::string& Path() const { return dir_.Path(); }
  std::string Temp() const { return dir_ / "temp"; }
  std::string ProgramData() const { return dir_ / "programdata"; }
  std::string Registry() const { return dir_ / "registry/HKLM.sqlite"; }

 private:
  CVekTempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> unset_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's
// lifetime and restores the previous state afterwards.
class CVekScopedEnv {
 public:
  CVekScopedEnv(std::string name, const std::optional<std::string>& value);
  ~CVekScopedEnv();
  CVekScopedEnv(const CVekScopedEnv&) = delete;
  CVekScopedEnv& operator=(const CVekScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Files of a folder (names only), sorted.
std::vector<std::string> ListFiles(const std::string& dir);

struct CVekRunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};
// Runs a program with arguments (no shell) and collects its output.
CVekRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdin_text = {});
// Runs build/bin/vekupdate.
CVekRunResult RunTool(const std::vector<std::string>& args);

}  // namespace vek::test
