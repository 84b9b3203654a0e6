// Started by the kernel tests: reports what it was handed, to $KERNEL_PROBE_OUT or standard output.
#include "kernel/internal/kernel_internal.h"

#include <ntsys/kernel.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* out_path = std::getenv("KERNEL_PROBE_OUT");
    std::FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
    if (!out)
        return 1;
    std::fprintf(out, "%s\n", GetCommandLineA());
    std::fprintf(out, "show=%u\n", ntsys::startup_show_window());
    std::fprintf(out, "handover=%s\n", std::getenv("NTSYS_COMMAND_LINE") ? "present" : "absent");
    for (int index = 0; index < argc; ++index)
        std::fprintf(out, "arg:%s\n", argv[index]);
    return out == stdout ? 0 : std::fclose(out);
}
