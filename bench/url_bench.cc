// URL parsing: the transfer parser, the HTTP parser and the rebuild run for
// every transfer and every redirect, on provisioning URLs like these.
#include <stdlib.h>

#include <string>

#include "bench/bench_support.h"
#include "quarry.h"
#include "quarry_internal.h"

namespace {

// Credentials written into the URL, a port of its own.
constexpr char kLoginUrl[] = "http://admin:Pr0v1s10n@prov.example.com:8080/cfg/0015651234ab.cfg";
// A bracketed IPv6 host with a port.
constexpr char kIpv6Url[] = "https://[2001:db8:10::25]:8443/provisioning/0015651234ab.xml";
// A device management server's URL with a long query and a token.
constexpr char kLongQueryUrl[] =
    "https://dms.example.net/dms/T46U/0015651234ab.cfg?mac=0015651234ab&model=T46U"
    "&fw=66.86.0.15&sn=8014562309871&lang=en&token="
    "3f9c1d2e8b7a60f54c3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a2918f0e1d2c"
    "7b6a59483726150f4e3d2c1b0a99887766554433221100ffeeddccbbaa998877";
// What the HTTP client hands dl_url_parse: no login in the URL, the
// credentials beside it.
constexpr char kPlainUrl[] = "http://prov.example.com:8080/cfg/0015651234ab.cfg";
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "Pr0v1s10n";

void free_parts(dl_url_parts *parts) {
  free(parts->host);
  free(parts->path);
  free(parts->user);
  free(parts->password);
  *parts = dl_url_parts{};
}

void BM_UrlSplit(benchmark::State &state, const char *url) {
  for (auto _ : state) {
    dl_url_parts parts{};
    int result = url_split(url, &parts);
    benchmark::DoNotOptimize(parts.host);
    free_parts(&parts);
    if (result != 0) {
      state.SkipWithError("url_split failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_UrlSplit, login, kLoginUrl);
BENCHMARK_CAPTURE(BM_UrlSplit, ipv6, kIpv6Url);
BENCHMARK_CAPTURE(BM_UrlSplit, long_query, kLongQueryUrl);

void BM_UrlParse(benchmark::State &state, const char *url) {
  for (auto _ : state) {
    int err = 0;
    dl_url *parsed = dl_url_parse(url, kUser, kPassword, &err);
    benchmark::DoNotOptimize(parsed);
    dl_url_free(parsed);
    if (parsed == nullptr) {
      state.SkipWithError("dl_url_parse failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_UrlParse, credentials, kPlainUrl);
BENCHMARK_CAPTURE(BM_UrlParse, ipv6, kIpv6Url);
BENCHMARK_CAPTURE(BM_UrlParse, long_query, kLongQueryUrl);

// The URL is split once; each iteration rebuilds it from the parts.
void BM_UrlRebuild(benchmark::State &state, const char *url) {
  dl_url_parts parts{};
  if (url_split(url, &parts) != 0) {
    free_parts(&parts);
    state.SkipWithError("url_split failed");
    return;
  }
  std::string url_text = url;
  char request_user[] = "phone";
  char request_password[] = "secret";
  dl_request request = {&url_text[0], request_user, request_password, nullptr};
  for (auto _ : state) {
    dl_http_param out{};
    int result = url_rebuild(&request, &out, &parts);
    benchmark::DoNotOptimize(out.url);
    free(out.url);
    if (result != 0) {
      state.SkipWithError("url_rebuild failed");
      break;
    }
  }
  free_parts(&parts);
}
BENCHMARK_CAPTURE(BM_UrlRebuild, login, kLoginUrl);
BENCHMARK_CAPTURE(BM_UrlRebuild, ipv6, kIpv6Url);
BENCHMARK_CAPTURE(BM_UrlRebuild, long_query, kLongQueryUrl);

}  // namespace
