// Training passes of the engine against the plain implementation that keeps the weights as
// [layer][source][target] and sums over sources in the innermost loop. Both use 80-bit values
// and add every sum's terms in the same order; the difference is memory layout and blocking.
//
//   bench_engine_pass [seconds per measurement, default 2] [rounds, default 3]
//
// Prints multiply-adds per second, passes per second and resident memory side by side, and
// the resident memory of the engine state for a small and for the largest network. Built with
// libfann-dev, it also races FANN's double-precision batch epochs (fann_train_epoch with
// FANN_TRAIN_BATCH) on the full-batch shapes and prints the engine's ratio to them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/talvo_engine.h"
#include "tests/engine/naive_network.h"

#ifdef TALVO_BENCH_WITH_FANN
#include <doublefann.h>
#endif

namespace {

using talvo::TalvoEngine;
using Real = long double;
using Clock = std::chrono::steady_clock;

// Resident set size of this process in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

struct Config {
  const char* name;
  std::vector<int> nodes;  // inputs, hidden...
  int outputs;
  int samples;
  bool inLoop;
  int batch;
};

// Multiply-adds of one pass: forward over every weight, back-propagation over every weight
// but the first layer's, the gradient over every weight, and one step per weight per update.
double macsPerPass(const Config& c) {
  double all = 0, first = 0;
  for (std::size_t i = 1; i < c.nodes.size(); ++i) {
    const double w = double(c.nodes[i - 1]) * c.nodes[i] + c.nodes[i];
    all += w;
    if (i == 1) first = w;
  }
  all += double(c.nodes.back()) * c.outputs + c.outputs;
  const double updates = c.inLoop ? double(c.samples) / c.batch : 1;
  return c.samples * (3 * all - first) + updates * all;
}

std::unique_ptr<TalvoEngine> makeEngine(const Config& c) {
  auto e = std::make_unique<TalvoEngine>();
  e->HLayer = static_cast<int>(c.nodes.size()) - 1;
  for (std::size_t i = 0; i < c.nodes.size(); ++i) e->Nodes[i] = c.nodes[i];
  for (int i = 1; i <= e->HLayer; ++i) e->Act[static_cast<std::size_t>(i)] = talvo::kSigmoid;
  e->ofunc = talvo::kSigmoid;
  e->OutputNode = c.outputs;
  e->InLoop = c.inLoop;
  e->Batchsize = c.inLoop ? c.batch : c.samples;
  e->LearnRatio = 0.001L;
  e->errorcalc = talvo::kRms;
  e->randomset(talvo::kUniform);
  e->resizeSamples(c.samples);
  std::srand(1);
  for (int s = 1; s <= c.samples; ++s) {
    for (int k = 1; k <= c.nodes[0]; ++k) e->InData(k, s) = Real(std::rand() % 1000) / 1000;
    for (int j = 1; j <= c.outputs; ++j) e->OutData(j, s) = Real(std::rand() % 1000) / 1000;
  }
  return e;
}

// Runs passes until `seconds` have gone by (at least two); passes per second.
template <class Pass>
double measure(Pass&& pass, double seconds) {
  int loops = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    pass(1 + loops);
    ++loops;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds || loops < 2);
  return loops / elapsed;
}

#ifdef TALVO_BENCH_WITH_FANN
// FANN's network of the same shape (sigmoid everywhere) and training data with the same
// values; one batch epoch per pass.
struct FannRun {
  fann* ann = nullptr;
  fann_train_data* data = nullptr;
  explicit FannRun(const TalvoEngine& e, const Config& c) {
    std::vector<unsigned> layers;
    for (int n : c.nodes) layers.push_back(static_cast<unsigned>(n));
    layers.push_back(static_cast<unsigned>(c.outputs));
    ann = fann_create_standard_array(static_cast<unsigned>(layers.size()), layers.data());
    fann_set_activation_function_hidden(ann, FANN_SIGMOID);
    fann_set_activation_function_output(ann, FANN_SIGMOID);
    fann_set_training_algorithm(ann, FANN_TRAIN_BATCH);
    fann_set_learning_rate(ann, 0.001f);
    fann_randomize_weights(ann, -0.1, 0.1);
    data = fann_create_train(static_cast<unsigned>(c.samples), static_cast<unsigned>(c.nodes[0]),
                             static_cast<unsigned>(c.outputs));
    auto& engine = const_cast<TalvoEngine&>(e);
    for (int s = 1; s <= c.samples; ++s) {
      for (int k = 1; k <= c.nodes[0]; ++k)
        data->input[s - 1][k - 1] = static_cast<double>(engine.InData(k, s));
      for (int j = 1; j <= c.outputs; ++j)
        data->output[s - 1][j - 1] = static_cast<double>(engine.OutData(j, s));
    }
  }
  ~FannRun() {
    fann_destroy_train(data);
    fann_destroy(ann);
  }
  FannRun(const FannRun&) = delete;
  FannRun& operator=(const FannRun&) = delete;
  void epoch() { fann_train_epoch(ann, data); }
};
#endif

// The machine is shared: engine and plain passes take turns for a few rounds and the best
// rate of each counts, so a burst of other work does not tilt the ratio.
void racePass(const Config& c, double seconds, int rounds) {
  const double macs = macsPerPass(c);
  auto engine = makeEngine(c);
  auto reference = std::make_unique<talvo::naive::NaiveNetwork>(*engine);
  auto enginePass = [&](int loop) {
    engine->UpdateCount = 0;
    engine->trainingPass(loop);
  };
  auto naivePass = [&](int loop) {
    reference->updateCount = 0;
    reference->pass(loop);
  };
  enginePass(1);  // warm caches and page tables
  naivePass(1);
  double enginePps = 0, naivePps = 0;
  for (int r = 0; r < rounds; ++r) {
    enginePps = std::max(enginePps, measure(enginePass, seconds));
    naivePps = std::max(naivePps, measure(naivePass, seconds));
  }
  std::printf("%-34s %12.3e %12.3e %10.3f %10.3f %9zu %9zu %6.2fx", c.name, enginePps * macs,
              naivePps * macs, enginePps, naivePps, engine->memoryBytes() / 1024,
              reference->bytes() / 1024, enginePps / naivePps);
#ifdef TALVO_BENCH_WITH_FANN
  // FANN's batch training updates once per epoch: only the full-batch passes compare.
  if (!c.inLoop) {
    FannRun fannRun(*engine, c);
    fannRun.epoch();
    double fannPps = 0;
    enginePps = 0;
    for (int r = 0; r < rounds; ++r) {
      enginePps = std::max(enginePps, measure(enginePass, seconds));
      fannPps = std::max(fannPps, measure([&](int) { fannRun.epoch(); }, seconds));
    }
    std::printf(" %10.3f %10.3f %6.2fx", enginePps, fannPps, enginePps / fannPps);
  }
#endif
  std::printf("\n");
  std::fflush(stdout);
}

void stateMemory(const char* name, const std::vector<int>& nodes, int outputs, int samples) {
  const long before = residentKiB();
  auto e = std::make_unique<TalvoEngine>();
  e->HLayer = static_cast<int>(nodes.size()) - 1;
  for (std::size_t i = 0; i < nodes.size(); ++i) e->Nodes[i] = nodes[i];
  e->OutputNode = outputs;
  e->applyShape();
  e->randomcopyto();  // the saved copy too, as the automatic adjustment uses it
  const long shapeKiB = residentKiB() - before;
  e->resizeSamples(samples);
  const long withSamplesKiB = residentKiB() - before;
  std::printf("%-34s %12ld KiB state, %12ld KiB with %d samples (held: %zu KiB)\n", name, shapeKiB,
              withSamplesKiB, samples, e->memoryBytes() / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  std::printf("Resident memory of the engine state (sized to the network)\n");
  stateMemory("4-2-1, 365 samples", {4, 2}, 1, 365);
  stateMemory("1000-1000x10-200, 60000 samples",
              {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 200, 60000);
  // What fixed arrays of the full capacity would hold: InData, OutData, four 10x1000x1000
  // weight arrays (TW, dW, W, RW), ErrHist, and the smaller ones ignored.
  const double capacity =
      (1000.0 * 60000 + 200.0 * 60000 + 4 * 10.0 * 1000 * 1000 + 5000.0 * 1000) * sizeof(Real);
  std::printf("%-34s %12.0f KiB\n\n", "fixed full capacity (for scale)", capacity / 1024);

  std::printf("%-34s %12s %12s %10s %10s %9s %9s %7s", "training pass", "MAC/s", "naive MAC/s",
              "passes/s", "naive p/s", "KiB", "naive KiB", "ratio");
#ifdef TALVO_BENCH_WITH_FANN
  // Engine and FANN raced again side by side; FANN in double precision.
  std::printf(" %10s %10s %7s", "passes/s", "FANN ep/s", "vs FANN");
#else
  std::printf("  (built without libfann-dev: no FANN comparison)");
#endif
  std::printf("\n");
  // KiB: the arrays each implementation holds for the network and its samples, all written.
  const Config configs[] = {
      {"24-32-32-1, 365 samples, full", {24, 32, 32}, 1, 365, false, 365},
      {"24-32-32-1, 365 samples, batch 73", {24, 32, 32}, 1, 365, true, 73},
      {"200-500-500-10, 2000 s., full", {200, 500, 500}, 10, 2000, false, 2000},
      {"200-500-500-10, 2000 s., batch 100", {200, 500, 500}, 10, 2000, true, 100},
  };
  for (const Config& c : configs) racePass(c, seconds, rounds);
  return 0;
}
