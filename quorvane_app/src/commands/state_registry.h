// The managed-state registry: the shared state objects that commands take,
// registered once by start-up (and the setup hook) and looked up by type.
//
// Owns: which objects are registered, in which order, and their lifetime
// (shared ownership; an object outlives every call that holds it).
// Does not belong here: creating the objects (start-up), their locks (each
// object guards its own data).
//
// Thread rules: manage() and find() may be called from any thread; lookups
// take a shared lock, so they run side by side.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "commands/command_table.h"

namespace qv::app {

class StateRegistry {
 public:
  // A registered object: what the table calls it, and the object itself.
  template <typename T>
  struct Found {
    StateObject object;
    std::shared_ptr<T> value;
  };

  // Registers `value` as the one object of type T. Registering a type twice
  // (or a null object) is a start-up bug and throws std::logic_error.
  template <typename T>
  void manage(StateObject object, std::shared_ptr<T> value) {
    if (!value) throw std::logic_error("managed state must not be null");
    std::unique_lock lock(mutex_);
    if (find_entry(typeid(T)) != nullptr) {
      throw std::logic_error("state already managed: " + std::string(state_type_name(object)));
    }
    entries_.push_back(Entry{typeid(T), object, std::move(value)});
  }

  // The object of type T, or none when no such type was registered.
  template <typename T>
  [[nodiscard]] std::optional<Found<T>> find() const {
    std::shared_lock lock(mutex_);
    const Entry* entry = find_entry(typeid(T));
    if (entry == nullptr) return std::nullopt;
    return Found<T>{entry->object, std::static_pointer_cast<T>(entry->value)};
  }

  // The registered objects in registration order.
  [[nodiscard]] std::vector<StateObject> registration_order() const {
    std::shared_lock lock(mutex_);
    std::vector<StateObject> order;
    for (const Entry& e : entries_) order.push_back(e.object);
    return order;
  }

 private:
  struct Entry {
    std::type_index type;
    StateObject object;
    std::shared_ptr<void> value;
  };

  const Entry* find_entry(std::type_index type) const {
    auto it = std::ranges::find(entries_, type, &Entry::type);
    return it == entries_.end() ? nullptr : &*it;
  }

  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace qv::app
