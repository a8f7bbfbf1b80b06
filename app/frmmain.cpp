/*
 * Ties the form's buttons, slot box, timer and chart band to the core routines and puts their
 * results back into the controls. The selected slot is read from cmbID whenever it is needed, so
 * no copy of the selection can go stale. ShowSlot and ShowChart read the shared Settings, which is
 * why start-up loads the defaults before either runs. Errors stop at Guard, and ShowChart has a
 * Guard of its own, so handlers call it after their guarded body and the chart is redrawn even
 * when that body failed.
 */
#include "app/frmmain.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "chart/chart.h"
#include "console/cycle.h"
#include "console/slot_settings.h"
#include "console/version.h"
#include "device/capture.h"
#include "device/poll.h"
#include "history/convert.h"
#include "history/rollup.h"
#include "platform/clock.h"
#include "platform/window_services.h"
#include "report/traffic_report.h"
#include "ui_frmmain.h"

namespace {

// Texts are bytes in the locale's encoding; the window converts at its edge.
QString ToQ(const std::string& text) { return QString::fromLocal8Bit(text); }
// The inverse of ToQ. A character that the locale's encoding cannot express does not survive the
// trip.
std::string ToStd(const QString& text) { return text.toLocal8Bit().toStdString(); }

// The form's font. The layout was drawn for an 8-point bitmap sans serif of about 11 pixels;
// DejaVu Sans Condensed at 11 pixels fits every caption and button text into its given box.
QFont FormFont() {
  QFont font;
  font.setFamilies({"DejaVu Sans Condensed", "DejaVu Sans"});
  // Pixels, not points: a size in points would grow with the screen's resolution while the boxes
  // of the form stay as drawn.
  font.setPixelSize(11);
  return font;
}

// An edit box shows its text from the start, as a fresh control does.
void SetEdit(QLineEdit* edit, const std::string& text) {
  edit->setText(ToQ(text));
  edit->setCursorPosition(0);
}

// A right-aligned caption whose text is wider than its box grows to the left, so that its
// right edge stays next to the control it names (only with a fallback font).
void FitCaption(QLabel* caption) {
  int need = caption->fontMetrics().horizontalAdvance(caption->text());
  if (need > caption->width()) {
    QRect r = caption->geometry();
    // QRect::right() is left + width - 1, hence the + 1. A box at left 40 and 50 wide has right()
    // 89; a text needing 60 moves it to left 30, and right() is still 89.
    caption->setGeometry(r.right() + 1 - need, r.top(), need, r.height());
  }
}

}  // namespace

TfrmMain::TfrmMain(Platform::tPlatform& p, QWidget* parent)
    : QWidget(parent), p(p), ui(std::make_unique<Ui::TfrmMain>()) {
  ui->setupUi(this);
  // Before the loops below, because FitCaption and SetLabel measure the text with the font that
  // the labels inherit from here.
  setFont(FormFont());
  for (QLabel* caption :
       {ui->lblThreadIDCaption, ui->lblDeviceCaption, ui->lblInterfaceCaption, ui->lblOutputPathCaption,
        ui->lblUserCaption, ui->lblPasswordCaption, ui->lblLastPolledCaption, ui->lblExceptionCaption,
        ui->lblBytesInputCaption, ui->lblBytesOutputCaption, ui->lblDescriptionCaption})
    FitCaption(caption);
  // Each value label gets its own text again, only so that SetLabel widens it where the form's
  // text does not fit.
  for (QLabel* value : {ui->lblLastPolled, ui->lblException, ui->Label14, ui->lblBytesInput,
                        ui->lblBytesOutput, ui->lblDescription})
    SetLabel(value, ToStd(value->text()));

  // The window timer: disabled until "Start Timer"; its interval is always set before use.
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(30000);

  // Connected after setupUi, so index changes made while the form is being built do not reach
  // cmbIDChange before the settings are loaded.
  connect(ui->cmbID, &QComboBox::currentIndexChanged, this, &TfrmMain::cmbIDChange);
  connect(ui->cmbRead, &QPushButton::clicked, this, &TfrmMain::cmbReadClick);
  connect(ui->About, &QPushButton::clicked, this, &TfrmMain::AboutClick);
  connect(ui->cmdStart, &QPushButton::clicked, this, &TfrmMain::cmdStartClick);
  connect(Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
  connect(ui->cmdSave, &QPushButton::clicked, this, &TfrmMain::cmdSaveClick);
  connect(ui->cmdGetDescriptionFromDevice, &QPushButton::clicked, this,
          &TfrmMain::cmdGetDescriptionFromDeviceClick);
  connect(ui->cmdDebugIPPacket, &QPushButton::clicked, this, &TfrmMain::cmdDebugIPPacketClick);
  connect(ui->Button1, &QPushButton::clicked, this, &TfrmMain::Button1Click);
  connect(ui->cmdConvert, &QPushButton::clicked, this, &TfrmMain::cmdConvertClick);
  connect(ui->cmdExtractFromRegistry, &QPushButton::clicked, this, &TfrmMain::cmdExtractFromRegistryClick);
  // Clicks on the band arrive through eventFilter, not through a signal.
  ui->imgChart->installEventFilter(this);

  // Placed in the centre of the screen.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

  // A failure here is shown and the window still opens. main calls SetOwner only after this
  // constructor returns, so a box raised now has no owner window.
  Guard([&] { FormCreate(); });
  ShowChart();
}

// Defined here, where ui_frmmain.h makes Ui::TfrmMain complete: the header only declares it, and
// unique_ptr needs the full type to delete it.
TfrmMain::~TfrmMain() = default;

// Catches std::exception and what derives from it; anything else passes through. When guarded
// calls nest, the inner Guard takes the error and the outer body carries on after the call.
template <class Body>
void TfrmMain::Guard(Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    p.Window->ShowError(error);
  }
}

std::string TfrmMain::CmbIDText() const { return ToStd(ui->cmbID->currentText()); }

int TfrmMain::SelectedSlot() const { return Settings::SlotNumber(CmbIDText()); }

// The texts as typed, untrimmed and unchecked, including edits not yet saved. ShowChart, by
// contrast, takes device and interface from Settings::Slots.
Console::tEditBoxes TfrmMain::EditBoxes() const {
  Console::tEditBoxes boxes;
  boxes.sDevice = ToStd(ui->txtDevice->text());
  boxes.sInterface = ToStd(ui->txtInterface->text());
  boxes.sOutputPath = ToStd(ui->txtOutputPath->text());
  boxes.sUser = ToStd(ui->txtUser->text());
  boxes.sPassword = ToStd(ui->txtPassword->text());
  return boxes;
}

void TfrmMain::SetLabel(QLabel* label, const std::string& text) {
  label->setText(ToQ(text));
  int need = label->fontMetrics().horizontalAdvance(label->text());
  // The label only ever grows. At 100 wide, a text needing 130 makes it 130, and a later one
  // needing 40 leaves it at 130; the left edge stays put.
  if (need > label->width()) label->resize(need, label->height());
}

void TfrmMain::FormCreate() {
  Console::tFileVersion version;
  Console::GetFileVersion("", version);
  // Set before LoadDefaults, so the caption is in place even if loading throws.
  setWindowTitle(ToQ(Settings::sCompany + " - Larkspan (v" + version.sVersion + ")"));
  int N = SelectedSlot();
  Settings::LoadDefaults();  // which makes the program's folder the current directory
  ShowSlot(N);
}

void TfrmMain::ShowSlot(int N) {
  const Settings::tLarkspanRec& slot = Settings::Slots[N];
  SetEdit(ui->txtDevice, slot.sDevice);
  SetEdit(ui->txtInterface, slot.sInterface);
  // One path shared by all slots: the box shows the same value whichever N is chosen.
  SetEdit(ui->txtOutputPath, Settings::sOutputPath);
  SetEdit(ui->txtUser, slot.sUser);
  SetEdit(ui->txtPassword, slot.sPassword);
  SetLabel(ui->lblException, slot.sException);
}

void TfrmMain::cmbIDChange() {
  Guard([&] { ShowSlot(SelectedSlot()); });
  ShowChart();
}

void TfrmMain::cmbReadClick() {
  Guard([&] {
    p.Window->SetBusyCursor();
    int N = SelectedSlot();
    // Must come before ShowSlot, which only copies what Settings holds. Text typed but not saved
    // is overwritten.
    Settings::LoadDefaults();
    ShowSlot(N);
    p.Window->SetArrowCursor();
  });
}

void TfrmMain::AboutClick() {
  Guard([&] { p.Window->ShowMessage(Console::GetVersionText("")); });
}

void TfrmMain::cmdStartClick() {
  Guard([&] {
    // The core routine decides from the timer's present state whether to run or stop; the lines
    // below only carry that out. The caption is set on both paths, before the early return.
    Console::tTimerCommand command = Console::cmdStartClick(Timer1->isActive(), SelectedSlot());
    ui->cmdStart->setText(ToQ(command.sCaption));
    if (!command.bEnabled) {
      Timer1->stop();
      return;
    }
    // Replaces the interval given in the constructor, and is set before start so that the first
    // wait already has the new length.
    Timer1->setInterval(command.iIntervalMs);
    Timer1->start();
    // A QTimer first fires one full interval after start, so an immediate tick has to be called
    // directly. Its errors end in Timer1Timer's own Guard, which leaves the timer running.
    if (command.bTickNow) Timer1Timer();
  });
}

void TfrmMain::Timer1Timer() {
  Guard([&] {
    // If this throws, no label changes. Otherwise a field without a value leaves its label as it
    // was, so figures of an earlier tick can remain beside a new exception text.
    Console::tTickLabels labels = Console::Timer1Timer(p, SelectedSlot());
    if (labels.sLastPolled) SetLabel(ui->lblLastPolled, *labels.sLastPolled);
    if (labels.sDescription) SetLabel(ui->lblDescription, *labels.sDescription);
    if (labels.sBytesInput) SetLabel(ui->lblBytesInput, *labels.sBytesInput);
    if (labels.sBytesOutput) SetLabel(ui->lblBytesOutput, *labels.sBytesOutput);
    if (labels.sException) SetLabel(ui->lblException, *labels.sException);
  });
  ShowChart();
}

void TfrmMain::cmdSaveClick() {
  Guard([&] { Console::cmdSaveClick(p, SelectedSlot(), EditBoxes()); });
}

void TfrmMain::cmdGetDescriptionFromDeviceClick() {
  // One poll of the selected slot; the labels show its outcome at the next tick.
  Guard([&] { Cisco::cmdGetDescriptionFromDeviceClick(p, CmbIDText()); });
  ShowChart();
}

void TfrmMain::cmdDebugIPPacketClick() {
  Guard([&] {
    // The capture uses the device and login in the edit boxes, saved or not.
    const Console::tEditBoxes boxes = EditBoxes();
    Cisco::cmdDebugIPPacketClick(p, boxes.sDevice, boxes.sUser, boxes.sPassword, Cisco::kCaptureSeconds);
  });
}

void TfrmMain::Button1Click() {
  Guard([&] { History::Button1Click(p, CmbIDText()); });
}

void TfrmMain::cmdConvertClick() {
  Guard([&] {
    History::cmdConvertClick(p, [this](const std::string& line) {
      // Setting the text merely schedules a paint, which would wait until the conversion returns
      // to the event loop; hence the repaint below.
      SetLabel(ui->Label14, line);
      ui->Label14->repaint();  // at once; no other window messages are processed
    });
  });
}

void TfrmMain::cmdExtractFromRegistryClick() {
  Guard([&] { Report::cmdExtractFromRegistryClick(p, CmbIDText()); });
}

void TfrmMain::imgChartClick() {
  // The choice belongs to the window, not to a slot, so it stays in force when another slot is
  // selected.
  bYearChart = !bYearChart;
  ShowChart();
}

void TfrmMain::ShowChart() {
  Guard([&] {
    const int N = SelectedSlot();
    Chart::tChartRequest request;
    request.N = N;
    request.Kind = bYearChart ? Chart::tChartKind::ckYear : Chart::tChartKind::ckDay;
    // Read at each draw, so the first redraw after midnight asks for the new day.
    request.dtDay = p.clock->Now();
    request.sDevice = Settings::Slots[N].sDevice;
    request.sInterface = Settings::Slots[N].sInterface;
    request.iWidth = ui->imgChart->width();
    request.iHeight = ui->imgChart->height();
    const Chart::tChartPicture picture = Chart::ChartPicture(p.Machine, request);
    // What the chart left out, for the operator who points at it.
    QString sWarnings;
    for (const std::string& warning : picture.Warnings)
      sWarnings += (sWarnings.isEmpty() ? "" : "\n") + ToQ(warning);
    // Set before the early return, so warnings also accompany a text shown in place of a chart.
    // With no warnings the string is empty, which removes the tip of the previous chart.
    ui->imgChart->setToolTip(sWarnings);
    if (picture.Image.Empty()) {
      ui->imgChart->setText(ToQ(picture.sText));
      return;
    }
    // A view of the chart's pixels, which fromImage copies.
    const Chart::tChartImage& img = picture.Image;
    // iStride is the length of a row in bytes, so rows may be longer than their pixels. The view
    // borrows the buffer, so picture has to live until fromImage is done.
    const QImage view(img.Pixels.data(), img.iWidth, img.iHeight, img.iStride,
                      QImage::Format_ARGB32_Premultiplied);
    ui->imgChart->setPixmap(QPixmap::fromImage(view));
  });
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // The type is tested before the cast, since only a mouse event may be read as QMouseEvent.
  // Returning true ends the handling of that release; other buttons and events take the normal
  // way.
  if (watched == ui->imgChart && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    imgChartClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
