// The program vekupdate: the tool library on the process's arguments.
#include <string>
#include <vector>

#include "tools/Tool.h"

int main(int argc, char** argv) { return vek::tool::Main(std::vector<std::string>(argv + 1, argv + argc)); }
