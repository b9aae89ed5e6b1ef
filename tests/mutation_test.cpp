// The mutation attack on qnhost inspect: copies of real modules with bytes changed where the
// system loader and the entry trust the file (program headers, the dynamic section,
// relocations, the dynamic symbol table, the entry and its first instructions). Each copy is
// refused, lost with its child process, or inspected; qnhost itself always finishes.
// `make test` runs a sample; `make soak` (QN_SOAK_SEEDS set) runs 900 copies.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/platform.h"
#include "run_qnhost.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <elf.h>
#endif

namespace {

using qntest::ShellQuoted;

#if !defined(_WIN32) && !defined(__APPLE__)

struct Region {
    const char *what;
    uint64_t begin, end;
};

template <typename T>
T At(const std::string &bytes, uint64_t offset) {
    T out{};
    if (offset <= bytes.size() && sizeof(T) <= bytes.size() - offset) {
        std::memcpy(&out, bytes.data() + offset, sizeof(T));
    }
    return out;
}

// The parts of a well-formed module file that the loader and the entry rely on.
template <typename Ehdr, typename Phdr, typename Shdr, typename Sym>
std::vector<Region> RegionsOf(const std::string &f) {
    std::vector<Region> out;
    const Ehdr eh = At<Ehdr>(f, 0);
    out.push_back({"ELF header", 0, sizeof(Ehdr)});
    out.push_back({"program headers", eh.e_phoff, eh.e_phoff + uint64_t{eh.e_phnum} * sizeof(Phdr)});
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
        Phdr ph = At<Phdr>(f, eh.e_phoff + uint64_t{i} * sizeof(Phdr));
        if (ph.p_type == PT_DYNAMIC) out.push_back({"dynamic section", ph.p_offset, ph.p_offset + ph.p_filesz});
    }
    std::vector<Shdr> sections(eh.e_shnum);
    for (uint32_t i = 0; i < eh.e_shnum; ++i) sections[i] = At<Shdr>(f, eh.e_shoff + uint64_t{i} * sizeof(Shdr));
    for (const Shdr &s : sections) {
        if (s.sh_type == SHT_RELA || s.sh_type == SHT_REL) {
            out.push_back({"relocations", s.sh_offset, s.sh_offset + s.sh_size});
        }
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= sections.size()) continue;
        out.push_back({"symbol table", s.sh_offset, s.sh_offset + s.sh_size});
        const Shdr &names = sections[s.sh_link];
        for (uint64_t k = 0; k < s.sh_size / sizeof(Sym); ++k) {
            const uint64_t at = s.sh_offset + k * sizeof(Sym);
            Sym sym = At<Sym>(f, at);
            if (sym.st_name >= names.sh_size || sym.st_shndx >= sections.size()) continue;
            if (std::strcmp(f.c_str() + names.sh_offset + sym.st_name, "REALPluginMain") != 0) continue;
            const Shdr &home = sections[sym.st_shndx];
            const uint64_t code = home.sh_offset + (sym.st_value - home.sh_addr);
            out.push_back({"entry symbol", at, at + sizeof(Sym)});
            out.push_back({"entry code", code, code + 64});
        }
    }
    return out;
}

std::vector<Region> Regions(const std::string &f) {
    if (sizeof(void *) == 8) return RegionsOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym>(f);
    return RegionsOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym>(f);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One to four bytes of one region changed: a random value, one bit flipped, or all bits
// cleared or set.
std::string Mutate(std::string bytes, const std::vector<Region> &regions, std::mt19937 &rng, std::string *what) {
    const Region &r = regions[rng() % regions.size()];
    *what = r.what;
    const uint64_t end = std::min<uint64_t>(r.end, bytes.size());
    if (r.begin >= end) return bytes;
    for (uint32_t n = 1 + rng() % 4; n > 0; --n) {
        char &b = bytes[r.begin + rng() % (end - r.begin)];
        switch (rng() % 4) {
            case 0:
                b = static_cast<char>(rng());
                break;
            case 1:
                b = static_cast<char>(b ^ (1 << (rng() % 8)));
                break;
            case 2:
                b = 0;
                break;
            default:
                b = static_cast<char>(0xFF);
                break;
        }
    }
    return bytes;
}

// A sanitizer report ends a process with status 1 unless told otherwise, and 1 is also what
// qnhost returns when a module could not be inspected. While this guard lives, qnhost and its
// children end with a status of their own on a report: qnhost's own is then told from a
// refused module, and a child's is a crash in isolation like any other.
class SanitizerExitStatus {
public:
    explicit SanitizerExitStatus(int status) {
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char *old = std::getenv(name);
            saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
            const std::string value =
                (old != nullptr && *old != '\0' ? std::string(old) + ":" : "") + "exitcode=" + std::to_string(status);
            setenv(name, value.c_str(), 1);
        }
    }
    ~SanitizerExitStatus() {
        for (const Saved &s : saved_) {
            if (s.was) {
                setenv(s.name, s.value.c_str(), 1);
            } else {
                unsetenv(s.name);
            }
        }
    }

private:
    struct Saved {
        const char *name;
        bool was;
        std::string value;
    };
    std::vector<Saved> saved_;
};

uint32_t MutantCount() {
    const char *soak = std::getenv("QN_SOAK_SEEDS");
    return soak != nullptr && std::atoi(soak) > 0 ? 900 : 48;
}

TEST(QnhostMutation, EveryMutatedModuleIsRefusedIsolatedOrInspected) {
    const uint32_t kSeed = 20261218, kBatch = 24;
    const std::string dir = qnhost::Host::BuildModuleDir() + "/";
    const std::string originals[] = {ReadFile(dir + qnhost::Host::ModuleFileName("QnInterfaces")),
                                     ReadFile(dir + qnhost::Host::ModuleFileName("QnObjectArray"))};
    const std::vector<Region> regions[] = {Regions(originals[0]), Regions(originals[1])};
    const std::string work = qntest::FreshDir("mutants");
    const uint32_t total = MutantCount();
    const SanitizerExitStatus sanitizerStatus(86);
    uint32_t refused = 0, crashed = 0, hung = 0, inspected = 0;
    uint32_t runs = 0, ownFailures = 0, lostWithThem = 0;
    for (uint32_t first = 0; first < total; first += kBatch) {
        std::vector<std::string> paths;
        std::string args = "inspect --time-limit 10 QnInterfaces";
        std::string made;
        for (uint32_t k = first; k < std::min(total, first + kBatch); ++k) {
            std::mt19937 rng(kSeed + k);
            std::string what;
            std::string bytes = Mutate(originals[k % 2], regions[k % 2], rng, &what);
            paths.push_back(work + "/mutant-" + std::to_string(k) + qnhost::ModuleExtension());
            std::ofstream(paths.back(), std::ios::binary | std::ios::trunc)
                .write(bytes.data(), std::streamsize(bytes.size()));
            args += " " + ShellQuoted(paths.back());
            made += " " + std::to_string(k) + ":" + what;
        }
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ", copies" + made);
        const std::string temp = qntest::FreshDir("mutants-temp");
        qntest::QnhostRun run = qntest::RunQnhost(args, temp);
        ++runs;
        if (!run.exited || (run.status != 0 && run.status != 1)) {
            ++ownFailures;
            lostWithThem += static_cast<uint32_t>(paths.size());
            ADD_FAILURE() << "qnhost itself failed (status " << run.status << ")\n" << run.output;
            continue;
        }
        uint32_t loaded = 0;
        for (const std::string &path : paths) {
            const std::string named = "qnhost: '" + path + "' ";
            const size_t at = run.output.find(named);
            const std::string rest = at == std::string::npos ? "" : run.output.substr(at + named.size(), 40);
            if (run.output.find("cannot load '" + path + "'") != std::string::npos || rest.rfind("is not a ", 0) == 0) {
                ++refused;
            } else if (rest.rfind("crashed (", 0) == 0) {
                ++crashed;
            } else if (rest.rfind("did not finish", 0) == 0) {
                ++hung;
            } else {
                ASSERT_EQ(at, std::string::npos) << "an unexpected report\n" << run.output;
                ++inspected;
                ++loaded;
            }
        }
        // Every module that was not refused or lost is in the report, beside QnInterfaces.
        EXPECT_THAT(run.output, ::testing::HasSubstr("\n" + std::to_string(loaded + 1) + " module(s), ")) << run.output;
        EXPECT_TRUE(qntest::IsEmptyDir(temp)) << "a temporary copy was left behind";
    }
    std::printf(
        "mutation run: %u copies (seed %u): %u refused, %u crashed in isolation, %u hung (time limit), "
        "%u inspected; qnhost itself failed in %u of %u runs\n",
        total, kSeed, refused, crashed, hung, inspected, ownFailures, runs);
    EXPECT_EQ(refused + crashed + hung + inspected + lostWithThem, total);
}

#else

TEST(QnhostMutation, EveryMutatedModuleIsRefusedIsolatedOrInspected) {
    GTEST_SKIP() << "the mutations are made in ELF files";
}

#endif

}  // namespace
