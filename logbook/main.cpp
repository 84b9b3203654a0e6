/*
 * Hands the process arguments to modMain and returns its exit code.
 */
#include "modMain.h"

int main(int argc, char** argv) {
    return logbook::modMain::Main(argc, argv);
}
