// Runs the fuzz target once on every file in the folders it is given, for a build that has no
// libFuzzer, such as the AArch64 build under qemu: the corpus, which holds every input that
// ever made the target fail, then meets that build's kernels too. A finding aborts, as under
// libFuzzer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The files of `folder`, in the order of their names, so that a run is the same every time.
std::vector<std::filesystem::path> inputs_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    std::size_t ran = 0;
    for (int arg = 1; arg < argc; ++arg) {
        if (argv[arg][0] == '-' && argv[arg][1] == '-') {
            continue;  // a flag for the target, as libFuzzer leaves it
        }
        for (const std::filesystem::path& file : inputs_in(argv[arg])) {
            const std::vector<std::uint8_t> input = bytes_of(file);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++ran;
        }
    }
    std::fprintf(stderr, "%zu inputs ran without a finding\n", ran);
    return ran > 0 ? 0 : 1;
}
