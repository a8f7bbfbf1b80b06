/*
 * Stands in for the PostgreSQL engine: opening a hive there always raises ERegistryError, so no
 * backend results.
 */
#include "platform/registry_backend.h"

namespace Platform {

std::unique_ptr<RegistryBackend> OpenPostgresBackend(const std::string& uri, TStoreAccess,
                                                     const std::string&) {
  throw ERegistryError("Cannot open the registry store " + uri + ": PostgreSQL is not supported yet");
}

}  // namespace Platform
