#include "FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace FuzzCheck {

const char *CurrentInput = nullptr;

void Fail(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    if (CurrentInput)
        std::fprintf(stderr, "input: %s\n", CurrentInput);
    std::fflush(stderr);
    // abort() is what libFuzzer catches and saves as a crash input.
    std::abort();
}

}  // namespace FuzzCheck
