// Loading a shared module at run time and resolving its C entry points
// (dlopen/dlsym). RAII: the destructor unloads. One thread at a time.
#pragma once

#include <string>

namespace vek::platform {

class CVekModule {
 public:
  CVekModule() = default;
  ~CVekModule();
  CVekModule(const CVekModule&) = delete;
  CVekModule& operator=(const CVekModule&) = delete;

  // Loads `name` with the standard search order (a name without "/" is
  // looked up beside the program through its run path, then the system's
  // library folders). False when it cannot be loaded.
  bool Load(const std::string& name);
  bool IsLoaded() const { return handle_ != nullptr; }
  // The address of entry point `symbol`, or null.
  void* Resolve(const char* symbol) const;
  void Free();
  // Why the last Load failed.
  const std::string& GetError() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace vek::platform
