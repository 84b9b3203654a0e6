/* The yardstick for a start: a C program that says it is there on descriptor 3 and ends. */
#include <unistd.h>

int main(void) {
    char ready = 1;
    return write(3, &ready, 1) == 1 ? 0 : 1;
}
