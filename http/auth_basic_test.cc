#include <gtest/gtest.h>

#include <string>

#include "http/auth.h"
#include "http/auth_test_support.h"
#include "quarry.h"
#include "quarry_internal.h"
#include "tests/support/log_capture.h"

namespace {

using auth_test::AuthState;
using auth_test::base64;
using quarry_test::LogCapture;

using auth_test::kError;
using auth_test::kHttp;

char *fixed_cnonce() { return strdup("0a4f113b"); }

TEST(CurlOutputAuth, BasicLineCarriesBase64OfUserColonPassword) {
  AuthState state;
  state->user = "Aladdin";
  state->password = "open sesame";
  state->pick.picked = 1;
  EXPECT_EQ(0, Curl_output_auth(state.get(), 0, "GET", "/"));
  EXPECT_EQ("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n", state.header());
}

TEST(CurlOutputAuth, BasicAfterBasicChallenge) {
  AuthState state;
  state->user = "admin";
  state->password = "1234";
  ASSERT_EQ(DL_AUTH_FINE, Curl_input_auth(state.get(), 0, "Basic realm=\"phone\""));
  EXPECT_EQ(0, Curl_output_auth(state.get(), 0, "GET", "/"));
  EXPECT_EQ("Authorization: Basic " + base64("admin:1234") + "\r\n", state.header());
}

TEST(CurlOutputAuth, ProxyBasicUsesProxyCredentialsAndPrefix) {
  AuthState state;
  state->user = "origin";
  state->proxy_user = "Aladdin";
  state->proxy_password = "open sesame";
  state->proxy_pick.picked = 1;
  EXPECT_EQ(0, Curl_output_auth(state.get(), 1, "GET", "/"));
  EXPECT_EQ("Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n", state.proxy_header());
  EXPECT_EQ("<null>", state.header());
}

TEST(CurlOutputAuth, BasicWithAbsentCredentialsEncodesTheColon) {
  AuthState state;
  state->pick.picked = 1;
  EXPECT_EQ(0, Curl_output_auth(state.get(), 0, "GET", "/"));
  EXPECT_EQ("Authorization: Basic Og==\r\n", state.header());
}

TEST(CurlOutputAuth, BasicCredentialsAreCutTo511Characters) {
  AuthState state;
  const std::string user(600, 'u');
  state->user = user.c_str();
  state->password = "secret";
  state->pick.picked = 1;
  EXPECT_EQ(0, Curl_output_auth(state.get(), 0, "GET", "/"));
  EXPECT_EQ("Authorization: Basic " + base64(std::string(511, 'u')) + "\r\n", state.header());
}

TEST(CurlOutputAuth, BasicReplacesThePreviousLine) {
  AuthState state;
  state->user = "a";
  state->password = "b";
  state->pick.picked = 1;
  state->header = strdup("Authorization: old\r\n");
  EXPECT_EQ(0, Curl_output_auth(state.get(), 0, "GET", "/"));
  EXPECT_EQ("Authorization: Basic " + base64("a:b") + "\r\n", state.header());
}

TEST(CurlOutputAuth, DigestPickBuildsTheDigestLine) {
  quarry::auth_set_cnonce_source(fixed_cnonce);
  AuthState state;
  state->user = "u";
  state->password = "p";
  ASSERT_EQ(DL_AUTH_FINE, Curl_input_auth(state.get(), 0, "Digest realm=\"r\", nonce=\"n\""));
  EXPECT_EQ(0, Curl_output_auth(state.get(), 0, "GET", "/x"));
  quarry::auth_set_cnonce_source(nullptr);
  const std::string response =
      auth_test::md5_hex(auth_test::md5_hex("u:r:p") + ":n:" + auth_test::md5_hex("GET:/x"));
  EXPECT_EQ(
      "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/x\", "
      "response=\"" +
          response + "\"\r\n",
      state.header());
}

TEST(CurlOutputAuth, NothingPickedIsNotHandled) {
  AuthState state;
  EXPECT_EQ(2, Curl_output_auth(state.get(), 0, "GET", "/"));
  EXPECT_EQ("<null>", state.header());
}

TEST(CurlOutputAuth, OriginPickDoesNotServeTheProxy) {
  AuthState state;
  state->pick.picked = 1;
  EXPECT_EQ(2, Curl_output_auth(state.get(), 1, "GET", "/"));
  EXPECT_EQ("<null>", state.proxy_header());
}

TEST(CurlOutputAuth, NullStateIsRefusedAndLogged) {
  LogCapture capture;
  EXPECT_EQ(2, Curl_output_auth(nullptr, 0, "GET", "/"));
  EXPECT_TRUE(capture.has(kHttp, kError, "Curl_output_auth param invalid\n"));
}

TEST(CurlOutputAuth, DigestPickWithNullMethodIsRefusedAndLogged) {
  AuthState state;
  ASSERT_EQ(DL_AUTH_FINE, Curl_input_auth(state.get(), 0, "Digest nonce=\"n\""));
  LogCapture capture;
  EXPECT_EQ(2, Curl_output_auth(state.get(), 0, nullptr, "/"));
  EXPECT_TRUE(capture.has(kHttp, kError, "Curl_output_digest param invalid\n"));
}

}  // namespace
