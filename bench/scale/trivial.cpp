// The yardstick for a tool's start-up: a C++ program that prints a line and ends.
#include <iostream>

int main() {
    std::cout << "SERVICE_NAME: none\n";
    return 0;
}
