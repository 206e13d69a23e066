// Single instance over a lock file and a Unix socket.
#include "quorvane/platform/single_instance.h"

#include "quorvane/platform/crash.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "quorvane/os_error.h"
#include "quorvane/platform/file_lock.h"
#include "quorvane/platform/user_dirs.h"

namespace qv::platform {
namespace {

// Opens every message; decode turns away a peer that starts with anything else.
constexpr std::string_view kMagic = "QVSI1\n";
// Both limits are enforced by the receiver. The count includes the working folder, which leaves
// 4095 arguments.
constexpr std::uint32_t kMaxStrings = 4096;
constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Bounds each single wait for data, not the whole message.
constexpr int kPeerTimeoutMs = 3000;
constexpr int kConnectWaitMs = 3000;
constexpr char kAck = 0x06;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping leaves the old descriptor with `other`, whose destructor closes it; moving onto
  // itself changes nothing.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// True also when the peer has hung up or the descriptor is in error; the read that follows finds
// out which. An interrupted wait starts again with the full timeout.
bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do rc = ::poll(&p, 1, timeout_ms);
  while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure, where SIGPIPE would by default end
    // the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads exactly `size` bytes, each wait bounded so a silent peer can't hold the listener.
bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    if (!wait_fd(fd, POLLIN, kPeerTimeoutMs)) return false;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before sending everything, so a cut-off message fails.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Host byte order is enough, as both ends run on the same machine.
void append_u32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// The layout is the magic, a string count, then each string as a length and its bytes, with the
// working folder first. Folder "/a" and one argument "x" give count 2 and 6 + 4 + (4 + 2) + (4 +
// 1) = 21 bytes.
std::string encode(const ForwardedLaunch& launch) {
  std::string out(kMagic);
  append_u32(out, static_cast<std::uint32_t>(launch.args.size() + 1));
  append_u32(out, static_cast<std::uint32_t>(launch.working_dir.size()));
  out += launch.working_dir;
  for (const auto& arg : launch.args) {
    append_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  return out;
}

std::optional<ForwardedLaunch> decode(int fd) {
  char magic[kMagic.size()];
  if (!read_exact(fd, magic, sizeof magic) || std::string_view(magic, sizeof magic) != kMagic) return std::nullopt;
  std::uint32_t count = 0;
  // A count of zero is refused because the working folder is taken from the first string below.
  if (!read_exact(fd, reinterpret_cast<char*>(&count), 4) || count == 0 || count > kMaxStrings) return std::nullopt;
  std::vector<std::string> strings;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    if (!read_exact(fd, reinterpret_cast<char*>(&size), 4)) return std::nullopt;
    // Added up and checked before the string is allocated, so a huge claimed length is refused
    // without reserving memory for it.
    total += size;
    if (total > kMaxMessageBytes) return std::nullopt;
    std::string text(size, '\0');
    if (!read_exact(fd, text.data(), size)) return std::nullopt;
    strings.push_back(std::move(text));
  }
  ForwardedLaunch launch{std::move(strings.front()), {}};
  launch.args.assign(std::make_move_iterator(strings.begin() + 1), std::make_move_iterator(strings.end()));
  return launch;
}

// A socket's address. sun_path holds at most 107 bytes; a longer path is
// reached through the folder's descriptor under /proc/self/fd, which must
// stay open while the address is used.
struct SocketAddress {
  sockaddr_un address{};
  Fd folder;
};

Result<SocketAddress> socket_address(const std::filesystem::path& path) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  std::string text = path.string();
  // Equal length is already too long, since the terminating NUL needs a place too.
  if (text.size() >= sizeof out.address.sun_path) {
    out.folder = Fd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.folder.get() < 0) return fail(os_error("open " + path.parent_path().string(), errno));
    text = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + path.filename().string();
    if (text.size() >= sizeof out.address.sun_path) return fail("socket name too long: " + path.string());
  }
  // The extra byte is that NUL.
  std::memcpy(out.address.sun_path, text.c_str(), text.size() + 1);
  return out;
}

// A folder only this user can enter: the runtime folder, else the private
// temporary folder. Never a shared one, where another user could put a socket
// of their own in the way and receive the launch.
Result<std::filesystem::path> instance_dir() {
  auto runtime = private_runtime_dir();
  if (runtime) return *runtime;
  auto temp = private_temp_dir();
  if (temp) return *temp;
  return fail("no private folder for the instance socket (" + runtime.error() + "; " + temp.error() + ")");
}

// The socket file must be a socket of this user, and so must the process
// listening on it: checked before anything is sent.
// False while there is no socket file yet.
Result<bool> socket_file_ready(const std::filesystem::path& socket_path) {
  struct stat info {};
  if (::lstat(socket_path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return fail(os_error("stat " + socket_path.string(), errno));
  }
  if (!S_ISSOCK(info.st_mode)) return fail(socket_path.string() + " is not a socket");
  if (info.st_uid != ::geteuid()) return fail(socket_path.string() + " belongs to another user");
  return true;
}

// On a connected Unix stream socket the kernel reports who was listening, which the owner of the
// socket file alone does not prove.
Result<void> check_server_peer(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return fail(os_error("SO_PEERCRED", errno));
  if (cred.uid != ::geteuid()) return fail("the instance socket is served by another user");
  return {};
}

// Connects and hands the launch over; the running instance may still be
// setting up its socket, so connecting is retried for a short while.
Result<void> forward(const std::filesystem::path& socket_path, const ForwardedLaunch& self) {
  QV_TRY_ASSIGN(const SocketAddress where, socket_address(socket_path));
  const sockaddr_un& address = where.address;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
  int last_error = 0;
  while (true) {
    // A new socket for each attempt, because POSIX leaves the state of one unspecified after a
    // failed connect.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(os_error("socket", errno));
    QV_TRY_ASSIGN(const bool ready, socket_file_ready(socket_path));
    // The file is checked before connecting. A connect refused between the first instance's bind
    // and listen is retried like a file that is not there yet.
    if (ready && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      QV_TRY(check_server_peer(fd.get()));
      if (!write_all(fd.get(), encode(self))) return fail(os_error("send", errno));
      char ack = 0;
      // The listener confirms once it has decoded the whole launch, before acting on it. Without
      // the byte the caller cannot count the launch as delivered.
      if (!read_exact(fd.get(), &ack, 1) || ack != kAck) return fail("the running instance did not confirm");
      return {};
    }
    if (!ready) errno = ENOENT;  // the first instance is still setting up its socket
    last_error = errno;
    if (std::chrono::steady_clock::now() >= deadline) return fail(os_error("connect", last_error));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Holds the lock and serves the socket on a thread of its own for as long as it lives. The
// destructor wakes that thread through a pipe, joins it, and only then removes the socket file.
// lock_ is still held at that point, so the file cannot be the fresh socket of a successor.
class SingleInstanceListener {
 public:
  SingleInstanceListener(FileLock lock, Fd listen_fd, std::filesystem::path socket_path,
                         std::function<void(ForwardedLaunch)> on_launch)
      : lock_(std::move(lock)), listen_(std::move(listen_fd)), socket_path_(std::move(socket_path)),
        on_launch_(std::move(on_launch)) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) stop_read_ = Fd(pipe_fds[0]), stop_write_ = Fd(pipe_fds[1]);
    // Started in the body, when all the members that serve uses are in place.
    thread_ = std::thread([this] {
      install_thread_signal_stack();
      serve();
    });
  }
  ~SingleInstanceListener() {
    (void)!::write(stop_write_.get(), "x", 1);
    // The thread uses the descriptors and the callback, so it must be gone before they are
    // destroyed. A callback still running is waited for, and one that destroyed the listener
    // itself would be joining its own thread.
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove(socket_path_, ignored);
  }

 private:
  void serve() {
    while (true) {
      // No timeout is needed: either a connection or the stop pipe ends the wait.
      pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before accepting, so a connection that arrives together with the stop is not
      // served.
      if (fds[1].revents != 0) return;
      Fd peer(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() >= 0) serve_peer(peer.get());
    }
  }

  // Peers are served one after another, and on_launch runs on this thread. A slow callback
  // therefore holds up the next sender, which waits 3000 ms for its confirmation.
  void serve_peer(int fd) {
    // Only a process of the same user may hand us a launch.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::geteuid()) return;
    auto launch = decode(fd);
    if (!launch) return;
    // Sent ahead of the callback so the sender need not wait for it. The result is ignored: a
    // launch that arrived whole is acted on even if its sender has gone.
    write_all(fd, std::string_view(&kAck, 1));
    if (on_launch_) on_launch_(std::move(*launch));
  }

  // Declared first and so destroyed last, after the socket and the pipe are closed.
  FileLock lock_;
  Fd listen_;
  Fd stop_read_;
  Fd stop_write_;
  std::filesystem::path socket_path_;
  std::function<void(ForwardedLaunch)> on_launch_;
  std::thread thread_;
};

// The lock decides the role. Whoever gets it becomes primary and listens; anyone else forwards its
// launch.
Result<SingleInstance> start_single_instance(std::string_view app_id, const ForwardedLaunch& self,
                                             std::function<void(ForwardedLaunch)> on_launch) {
  QV_TRY_ASSIGN(const auto dir, instance_dir());
  const auto lock_path = dir / (std::string(app_id) + ".lock");
  const auto socket_path = dir / (std::string(app_id) + ".sock");
  QV_TRY_ASSIGN(auto lock, FileLock::try_acquire(lock_path));
  if (!lock) {
    auto sent = forward(socket_path, self);
    if (sent) return SingleInstance{InstanceRole::forwarded, nullptr, ""};
    // A failed hand-over is not an error: the caller is told to run standalone, with the reason in
    // the last field.
    return SingleInstance{InstanceRole::standalone, nullptr, sent.error()};
  }
  // We hold the lock, so any socket file left is stale.
  ::unlink(socket_path.c_str());
  // Must outlive bind, because a long path is reached through the folder descriptor it holds.
  QV_TRY_ASSIGN(const SocketAddress where, socket_address(socket_path));
  const sockaddr_un& address = where.address;
  Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listen_fd.get() < 0) return fail(os_error("socket", errno));
  if (::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(os_error("bind " + socket_path.string(), errno));
  }
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listen_fd.get(), 16) != 0) return fail(os_error("listen", errno));
  auto listener = std::make_shared<SingleInstanceListener>(std::move(*lock), std::move(listen_fd), socket_path,
                                                           std::move(on_launch));
  return SingleInstance{InstanceRole::primary, std::move(listener), ""};
}

// The arguments include argv[0]. If the current folder cannot be determined, working_dir is left
// empty.
ForwardedLaunch current_launch(int argc, const char* const* argv) {
  ForwardedLaunch launch;
  std::error_code error;
  launch.working_dir = std::filesystem::current_path(error).string();
  for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
  return launch;
}

}  // namespace qv::platform
