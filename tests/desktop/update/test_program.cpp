// Stands in for a bundle's executables: with "--build-info" it prints the text of the file
// named like itself with ".json" appended.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--build-info") == 0) {
    std::ifstream in(std::string(argv[0]) + ".json");
    std::cout << in.rdbuf();
    return in ? 0 : 1;
  }
  return 0;
}
