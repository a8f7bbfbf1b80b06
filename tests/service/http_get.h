// One HTTP GET for tests, by libcurl: the metrics endpoint and Prometheus's HTTP API.
#pragma once

#include <curl/curl.h>

#include <string>

namespace SamplerTest {

struct tHttpReply {
  long iStatus = 0;  // 0 when nothing came back
  std::string sContentType;
  std::string sBody;
  std::string sError;  // libcurl's reason when nothing came back
};

// GETs `url` (at most timeoutMs), sending `accept` as the Accept header when not empty.
inline tHttpReply HttpGet(const std::string& url, const std::string& accept = "", long timeoutMs = 10000) {
  tHttpReply reply;
  CURL* curl = curl_easy_init();
  if (!curl) {
    reply.sError = "curl_easy_init failed";
    return reply;
  }
  curl_slist* headers = nullptr;
  if (!accept.empty()) headers = curl_slist_append(headers, ("Accept: " + accept).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // loopback only: never through a proxy of the environment
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.sBody);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* body) {
        static_cast<std::string*>(body)->append(data, size * n);
        return size * n;
      });
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.iStatus);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.sContentType = type;
  } else {
    reply.sError = curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// A text as one component of a URL's query (curl's escape).
inline std::string UrlEscape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

}  // namespace SamplerTest
