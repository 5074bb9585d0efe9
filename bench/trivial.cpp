// The startup reference of scripts/bench: a C++ program that prints one line through the
// standard library and exits, so what it costs is process creation and libstdc++ alone.
#include <iostream>

int main() { std::cout << "trivial\n"; }
