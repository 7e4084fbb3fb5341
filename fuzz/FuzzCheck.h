#pragma once
// What every fuzz target shares: the libFuzzer entry point and a check that stops the
// run on the input at hand, so that libFuzzer (or the replay program) reports it.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace FuzzCheck {

// The file being replayed, named in the failure message; null under libFuzzer.
extern const char *CurrentInput;

[[noreturn]] void Fail(const char *condition, const char *file, int line);

}  // namespace FuzzCheck

// Always on, whatever NDEBUG says: a broken invariant is a finding.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : FuzzCheck::Fail(#condition, __FILE__, __LINE__))
