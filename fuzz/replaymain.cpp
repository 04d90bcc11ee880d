// SPDX-License-Identifier: GPL-3.0-or-later
// The replay run: a fuzz target without libFuzzer. Every corpus file goes through the target as it
// is, then a fixed number of mutations of them (bit flips, byte inserts and deletes, splices), drawn
// from a seeded generator so that every run feeds the same inputs. An oracle failure or a sanitizer
// report aborts; the input that did it is written to a file whose name is printed, ready to be
// added to the corpus.
//
//   trm_fuzz_replay_NAME [--mutations N] [--seed S] [--failed-input FILE] CORPUS_DIR_OR_FILE...

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

// What the failure handlers write out; set before every run.
const Bytes* g_current = nullptr;
std::string g_failedInputPath = "fuzz-failed-input";
std::string g_currentName;

void writeCurrentInput()
{
    // Only async-signal-safe calls from here on.
    static volatile sig_atomic_t written = 0;
    if (written || !g_current)
        return;
    written = 1;
    const int fd = ::open(g_failedInputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, g_current->data(), g_current->size());
        ::close(fd);
    }
    const char* parts[] = {"replay: the failing input (", g_currentName.c_str(), ") is in ", g_failedInputPath.c_str(), "\n"};
    for (const char* p : parts)
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, p, std::strlen(p));
}

void onAbort(int signal)
{
    writeCurrentInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const Bytes& input, const std::string& name)
{
    g_current = &input;
    g_currentName = name;
    // A copy of its own, so that the sanitizer sees a read past the end of the input.
    const Bytes copy = input;
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
    g_current = nullptr;
}

class Mutator {
public:
    Mutator(uint64_t seed, const std::vector<Bytes>& corpus) : m_random(seed), m_corpus(corpus) {}

    Bytes next(const Bytes& base)
    {
        Bytes out = base;
        const int steps = 1 + int(below(4));
        for (int s = 0; s < steps; ++s)
            mutateOnce(out);
        if (out.size() > kMaxSize)
            out.resize(kMaxSize);
        return out;
    }

    size_t below(size_t n) { return n ? size_t(m_random() % n) : 0; }

private:
    static constexpr size_t kMaxSize = 4096;

    uint8_t someByte()
    {
        // Values that sit on edges more often than chance would put them there.
        static constexpr uint8_t kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, ' ', '-', '+', '.', '0', '9', 'x'};
        return below(3) == 0 ? kEdges[below(sizeof kEdges)] : uint8_t(m_random());
    }

    void mutateOnce(Bytes& b)
    {
        switch (below(7)) {
        case 0: // flip one bit
            if (!b.empty())
                b[below(b.size())] ^= uint8_t(1u << below(8));
            break;
        case 1: // overwrite a byte
            if (!b.empty())
                b[below(b.size())] = someByte();
            break;
        case 2: // insert a byte
            b.insert(b.begin() + std::ptrdiff_t(below(b.size() + 1)), someByte());
            break;
        case 3: { // delete a run
            if (b.empty())
                break;
            const size_t at = below(b.size());
            const size_t n = 1 + below(std::min<size_t>(8, b.size() - at));
            b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            break;
        }
        case 4: { // repeat a run
            if (b.empty())
                break;
            const size_t at = below(b.size());
            const size_t n = 1 + below(std::min<size_t>(16, b.size() - at));
            const Bytes run(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            b.insert(b.begin() + std::ptrdiff_t(below(b.size() + 1)), run.begin(), run.end());
            break;
        }
        case 5: { // splice: this input's head, another one's tail
            const Bytes& other = m_corpus[below(m_corpus.size())];
            const size_t head = below(b.size() + 1);
            const size_t from = below(other.size() + 1);
            b.resize(head);
            b.insert(b.end(), other.begin() + std::ptrdiff_t(from), other.end());
            break;
        }
        default: // cut the tail
            b.resize(below(b.size() + 1));
            break;
        }
    }

    std::mt19937_64 m_random;
    const std::vector<Bytes>& m_corpus;
};

bool readFile(const std::filesystem::path& path, Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--mutations N] [--seed S] [--failed-input FILE] CORPUS_DIR_OR_FILE...\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long long mutations = 0;
    unsigned long long seed = 4821;
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--mutations" || arg == "--seed" || arg == "--failed-input") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--failed-input") {
                g_failedInputPath = value;
                continue;
            }
            char* end = nullptr;
            const unsigned long long n = std::strtoull(value, &end, 10);
            if (!*value || *end)
                return usage(argv[0]);
            (arg == "--mutations" ? mutations : seed) = n;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(argv[0]);
        } else {
            paths.emplace_back(arg);
        }
    }

    std::vector<std::filesystem::path> files;
    for (const auto& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
    }
    // Directory order differs between file systems; the run must not.
    std::sort(files.begin(), files.end());

    std::vector<Bytes> corpus;
    for (const auto& file : files) {
        Bytes bytes;
        if (!readFile(file, bytes)) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        corpus.push_back(std::move(bytes));
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "replay: no corpus files\n");
        return 2;
    }

    // A sanitizer reports a bad access itself and then calls back; without one, the signal does.
    std::signal(SIGABRT, onAbort);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(writeCurrentInput);
    else
        std::signal(SIGSEGV, onAbort);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    for (size_t i = 0; i < corpus.size(); ++i)
        run(corpus[i], files[i].string());

    // Each mutant starts from a corpus file or, half the time, from the mutant before it, so that
    // changes pile up the way they do in a fuzzer's queue.
    Mutator mutator(seed, corpus);
    Bytes previous = corpus.front();
    for (unsigned long long m = 0; m < mutations; ++m) {
        const Bytes& base = mutator.below(2) ? previous : corpus[mutator.below(corpus.size())];
        previous = mutator.next(base);
        run(previous, "mutation " + std::to_string(m) + " of seed " + std::to_string(seed));
    }
    std::printf("replay: %zu corpus files and %llu mutations passed\n", corpus.size(), mutations);
    return 0;
}
