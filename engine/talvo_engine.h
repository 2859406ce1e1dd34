// The engine state: one network, its two weight sets, the loaded samples and the learning
// settings, with the forward computation, the training pass and the initial weights.
//
// Positions are 1-based as everywhere else in the program (layer 1..HLayer, node, source,
// output, sample, data column). The arrays are sized to the network in use; the capacities
// below are limits that applyShape() checks, not what is reserved.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/fp_check.h"

namespace talvo {

namespace limits {
inline constexpr int kInputs = 1000;
inline constexpr int kHiddenLayers = 10;
inline constexpr int kNodes = 1000;
inline constexpr int kDataOutputs = 200;  // outputs held as learning data
inline constexpr int kOutputs = 1000;     // outputs of the computing vectors
inline constexpr int kSamples = 60000;
inline constexpr int kErrorPoints = 5000;
inline constexpr int kColumns = 1000;
}  // namespace limits

// Activation, error measure, initial-weight and scaling codes.
enum ActCode { kSigmoid = 0, kReLU = 1, kLinear = 2, kSoftmax = 3 };
enum ErrorCode { kRms = 0, kCrossEntropy = 1 };
enum WeiRandomCode { kFixed = 0, kUniform = 1, kNormal = 2 };
enum IniAddCode { kNoScaling = 0, kXavier = 1, kHe = 2 };

class TalvoEngine {
 public:
  using Real = long double;

  TalvoEngine();

  // ---- Network shape (Nodes[0] inputs, Nodes[1..HLayer] hidden nodes, Act[1..10]).
  std::array<int, limits::kHiddenLayers + 1> Nodes{};
  std::array<int, limits::kHiddenLayers + 1> Act{};
  int ofunc = 0;
  int HLayer = 0;
  int OutputNode = 0;
  int& InputNode() { return Nodes[0]; }
  int InputNode() const { return Nodes[0]; }

  // ---- Learning settings and run state.
  Real SoftSum = 0;
  int errorcalc = kRms;
  int BatchCounter = 0;
  int UpdateCount = 0;
  Real LearnRatio = 0;
  Real Wini = 0;
  int LearnLoop = 0;
  int Batchsize = 0;
  bool InLoop = false;
  int WeiRandom = kFixed;
  int iniaddfunc = kNoScaling;
  int GroupID = 0;
  int Groupidstep = 0;
  int Grpset = 0;

  // ---- Case settings kept with the engine. The data-ID range and the viewer's picture are the
  // case's alone (CaseSettings): a pass reads its samples as loaded.
  Real Groupidini = 0;
  Real InputNo = 0, OutputNo = 0;
  int InRangeMax = 0, OutRangeMax = 0;
  double StartTime = 0, AllStartTime = 0;
  // Data IDs held out at the end of the learning range (0: none); networks per group.
  int HoldOut = 0, Members = 1;

  // ---- Per data column (index 1..1000; 0 unused).
  std::array<Real, limits::kColumns + 1> XA{}, XB{}, ZA{}, ZB{};
  std::array<int, limits::kColumns + 1> XExclude{}, ZExclude{};
  std::array<QString, limits::kColumns + 1> XName, ZName;
  std::array<Real, limits::kOutputs + 1> Forecast{}, Measured{};

  // ---- Loaded samples: project, group, integer parts of the first and last data ID; all 0
  // when nothing is loaded. Data IDs can exceed 32 bits, hence the wide type.
  std::array<std::int64_t, 4> LoadedKey{};
  int SampleCount = 0;

  // ---- Shape.
  // Checks the shape fields against the limits (EngineError) and sizes every network array to
  // them. Weights and biases keep their values at the positions both shapes have; the working
  // vectors, accumulators and ErrHist start at 0 after a change. Cheap when nothing changed;
  // every routine and every writing accessor calls it.
  void applyShape();
  // Source count of hidden layer i (Nodes[0] for layer 1).
  int sourceCount(int i) const { return Nodes[i - 1]; }

  // ---- Routines.
  // "TRAINING" (any letter case): one training pass, loop 1-based; "FORECAST": the forward
  // computation with the learned set; anything else does nothing. True when it ran to its end;
  // a floating-point fault throws FloatingPointError (the learned set then keeps the previous
  // pass), a shape or sample mismatch EngineError.
  bool talvoproc(const QString& mode, int loop);
  // f(x) for codes 0..2; code 3 adds exp(x) to SoftSum and returns 0; other codes 0.
  Real actfunc(int code, Real x);

  // The initial values of a training run: fixed (Wini) or the values in the training set
  // (WeiRandom > 0), times the Xavier or He scale; clears the working vectors and accumulators.
  void initweights();
  // Draws random initial values into the training set (kind 1 uniform, otherwise normal
  // weights). Always true.
  bool randomset(int kind);
  // Uniform values in [-half, half) into the training set: a start of its own for each of
  // several networks of one group whose case starts every weight at Wini.
  void randomspread(Real half);
  // Training set into the saved copy RW/RC/RV/RD.
  void randomcopyto();
  // The saved copy back into the training set: a run that diverged left it unusable as the
  // next run's start. Nothing happens before the first randomcopyto().
  void randomcopyfrom();
  // The largest magnitude in the learned set; infinity when a value is not finite.
  Real largestLearnedWeight() const;
  // Replaces the clock-seeded generator with a source of uniform numbers in [0, 1), for
  // repeatable draws; an empty function goes back to the clock.
  void setRandomSource(std::function<double()> draw) { randomSource_ = std::move(draw); }
  // Repeatable draws per group however the groups are shared out: the all-groups command calls
  // startGroupDraws with each group before learning it, which installs factory(group) as the
  // source. The factory is called on the thread that learns the group. Empty: the clock.
  using GroupRandomSource = std::function<std::function<double()>(std::int64_t group)>;
  void setGroupRandomSource(GroupRandomSource factory) { groupRandomSource_ = std::move(factory); }
  void startGroupDraws(std::int64_t group) {
    if (groupRandomSource_) randomSource_ = groupRandomSource_(group);
  }

  // ---- Samples. The store reads them from the learning tables; the engine normalizes them
  // and maps them to network positions.
  // One NNI row of a sample with its NNO partner (missing values read 0).
  struct SampleRange {
    int range = 0;
    std::array<double, 10> x{};
    std::array<double, 10> z{};
  };
  // True when the loaded samples are those of this project, GroupID and data ID range and have
  // the network's input and output counts, normalization coefficients and exclusions.
  bool samplesLoaded(std::int64_t project, Real dataid1, Real dataid2) const;
  // Starts loading the samples of a data ID range: forgets the loaded ones, checks the output
  // count against the learning data's limit and makes room for the range.
  void beginSamples(Real dataid1, Real dataid2);
  // Appends one sample from its ranges, applied in range order whatever order they come in
  // (the counters of taken inputs and outputs run on from range 0). False, with nothing
  // appended, when the sample limit is reached (sampleLimitReached() then tells).
  bool addSample(std::vector<SampleRange>& ranges);
  // Ends a load: SampleCount, LoadedKey and the coefficients the samples were loaded with.
  void finishSamples(std::int64_t project, Real dataid1, Real dataid2);
  // A load that failed half way: nothing loaded, the sample-limit flag kept.
  void abandonSamples();
  bool sampleLimitReached() const { return sampleLimitReached_; }
  // Forgets the loaded samples (LoadedKey all 0).
  void clearSamples();
  // Makes room for `count` zero samples of the current input and output counts (tests, tools
  // that bring their own samples); LoadedKey is left as it is.
  void resizeSamples(int count);

  // ---- Normalization and column mapping.
  // a = 1, b = 0 and no exclusion for every column.
  void resetNormalization();
  // Data column of network input n / output m (the n-th non-excluded column); 0 when none.
  int inputColumn(int n) const;
  int outputColumn(int m) const;
  // Network output y of output column `column` in raw units: (y - ZB) / ZA.
  Real rawOutput(int column, Real y) const;

  // ---- 1-based element access. The network arrays are sized to the shape first; a position
  // outside the shape (or outside the loaded samples, or ErrHist row > 5000) throws
  // std::out_of_range. The saved copy reads 0 before the first randomcopyto().
  Real& X(int k);
  Real& T(int j);
  Real& Y(int j);
  Real& Onet(int j);
  Real& E(int j);
  Real& DeltaOut(int j);
  Real& Net(int i, int j);
  Real& Hid(int i, int j);
  Real& Delta(int i, int j);
  Real& ErrHist(int u, int j);
  Real& TW(int i, int k, int j);
  Real& TC(int i, int j);
  Real& TV(int k, int j);
  Real& TD(int j);
  Real& W(int i, int k, int j);
  Real& C(int i, int j);
  Real& V(int k, int j);
  Real& D(int j);
  Real& dW(int i, int k, int j);
  Real& dC(int i, int j);
  Real& dV(int k, int j);
  Real& dD(int j);
  Real RW(int i, int k, int j) const;
  Real RC(int i, int j) const;
  Real RV(int k, int j) const;
  Real RD(int j) const;
  Real& InData(int n, int s);
  Real& OutData(int m, int s);

  // Bytes held by the sized arrays and the samples.
  std::size_t memoryBytes() const;

 private:
  struct Shape {
    int layers = 0;
    std::array<int, limits::kHiddenLayers + 1> nodes{};
    int outputs = 0;
    bool operator==(const Shape&) const = default;
    int sources(int li) const { return nodes[li]; }  // 0-based layer li
    int targets(int li) const { return nodes[li + 1]; }
    int last() const { return nodes[layers]; }
  };
  // Hidden weights per layer target-major ([j][k]), biases per layer, output weights
  // output-major ([j][k] over the last hidden layer), output biases.
  struct WeightSet {
    std::vector<std::vector<Real>> w, c;
    std::vector<Real> v, d;
    void resize(const Shape& from, const Shape& to);
    void clear();
    void copyFrom(const WeightSet& other);
    Real largestMagnitude() const;
    std::size_t bytes() const;
  };

  Shape currentShape() const;
  void trainingPass(int loop);
  void forecastPass();
  // Samples a training pass computes side by side (see trainingPass).
  static constexpr int kLanes = 16;
  // Forward computation of lane q with `set`; training keeps the sums in Net.
  void forward(const WeightSet& set, bool training, int q);
  void accumulateError(int q);
  // DeltaOut and Delta of lane q.
  void errorTerms(int q);
  // Gradient terms of lanes 0..lanes-1, added in lane order.
  void accumulateGradient(int lanes);
  void update();
  void clearAccumulators();
  // The training weights into their split copies (see kernels::split).
  void splitWeights();
  // Lane q of the values layer li reads (li == layers: the output layer's) into their split copy.
  void splitSource(int li, int q, const Real* values, int width);
  bool sourcesSplit(int li, int lanes) const;
  void finishError(int count, int row);
  void laneToFront(int q);
  Real uniform();
  Real normal(bool& pairDue, Real& partner);
  void seedFromClock();

  Shape shape_;
  WeightSet train_, learned_, grad_, saved_;
  std::vector<std::vector<Real>> net_, hid_, delta_;
  std::vector<Real> x_, t_, y_, onet_, e_, deltaOut_, errHist_;
  // Split copies of the training weights (per layer, and the output weights) and of the values
  // each layer reads, per lane; a false flag sends that layer or lane to the 80-bit kernels.
  // The back-propagation reads the weights source-major: splitWT_ (layers 2.., index 0 unused)
  // and splitVT_ hold the split transposes.
  std::vector<std::vector<double>> splitW_, splitWT_, splitSrc_;
  std::vector<double> splitVT_;
  std::vector<char> splitWOk_, splitWTOk_, splitSrcOk_;
  bool splitVTOk_ = false;
  std::vector<Real> inData_, outData_;  // sample-major, loadedInputs_ / loadedOutputs_ wide
  int loadedInputs_ = 0, loadedOutputs_ = 0;
  std::array<Real, 2> loadedRange_{};  // the data ID range as given, fractions included
  // The coefficients and exclusions the loaded samples were normalized and mapped with.
  std::array<Real, limits::kColumns + 1> loadedXA_{}, loadedXB_{}, loadedZA_{}, loadedZB_{};
  std::array<int, limits::kColumns + 1> loadedXExclude_{}, loadedZExclude_{};
  bool sampleLimitReached_ = false;
  bool hasSaved_ = false;  // the saved copy is sized once randomcopyto() ran
  bool errorDue_ = false;  // the next sample starts a mini-batch's error from zero

  std::mt19937_64 rng_;
  std::function<double()> randomSource_;
  GroupRandomSource groupRandomSource_;
};

}  // namespace talvo
