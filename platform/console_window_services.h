// WindowServices for command-line programs: messages go to stderr, confirmations are
// answered by a flag, nothing is opened unless asked for.
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/window_services.h"
#include "support/errors.h"

namespace Platform {

class ConsoleWindowServices : public WindowServices {
 public:
  bool bAssumeYes = false;                  // answer for ConfirmYesNo (--yes)
  bool bOpenDocuments = false;              // run xdg-open in OpenDocument
  std::vector<std::string> Messages;        // every message shown, in order
  std::vector<std::string> Opened;          // every document the shell was asked to open
  std::function<void()> OnProcessMessages;  // e.g. to notice Ctrl-C

  void ShowMessage(const std::string& text) override {
    Messages.push_back(text);
    std::cerr << text << "\n";
  }
  bool ConfirmYesNo(const std::string& text) override {
    Messages.push_back(text);
    if (!bAssumeYes) std::cerr << text << " (not confirmed; pass --yes)\n";
    return bAssumeYes;
  }
  bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
  void SetBusyCursor() override {}
  void SetArrowCursor() override {}
  void ProcessMessages() override {
    if (OnProcessMessages) OnProcessMessages();
  }
  void ShowError(const std::exception& error) override {
    Messages.push_back(error.what());
    std::cerr << LarkspanLib::DescribeError(error) << "\n";
  }
  void OpenDocument(const std::string& fileName) override;
};

}  // namespace Platform
