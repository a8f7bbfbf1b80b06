// ".reg" import on any file: version 5.00 in UTF-16LE or UTF-8, REGEDIT4, with and without
// a byte-order mark, into the stores (each input inside an update that is undone, so that
// every input starts from empty stores and no store is reopened).
//
// Input: one choice byte (bits 0-1: the bytes as they are, after a UTF-8 byte-order mark,
// as UTF-16LE after its byte-order mark, as UTF-16LE without one; bits 2-3: no first line
// added, "Windows Registry Editor Version 5.00", "REGEDIT4"), then the file's text. Checks:
// a file is imported or refused with ERegistryError and nothing else; a refused file
// changes nothing (all or nothing); an imported one exports, and that export imports into
// empty stores as the same tree (the export of the export is the export).
#include "fuzz_support.h"
#include "platform/registry.h"
#include "regfile/reg_export.h"
#include "regfile/reg_import.h"
#include "support/text.h"
#include "support/utf16.h"

namespace {

using RegFile::tRegHive;

// Both hives as registration files.
struct tExport {
  std::string sMachine, sUser;
  bool operator==(const tExport&) const = default;
};
tExport ExportBoth(Platform::tPlatform& p) {
  return {RegFile::ExportRegText(p, {tRegHive::rhMachine, "\\"}),
          RegFile::ExportRegText(p, {tRegHive::rhUser, "\\"})};
}
std::string Shown(const tExport& e) {
  return LarkspanLib::EscapeControls(LarkspanLib::FromUtf16Le(e.sMachine) +
                                     LarkspanLib::FromUtf16Le(e.sUser));
}

bool IsEmpty(Platform::RegistryStore& store) {
  Platform::TRegistry reg(store);
  return reg.OpenKey("\\", false) && reg.GetKeyNames().empty() && reg.GetValueNames().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::InputReader in(data, size);
  const uint8_t choice = in.Byte();
  std::string text;
  switch ((choice >> 2) & 3) {
    case 1:
      text = std::string(RegFile::kRegHeader5) + "\r\n";
      break;
    case 2:
      text = std::string(RegFile::kRegHeader4) + "\r\n";
      break;
    default:
      break;
  }
  text += in.Rest();
  std::string file;
  switch (choice & 3) {
    case 0:
      file = text;
      break;
    case 1:
      file = "\xEF\xBB\xBF" + text;
      break;
    case 2:
      file = "\xFF\xFE" + LarkspanLib::ToUtf16Le(text);
      break;
    case 3:
      file = LarkspanLib::ToUtf16Le(text);
      break;
  }

  Platform::tPlatform& p = Fuzz::FuzzPlatform::Get().Bundle();
  tExport exported;
  {
    Fuzz::RolledBack rolledBack(p);
    try {
      const int count = RegFile::RegImportText(p, file, "fuzz.reg");
      FUZZ_CHECK(count >= 0);
    } catch (const Platform::ERegistryError& e) {
      // Refused: the reason names the file and its line, and nothing was written.
      FUZZ_CHECK(std::string(e.what()).starts_with("fuzz.reg line "), e.what());
      FUZZ_CHECK(IsEmpty(*p.Machine) && IsEmpty(*p.User));
      return 0;
    }
    exported = ExportBoth(p);
  }
  FUZZ_CHECK(IsEmpty(*p.Machine) && IsEmpty(*p.User));
  // What was imported exports, and the export imports as the same tree.
  Fuzz::RolledBack rolledBackAgain(p);
  try {
    RegFile::RegImportText(p, exported.sMachine, "machine.reg");
    RegFile::RegImportText(p, exported.sUser, "user.reg");
  } catch (const Platform::ERegistryError& e) {
    FUZZ_CHECK(false, std::string("the export does not import: ") + e.what() + "\n" + Shown(exported));
  }
  const tExport reexported = ExportBoth(p);
  FUZZ_CHECK(reexported == exported, Shown(exported) + "\n  became\n  " + Shown(reexported));
  return 0;
}
