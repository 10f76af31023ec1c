#include <memory>
// The generic entry's own decisions: argument checks, log lines, which
// client a URL goes to. Transfers over real protocols are tested with the
// clients.
#include <gtest/gtest.h>

#include <string>

#include "quarry.h"
#include "quarry_internal.h"
#include "tests/peer/scripted_peer.h"
#include "tests/support/log_capture.h"

namespace {

using quarry_test::LogCapture;

class FrontDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    dl_config_init();
    capture_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    capture_.reset();
    dl_exit();
  }
  dl_request request(const char *url) {
    dl_request req = {};
    req.url = const_cast<char *>(url);
    return req;
  }
  bool logged(int level, const std::string &line) { return capture_->has(2, level, line); }

  std::unique_ptr<LogCapture> capture_;
  char redirect_[512] = "";
  dl_error err_ = {};
};

TEST_F(FrontDoor, EveryEntryLogsItsName) {
  dl_open(nullptr, nullptr, nullptr, nullptr);
  dl_read(nullptr, nullptr, 0, nullptr);
  dl_close(nullptr);
  dl_download(nullptr, nullptr, nullptr, nullptr);
  dl_upload(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
  for (const char *name : {"dl_open", "dl_read", "dl_close", "dl_download", "dl_upload"}) {
    EXPECT_TRUE(logged(6, std::string("Enter Func ") + name + "....\n")) << name;
  }
}

TEST_F(FrontDoor, OpenRefusesMissingArgumentsAndNullsOut) {
  dl_request req = request("http://127.0.0.1/x");
  dl_handle *h = reinterpret_cast<dl_handle *>(0x1);
  EXPECT_EQ(dl_open(&req, &h, redirect_, nullptr), -1);
  EXPECT_EQ(h, nullptr);
  dl_request no_url = {};
  h = reinterpret_cast<dl_handle *>(0x1);
  EXPECT_EQ(dl_open(&no_url, &h, redirect_, &err_), -1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(dl_open(&req, nullptr, redirect_, &err_), -1);
  EXPECT_EQ(capture_->count(2, 3, "Invalid Param!\n"), 3);
}

TEST_F(FrontDoor, OpenHttpWithoutRedirectBufferFailsBeforeConnecting) {
  quarry_test::TcpPeer peer;
  peer.add({quarry_test::read_bytes(1)});
  peer.start();
  std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/x";
  dl_request req = request(url.c_str());
  dl_handle *h = reinterpret_cast<dl_handle *>(0x1);
  EXPECT_EQ(dl_open(&req, &h, nullptr, &err_), -1);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(logged(3, "New Url NULL!\n"));
  EXPECT_FALSE(peer.wait(300));
}

TEST_F(FrontDoor, OpenZeroesTheErrorReport) {
  dl_request req = request("http://[::1/x");
  dl_handle *h = nullptr;
  err_.code = 77;
  strcpy(err_.msg, "stale");
  EXPECT_EQ(dl_open(&req, &h, redirect_, &err_), -1);
  EXPECT_EQ(err_.code, 0);
  EXPECT_STREQ(err_.msg, "");
  EXPECT_TRUE(logged(3, "URL Parsing Fail!\n"));
}

TEST_F(FrontDoor, ReadRefusesZeroLengthAndNulls) {
  dl_handle h = {DL_SCHEME_HTTP, nullptr};
  char buf[8];
  EXPECT_EQ(dl_read(&h, buf, 0, &err_), -1);
  EXPECT_EQ(dl_read(&h, buf, -5, &err_), -1);
  EXPECT_EQ(dl_read(&h, nullptr, 8, &err_), -1);
  EXPECT_EQ(dl_read(&h, buf, 8, nullptr), -1);
  EXPECT_EQ(dl_read(nullptr, buf, 8, &err_), -1);
  EXPECT_EQ(capture_->count(2, 3, "Invalid Param!\n"), 5);
}

TEST_F(FrontDoor, ReadRefusesUnknownScheme) {
  dl_handle h = {DL_SCHEME_NONE, nullptr};
  char buf[8];
  EXPECT_EQ(dl_read(&h, buf, sizeof(buf), &err_), -1);
  EXPECT_TRUE(logged(3, "Protocol Type Not Support!\n"));
}

TEST_F(FrontDoor, CloseOfNullIsOnlyLogged) {
  dl_close(nullptr);
  EXPECT_TRUE(logged(3, "Invalid Param!\n"));
}

TEST_F(FrontDoor, DownloadChecksArgumentsAndUrl) {
  dl_request req = request("http://127.0.0.1/x");
  EXPECT_EQ(dl_download(&req, nullptr, redirect_, &err_), -1);
  EXPECT_EQ(dl_download(&req, "/tmp/x", redirect_, nullptr), -1);
  EXPECT_EQ(capture_->count(2, 3, "Invalid Param!\n"), 2);
  dl_request bad = request("http://[::1/x");
  EXPECT_EQ(dl_download(&bad, "/tmp/x", redirect_, &err_), -1);
  EXPECT_TRUE(logged(3, "URL Pasing Fail!\n"));
  EXPECT_EQ(dl_download(&req, "/tmp/x", nullptr, &err_), -1);
  EXPECT_TRUE(logged(3, "New Url Null!\n"));
}

TEST_F(FrontDoor, UploadChecksArgumentsAndHttpNeeds) {
  dl_request req = request("http://127.0.0.1/x");
  EXPECT_EQ(dl_upload(&req, nullptr, nullptr, redirect_, &err_, "", 1, 0), -1);
  EXPECT_TRUE(logged(3, "Invalid Param!\n"));
  EXPECT_EQ(dl_upload(&req, "/etc/hostname", nullptr, redirect_, &err_, nullptr, 1, 0), -1);
  EXPECT_EQ(dl_upload(&req, "/etc/hostname", nullptr, nullptr, &err_, "", 1, 0), -1);
  EXPECT_EQ(capture_->count(2, 3, "New Url Or Header Null!\n"), 2);
  dl_request bad = request("ftp://[::1/x");
  EXPECT_EQ(dl_upload(&bad, "/etc/hostname", nullptr, redirect_, &err_, "", 1, 0), -1);
  EXPECT_TRUE(logged(3, "URL Pasing Fail!\n"));
}

TEST_F(FrontDoor, FtpDownloadLogsLoginWithMaskedPassword) {
  dl_request req = request("ftp://bob:hunter2@127.0.0.1:1/f.bin");
  dl_download(&req, "/tmp/quarry-never-written", redirect_, &err_);
  EXPECT_TRUE(logged(6, "FTP Login Info:uername=bob passwd=******\n"));
  EXPECT_FALSE(capture_->mentions("hunter2"));
}

TEST_F(FrontDoor, FtpUploadFormsTargetFromUrlDirectory) {
  dl_request req = request("ftp://127.0.0.1:1/cfg/x.cfg");
  dl_upload(&req, "/home/a.cfg", "", redirect_, &err_, nullptr, 0, 0);
  EXPECT_TRUE(logged(6, "Uplaod path without filename is /cfg/x.cfg \n"));
}

TEST_F(FrontDoor, UrlWithoutSchemeGoesToTheTftpClient) {
  quarry_test::UdpPeer peer;
  // Takes the read request, answers with one short DATA block (opcode 3,
  // block 1, "cfg") and takes its ACK.
  peer.set_script({quarry_test::read_bytes(0), quarry_test::send_bytes(std::string("\0\3\0\1cfg", 7)),
                   quarry_test::read_bytes(0)});
  peer.start();
  std::string url = "127.0.0.1:" + std::to_string(peer.port()) + "/boot/cfg.txt";
  dl_request req = request(url.c_str());
  quarry_test::TempDir dir;
  EXPECT_EQ(dl_download(&req, dir.file("cfg.txt").c_str(), nullptr, &err_), 0) << err_.msg;
  ASSERT_TRUE(peer.wait());
  ASSERT_EQ(peer.datagrams().size(), 2u);
  EXPECT_EQ(peer.datagrams()[0], std::string("\0\1boot/cfg.txt\0octet\0blksize\0" "1432\0", 34));
  EXPECT_EQ(quarry_test::read_file(dir.file("cfg.txt")), "cfg");
}

std::string http_ok(const std::string &body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(FrontDoor, HttpDownloadSavesBodyAndSendsNoLogin) {
  quarry_test::TcpPeer peer;
  peer.add({quarry_test::read_until("\r\n\r\n"), quarry_test::send_bytes(http_ok("payload")),
            quarry_test::close_conn()});
  peer.start();
  quarry_test::TempDir dir;
  std::string url =
      "http://bob:pw@127.0.0.1:" + std::to_string(peer.port()) + "/dir/f.bin";
  dl_request req = request(url.c_str());
  ASSERT_EQ(dl_download(&req, dir.file("f.bin").c_str(), redirect_, &err_), 0) << err_.msg;
  EXPECT_EQ(quarry_test::read_file(dir.file("f.bin")), "payload");
  ASSERT_TRUE(peer.wait());
  std::string sent = peer.received(0);
  EXPECT_EQ(sent.rfind("GET /dir/f.bin HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_EQ(sent.find("bob"), std::string::npos);
}

TEST_F(FrontDoor, HttpStreamReadsTheWholeBody) {
  quarry_test::TcpPeer peer;
  peer.add({quarry_test::read_until("\r\n\r\n"), quarry_test::send_bytes(http_ok("0123456789")),
            quarry_test::close_conn()});
  peer.start();
  std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/s";
  dl_request req = request(url.c_str());
  dl_handle *h = nullptr;
  ASSERT_EQ(dl_open(&req, &h, redirect_, &err_), 0) << err_.msg;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->scheme, static_cast<uint32_t>(DL_SCHEME_HTTP));
  std::string body;
  char buf[4];
  int n;
  while ((n = dl_read(h, buf, sizeof(buf), &err_)) > 0) body.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(body, "0123456789");
  dl_close(h);
}

class FrontDoorUploadMode : public FrontDoor,
                            public ::testing::WithParamInterface<std::pair<int, const char *>> {};

TEST_P(FrontDoorUploadMode, HttpUploadMethodFollowsMode) {
  quarry_test::TcpPeer peer;
  peer.add({quarry_test::read_until("DATA"),
            quarry_test::send_bytes("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"),
            quarry_test::close_conn()});
  peer.start();
  quarry_test::TempDir dir;
  std::string file = dir.write("a.cfg", "DATA");
  std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/up/x.cfg";
  dl_request req = request(url.c_str());
  ASSERT_EQ(dl_upload(&req, file.c_str(), "ignored.cfg", redirect_, &err_, "", GetParam().first, 0),
            0)
      << err_.msg;
  ASSERT_TRUE(peer.wait());
  std::string expected = std::string(GetParam().second) + " /up/x.cfg HTTP/1.1\r\n";
  EXPECT_EQ(peer.received(0).rfind(expected, 0), 0u) << peer.received(0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FrontDoorUploadMode,
                         ::testing::Values(std::make_pair(7, "POST"), std::make_pair(0, "POST"),
                                           std::make_pair(1, "POST"), std::make_pair(2, "PUT")));

}  // namespace
