/*
 * Turns an event into either one systemd journal entry or one appended line of a text file. Both
 * routes rate the event through JournalPriority, and both raise EEventLogError when the entry does
 * not get out. The journal route builds its fields and hands them to a replaceable send function.
 * The file route keeps no descriptor between events: it checks the folder, opens the file, checks
 * what it opened, writes once and closes, in that order.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "support/datetime.h"
#include "support/text.h"

namespace Platform {

namespace {

// Fields go as whole byte strings: the text begins with line breaks and may hold any byte.
int SendToJournal(const std::vector<std::string>& fields) {
  // The iovecs point into the strings of `fields` without copying, so those must stay unchanged
  // until the send returns. The const_cast is there because iov_base is a plain void*.
  std::vector<iovec> iov;
  iov.reserve(fields.size());
  for (const std::string& f : fields) iov.push_back(iovec{const_cast<char*>(f.data()), f.size()});
  return sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

}  // namespace

// The results stay within 3 to 6, which FileEventLog relies on when it indexes its table of names.
int JournalPriority(uint16_t type) {
  switch (type) {
    case kEventError:
      return 3;
    case kEventWarning:
      return 4;
    case kEventInformation:
      return 6;
    default:
      return 5;
  }
}

// An empty function would throw when called, so it is replaced here and ReportEvent can call
// `send` unchecked.
JournalEventLog::JournalEventLog(tJournalSend send) : send(send ? std::move(send) : SendToJournal) {}

void JournalEventLog::ReportEvent(uint16_t type, uint16_t category, uint32_t id, const std::string& source,
                                  const std::string& text) {
  const std::vector<std::string> fields = {
      "MESSAGE=" + text,
      "PRIORITY=" + std::to_string(JournalPriority(type)),
      "SYSLOG_IDENTIFIER=" + source,
      "LARKSPAN_EVENT_ID=" + std::to_string(id),
      "LARKSPAN_EVENT_CATEGORY=" + std::to_string(category),
      "LARKSPAN_EVENT_TYPE=" + std::to_string(type),
  };
  int rc = send(fields);
  if (rc < 0)
    throw EEventLogError("Cannot write to the journal (source " + source + ", event " + std::to_string(id) +
                         "): " + std::strerror(-rc));
}

FileEventLog::FileEventLog(std::string fileName, Clock& c) : sFileName(std::move(fileName)), clock(c) {}

void FileEventLog::ReportEvent(uint16_t type, uint16_t, uint32_t id, const std::string& source,
                               const std::string& text) {
  static const char* const kPriorityNames[] = {"emerg",   "alert",  "crit", "err",
                                               "warning", "notice", "info", "debug"};
  // The text is escaped before the closing line break is added, so a break inside the text cannot
  // end the line early.
  const std::string line =
      LarkspanLib::FormatDateTime("yyyy-mm-dd hh:nn:ss", clock.Now(), LarkspanLib::RegionalSettings{}) + " " +
      source + "[" + std::to_string(id) + "] " + kPriorityNames[JournalPriority(type)] + ": " +
      LarkspanLib::EscapeControls(text) + "\n";
  const std::string context = " (source " + source + ", event " + std::to_string(id) + ")";
  // Always throws, so the code after a call to it can count on the check having passed.
  const auto refuse = [&](const std::string& why) {
    throw EEventLogError("Cannot open the journal file " + sFileName + context + ": " + why);
  };
  // Whoever else may write the folder could plant a link or a file of their own under the
  // file's name: such a folder is refused, unless it is sticky (as /tmp) and the file ours.
  const size_t slash = sFileName.find_last_of('/');
  // "/var/x/a.log" gives "/var/x", "/a.log" gives "/", and a bare "a.log" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : sFileName.substr(0, slash);
  struct stat where {};
  if (::stat(folder.c_str(), &where) != 0) refuse(std::strerror(errno));
  const bool bShared = (where.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (bShared && (where.st_mode & S_ISVTX) == 0)
    refuse("its folder " + folder +
           " can be written by others and is not sticky; keep it in a folder of its own");
  // O_APPEND places each write at the current end of the file, even with other writers. O_NOFOLLOW
  // makes a link in the last part of the path fail with ELOOP.
  const int fd =
      ::open(sFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) refuse(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  struct stat st {};
  // The check goes through the descriptor, so it concerns the very file that will be written,
  // whatever happens to the name meanwhile.
  if (::fstat(fd, &st) != 0 || (bShared && st.st_uid != ::geteuid())) {
    ::close(fd);
    refuse("it is not ours, in a folder others can write (" + folder + ")");
  }
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // Saved first, since close may change errno.
  const int error = errno;
  ::close(fd);
  // A short write is reported, not continued: a second write could land after another program's
  // line.
  if (n != static_cast<ssize_t>(line.size()))
    throw EEventLogError("Cannot write to the journal file " + sFileName + " (source " + source + ", event " +
                         std::to_string(id) + "): " + (n < 0 ? std::strerror(error) : "a short write"));
}

}  // namespace Platform
