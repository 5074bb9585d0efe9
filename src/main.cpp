// Entry point: hands the arguments to the command frame.
#include <cstdio>

#include "cli/cli.hpp"

int main(int argc, char** argv) { return kivo::cli::Main(argc, argv); }
