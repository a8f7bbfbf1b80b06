// Numbers as a chart shows them: values with SI prefixes, the value axis with round steps,
// and the legend line of one direction. Pure text and arithmetic, no drawing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Chart {

// The highest value of a series, its average and its last value (see chart_data.h for what
// each means in the day and the year chart).
struct tChartFigures {
  double dMax = 0;
  double dAvg = 0;
  double dLast = 0;
};

// A value with an SI prefix (k, M, G, T: powers of 1000) and three significant digits:
// (9810000, "bit/s") gives "9.81 Mbit/s", (2100000, "bit/s") "2.10 Mbit/s", (999600, "B")
// "1.00 MB", (0, "bit/s") "0 bit/s". Values below 1 keep no prefix ("0.50 bit/s").
std::string FormatSI(double value, std::string_view unit);

// "In  max 9.81 Mbit/s  avg 2.10 Mbit/s  last 3.02 Mbit/s": the direction's name, then its
// three figures by FormatSI, two blanks between the parts.
std::string LegendLine(std::string_view name, const tChartFigures& figures, std::string_view unit);

// The value axis of a chart: from 0 to dTop in round steps (1, 2, 2.5 or 5 times a power of
// ten), at most the number of steps asked for, with one SI prefix for all labels.
struct tValueAxis {
  double dTop = 1;
  double dStep = 1;
  std::vector<double> Ticks;        // 0, dStep, ... dTop
  std::vector<std::string> Labels;  // the ticks divided by the prefix's power: "0", "2.5", "5"
  std::string sUnit;                // the prefix with the unit: "Mbit/s", "GB", "bit/s"
};

// The axis for values up to dMax (0 or less: an axis up to 1 unit) in at most iMaxSteps
// steps (at least 1). A maximum of 9.8 Mbit/s in 5 steps gives 0, 2, 4, 6, 8, 10 "Mbit/s".
// The prefix is the largest whose power is not above dTop.
tValueAxis ValueAxis(double dMax, int iMaxSteps, std::string_view unit);

}  // namespace Chart
