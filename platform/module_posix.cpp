/*
 * Wraps dlopen, dlsym and dlclose around one handle; Free clears it, so repeated Free calls close
 * it at most once.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace vek::platform {

CVekModule::~CVekModule() { Free(); }

bool CVekModule::Load(const std::string& name) {
  // Already loaded: the new name is ignored.
  if (handle_) return true;
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : "unknown error";
  }
  return handle_ != nullptr;
}

void* CVekModule::Resolve(const char* symbol) const { return handle_ ? ::dlsym(handle_, symbol) : nullptr; }

void CVekModule::Free() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace vek::platform
