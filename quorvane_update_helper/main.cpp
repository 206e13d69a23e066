// The update helper installs a downloaded update after the application exits.
// Its update flow has not landed yet: it checks its command line and says so.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--request") != 0) {
    std::fprintf(stderr, "usage: quorvane_update_helper --request <update-request.json>\n");
    return 2;
  }
  std::fprintf(stderr, "quorvane_update_helper: installing updates is not available in this build\n");
  return 1;
}
