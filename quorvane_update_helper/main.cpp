// The update helper: takes one update request from the application, downloads
// and verifies the installer, waits for the application to end, runs the
// installer and starts the application again when asked. It has no console:
// everything it has to say goes into the state file beside the request.
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvane/update_request.h"
#include "status_window.h"
#include "update_key.h"
#include "update_run.h"

namespace {

using namespace qv::update;

qv::Result<UpdateRequest> accepted_request(const std::vector<std::string>& args) {
  const auto path = find_request_argument(args);
  if (!path) return qv::fail("missing --request argument");
  auto text = read_request_text(*path);
  if (!text) return qv::fail("failed to read update request: " + text.error());
  auto request = parse_update_request(*text);
  if (!request) return qv::fail("invalid update request: " + request.error());
  QV_TRY(validate_update_request(*request));
  return request;
}

int record_and_fail(const std::vector<std::string>& args, std::string_view error) {
  if (const auto path = find_request_argument(args)) record_update_failure(*path, error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto request = accepted_request(args);
  if (!request) return record_and_fail(args, request.error());
  const std::filesystem::path request_path = *find_request_argument(args);
  const RunSettings settings{.public_key_pem = std::string(update_public_key_pem())};
  auto run = [settings](const std::filesystem::path& path) { return run_update(path, settings); };

  if (request->silent) {
    if (auto done = run(request_path); !done) return record_and_fail(args, done.error());
    return 0;
  }
  auto code = run_update_window(request_path, request->mainWindowBounds, run, record_update_failure);
  // A worker may still be downloading: the process ends where it stands.
  std::_Exit(code ? *code : record_and_fail(args, code.error()));
}
