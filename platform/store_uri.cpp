/*
 * Finds and removes the password of a PostgreSQL URI by scanning its text, without decoding or
 * validating it. AfterScheme turns other locations away and gives the scans their starting offset;
 * UserInfoEnd and IsPasswordParameter then settle what counts as a password for both the check and
 * the redaction, so that the two agree.
 */
#include "platform/store_uri.h"

#include <string_view>

namespace Platform {

namespace {

// The offset just after "://" of a PostgreSQL URI, 0 for anything else.
size_t AfterScheme(const std::string& location) {
  for (std::string_view scheme : {"postgresql://", "postgres://"})
    if (location.starts_with(scheme)) return scheme.size();
  return 0;
}

// Where the user information ends: the offset of its "@", npos when the URI has none. As
// libpq reads it, the user information cannot hold a "/".
size_t UserInfoEnd(const std::string& uri, size_t start) {
  size_t end = uri.find_first_of("@/?", start);
  return end != std::string::npos && uri[end] == '@' ? end : std::string::npos;
}

bool IsPasswordParameter(std::string_view pair) { return pair.substr(0, pair.find('=')) == "password"; }

}  // namespace

bool IsPostgresUri(const std::string& location) { return AfterScheme(location) > 0; }

bool StoreUriHasPassword(const std::string& location) {
  const size_t start = AfterScheme(location);
  if (start == 0) return false;
  if (size_t at = UserInfoEnd(location, start); at != std::string::npos && location.find(':', start) < at)
    return true;
  size_t query = location.find('?', start);
  for (size_t pos = query; pos != std::string::npos; pos = location.find('&', pos + 1)) {
    std::string_view rest(location.data() + pos + 1, location.size() - pos - 1);
    if (IsPasswordParameter(rest.substr(0, rest.find('&')))) return true;
  }
  return false;
}

std::string RedactStoreUri(const std::string& location) {
  const size_t start = AfterScheme(location);
  if (start == 0) return location;
  std::string uri = location;
  if (size_t at = UserInfoEnd(uri, start); at != std::string::npos) {
    size_t colon = uri.find(':', start);
    // A port's colon, as in u@h:5432, lies after the "@" and stays; a missing colon is npos, which
    // is never below `at`.
    if (colon < at) uri.erase(colon, at - colon);
  }
  size_t query = uri.find('?', start);
  if (query == std::string::npos) return uri;
  std::string kept;
  size_t pos = query + 1;
  while (pos <= uri.size()) {
    size_t end = uri.find('&', pos);
    if (end == std::string::npos) end = uri.size();
    std::string_view pair(uri.data() + pos, end - pos);
    if (!pair.empty() && !IsPasswordParameter(pair)) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    pos = end + 1;
  }
  // Cut only now: each `pair` above is a view into `uri`.
  uri.erase(query);
  if (!kept.empty()) uri += "?" + kept;
  return uri;
}

}  // namespace Platform
