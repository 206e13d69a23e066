// record_tool [--value] [--pretty] <Record> < input.json
// record_tool --typescript <Record>...
// record_tool --describe <Record>...
//
// Reads the named shared record from standard input and prints its compact
// form (pretty with --pretty), or the reader's error text on standard error
// with exit status 1. --value parses the input first and walks the parsed
// value, the way command arguments are read (no line and column in errors).
// The two records that hold secrets in memory only have no writer: for them
// the tool prints "ok" after a successful read.
// --typescript prints the TypeScript interfaces of the named records (and of
// the records they nest); --describe their JSON description (record_schema.h).
// The clip document's records (VideoSpec, EditProject) are described only.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <vector>

#include "project_files/video_spec_record.h"
#include "quorvane/record_schema.h"
#include "quorvane/records.h"

namespace {

struct Options {
  bool value_mode = false;
  bool pretty = false;
  std::string record;
};

template <typename T>
qv::Result<std::string> run(const Options& o, const std::string& input) {
  qv::Result<T> rec = [&]() -> qv::Result<T> {
    if (!o.value_mode) return qv::json::from_text<T>(input);
    auto parsed = qv::json::Value::parse(input, nullptr, false);
    if (parsed.is_discarded()) return qv::fail("input is not valid JSON");
    return qv::json::from_value<T>(parsed);
  }();
  if (!rec) return qv::fail(rec.error());
  if constexpr (std::is_same_v<T, qv::TarnelCloudCredentials> ||
                std::is_same_v<T, qv::AuthContext>) {
    return std::string("ok");
  } else {
    return o.pretty ? qv::json::to_pretty(*rec) : qv::json::to_compact(*rec);
  }
}

using Runner = qv::Result<std::string> (*)(const Options&, const std::string&);
struct Entry {
  std::string_view name;
  const qv::json::RecordSpec& (*spec)();
  Runner run;
};

template <typename T>
constexpr Entry entry(std::string_view name) {
  return {name, [] () -> const qv::json::RecordSpec& { return record_spec(std::type_identity<T>{}); }, &run<T>};
}

constexpr Entry kRecords[] = {
    entry<qv::ClipTask>("ClipTask"),
    entry<qv::AppConfig>("AppConfig"),
    entry<qv::StoreData>("StoreData"),
    entry<qv::ProductionPreferences>("ProductionPreferences"),
    entry<qv::NotificationPreferences>("NotificationPreferences"),
    entry<qv::TarnelCloudCredentials>("TarnelCloudCredentials"),
    entry<qv::AuthContext>("AuthContext"),
};

// Records that are only described here: their documents are kept as JSON.
constexpr std::string_view kDescribedOnly[] = {"VideoSpec", "EditProject"};

const Entry* find_record(std::string_view name) {
  for (const Entry& e : kRecords) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  enum class Mode { read, typescript, describe } mode = Mode::read;
  std::vector<std::string_view> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--value") o.value_mode = true;
    else if (a == "--pretty") o.pretty = true;
    else if (a == "--typescript") mode = Mode::typescript;
    else if (a == "--describe") mode = Mode::describe;
    else names.push_back(a);
  }
  if (names.empty() || (mode == Mode::read && names.size() != 1)) {
    std::cerr << "usage: record_tool [--value] [--pretty] <Record> < input.json\n"
                 "       record_tool --typescript | --describe <Record>...\n"
                 "records:";
    for (const Entry& e : kRecords) std::cerr << ' ' << e.name;
    std::cerr << "\ndescribed only:";
    for (std::string_view n : kDescribedOnly) std::cerr << ' ' << n;
    std::cerr << '\n';
    return 2;
  }
  std::vector<const qv::json::RecordSpec*> specs;
  for (std::string_view n : names) {
    const Entry* e = find_record(n);
    const bool described_only = std::find(std::begin(kDescribedOnly), std::end(kDescribedOnly), n) != std::end(kDescribedOnly);
    if (e == nullptr && !(described_only && mode != Mode::read)) {
      std::cerr << "unknown record: " << n << '\n';
      return 1;
    }
    specs.push_back(e != nullptr ? &e->spec() : &qv::project_files::clip_document_record(n));
  }
  if (mode == Mode::typescript) {
    std::cout << qv::json::typescript_interfaces(specs);
    return 0;
  }
  if (mode == Mode::describe) {
    // One record a line, so a change to the declaration reads as a small diff.
    const qv::json::Value described = qv::json::describe_records(specs);
    std::cout << "{\n";
    std::size_t left = described.size();
    for (const auto& [name, record] : described.items()) {
      std::cout << "  " << qv::json::Value(name).dump() << ": " << record.dump() << (--left ? ",\n" : "\n");
    }
    std::cout << "}\n";
    return 0;
  }
  o.record = std::string(names.front());
  const std::string input(std::istreambuf_iterator<char>(std::cin), {});
  const auto out = find_record(names.front())->run(o, input);
  if (!out) {
    std::cerr << out.error() << '\n';
    return 1;
  }
  std::cout << *out << '\n';
  return 0;
}
