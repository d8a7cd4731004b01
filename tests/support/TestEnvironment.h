// Temporary folders and a temporary machine root for tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vek::platform {
class CVekContext;
}

namespace vek::test {

// Installs a process-current context for the object's lifetime and puts the
// previous one back afterwards. Without an argument the new context is
// resolved from the process environment as it is now, keeping the clock,
// question handler and key source of the context it replaces. Scopes nest;
// they must end in reverse order, on the thread that began them.
class CVekScopedContext {
 public:
  CVekScopedContext();
  explicit CVekScopedContext(std::shared_ptr<vek::platform::CVekContext> context);
  ~CVekScopedContext();
  CVekScopedContext(const CVekScopedContext&) = delete;
  CVekScopedContext& operator=(const CVekScopedContext&) = delete;
  // The installed context (to set its clock, handler or key source).
  vek::platform::CVekContext& Get() const { return *context_; }

 private:
  std::shared_ptr<vek::platform::CVekContext> context_;
  std::shared_ptr<const vek::platform::CVekContext> previous_;
};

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

// A small file system of its own (tmpfs of `bytes`) mounted at `path` (made
// when missing) for the object's lifetime: a disk that fills up. Mounting
// needs root; Mounted() says whether it worked (else why in Error()).
class CVekSmallDisk {
 public:
  CVekSmallDisk(const std::string& path, uint64_t bytes);
  ~CVekSmallDisk();
  CVekSmallDisk(const CVekSmallDisk&) = delete;
  CVekSmallDisk& operator=(const CVekSmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Bytes still free on it.
  uint64_t Free() const;

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// A machine of its own: TEMP, VEK_PROGRAMDATA and VEK_REGISTRY point into a
// temporary folder for the object's lifetime (previous values restored), in
// the environment (for the programs a test starts) and in the process-current
// context.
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
  std::unique_ptr<CVekScopedContext> context_;
};

// Sets (or, with nullopt, unsets) an environment variable for the object's
// lifetime and restores the previous state afterwards; the process-current
// context follows the variable for the same scope.
class CVekScopedEnv {
 public:
  CVekScopedEnv(std::string name, const std::optional<std::string>& value);
  ~CVekScopedEnv();
  CVekScopedEnv(const CVekScopedEnv&) = delete;
  CVekScopedEnv& operator=(const CVekScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
  std::unique_ptr<CVekScopedContext> context_;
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
// Runs the tool in this process (tools/Tool.h) as build/bin/vekupdate would
// run with the same environment, current folder and an empty standard input.
CVekRunResult RunTool(const std::vector<std::string>& args);
// Runs build/bin/vekupdate in a process of its own: for what only a process
// shows (signals, real exits, a file descriptor or terminal it inherits,
// output while it runs).
CVekRunResult RunToolProcess(const std::vector<std::string>& args, const std::string& stdin_text = {});

}  // namespace vek::test
