// A test writes its fixtures by path: tests are left out.
#include <fstream>

void fixture() {
    std::ofstream("fixture.txt") << "x";
}
