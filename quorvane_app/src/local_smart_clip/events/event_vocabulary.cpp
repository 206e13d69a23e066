/*
 * Reduces free model wording to a fixed set of event types and gives the decisive ones a display
 * text. Lookups are linear scans over small static tables and compare whole strings, so an alias
 * never matches as part of a longer phrase. Near wordings can differ in meaning: "down" is a
 * knock, while "player_down" is a death.
 */
#include "local_smart_clip/events/event_vocabulary.h"

#include <algorithm>
#include <string>
#include <utility>

#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

// Model wording -> event type (the types themselves included).
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"setup", "setup"},
    {"combat", "combat"},           {"fight", "combat"},           {"action", "combat"},
    {"payoff", "combat"},           {"combat_payoff", "combat"},
    {"knock", "knock"},             {"knocked", "knock"},          {"down", "knock"},
    {"elimination", "elimination"}, {"eliminate", "elimination"},  {"kill", "elimination"},
    {"killed", "elimination"},      {"player_kill", "elimination"},
    {"finish", "finish"},
    {"death", "death"},             {"player_down", "death"},      {"player_eliminated", "death"},
    {"squad_wipe", "squad_wipe"},   {"team_wipe", "squad_wipe"},   {"wipe", "squad_wipe"},
    {"escape", "escape"},           {"objective", "objective"},    {"movement", "movement"},
    {"dialogue", "dialogue"},       {"idle", "idle"},
    {"ui", "ui"},                   {"menu", "ui"},                {"lobby", "ui"},
    {"other", "other"},
};

constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"knock", "Knock"}, {"death", "Death"}, {"finish", "Finish"}, {"squad_wipe", "Squad wipe"},
    {"elimination", "Elimination"}};

}  // namespace

bool is_decisive_event_type(std::string_view type) {
  return std::ranges::find(kDecisiveEventTypes, type) != kDecisiveEventTypes.end();
}

std::string_view normalize_event_type(std::string_view text) {
  // Trimming comes before the replacement of spaces; otherwise " kill" would become "_kill" and
  // miss its alias. " Player-Kill " ends as "player_kill" and gives "elimination", while "double
  // kill" gives "other".
  std::string key(trim_unicode_white_space(text));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c == '-' || c == ' ') c = '_';
  }
  for (const auto& [alias, type] : kAliases) {
    if (alias == key) return type;
  }
  return "other";
}

std::string_view key_moment_label(std::string_view type) {
  for (const auto& [name, label] : kLabels) {
    if (name == type) return label;
  }
  return "Key moment";
}

}  // namespace qv::smart_clip
