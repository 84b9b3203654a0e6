/*
 * Hands the whole run to Main, then exits with 0.
 */
#include "modMain.h"

int main() {
    Main();
    return 0;
}
