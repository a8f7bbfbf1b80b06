/*
 * Carries out the program's requests to the user and the desktop with Qt's ready-made dialogs and
 * services. The boxes are modal over pOwner, or stand alone while it is null, and return once
 * answered. SetBusyCursor and SetArrowCursor work on the application's one stack of override
 * cursors: the first adds no second entry, the second empties it.
 */
#include "app/qt_window_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace {
QString ToQ(const std::string& text) { return QString::fromLocal8Bit(text); }
}  // namespace

void QtWindowServices::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, ToQ(ApplicationTitle()), ToQ(text), QMessageBox::Ok, pOwner);
  box.exec();
}

bool QtWindowServices::ConfirmYesNo(const std::string& text) {
  // Yes is the default button; any other outcome gives false.
  return QMessageBox::information(pOwner, ToQ(ApplicationTitle()), ToQ(text),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

bool QtWindowServices::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
  bool ok = false;
  QString entered =
      QInputDialog::getText(pOwner, ToQ(caption), ToQ(prompt), QLineEdit::Normal, ToQ(value), &ok);
  // Cancelling leaves value untouched. An empty text that was accepted still returns true and
  // empties it.
  if (ok) value = entered.toLocal8Bit().toStdString();
  return ok;
}

void QtWindowServices::SetBusyCursor() {
  if (QApplication::overrideCursor())
    QApplication::changeOverrideCursor(Qt::WaitCursor);
  else
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtWindowServices::SetArrowCursor() {
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Handlers of the window, such as clicks and timer ticks, can run inside this call.
void QtWindowServices::ProcessMessages() { QCoreApplication::processEvents(); }

void QtWindowServices::ShowError(const std::exception& error) {
  QMessageBox::critical(pOwner, ToQ(ApplicationTitle()), ToQ(error.what()));
}

void QtWindowServices::OpenDocument(const std::string& fileName) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(fileName)));
}

std::string QtWindowServices::ApplicationTitle() const {
  QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? std::string("Larkspan") : name.toLocal8Bit().toStdString();
}
