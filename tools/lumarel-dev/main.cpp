// lumarel-dev: the commands registered by every *_cmd.cpp, run by the
// declared-argument parser in args.cpp.
#include <string>
#include <vector>

#include "base/process.h"
#include "dev.h"

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  return dev::Main(std::vector<std::string>(argv + 1, argv + argc));
}
