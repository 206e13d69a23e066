// Loading a shared library at run time and looking up its symbols.
//
// Owns: the dlopen handle of one library. Callers that need an optional
// native library (the inference runtime) open it here and never call the
// dynamic loader themselves.
// Does not belong here: where a library is searched for (callers pass the
// candidates), what its symbols mean.
//
// Thread rules: open and symbol may be called from any thread; a
// SharedLibrary object is used by one owner at a time.
#pragma once

#include <filesystem>
#include <string>

#include "quorvane/result.h"

namespace qv::platform {

class SharedLibrary {
 public:
  // Opens `path` (a bare file name is searched the loader's usual way) with
  // its symbols kept local. Fails with the loader's own message.
  [[nodiscard]] static Result<SharedLibrary> open(const std::filesystem::path& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Unloads the library unless release() handed it over for the process's life.
  ~SharedLibrary();

  // The address of an exported symbol; fails with "symbol `name` not found: <loader text>".
  [[nodiscard]] Result<void*> symbol(const std::string& name) const;

  // Keeps the library loaded until the process ends (for libraries whose
  // objects live as long as the process).
  void release() noexcept { handle_ = nullptr; }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace qv::platform
