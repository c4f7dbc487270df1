#pragma once
// Shared by the benchmarks: a temporary installation root for the run, and a console reporter
// that keeps each run's items per second, so that a benchmark can print its ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace krvbench {

// Replaces the file's content with `text`.
inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Makes root/cfg and root/log under a new temporary directory and points QZ_ROOT at it; the
// empty text when the directory cannot be made.
inline std::string MakeRoot() {
    char pattern[] = "/tmp/krvbench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return std::string();
    }
    const std::string root = pattern;
    std::filesystem::create_directories(root + "/cfg");
    std::filesystem::create_directories(root + "/log");
    ::setenv("QZ_ROOT", root.c_str(), 1);
    return root;
}

// The machines are shared and noisy: unless the command line says otherwise, every benchmark
// runs five times, the runs of all benchmarks interleaved at random, and ratios are taken
// between medians.
inline std::vector<char*> WithDefaultRepetitions(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) given = true;
    }
    if (!given) {
        args.push_back(repetitions);
        args.push_back(interleave);
    }
    args.push_back(nullptr);
    return args;
}

class RateReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the items per second of each run, or of the median when the run was repeated.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto found = run.counters.find("items_per_second");
            if (found == run.counters.end()) continue;
            const std::string name = Key(run.run_name.str());
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    rates_[name] = found->second.value;
                    medians_[name] = true;
                }
            } else if (!medians_[name]) {
                rates_[name] = found->second.value;
            }
        }
    }
    // The items per second of a run, by its key (the run's name unless Key says otherwise), or 0.
    double Rate(const std::string& name) const {
        auto found = rates_.find(name);
        return found != rates_.end() ? found->second : 0.0;
    }
    static std::string RunName(const char* benchmark, int iterations, int threads) {
        return std::string(benchmark) + "/iterations:" + std::to_string(iterations) +
               "/real_time/threads:" + std::to_string(threads);
    }

protected:
    // The key a run's rate is kept under: by default its name ("BM_X/iterations:N/real_time/threads:T").
    virtual std::string Key(const std::string& runName) const { return runName; }

private:
    std::map<std::string, double> rates_;
    std::map<std::string, bool> medians_;
};

// The main of a benchmark program: reads the command line (with the default repetitions),
// runs `prepare` (false stops the program with 1), runs the benchmarks and hands the reporter's
// rates to `printRatios`.
template <class Prepare, class PrintRatios>
int RunBenchmarks(int argc, char** argv, Prepare&& prepare, PrintRatios&& printRatios) {
    std::vector<char*> args = WithDefaultRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    if (!prepare()) return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace krvbench
