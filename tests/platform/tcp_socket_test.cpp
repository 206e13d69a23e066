// Sending a file over a connection: offsets and counts byte-exact, a file
// that shrank after it was opened, refused non-files, and a peer that went
// away (an error value, never a SIGPIPE that would end this test process).
#include "quorvane/platform/tcp_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "quorvane_test/temp_env.h"

namespace qv::platform {
namespace {
namespace fs = std::filesystem;

struct Pair {
  TcpConnection sender{-1};
  int receiver = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      sender = TcpConnection(fds[0]);
      receiver = fds[1];
    }
  }
  ~Pair() {
    if (receiver >= 0) ::close(receiver);
  }
  // Everything until the sender's side is closed.
  std::string drain() {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(receiver, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, n);
    return bytes;
  }
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

class SendFile : public ::testing::Test {
 protected:
  void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  test::ScratchDir dir_{"send-file"};
  fs::path file_ = dir_.path() / "video.mp4";
};

TEST_F(SendFile, SendsTheRequestedBytes) {
  const std::string bytes = pattern(3 << 20);
  write(bytes);
  auto file = ReadOnlyFile::open(file_);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->size(), bytes.size());
  struct Case {
    std::uint64_t offset, count;
  };
  for (const Case c : {Case{0, bytes.size()}, Case{1'000'001, 5}, Case{bytes.size() - 1, 1}, Case{7, 0}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    Pair pair;
    std::string got;
    std::thread reader([&] { got = pair.drain(); });
    EXPECT_TRUE(pair.sender.send_file(*file, c.offset, c.count));
    pair.sender = TcpConnection(-1);
    reader.join();
    EXPECT_EQ(got, bytes.substr(c.offset, c.count));
  }
}

TEST_F(SendFile, AShrunkenFileEndsEarlyAfterWhatItHas) {
  write(pattern(1000));
  auto file = ReadOnlyFile::open(file_);
  ASSERT_TRUE(file);
  fs::resize_file(file_, 400);
  Pair pair;
  std::string got;
  std::thread reader([&] { got = pair.drain(); });
  const auto sent = pair.sender.send_file(*file, 100, 900);
  pair.sender = TcpConnection(-1);
  reader.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), kFileEndedEarly);
  EXPECT_EQ(got, pattern(400).substr(100));
}

TEST_F(SendFile, OnlyRegularFilesOpen) {
  EXPECT_EQ(ReadOnlyFile::open(dir_.path()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(ReadOnlyFile::open(dir_.path() / "missing").error(), "No such file or directory (os error 2)");
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadOnlyFile::open(fifo).error(), kNotRegularFile) << "refused without waiting for a writer";
}

TEST_F(SendFile, APeerThatWentAwayIsAnErrorNotASignal) {
  write(pattern(8 << 20));
  auto file = ReadOnlyFile::open(file_);
  ASSERT_TRUE(file);
  Pair pair;
  ::close(std::exchange(pair.receiver, -1));
  const auto sent = pair.sender.send_file(*file, 0, file->size());
  ASSERT_FALSE(sent);
  // Reaching this line at all: a SIGPIPE left pending would have ended the
  // process when send_file unblocked it again.
  EXPECT_EQ(sent.error(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace qv::platform
