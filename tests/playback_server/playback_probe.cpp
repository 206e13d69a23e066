// playback_probe <file>...: starts the playback server, registers the files,
// prints one URL per line, and serves until its standard input closes (the
// end-to-end test drives a browser against it).
#include <iostream>
#include <string>

#include "playback_server.h"

int main(int argc, char** argv) {
  auto server = qv::app::PlaybackServer::start();
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    auto url = (*server)->register_playback_file(argv[i]);
    if (!url) {
      std::cerr << url.error() << "\n";
      return 1;
    }
    std::cout << *url << std::endl;
  }
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
