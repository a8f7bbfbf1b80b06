// The few error classes that Larkspan raises. Each carries a readable message and a stable
// class name, which trace texts and message boxes show as "<message> (<class>)".
#pragma once

#include <stdexcept>
#include <string>

namespace LarkspanLib {

// Base of every error the system raises itself.
class ELarkspanError : public std::runtime_error {
 public:
  explicit ELarkspanError(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const { return "ELarkspanError"; }
};

#define LARKSPAN_ERROR_CLASS(Name, Base)                         \
  class Name : public Base {                                     \
   public:                                                       \
    explicit Name(const std::string& message) : Base(message) {} \
    const char* ClassName() const override { return #Name; }     \
  }

// A text that does not convert to a number or a date.
LARKSPAN_ERROR_CLASS(EConvertError, ELarkspanError);
// A file that cannot be created, written or read.
LARKSPAN_ERROR_CLASS(EInOutError, ELarkspanError);
// A configuration file that cannot be used.
LARKSPAN_ERROR_CLASS(EConfigError, ELarkspanError);

// The class name of any error: ours report their own; anything else is "Exception".
inline std::string ErrorClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const ELarkspanError*>(&e)) return own->ClassName();
  return "Exception";
}

// The form in which trace texts, message boxes and journal entries show an error:
// "<message> (<class>)".
inline std::string DescribeError(const std::exception& e) {
  return std::string(e.what()) + " (" + ErrorClassName(e) + ")";
}

}  // namespace LarkspanLib
