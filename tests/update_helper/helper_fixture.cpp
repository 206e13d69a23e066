/*
 * Builds the surroundings in which the real helper program can run against a loopback https
 * server. `enter_private_trust` comes first: it makes a certificate authority and a host
 * certificate and binds an extended trust bundle over the system's. The constructor then starts
 * the stub with that host certificate. A test signs an installer script, serves it, writes a
 * request that names its address and digest, runs the helper and reads the state file back.
 * Obstacles to the private namespace are returned as text so a test can skip, while failing tools
 * throw.
 */
#include "helper_fixture.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quorvane/platform/file_digest.h"

namespace qv::test {
namespace fs = std::filesystem;

namespace {

// Used both as the source of the merged bundle and as the mount point over it. A bind mount needs
// an existing target, so the file must be present on the machine.
constexpr const char* kSystemTrust = "/etc/ssl/certs/ca-certificates.crt";

// Lives as long as the test process: the stub and the helper read from it.
const fs::path& tls_dir() {
  static ScratchDir dir("update-helper-tls");
  return dir.path();
}

// The message reads `argv[1]`, so a command needs at least one argument. A program that couldn't
// be started reports the spawn error, one that failed its stderr.
void must_run(std::vector<std::string> argv) {
  auto out = platform::run_process({.argv = argv});
  if (!out || !out->status.success()) {
    throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + (out ? out->stderr_text : out.error()));
  }
}

}  // namespace


// Once per process: a mount namespace is a thread's, and the spawn layer's
// long-lived launcher thread keeps the one it was started in. Entering a new
// namespace in every test would leave the programs it starts in the first.
std::optional<std::string> UpdateHelperFixture::enter_private_trust() {
  static const std::optional<std::string> why_not = enter_private_trust_once();
  return why_not;
}

// If `must_run` throws in here, the static in `enter_private_trust` stays uninitialised and the
// next call starts over; a returned reason is kept for the whole process.
std::optional<std::string> UpdateHelperFixture::enter_private_trust_once() {
  const fs::path& dir = tls_dir();
  if (::geteuid() != 0) return "a private trust store needs root (a mount namespace of the test's own)";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
  // A new mount namespace inherits the propagation of the old one. Where "/" is shared, the bind
  // mount below would spread to the machine's own namespace without this step.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  const auto at = [&](const char* name) { return (dir / name).string(); };
  // `-nodes` leaves the keys unencrypted, so openssl doesn't stop to ask for a passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(), {"-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Quorvane test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  must_run(ca);
  std::vector<std::string> csr = {"openssl", "req"};
  csr.insert(csr.end(), ec.begin(), ec.end());
  csr.insert(csr.end(), {"-keyout", at("host.key"), "-out", at("host.csr"), "-subj", "/CN=127.0.0.1"});
  must_run(csr);
  // `url` addresses the stub by IP, and TLS clients match an IP against a subjectAltName entry of
  // type IP; the common name alone wouldn't do.
  write_file(dir / "host.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  must_run({"openssl", "x509", "-req", "-in", at("host.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
            "-CAcreateserial", "-out", at("host.pem"), "-days", "2", "-extfile", at("host.ext")});
  // The system's roots are kept and the test authority is added. This must be read before the
  // bind, after which the same path shows the merged file.
  write_file(dir / "trust.pem", read_file(kSystemTrust) + read_file(dir / "ca.pem"));
  if (::mount(at("trust.pem").c_str(), kSystemTrust, nullptr, MS_BIND, nullptr) != 0) {
    return std::string("cannot bind the private trust store: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// The certificate files exist only once `enter_private_trust` has succeeded, so a fixture must not
// be built before that call.
UpdateHelperFixture::UpdateHelperFixture() {
  fs::create_directories(work());
  fs::create_directories(updater_dir());
  const fs::path tls = tls_dir();
  stub_ = std::make_unique<StubServer>(StubOptions{
      .args = {"--tls-cert", (tls / "host.pem").string(), "--tls-key", (tls / "host.key").string()}});
}

std::string UpdateHelperFixture::helper_binary() { return QV_UPDATE_HELPER_BINARY; }
fs::path UpdateHelperFixture::test_key() { return QV_TEST_UPDATE_KEY; }

// The key is made on first use and then reused, so repeated calls within one fixture give the same
// key.
fs::path UpdateHelperFixture::foreign_key() const {
  const fs::path key = work() / "foreign.pem";
  if (!fs::exists(key)) must_run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()});
  return key;
}

// An empty `signing_key` selects the test key. The files in work() are overwritten by a second
// call, but the returned struct holds its own bytes, signature and digest.
UpdateHelperFixture::Installer UpdateHelperFixture::make_installer(int exit_code, const fs::path& signing_key) const {
  const fs::path file = work() / "installer.bin";
  Installer installer;
  // The script puts a space after each argument, so `--a b` is recorded as "--a b " with a
  // trailing space.
  installer.bytes = "#!/bin/sh\nprintf '%s ' \"$@\" > '" + (work() / "installer-args").string() + "'\nexit " +
                    std::to_string(exit_code) + "\n";
  write_file(file, installer.bytes);
  const fs::path sig = work() / "installer.sig";
  // `-rawin` hands openssl the file itself rather than a digest of it, which Ed25519 signing
  // needs.
  must_run({"openssl", "pkeyutl", "-sign", "-inkey", (signing_key.empty() ? test_key() : signing_key).string(),
            "-rawin", "-in", file.string(), "-out", sig.string()});
  installer.signature = read_file(sig);
  installer.sha256 = platform::sha256_hex(installer.bytes);
  return installer;
}

std::string UpdateHelperFixture::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(stub_->port()) + path;
}

fs::path UpdateHelperFixture::write_request(const nlohmann::json& changes,
                                            const std::optional<fs::path>& folder) const {
  // The application of the request has ended already.
  auto ended = platform::ChildProcess::spawn({.argv = {"true"}});
  if (!ended) throw std::runtime_error(ended.error());
  // Once this child has been waited for, its process is gone, so a helper given its pid finds no
  // application to wait for. Tests that need a running one pass their own `mainPid`.
  const pid_t ended_pid = ended->pid();
  (void)ended->wait();
  nlohmann::json r = {{"schemaVersion", 1},
                      {"updateMode", "optional"},
                      {"environment", "test"},
                      {"currentVersion", "0.1.33"},
                      {"targetVersion", "0.1.34"},
                      {"downloadUrl", url("/q.run")},
                      {"sha256", std::string(64, '0')},
                      {"sizeBytes", nullptr},
                      {"releaseNotes", "Faster clips"},
                      {"mainWindowBounds", nullptr},
                      {"mainPid", ended_pid},
                      {"installPath", work().string()},
                      {"executablePath", (work() / "quorvane_app").string()},
                      {"relaunchAfterInstall", false},
                      {"silent", true}};
  // The default argument is a JSON null, on which `update` would throw. Otherwise top-level keys
  // are replaced or added.
  if (!changes.is_null()) r.update(changes);
  // The file name stays at 0.1.34 even when `changes` sets another `targetVersion`.
  const fs::path path = folder.value_or(updater_dir()) / "update-request-0.1.34.json";
  write_file(path, r.dump(2));
  // The installed application's program, as the helper starts it again.
  write_file(work() / "quorvane_app", "#!/bin/sh\necho relaunched > '" + (work() / "relaunched").string() + "'\n");
  // The helper has to be able to execute the script, so the execute bit is set explicitly.
  fs::permissions(work() / "quorvane_app", fs::perms::owner_all);
  return path;
}

nlohmann::json UpdateHelperFixture::state(const std::optional<fs::path>& folder) const {
  const std::string text = read_file(folder.value_or(updater_dir()) / "update-state.json");
  // Without exceptions, text that isn't JSON gives a discarded value, for which `is_object()` is
  // false. That lets a caller poll while the file isn't usable yet.
  return nlohmann::json::parse(text, nullptr, false);
}

// Throws only when the helper can't be run; a nonzero exit is returned for the test to judge.
platform::ProcessOutput UpdateHelperFixture::run_helper(const fs::path& request) const {
  auto out = platform::run_process({.argv = {helper_binary(), "--request", request.string()}});
  if (!out) throw std::runtime_error(out.error());
  return *out;
}

}  // namespace qv::test
