// Where a hive is stored: a file path, or a PostgreSQL connection URI
// postgresql://[USER[:PASSWORD]@]HOST[:PORT]/DBNAME[?PARAMS] (postgres:// too), the
// parameters as libpq takes them. A password in the URI is a secret: these routines let
// messages and listings show the URI without it.
#pragma once

#include <string>

namespace Platform {

// True for a text that begins with "postgresql://" or "postgres://".
bool IsPostgresUri(const std::string& location);

// True when a PostgreSQL URI carries a password (after USER: or as a password= parameter).
bool StoreUriHasPassword(const std::string& location);

// The URI without its password: "postgresql://u:secret@h/db?password=x&sslmode=require"
// gives "postgresql://u@h/db?sslmode=require". Anything else is returned as it is.
std::string RedactStoreUri(const std::string& location);

}  // namespace Platform
