/*
 * Hands the command line to the entry procedure and returns its exit code.
 */
#include "modMain.h"

int main(int argc, char** argv) {
    return helmdesk::modMain::Main(argc, argv);
}
