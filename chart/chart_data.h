// What the day chart and the year chart of a slot show, read from the counter history and
// kept apart from the drawing (chart_render.h), so that the figures can be checked without
// pixels.
//
// The day chart: the rate in bit/s, in and out, between each two consecutive samples of the
// day key, by the walk of history/samples.h and its counter rules (a 32-bit wrap is
// traffic, a cleared 64-bit counter is no spike, a previous reading "0" is no base). A
// sample's time is its number: the sampler numbers a sample by the second of the day + 1
// (the "-Time" text is the sampler's own and never parsed). Two samples further apart than
// twice the usual spacing (the median spacing of the day) are a gap: no stretch is drawn
// between them, rather than a straight line across.
//
// The year chart: the bytes in and out of each day, the year key's totals where both are
// stored, else the day computed as the rollup computes it (nothing written) where its day
// key holds samples that give a delta. Days without either are gaps, and so are days whose
// stored totals are 0 and 0 but whose samples give no delta (the rollup stores those for days
// it found empty). The current day counts as far as it was sampled. A day that cannot be
// read (a stored total or a reading that is not a decimal integer, a value of another type)
// and a day whose total is negative are gaps, each with a warning that names the value and
// its key: one bad value never costs the rest of the year, and no negative total is drawn.
#pragma once

#include <string>
#include <vector>

#include "chart/chart_scale.h"
#include "support/datetime.h"

namespace Platform {
class RegistryStore;
}

namespace Chart {

enum class tChartKind { ckDay, ckYear };

// One stretch of a chart with its two values. Day chart: the seconds of the day from one
// sample to the next ((number - 1) of each) and the rates in bit/s between them. Year chart:
// day d of the year as the stretch from d - 1 to d, and its bytes.
struct tChartPoint {
  double dFrom = 0, dTo = 0;
  double dIn = 0, dOut = 0;
};

struct tChartData {
  tChartKind Kind = tChartKind::ckDay;
  std::string sTitle;  // "sw1.example.net  gi5/34  2017-09-18"
  int iYear = 0;       // the year of the day, or the year charted
  double dXMax = 0;    // the x axis's end: 86400 seconds, or the days of the year
  std::string sUnit;   // of the values: "bit/s" or "B"
  // Ascending and not overlapping; where one ends before the next begins lies a gap.
  std::vector<tChartPoint> Points;
  // Over the points: the highest value, the average weighted by each stretch's length (the
  // bits counted over the seconds they span; the bytes over the days with data), and the
  // value of the last point.
  tChartFigures In, Out;
  // When there are no points, what to say instead: "No samples for 2017-09-18" (or "for
  // 2017"); "Not enough samples for 2017-09-18" when the day holds samples but no two
  // that give a rate.
  std::string sNothingToDraw;
  // What was left out and why, one line each (the year chart's days that cannot be read).
  std::vector<std::string> Warnings;

  bool Empty() const { return Points.empty(); }
};

// The title's text: device and interface (when not empty) and the period, two blanks
// between; "Slot N" when both names are empty.
std::string ChartTitle(int N, const std::string& sDevice, const std::string& sInterface,
                       const std::string& sPeriod);

// The day chart of slot N and the calendar date of `day`; sDevice and sInterface only
// name it. Reads the day key once; creates and writes nothing. Raises EConvertError naming
// the value and the key for a reading that is not a decimal integer, and ERegistryError for
// a value of a non-string type or a store that cannot be read.
tChartData DayChart(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime day,
                    const std::string& sDevice, const std::string& sInterface);

// The year chart of slot N and `year`. Reads the year key once, and the day key of each
// day whose totals are missing (or 0 and 0); creates and writes nothing. A day that cannot
// be read or holds a negative total is a gap with a warning (Warnings). Raises
// ERegistryError for a year key that cannot be read.
tChartData YearChart(Platform::RegistryStore& store, int N, int year, const std::string& sDevice,
                     const std::string& sInterface);

}  // namespace Chart
