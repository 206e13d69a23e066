/*
 * Owns a handle from dlopen and closes it exactly once: a move leaves null behind, which the
 * destructor skips. Addresses from symbol must not be used after their library is unloaded.
 */
#include "quorvane/platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace qv::platform {

namespace {
std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown dynamic loader error");
}
}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
  // Drops any older error, so that the message reported belongs to this call.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(loader_error());
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

Result<void*> SharedLibrary::symbol(const std::string& name) const {
  dlerror();
  void* address = dlsym(handle_, name.c_str());
  // A symbol whose address really is null also counts as not found.
  if (address == nullptr) return fail("symbol `" + name + "` not found: " + loader_error());
  return address;
}

}  // namespace qv::platform
