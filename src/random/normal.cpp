#include <cmath>

#include "random/draws.h"

namespace tavrisk::random::detail {

namespace {

// Marsaglia and Tsang's 256-layer ziggurat for exp(-x^2/2): every layer,
// the base one with its tail included, has the area kLayerArea.
constexpr double kLayerArea = 4.92867323399e-3;

ZigguratTables build() {
  ZigguratTables t{};
  const auto density = [](double x) { return std::exp(-0.5 * x * x); };
  t.x[0] = kLayerArea / density(kZigguratR);
  t.x[1] = kZigguratR;
  for (std::size_t i = 1; i < 255; ++i) t.x[i + 1] = std::sqrt(-2.0 * std::log(kLayerArea / t.x[i] + density(t.x[i])));
  t.x[256] = 0.0;
  for (std::size_t i = 0; i < 257; ++i) t.f[i] = density(t.x[i]);
  return t;
}

}  // namespace

const ZigguratTables& ziggurat_tables() {
  static const ZigguratTables tables = build();
  return tables;
}

}  // namespace tavrisk::random::detail
