// Linux only: nivra-setup, the installer with the stand-in platform, for
// developers and tests.
#include "entry.h"

int main(int argc, char** argv) {
  nivra::runInstaller(nivra::hostPlatform(), std::vector<std::string>(argv + 1, argv + argc));
  return 0;
}
