// WindowServices of the Qt window: message boxes, the input box, the busy cursor, pending
// events, the standard error box and the desktop's "open".
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/window_services.h"

class QtWindowServices : public Platform::WindowServices {
 public:
  // Boxes are shown over `owner` once it is set (the main window), else on their own.
  void SetOwner(QWidget* owner) { pOwner = owner; }

  void ShowMessage(const std::string& text) override;
  bool ConfirmYesNo(const std::string& text) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) override;
  // Like the screen's cursor property: setting it twice needs one reset, not two.
  void SetBusyCursor() override;
  void SetArrowCursor() override;
  void ProcessMessages() override;
  // A critical box titled with the application's title, holding the error's message.
  void ShowError(const std::exception& error) override;
  // QDesktopServices::openUrl of the file (xdg-open on Linux); does not wait.
  void OpenDocument(const std::string& fileName) override;
  // The application's name (QCoreApplication::applicationName), "Larkspan" when unset.
  std::string ApplicationTitle() const override;

 private:
  QPointer<QWidget> pOwner;
};
