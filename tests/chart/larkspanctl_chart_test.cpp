// larkspanctl chart, run as the built program on a store filled here.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "chart/chart_render.h"
#include "chart_fixture.h"
#include "testsupport.h"

namespace {

using namespace ChartTest;
using TestSupport::Sh;
using TestSupport::tRun;

class LarkspanctlChartTest : public ChartFixture {
 protected:
  void SetUp() override {
    ChartFixture::SetUp();
    const LarkspanLib::TDateTime day = LarkspanLib::EncodeDate(2017, 9, 18);
    // Steps of 300 s from 06:00: 100 of them end at 14:20, and 4e6 bit/s puts 150 MB into each.
    // The 18th is the day the tests chart; the 19th stays without samples.
    FillDay(1, day, FromRates(6 * 3600, 1000, 1000, Steady(100, 4e6, 1e6)));
    // The 17th has stored totals and no samples, so a year chart has a day to draw from totals
    // alone.
    PutTotals(1, day - 1, "20000000000", "5000000000");
    Put(History::InterfaceKey(1), "Device", "sw1.example.net");
    Put(History::InterfaceKey(1), "Interface", "gi5/34");
  }

  // larkspanctl with `args`, the store of the fixture, no configuration file (and the leak
  // checker's settings of a sanitizer build).
  tRun Run(const std::string& args) {
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // env -i empties the environment, so settings of the user who runs the tests can't reach the
    // program; a variable it is to see has to be named here. `args` goes to the shell as it is, so
    // a caller must quote a path in it with Sh.
    return TestSupport::RunShell("env -i " + (lsan ? "LSAN_OPTIONS=" + Sh(lsan) + " " : std::string()) +
                                     "LARKSPAN_CONFIG=" + Sh(tmp / "none.toml") +
                                     " LARKSPAN_MACHINE_STORE=" + Sh(tmp / "machine.db") +
                                     " LARKSPAN_USER_STORE=" + Sh(tmp / "user.db") + " " +
                                     Sh(TestSupport::BinaryDir() + "/app/larkspanctl") + " chart " + args,
                                 tmp);
  }
};

// The PNG's size and how many of its pixels are in the in-colour; -1 when it does not load.
struct tPng {
  int iWidth = -1, iHeight = -1, iIn = 0;
};
tPng LoadPng(const std::string& fileName) {
  tPng png;
  // On a missing or broken file cairo still returns a surface, one in an error state, so the
  // status decides, and the surface is destroyed in both cases.
  cairo_surface_t* s = cairo_image_surface_create_from_png(fileName.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    png.iWidth = cairo_image_surface_get_width(s);
    png.iHeight = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < png.iHeight; ++y)
      for (int x = 0; x < png.iWidth; ++x) {
        uint32_t word;
        // A row may be padded, so it is found by the stride and not by width times 4. The pixel is
        // a native 32-bit word whose top byte is alpha or unused, hence the mask before the
        // comparison.
        std::memcpy(&word, data + y * cairo_image_surface_get_stride(s) + x * 4, 4);
        // Only exact matches count; pixels blended at an anti-aliased edge don't, so the tests
        // compare with a lower limit.
        png.iIn += (word & 0xFFFFFF) == Chart::kInColour;
      }
  }
  cairo_surface_destroy(s);
  return png;
}

TEST_F(LarkspanctlChartTest, WritesTheFileAndPrintsItsName) {
  struct Row {
    const char* name;
    std::string args, file;
    int w, h, in;  // the size, and at least how many pixels in the in-colour
  };
  // The second row also shows that the case of the extension doesn't matter.
  const Row rows[] = {
      {"a day at the default size", "--slot 1 --day 2017-09-18", "day.png", 800, 250, 5000},
      {"a year at a size given", "--slot 1 --year 2017 --size 713x124", "year.PNG", 713, 124,
       100},  // one day
  };
  for (const Row& r : rows) {
    const tRun run = Run(r.args + " --output " + Sh(tmp / r.file));
    EXPECT_EQ(run.iExit, 0) << r.name << ": " << run.sErr;
    EXPECT_EQ(run.sOut, tmp / r.file + "\n") << r.name;
    const tPng png = LoadPng(tmp / r.file);
    EXPECT_EQ(png.iWidth, r.w) << r.name;
    EXPECT_EQ(png.iHeight, r.h) << r.name;
    EXPECT_GE(png.iIn, r.in) << r.name << ": the in-colour is drawn";
  }
  const tRun svg = Run("--slot 1 --day 2017-09-18 --output " + Sh(tmp / "day.svg"));
  EXPECT_EQ(svg.iExit, 0) << svg.sErr;
  EXPECT_NE(TestSupport::ReadFile(tmp / "day.svg").find("viewBox=\"0 0 800 250\""), std::string::npos);
}

TEST_F(LarkspanctlChartTest, NothingWrittenTable) {
  struct Row {
    const char* name;
    std::string args, file;
    int exit;
    std::string err;
  };
  // Exit code 2 goes with a malformed date and with options that exclude each other; a malformed
  // size or a wrong extension gives 1, like a chart with nothing to draw.
  const Row rows[] = {
      {"a day without samples", "--slot 1 --day 2017-09-19", "out.png", 1,
       "larkspanctl: No samples for 2017-09-19 in slot 1: nothing to draw, no file written\n"},
      {"a year without data", "--slot 2 --year 2016", "out.svg", 1,
       "larkspanctl: No samples for 2016 in slot 2: nothing to draw, no file written\n"},
      {"today, without samples", "--slot 1", "out.png", 1, "larkspanctl: No samples for "},
      {"neither png nor svg", "--slot 1 --day 2017-09-18", "out.gif", 1, "must end in .png or .svg"},
      {"a size that is not WxH", "--slot 1 --day 2017-09-18 --size 800x", "out.png", 1,
       "'800x' is not a size of the form"},
      {"a size too large", "--slot 1 --day 2017-09-18 --size 80000x250", "out.png", 1, "not 80000x250"},
      {"a day not written yyyy-mm-dd", "--slot 1 --day 18/09/2017", "out.png", 2,
       "is not a date of the form yyyy-mm-dd"},
      {"a day and a year", "--slot 1 --day 2017-09-18 --year 2017", "out.png", 2, "excludes"},
  };
  for (const Row& r : rows) {
    const tRun run = Run(r.args + " --output " + Sh(tmp / r.file));
    EXPECT_EQ(run.iExit, r.exit) << r.name << ": " << run.sErr;
    EXPECT_EQ(run.sOut, "") << r.name;
    // Part of the message is enough: the row for today can't know the date that the program will
    // name.
    EXPECT_NE(run.sErr.find(r.err), std::string::npos) << r.name << ": " << run.sErr;
    EXPECT_NE(access((tmp / r.file).c_str(), F_OK), 0) << r.name << ": no file";
  }
}

}  // namespace
