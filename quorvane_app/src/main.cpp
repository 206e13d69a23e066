// Program entry of the desktop application. The start-up sequence lands with
// the desktop host; until then the program only reports its version.
#include <cstdio>

int main() {
  std::printf("quorvane_app 0.1.0: the desktop window is not available in this build\n");
  return 0;
}
