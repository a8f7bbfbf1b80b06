/*
 * Turns raw figures into the texts and tick values of a chart. FormatSI picks a prefix for each
 * number by itself, while ValueAxis picks one step and one prefix for a whole axis, so that its
 * labels compare directly. Nothing is kept between calls.
 */
#include "chart/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Chart {

namespace {

constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T"};
constexpr int kLastPrefix = 4;

// The number in at most four significant digits, without trailing zeros: 2.5, 10, 0.25.
std::string Compact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

}  // namespace

std::string FormatSI(double value, std::string_view unit) {
  if (value == 0 || !std::isfinite(value)) return "0 " + std::string(unit);
  double a = std::fabs(value);
  int p = 0;
  // 999.5 and above would round to "1000": that is the next prefix's "1.00".
  while (a >= 999.5 && p < kLastPrefix) {
    a /= 1000;
    ++p;
  }
  char text[48];
  // The limits sit where rounding would add a digit: 9.996 shows as "10.0", not "10.00".
  const int decimals = a >= 99.95 ? 0 : a >= 9.995 ? 1 : 2;
  std::snprintf(text, sizeof text, "%s%.*f %s", value < 0 ? "-" : "", decimals, a, kPrefixes[p]);
  return text + std::string(unit);
}

std::string LegendLine(std::string_view name, const tChartFigures& figures, std::string_view unit) {
  return std::string(name) + "  max " + FormatSI(figures.dMax, unit) + "  avg " +
         FormatSI(figures.dAvg, unit) + "  last " + FormatSI(figures.dLast, unit);
}

tValueAxis ValueAxis(double dMax, int iMaxSteps, std::string_view unit) {
  const int steps = std::max(1, iMaxSteps);
  const double top = dMax > 0 && std::isfinite(dMax) ? dMax : 1;
  const double raw = top / steps;
  // For 9.8 million in 5 steps, raw is 1.96 million and mag 1 million. Factor 1 reaches only 5
  // million; factor 2 reaches 10 million and is taken.
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  tValueAxis axis;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    axis.dStep = m * mag;
    // A little slack, so that 10 in steps of 2 takes 5 steps and not 6.
    if (axis.dStep * steps >= top * (1 - 1e-9)) break;
  }
  // Only the steps needed are kept: a maximum of 6 with step 2 gives 3 steps, even if 5 were
  // allowed.
  const int n = std::max(1, static_cast<int>(std::ceil(top / axis.dStep - 1e-9)));
  axis.dTop = n * axis.dStep;

  int p = 0;
  while (p < kLastPrefix && std::pow(1000.0, p + 1) <= axis.dTop * (1 + 1e-9)) ++p;
  const double divisor = std::pow(1000.0, p);
  axis.sUnit = kPrefixes[p] + std::string(unit);
  for (int i = 0; i <= n; ++i) {
    axis.Ticks.push_back(i * axis.dStep);
    axis.Labels.push_back(Compact(i * axis.dStep / divisor));
  }
  return axis;
}

}  // namespace Chart
