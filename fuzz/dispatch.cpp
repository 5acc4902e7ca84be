// The fuzz targets' one program: started through a target's link (build/asan/fuzz/NAME_fuzz), it
// runs that target, so each link behaves as the target's own libFuzzer program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define HALVANE_FUZZ_TARGET(name) extern "C" int halvane_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef HALVANE_FUZZ_TARGET

namespace {

using Run = int (*)(const uint8_t*, size_t);

struct Target {
    std::string_view name;
    Run run;
};

constexpr Target kTargets[] = {
#define HALVANE_FUZZ_TARGET(name) {#name, halvane_##name},
#include "fuzz_targets.inc"
#undef HALVANE_FUZZ_TARGET
};

Run g_run = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::string_view self = *argc > 0 ? (*argv)[0] : "";
    if (const auto slash = self.rfind('/'); slash != std::string_view::npos) self.remove_prefix(slash + 1);
    for (const Target& target : kTargets) {
        if (target.name == self) {
            g_run = target.run;
            return 0;
        }
    }
    std::fprintf(stderr, "fuzz-targets: start a target through its link in this folder (such as %.*s), not as %.*s\n",
                 int(kTargets[0].name.size()), kTargets[0].name.data(), int(self.size()), self.data());
    std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return g_run(data, size); }
