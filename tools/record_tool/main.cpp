// record_tool [--value] [--pretty] <Record> < input.json
//
// Reads the named shared record from standard input and prints its compact
// form (pretty with --pretty), or the reader's error text on standard error
// with exit status 1. --value parses the input first and walks the parsed
// value, the way command arguments are read (no line and column in errors).
// The two records that hold secrets in memory only have no writer: for them
// the tool prints "ok" after a successful read.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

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

qv::Result<std::string> dispatch(const Options& o, const std::string& input) {
  const std::string_view n = o.record;
  if (n == "ClipTask") return run<qv::ClipTask>(o, input);
  if (n == "AppConfig") return run<qv::AppConfig>(o, input);
  if (n == "StoreData") return run<qv::StoreData>(o, input);
  if (n == "ProductionPreferences") return run<qv::ProductionPreferences>(o, input);
  if (n == "NotificationPreferences") return run<qv::NotificationPreferences>(o, input);
  if (n == "TarnelCloudCredentials") return run<qv::TarnelCloudCredentials>(o, input);
  if (n == "AuthContext") return run<qv::AuthContext>(o, input);
  return qv::fail("unknown record: " + o.record);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--value") o.value_mode = true;
    else if (a == "--pretty") o.pretty = true;
    else o.record = a;
  }
  if (o.record.empty()) {
    std::cerr << "usage: record_tool [--value] [--pretty] <Record> < input.json\n"
                 "records: ClipTask AppConfig StoreData ProductionPreferences "
                 "NotificationPreferences TarnelCloudCredentials AuthContext\n";
    return 2;
  }
  const std::string input(std::istreambuf_iterator<char>(std::cin), {});
  const auto out = dispatch(o, input);
  if (!out) {
    std::cerr << out.error() << '\n';
    return 1;
  }
  std::cout << *out << '\n';
  return 0;
}
