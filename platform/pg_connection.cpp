/*
 * Wraps libpq calls so that connections and results free themselves, and failures come back as
 * values to check instead of exceptions. A caller opens a PgConnection, checks Ok(), then runs
 * statements, each of which hands back a PgResult that owns its PGresult. Parameters gather in a
 * PgParams, whose parallel arrays go straight to libpq. Message texts from both the connection and
 * its results pass through PgOneLine.
 */
#include "platform/pg_connection.h"

#include <arpa/inet.h>
#include <endian.h>

#include <algorithm>
#include <cstring>

namespace Platform {

std::string PgOneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    // Skips a blank at the start or after another blank, so "\na\r\n\tb" gives "a b"; one trailing
    // blank can remain and is cut after the loop.
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

int64_t PgResult::Integer(int row, int column) const {
  std::string_view f = Field(row, column);
  // The field's width alone picks the integer type, so the result must have been asked for in
  // binary: the text "1234" would be read as an int4. Other widths, including the zero length of
  // an SQL null, give 0.
  if (f.size() == 8) {
    uint64_t v = 0;
    std::memcpy(&v, f.data(), 8);
    return static_cast<int64_t>(be64toh(v));
  }
  if (f.size() == 4) {
    uint32_t v = 0;
    std::memcpy(&v, f.data(), 4);
    // The signed cast comes before widening to keep the sign: bytes FF FF FF FE give -2, not
    // 4294967294.
    return static_cast<int32_t>(ntohl(v));
  }
  if (f.size() == 2) {
    uint16_t v = 0;
    std::memcpy(&v, f.data(), 2);
    return static_cast<int16_t>(ntohs(v));
  }
  return 0;
}

std::string PgResult::SqlState() const {
  const char* s = p ? PQresultErrorField(p.get(), PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string PgResult::Message() const {
  if (!p) return "no result from the server";
  // The primary field lacks the severity prefix; a result without that field falls back to the
  // full error text.
  if (const char* primary = PQresultErrorField(p.get(), PG_DIAG_MESSAGE_PRIMARY)) return PgOneLine(primary);
  return PgOneLine(PQresultErrorMessage(p.get()));
}

PgParams& PgParams::Int8(int64_t v) {
  uint64_t be = htobe64(static_cast<uint64_t>(v));
  values.emplace_back(reinterpret_cast<const char*>(&be), 8);
  lengths.push_back(8);
  formats.push_back(1);
  types.push_back(20);  // int8
  return *this;
}

PgParams& PgParams::Int2(int16_t v) {
  uint16_t be = htons(static_cast<uint16_t>(v));
  values.emplace_back(reinterpret_cast<const char*>(&be), 2);
  lengths.push_back(2);
  formats.push_back(1);
  types.push_back(21);  // int2
  return *this;
}

PgParams& PgParams::Bytes(std::string_view v) {
  values.emplace_back(v);
  lengths.push_back(static_cast<int>(v.size()));
  formats.push_back(1);
  types.push_back(17);  // bytea
  return *this;
}

PgParams& PgParams::Binary(Oid type, std::string bytes) {
  // The length is taken before the move, which may leave bytes empty.
  lengths.push_back(static_cast<int>(bytes.size()));
  values.push_back(std::move(bytes));
  formats.push_back(1);
  types.push_back(type);
  return *this;
}

PgParams& PgParams::Text(std::string_view v) {
  values.emplace_back(v);
  lengths.push_back(static_cast<int>(v.size()));
  formats.push_back(1);  // text's binary form is its bytes
  types.push_back(25);   // text
  return *this;
}

const char* const* PgParams::Values() {
  // Rebuilt on each call because adding a value can move the strings and leave older pointers
  // dangling. Use the array before the next value is added.
  pointers.clear();
  for (const std::string& v : values) pointers.push_back(v.data());
  return pointers.data();
}

PgConnection::PgConnection(const std::vector<std::pair<std::string, std::string>>& params) {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // libpq finds the end of both arrays by a null keyword.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn.reset(PQconnectdbParams(keys.data(), values.data(), 1));
  // The server's notices ("relation ... already exists, skipping") are not for the user.
  if (conn)
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
}

std::string PgConnection::Message() const {
  if (!conn) return "out of memory";
  std::string text = PgOneLine(PQerrorMessage(conn.get()));
  // "connection to server at "h" (1.2.3.4), port 5432 failed: FATAL: ..." keeps its reason.
  if (text.starts_with("connection to server ")) {
    // The 9 is the length of " failed: ", so the text left starts at the reason.
    size_t at = text.find(" failed: ");
    if (at != std::string::npos) text.erase(0, at + 9);
  }
  return text;
}

std::string PgConnection::Host() const {
  const char* h = conn ? PQhost(conn.get()) : nullptr;
  return h ? h : "";
}

std::string PgConnection::Port() const {
  const char* p = conn ? PQport(conn.get()) : nullptr;
  return p && *p ? p : "5432";
}

std::string PgConnection::Database() const {
  const char* d = conn ? PQdb(conn.get()) : nullptr;
  return d ? d : "";
}

// The new session has none of the old one's prepared statements; Prepare must run again before
// ExecPrepared.
bool PgConnection::Reset() {
  if (!conn) return false;
  PQreset(conn.get());
  return Ok();
}

PgResult PgConnection::Exec(const std::string& sql) { return PgResult(PQexec(conn.get(), sql.c_str())); }

PgResult PgConnection::Exec(const std::string& sql, PgParams& params, bool binaryResult) {
  return PgResult(PQexecParams(conn.get(), sql.c_str(), params.Count(), params.Types(), params.Values(),
                               params.Lengths(), params.Formats(), binaryResult ? 1 : 0));
}

PgResult PgConnection::CopyIn(const std::string& sql, const std::string& data) {
  PgResult start(PQexec(conn.get(), sql.c_str()));
  // Any other status, such as a rejected statement, means no copy is under way, so that result is
  // the answer.
  if (start.Status() != PGRES_COPY_IN) return start;
  bool sent = true;
  // Pieces of 1 MiB keep each length within an int; 2.5 MiB goes out as 1, 1 and 0.5. A piece may
  // end inside a row.
  for (size_t at = 0; sent && at < data.size(); at += 1 << 20) {
    const size_t n = std::min<size_t>(1 << 20, data.size() - at);
    sent = PQputCopyData(conn.get(), data.data() + at, static_cast<int>(n)) == 1;
  }
  // A non-null text makes the server fail the COPY, so partly sent data is not kept.
  PQputCopyEnd(conn.get(), sent ? nullptr : "the data could not be sent");
  // Results are read until null, as libpq needs before the connection takes another command; the
  // last one is returned.
  PgResult last;
  while (PGresult* r = PQgetResult(conn.get())) last = PgResult(r);
  return last;
}

PgResult PgConnection::Prepare(const std::string& name, const std::string& sql,
                               const std::vector<Oid>& types) {
  return PgResult(
      PQprepare(conn.get(), name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
}

PgResult PgConnection::ExecPrepared(const std::string& name, PgParams& params, bool binaryResult) {
  // No types are passed here: they were settled by Prepare, and the values must be added in that
  // order.
  return PgResult(PQexecPrepared(conn.get(), name.c_str(), params.Count(), params.Values(), params.Lengths(),
                                 params.Formats(), binaryResult ? 1 : 0));
}

}  // namespace Platform
