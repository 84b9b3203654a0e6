// eventvwr: lists, follows, shows and writes event log entries from the shell.
#include "viewer_command_line.h"

int main(int argc, char** argv) {
    return eventvwr::run_command_line(argc, argv);
}
