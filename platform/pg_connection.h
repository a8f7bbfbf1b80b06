// A thin RAII wrapper of libpq: a connection that is finished on every way out, results
// that are cleared on every way out. No SQL of its own; the callers write theirs, with
// every outside value passed as a parameter.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One result of libpq; empty (null) when libpq returned none.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) : p(result) {}
  PGresult* get() const { return p.get(); }
  explicit operator bool() const { return p != nullptr; }
  ExecStatusType Status() const { return p ? PQresultStatus(p.get()) : PGRES_FATAL_ERROR; }
  // True for a command that succeeded (with or without rows).
  bool Ok() const { return Status() == PGRES_COMMAND_OK || Status() == PGRES_TUPLES_OK; }
  int Rows() const { return p ? PQntuples(p.get()) : 0; }
  bool IsNull(int row, int column) const { return PQgetisnull(p.get(), row, column) != 0; }
  // A field's bytes (text, or binary when the result was asked for in binary).
  std::string_view Field(int row, int column) const {
    return std::string_view(PQgetvalue(p.get(), row, column),
                            static_cast<size_t>(PQgetlength(p.get(), row, column)));
  }
  // A binary int8, int4 or int2 field.
  int64_t Integer(int row, int column) const;
  // The server's SQLSTATE ("" when none), and its message on one line.
  std::string SqlState() const;
  std::string Message() const;

 private:
  struct tClear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, tClear> p;
};

// Parameters for PQexecParams/PQexecPrepared, each kept as bytes in the binary format
// (integers in network byte order, byte strings as they are) with its type.
class PgParams {
 public:
  PgParams& Int8(int64_t v);
  PgParams& Int2(int16_t v);
  PgParams& Bytes(std::string_view v);  // bytea
  // A value already in the binary form of its type (an array built by the caller).
  PgParams& Binary(Oid type, std::string bytes);
  PgParams& Text(std::string_view v);  // text (UTF-8, as the server checks it)
  int Count() const { return static_cast<int>(values.size()); }
  const Oid* Types() const { return types.data(); }
  const char* const* Values();
  const int* Lengths() const { return lengths.data(); }
  const int* Formats() const { return formats.data(); }

 private:
  std::vector<std::string> values;
  std::vector<const char*> pointers;
  std::vector<int> lengths, formats;
  std::vector<Oid> types;
};

class PgConnection {
 public:
  // Connects with libpq's keyword/value pairs (expand_dbname on: a "dbname" holding a URI
  // is read as one, its parameters winning over the pairs before it). Never raises: check
  // Ok() and Message().
  PgConnection(const std::vector<std::pair<std::string, std::string>>& params);
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection() = default;

  PGconn* get() const { return conn.get(); }
  bool Ok() const { return conn && PQstatus(conn.get()) == CONNECTION_OK; }
  // libpq's last message on one line ("" when none), without its "connection to server at
  // ... failed:" preamble, which callers replace with their own naming of the server.
  std::string Message() const;
  // Host, port and database of the connection as libpq resolved them.
  std::string Host() const;
  std::string Port() const;
  std::string Database() const;
  // Connects again with the same parameters; false when that fails.
  bool Reset();

  // A statement with no parameters (several, separated by ";", in one round trip).
  PgResult Exec(const std::string& sql);
  // One statement with parameters; results in binary when binaryResult.
  PgResult Exec(const std::string& sql, PgParams& params, bool binaryResult);
  // A COPY ... FROM STDIN statement with its data (in the statement's format); the result of
  // the COPY.
  PgResult CopyIn(const std::string& sql, const std::string& data);
  // A named prepared statement of this session, and running it.
  PgResult Prepare(const std::string& name, const std::string& sql, const std::vector<Oid>& types);
  PgResult ExecPrepared(const std::string& name, PgParams& params, bool binaryResult);

 private:
  struct tFinish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, tFinish> conn;
};

// A libpq message on one line: line breaks and tabs become spaces, runs of spaces one.
std::string PgOneLine(const std::string& text);

}  // namespace Platform
