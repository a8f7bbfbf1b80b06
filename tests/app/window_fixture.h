// A main window on Qt's offscreen platform with a complete test bundle (the fake window
// services, a manual clock, stores of its own) and a temporary program folder; slot 1's
// defaults come from a known configuration.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "app/frmmain.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/platform.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/files.h"
#include "testsupport.h"

namespace WindowTests {

// The one QApplication of the test program (QT_QPA_PLATFORM=offscreen comes from CTest).
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "larkspan_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives to the end of the run
  return *app;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    Settings::ResetGlobals();
    Platform::tConfig config;
    config.sDefaultDevice = "sw1.example.net";
    config.sDefaultUser = "monitor";
    config.sDefaultPassword = "s3cret";
    Settings::ApplyConfig(config);
    Settings::SetAppFolder(folder.Path());
    bundle.Regional = LarkspanLib::RegionalSettings::With("dd/mm/yyyy", '/');
  }
  void TearDown() override {
    form.reset();
    Settings::SetAppFolder("");
    Settings::ResetGlobals();
  }

  // The window, created on first use (its creation runs FormCreate).
  TfrmMain& Form() {
    if (!form) form = std::make_unique<TfrmMain>(bundle);
    return *form;
  }
  template <class W>
  W* Control(const char* name) {
    W* w = Form().findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string Text(const char* name) {
    if (auto* e = Form().findChild<QLineEdit*>(name)) return e->text().toStdString();
    if (auto* l = Form().findChild<QLabel*>(name)) return l->text().toStdString();
    if (auto* b = Form().findChild<QPushButton*>(name)) return b->text().toStdString();
    ADD_FAILURE() << "no control " << name;
    return "";
  }
  void SelectSlot(int n) { Control<QComboBox>("cmbID")->setCurrentIndex(n - 1); }

  TestSupport::TempFolder folder;  // the program's folder
  TestSupport::TestPlatform tp{LarkspanLib::EncodeDate(2017, 9, 18) + LarkspanLib::EncodeTime(10, 0, 0, 0)};
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::ManualClock& clock = tp.clock;
  Platform::tPlatform& bundle = tp.p;
  std::unique_ptr<TfrmMain> form;
};

}  // namespace WindowTests
