// The main window: the form of frmmain.ui and its command handlers.
//
// Each handler is one small member function named after the form's event. A handler reads
// its controls, calls one core routine inside Guard (the one catch of the handler boundary,
// which shows an escaping error in the standard error box) and writes its controls.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "console/slot_settings.h"
#include "platform/platform.h"

class QLabel;
class QTimer;

namespace Ui {
class TfrmMain;
}

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  // Builds the form, connects the handlers and runs FormCreate. `p` (its window services
  // and clock above all) must outlive the window.
  explicit TfrmMain(Platform::tPlatform& p, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Start-up: caption from sCompany and the program's version, the program's folder as
  // current directory, the defaults, the selected slot shown.
  void FormCreate();
  // Copies slot N into the edit boxes and the Exception line; the figure labels keep theirs.
  void ShowSlot(int N);

  // Handlers of the form's events.
  void cmbIDChange();
  void cmbReadClick();
  void AboutClick();
  void cmdStartClick();
  void Timer1Timer();
  void cmdSaveClick();
  void cmdGetDescriptionFromDeviceClick();
  void cmdDebugIPPacketClick();
  void Button1Click();
  void cmdConvertClick();
  void cmdExtractFromRegistryClick();
  // A click on the chart band: the year chart in place of the day chart, and back.
  void imgChartClick();

  // Draws the chart band: the day chart of the selected slot and the current day (the year
  // chart of the current year after a click), or the text the chart gives in its place.
  void ShowChart();

  // The poll timer; created disabled.
  QTimer* Timer1 = nullptr;

 protected:
  // Turns a click on the chart band into imgChartClick.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs a handler's body; an error escaping it goes to the standard error box.
  template <class Body>
  void Guard(Body&& body);
  // The text of cmbID, and the slot number it selects.
  std::string CmbIDText() const;
  int SelectedSlot() const;
  // The texts of the five edit boxes.
  Console::tEditBoxes EditBoxes() const;
  // Sets a value label's text; the label grows to the right to show all of it.
  static void SetLabel(QLabel* label, const std::string& text);

  Platform::tPlatform& p;
  std::unique_ptr<Ui::TfrmMain> ui;
  bool bYearChart = false;  // the chart band shows the year chart
};
