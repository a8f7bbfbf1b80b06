// What core routines need of the window toolkit: message boxes, the input box, the busy
// cursor, letting pending window messages through, the standard error box and the shell's
// "open". The Qt window implements it (app/), larkspanctl has a headless one, tests a fake.
#pragma once

#include <exception>
#include <string>

namespace Platform {

class WindowServices {
 public:
  WindowServices() = default;
  WindowServices(const WindowServices&) = delete;
  WindowServices& operator=(const WindowServices&) = delete;
  virtual ~WindowServices() = default;

  // A plain message box with an OK button; returns when the user closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // A confirmation box of the information type with Yes and No; true only for Yes.
  virtual bool ConfirmYesNo(const std::string& text) = 0;
  // An input box; `value` holds the default text on entry and the entered text on return.
  // False when the user cancelled (value then unchanged).
  virtual bool InputBox(const std::string& caption, const std::string& prompt, std::string& value) = 0;
  // The busy (hourglass) and the normal (arrow) mouse cursor.
  virtual void SetBusyCursor() = 0;
  virtual void SetArrowCursor() = 0;
  // Lets the window process its pending messages (timer ticks and clicks may run here).
  virtual void ProcessMessages() = 0;
  // The application's standard error box: the error's message, titled with the application's title.
  virtual void ShowError(const std::exception& error) = 0;
  // The shell's "open" of a file with its default viewer; does not wait for the viewer.
  virtual void OpenDocument(const std::string& fileName) = 0;
  // The application's title (source name of event log entries without one).
  virtual std::string ApplicationTitle() const { return "Larkspan"; }
};

// Sets the arrow cursor when the scope ends, whether the command returns or raises, so that a
// command that showed the busy cursor leaves no hourglass behind. Release() leaves the
// cursor to the command's own last step.
class ArrowCursorOnExit {
 public:
  explicit ArrowCursorOnExit(WindowServices& w) : window(w) {}
  ~ArrowCursorOnExit() {
    if (!bReleased) window.SetArrowCursor();
  }
  ArrowCursorOnExit(const ArrowCursorOnExit&) = delete;
  ArrowCursorOnExit& operator=(const ArrowCursorOnExit&) = delete;
  void Release() { bReleased = true; }

 private:
  WindowServices& window;
  bool bReleased = false;
};

}  // namespace Platform
