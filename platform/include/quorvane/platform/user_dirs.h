// Where the current user's folders are: the XDG base and user directories, the
// per-user private temporary folder and the application's resource folder.
//
// Owns: reading HOME, XDG_*, TMPDIR and QUORVANE_RESOURCE_DIR and the checks
// that make the private temporary folder safe to use.
// Does not belong here: the application's own folder names (the application
// data folder name, "tasks", ...) — those live with the task store module.
//
// Thread rules: every function reads the environment at each call (nothing is
// cached) and may be called from any thread, as long as no other thread
// changes the environment at the same time.
#pragma once

#include <filesystem>
#include <optional>

#include "quorvane/result.h"

namespace qv::platform {

// The user's home folder: $HOME when it is an absolute path, else the home
// folder of the password database entry of the effective user.
// Fails with "cannot determine the home folder" when neither gives one.
[[nodiscard]] Result<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share.
// Nothing is created. Fails only when the home folder cannot be determined.
[[nodiscard]] Result<std::filesystem::path> data_home_dir();

// $XDG_CACHE_HOME when it is an absolute path, else <home>/.cache. Nothing is
// created. Fails only when the home folder cannot be determined.
[[nodiscard]] Result<std::filesystem::path> cache_home_dir();

// The XDG videos folder: XDG_VIDEOS_DIR of <config home>/user-dirs.dirs
// ($XDG_CONFIG_HOME when absolute, else <home>/.config) when it names a
// folder other than the home folder itself, else <home>/Videos. Neither is
// created or tested for existence. Fails only when the home folder cannot be
// determined.
[[nodiscard]] Result<std::filesystem::path> videos_dir();

// $XDG_RUNTIME_DIR when it is set to an absolute path; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> runtime_dir();

// runtime_dir() when it is a real folder (not a symbolic link) owned by the
// effective user and closed to group and others (nothing is changed on it).
// Fails with "XDG_RUNTIME_DIR is not set", "unsafe runtime folder <path>:
// <reason>" or an OS error text.
[[nodiscard]] Result<std::filesystem::path> private_runtime_dir();

// The system temporary folder: $TMPDIR when it is an absolute path, else /tmp.
// Nothing is created.
[[nodiscard]] std::filesystem::path system_temp_dir();

// The per-user private temporary folder <system_temp_dir>/Quorvane-<uid>.
// Created with mode 0700 when missing. An existing one is used only when it is
// a real folder (not a symbolic link) owned by the effective user; group and
// other permission bits found on it are removed. Fails with
// "unsafe temporary folder <path>: <reason>" or an OS error text.
[[nodiscard]] Result<std::filesystem::path> private_temp_dir();

// The running program's own file (/proc/self/exe).
[[nodiscard]] Result<std::filesystem::path> executable_path();

// The resource folder: $QUORVANE_RESOURCE_DIR when set and not empty, else
// <folder of the executable>/../share/quorvane (installed layout and build
// tree alike), normalised lexically. Nothing is tested for existence.
[[nodiscard]] Result<std::filesystem::path> resource_dir();

}  // namespace qv::platform
