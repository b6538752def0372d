// Times iniReader::load on generated files of about 10 MB with many
// categories, side by side with inih parsing the same files, and prints the
// ratio of the medians and the heap each needs. Also times load on single
// long lines and on many headers, at growing sizes, to show that the time
// grows with the size and no faster.
#include <benchmark/benchmark.h>
#include <ini.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "heapCounter.h"
#include "iniReader.h"

namespace {

// Both generators test the size only before they start a section, so a file ends with a whole
// section and runs past this by less than one.
const size_t TARGET_BYTES = 10 * 1024 * 1024;

// A fixed pseudo-random sequence, so every run times the same files.
class Sequence {
 public:
  unsigned next(unsigned bound) {
    // A linear congruential step; the unsigned product wraps modulo 2^64, as the recurrence needs.
    // The shift drops the low 33 bits, which repeat after short cycles in such a generator, and
    // leaves a value below 2^31. bound must be above 0, since it divides.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33) % bound;
  }

 private:
  // Every Sequence starts from the same state, so a generator's file does not depend on which file
  // was made before it.
  uint64_t state = 42;
};

// A drum kit of many instruments: short lines of short values.
std::string kitFile() {
  // The bounds given to random.next below are the lengths of these two arrays and must change with
  // them. Each statement draws at most once, so the text does not hang on the order in which a
  // compiler evaluates operands.
  const char* sounds[] = {"KICK1", "KICK2", "SNARE1", "SNARE2", "HIHAT1", "CRASH1", "RIDE1", "TOM3"};
  const char* keys[] = {"A", "S", "D", "F", "SPACE", "ENTER", "F1", "PAD_0", "LSHIFT", "UP"};
  Sequence random;
  std::string file = "; generated kit\ninstruments=0\nname=Generated kit for load timing\n";
  for (int n = 1; file.size() < TARGET_BYTES; ++n) {
    file += "\n[instrument" + std::to_string(n) + "]\n";
    file += std::string("sound=") + sounds[random.next(8)] + "\n";
    file += std::string("key=") + keys[random.next(10)] + "\n";
    file += "volume=" + std::to_string(random.next(256)) + "\n";
    file += "pan=" + std::to_string(random.next(256)) + "\n";
    // About half the instruments get these five extra lines, so section lengths vary; auto runs
    // from 100 to 999.
    if (random.next(2)) {
      file += "auto=" + std::to_string(100 + random.next(900)) + "\nautoactive=false\n";
      file += "fasterkey=UP\nslowerkey=DOWN\nstepsize=" + std::to_string(random.next(50)) + "\n";
    }
  }
  return file;
}

// A settings file of fewer, fuller sections: paths and sentences.
std::string settingsFile() {
  const char* words[] = {"snare", "brush", "roll",   "ghost", "accent",
                         "rim",   "open",  "closed", "pedal", "splash"};
  Sequence random;
  std::string file = "; generated settings\n";
  for (int n = 1; file.size() < TARGET_BYTES; ++n) {
    file += "\n[section" + std::to_string(n) + "]\n";
    for (int entry = 0; entry < 12; ++entry) {
      std::string value;
      // The count is drawn once, before the first word: 4 to 11 words a value.
      for (unsigned word = 0, count = 4 + random.next(8); word < count; ++word) {
        // The separator goes before every word but the first: a space in odd entries, a slash in
        // even ones. The words snare and rim give "description3 = snare rim" but "path2 =
        // snare/rim".
        value += (word ? entry % 2 ? " " : "/" : "") + std::string(words[random.next(10)]);
      }
      file += (entry % 2 ? "description" : "path") + std::to_string(entry) + " = " + value + "\n";
    }
  }
  return file;
}

struct Shape {
  // Not owned: main points it at string literals, which outlive every copy of the shape.
  const char* name;
  std::string path;
  size_t bytes;
  size_t longestLine;
};

// The length leaves out the newline. On "ab\nabc" the first line gives 2 and start moves to 3; the
// next find returns npos, which min turns into the text's size 6, giving 3, and start 7 ends the
// loop.
size_t longestLine(const std::string& text) {
  size_t longest = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

// What inih hands over, kept the way the reader keeps it.
struct InihEntries {
  std::vector<iniEntry> entries;
  std::vector<std::string> categories;
};

// inih calls this for each entry with the section it stands in, so a category is noted when the
// name differs from the latest one. The texts are copied into the entry because inih reuses its
// line buffer.
int keepEntry(void* user, const char* section, const char* name, const char* value) {
  InihEntries& kept = *static_cast<InihEntries*>(user);
  if (*section && (kept.categories.empty() || kept.categories.back() != section))
    kept.categories.push_back(section);
  // The cast comes before the subtraction, so an entry ahead of any header gets category -1, and
  // those of the first section get 0.
  kept.entries.push_back(iniEntry{name, value, static_cast<int>(kept.categories.size()) - 1});
  // A nonzero result tells inih that the entry was handled.
  return 1;
}

// Stores nothing, so its timing is that of inih's parsing alone.
int countEntry(void* user, const char*, const char*, const char*) {
  ++*static_cast<size_t*>(user);
  return 1;
}

void timeReader(benchmark::State& state, const Shape& shape) {
  for (auto _ : state) {
    // Made and destroyed inside the loop, so freeing the entries is timed too, as it is for inih
    // in timeInihKept.
    iniReader reader;
    if (!reader.load(shape.path)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(reader.getNumberOfEntries());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.bytes));
}

void timeInihKept(benchmark::State& state, const Shape& shape) {
  for (auto _ : state) {
    InihEntries kept;
    // A negative result means that the file could not be opened or memory ran out; a positive one
    // is the number of the first line inih could not parse and does not stop the timing.
    if (ini_parse(shape.path.c_str(), keepEntry, &kept) < 0) state.SkipWithError("ini_parse failed");
    benchmark::DoNotOptimize(kept.entries.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.bytes));
}

void timeInihCounted(benchmark::State& state, const Shape& shape) {
  for (auto _ : state) {
    size_t count = 0;
    if (ini_parse(shape.path.c_str(), countEntry, &count) < 0) state.SkipWithError("ini_parse failed");
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape.bytes));
}

// Files whose cost would show a load that is worse than linear: one value
// line, one line of bare names, and headers only; state.range(0) megabytes.
std::string scalingFile(const std::string& kind, size_t bytes) {
  // This line has no newline at its end and is 2 bytes longer than bytes; the other kinds come out
  // at exactly bytes, as their units of 2 and 4 bytes divide a megabyte.
  if (kind == "one value line") return "k=" + std::string(bytes, 'v');
  std::string unit = kind == "bare names on one line" ? "a " : "[c]\n";
  std::string file;
  file.reserve(bytes);
  while (file.size() < bytes) file += unit;
  return file;
}

void timeScaling(benchmark::State& state, const std::string& dir, const std::string& kind) {
  size_t bytes = static_cast<size_t>(state.range(0)) * 1024 * 1024;
  std::string path = dir + "/scaling.ini";
  // Written before the timed loop, on every call, because all kinds and sizes share this one path.
  // The temporary stream is closed at the end of the statement, so the load finds the whole text.
  std::ofstream(path, std::ios::binary) << scalingFile(kind, bytes);
  for (auto _ : state) {
    iniReader reader;
    if (!reader.load(path)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(reader.getNumberOfEntries());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Keeps the median of every repeated benchmark for the summary.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does.
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // The key is the name given at registration, which printSummary looks up again. The time
        // comes in the benchmark's own unit, milliseconds for all those registered in main.
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;  // in milliseconds
};

// Both figures are in bytes above what was live before the load.
struct HeapUse {
  size_t peak;
  size_t kept;
};

// load must return heap::live read while its result still exists, because the result is gone once
// load returns. With 5 MB live before, a peak of 30 and 25 at the end, this gives a peak of 25 and
// 20 kept.
template <typename Load>
HeapUse measureHeap(Load load) {
  size_t before = heap::live;
  heap::resetPeak();
  size_t kept = load();
  return HeapUse{heap::peak - before, kept - before};
}

double megabytes(size_t bytes) { return bytes / (1024.0 * 1024.0); }

void printSummary(const std::vector<Shape>& shapes, const MedianReporter& reporter) {
  std::printf("\nMedians of the runs above, measured in one run with the repetitions interleaved:\n");
  std::printf("%-10s %9s %8s %14s %14s %10s %12s\n", "file", "MB", "longest", "iniReader ms", "inih kept ms",
              "ratio", "inih only ms");
  for (const Shape& shape : shapes) {
    std::string prefix = std::string("load/") + shape.name;
    // at throws for a missing name, so main calls this only once it has found every median.
    double reader = reporter.medians.at(prefix + "/iniReader");
    double kept = reporter.medians.at(prefix + "/inih, entries kept");
    double counted = reporter.medians.at(prefix + "/inih, entries counted");
    // The ratio divides inih's time by the reader's: 60 ms against 20 ms prints 3.00x, and 0.33 in
    // the brackets.
    std::printf("%-10s %9.2f %8zu %14.2f %14.2f %9.2fx %12.2f  (iniReader/inih kept %.2f, /inih only %.2f)\n",
                shape.name, megabytes(shape.bytes), shape.longestLine, reader, kept, kept / reader, counted,
                reader / kept, reader / counted);
  }
  std::printf("ratio: how many times faster iniReader::load is than inih keeping the same entries.\n");
  std::printf("inih (Debian's build) reads lines of at most %d bytes; every generated line is shorter.\n",
              INI_MAX_LINE - 1);

  std::printf("\nHeap during one load (counted operator new bytes, malloc's usable sizes):\n");
  std::printf("%-10s %12s %12s %12s %12s %12s\n", "file", "entries", "peak MB", "kept MB", "peak/file",
              "inih kept MB");
  for (const Shape& shape : shapes) {
    int entries = 0;
    HeapUse reader = measureHeap([&] {
      iniReader loaded;
      loaded.load(shape.path);
      entries = loaded.getNumberOfEntries();
      size_t kept = heap::live;
      return kept;
    });
    size_t inihEntries = 0;
    HeapUse inih = measureHeap([&] {
      InihEntries kept;
      ini_parse(shape.path.c_str(), keepEntry, &kept);
      inihEntries = kept.entries.size();
      // The value is read before kept is destroyed, so its entries still count.
      return heap::live;
    });
    std::printf("%-10s %12d %12.2f %12.2f %11.2fx %12.2f%s\n", shape.name, entries, megabytes(reader.peak),
                megabytes(reader.kept), static_cast<double>(reader.peak) / shape.bytes, megabytes(inih.kept),
                static_cast<size_t>(entries) == inihEntries ? "" : "  (inih saw another number of entries)");
  }
  std::printf(
      "Every entry costs sizeof(iniEntry) = %zu bytes before its texts (two std::string and an int).\n",
      sizeof(iniEntry));
}

// Interleaved repetitions unless the command line asks otherwise.
std::vector<char*> withDefaultFlags(int argc, char** argv) {
  // Static, because the returned vector keeps a pointer to it, and a writable array, because
  // arguments are char*.
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  bool chosen = false;
  // Any argument that mentions interleaving counts as a choice, so one that turns it off is
  // respected.
  for (int arg = 1; arg < argc; ++arg) chosen |= std::strstr(argv[arg], "interleaving") != nullptr;
  if (!chosen) args.insert(args.begin() + 1, interleave);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ini_bench.XXXXXX").string();
  // mkdtemp writes the directory's real name over the X's in place.
  if (!mkdtemp(&pattern[0])) {
    std::perror("ini_bench: cannot create a directory for the generated files");
    return 1;
  }
  const std::string dir = pattern;

  std::vector<Shape> shapes;
  for (const char* name : {"kit", "settings"}) {
    std::string text = std::string(name) == "kit" ? kitFile() : settingsFile();
    std::string path = dir + "/" + name + ".ini";
    std::ofstream(path, std::ios::binary) << text;
    shapes.push_back(Shape{name, path, text.size(), longestLine(text)});
  }

  for (const Shape& shape : shapes) {
    std::string prefix = std::string("load/") + shape.name;
    // Only aggregates are reported, among them the median that MedianReporter picks out.
    auto repeat = [](benchmark::internal::Benchmark* timed) {
      timed->Unit(benchmark::kMillisecond)->Repetitions(12)->ReportAggregatesOnly(true);
    };
    // These three names are spelled out again in printSummary and in the check before it; all must
    // agree.
    repeat(benchmark::RegisterBenchmark((prefix + "/iniReader").c_str(), timeReader, shape));
    repeat(benchmark::RegisterBenchmark((prefix + "/inih, entries kept").c_str(), timeInihKept, shape));
    repeat(benchmark::RegisterBenchmark((prefix + "/inih, entries counted").c_str(), timeInihCounted, shape));
  }
  // Range with multiplier 2 runs 1, 2, 4 and 8 MB. If time grows in step with size, the bytes per
  // second stay level.
  for (const char* kind : {"one value line", "bare names on one line", "headers only"}) {
    benchmark::RegisterBenchmark((std::string("scaling/") + kind + "/MB").c_str(), timeScaling, dir,
                                 std::string(kind))
        ->RangeMultiplier(2)
        ->Range(1, 8)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
  }

  std::vector<char*> args = withDefaultFlags(argc, argv);
  int count = static_cast<int>(args.size());
  // Initialize takes the flags it knows out of args and lowers count.
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool allLoadsRan = true;
  for (const Shape& shape : shapes) {
    for (const char* parser : {"/iniReader", "/inih, entries kept", "/inih, entries counted"}) {
      allLoadsRan &= reporter.medians.count(std::string("load/") + shape.name + parser) != 0;
    }
  }
  if (allLoadsRan) {
    printSummary(shapes, reporter);
  } else {
    std::printf("\n(summary left out: a --benchmark_filter skipped some of the load timings)\n");
  }
  benchmark::Shutdown();

  std::error_code ignored;
  // With an error code given, a failed removal neither throws nor changes the exit status.
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
