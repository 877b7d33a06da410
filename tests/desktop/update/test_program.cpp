// Stands in for a bundle's executables: with "--build-info" it prints the text of the file
// named like itself with ".json" appended; with "config resolve-root ..." that of ".root".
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
  if (argc >= 3 && std::strcmp(argv[1], "config") == 0 && std::strcmp(argv[2], "resolve-root") == 0) {
    std::ifstream in(std::string(argv[0]) + ".root");
    std::cout << in.rdbuf();
    return in ? 0 : 1;
  }
  return 0;
}
