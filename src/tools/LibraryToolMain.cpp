#include <iostream>

#include "tools/LibraryTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tunorra::RunLibraryTool(args, std::cout, std::cerr);
}
