// FTP uploads and the front door's FTP branches, black box: scripted
// loopback servers (real servers: ftp_servers_test.cc).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarry.h"
#include "quarry_internal.h"
#include "tests/acceptance/ftp_peer.h"
#include "tests/support/log_capture.h"

namespace {

using acceptance::FtpPeer;
using quarry_test::LogCapture;
using quarry_test::TempDir;

constexpr unsigned kFtp = DL_LOG_MODULE_FTP;
constexpr unsigned kCommon = DL_LOG_MODULE_COMMON;
constexpr int kError = 3;
constexpr int kNotice = 5;
constexpr int kInfo = 6;
constexpr int kAppend = 1;
constexpr int kStore = 2;
constexpr int kLimitStore = 1;
constexpr int kLimitStop = 2;

class FtpSend : public ::testing::Test {
 protected:
  void SetUp() override {
    acceptance::apply_ftp_settings(settings_);
    memset(&err_, 0, sizeof(err_));
    local_ = dir_.write("a.cfg", std::string(300, 'L'));
  }
  void set_max(uint32_t max) {
    settings_.max_file_size = max;
    acceptance::apply_ftp_settings(settings_);
  }
  int send(FtpPeer &peer, const char *remote, int mode, int limit) {
    peer.start();
    int rc = dl_ftp_send_file("127.0.0.1", peer.port(), "u", "p", remote, local_.c_str(), mode,
                              limit, &err_);
    peer.finish();
    return rc;
  }
  static bool has_cmd(const FtpPeer &peer, const std::string &cmd) {
    for (const std::string &c : peer.commands())
      if (c == cmd) return true;
    return false;
  }
  acceptance::FtpSettings settings_;
  TempDir dir_;
  std::string local_;
  dl_error err_;
};

TEST_F(FtpSend, StoreSendsTheFileReads226AndQuits) {
  FtpPeer peer;
  peer.queue("SIZE", "213 0\r\n");
  LogCapture cap;
  ASSERT_EQ(0, send(peer, "/up/a.cfg", kStore, kLimitStore));
  EXPECT_EQ(std::string(300, 'L'), peer.stored());
  std::vector<std::string> want = {"USER u", "PASS p", "TYPE I", "PASV", "SIZE up/a.cfg",
                                   "STOR up/a.cfg", "QUIT"};
  EXPECT_EQ(want, peer.commands());
  EXPECT_TRUE(cap.has(kFtp, kInfo, "FTP STOR\n")) << cap.text();
  EXPECT_TRUE(cap.has(kFtp, kNotice, "Post open success\n")) << cap.text();
  EXPECT_TRUE(cap.has(kFtp, kNotice, "send: 300 bytes\n")) << cap.text();
}

TEST_F(FtpSend, AppendOfAFileTheServerHasUsesAppe) {
  FtpPeer peer;
  peer.queue("SIZE", "213 10\r\n");
  LogCapture cap;
  ASSERT_EQ(0, send(peer, "a.cfg", kAppend, kLimitStore));
  EXPECT_TRUE(has_cmd(peer, "APPE a.cfg"));
  EXPECT_TRUE(cap.has(kFtp, kInfo, "FTP APPE\n")) << cap.text();
}

TEST_F(FtpSend, AppendOfAFileMissingOnTheServerUsesStor) {
  FtpPeer peer;
  peer.queue("SIZE", "550 not found\r\n");
  LogCapture cap;
  ASSERT_EQ(0, send(peer, "a.cfg", kAppend, kLimitStore));
  EXPECT_TRUE(has_cmd(peer, "STOR a.cfg"));
  EXPECT_FALSE(has_cmd(peer, "APPE a.cfg"));
  EXPECT_TRUE(cap.has(kFtp, kInfo, "File not found, use STOR\n")) << cap.text();
}

TEST_F(FtpSend, OverTheLimitWithLimitModeOneStores) {
  set_max(1000);
  FtpPeer peer;
  peer.queue("SIZE", "213 900\r\n");
  LogCapture cap;
  ASSERT_EQ(0, send(peer, "a.cfg", kAppend, kLimitStore));
  EXPECT_TRUE(has_cmd(peer, "STOR a.cfg"));
  EXPECT_TRUE(cap.has(kFtp, kInfo, "exceed max file size,stor\n")) << cap.text();
}

TEST_F(FtpSend, OverTheLimitWithLimitModeTwoQuitsAndFails) {
  set_max(1000);
  FtpPeer peer;
  peer.queue("SIZE", "213 900\r\n");
  LogCapture cap;
  EXPECT_EQ(-1, send(peer, "a.cfg", kAppend, kLimitStop));
  EXPECT_EQ(DL_ERR_MAX_SIZE, err_.code);
  EXPECT_EQ("QUIT", peer.commands().back());
  EXPECT_FALSE(has_cmd(peer, "APPE a.cfg"));
  EXPECT_TRUE(cap.has(kFtp, kInfo, "exceed max file size,stop\n")) << cap.text();
}

TEST_F(FtpSend, OverTheLimitWithUnknownLimitModeFails) {
  set_max(1000);
  FtpPeer peer;
  peer.queue("SIZE", "213 900\r\n");
  LogCapture cap;
  EXPECT_EQ(-1, send(peer, "a.cfg", kAppend, 9));
  EXPECT_EQ(DL_ERR_FTP_REPLY, err_.code);
  EXPECT_TRUE(cap.has(kFtp, kError, "unknow limit mode\n")) << cap.text();
}

TEST_F(FtpSend, UnknownPostModeFails) {
  FtpPeer peer;
  peer.queue("SIZE", "213 0\r\n");
  LogCapture cap;
  EXPECT_EQ(-1, send(peer, "a.cfg", 7, kLimitStore));
  EXPECT_EQ(DL_ERR_FTP_REPLY, err_.code);
  EXPECT_TRUE(cap.has(kFtp, kError, "Unknow post mode\n")) << cap.text();
}

TEST_F(FtpSend, StorRefusedPutsTheReplyCodeInTheRecord) {
  FtpPeer peer;
  peer.queue("SIZE", "213 0\r\n");
  peer.queue("STOR", "553 not allowed\r\n");
  LogCapture cap;
  EXPECT_EQ(-1, send(peer, "a.cfg", kStore, kLimitStore));
  EXPECT_EQ(553, err_.code);
  EXPECT_TRUE(cap.has(kFtp, kError, "Open data transfer conn err\n")) << cap.text();
}

TEST_F(FtpSend, NoRemoteNameUsesTheLocalFileName) {
  FtpPeer peer;
  peer.queue("SIZE", "213 0\r\n");
  ASSERT_EQ(0, send(peer, "", kStore, kLimitStore));
  EXPECT_TRUE(has_cmd(peer, "STOR a.cfg"));
}

TEST_F(FtpSend, LoginRejectedIsRetriedAnonymouslyWithANoticeLine) {
  FtpPeer peer;
  peer.queue("USER", "530 not you\r\n");
  peer.queue("SIZE", "213 0\r\n");
  LogCapture cap;
  ASSERT_EQ(0, send(peer, "a.cfg", kStore, kLimitStore));
  EXPECT_EQ("USER anonymous", peer.commands().at(1));
  EXPECT_EQ("PASS ", peer.commands().at(2));
  EXPECT_TRUE(cap.has(kFtp, kNotice, "login failed,Try anonymous!\n")) << cap.text();
}

TEST_F(FtpSend, MissingLocalFileFails) {
  FtpPeer peer;
  peer.queue("SIZE", "213 0\r\n");
  local_ = dir_.file("missing.cfg");
  LogCapture cap;
  EXPECT_EQ(-1, send(peer, "a.cfg", kStore, kLimitStore));
  EXPECT_EQ(DL_ERR_FTP_REPLY, err_.code);
  EXPECT_TRUE(cap.has(kFtp, kError, "cannot get local file size\n")) << cap.text();
}

TEST_F(FtpSend, SendRejectsANullHandle) {
  LogCapture cap;
  EXPECT_EQ(-1, dl_ftp_send(nullptr, local_.c_str(), &err_));
  EXPECT_EQ(DL_ERR_PARAM, err_.code);
  EXPECT_TRUE(cap.has(kFtp, kError, "ftp read with invalid parameter\n")) << cap.text();
}

TEST_F(FtpSend, SendOfAMissingFileOnAnOpenHandleFails) {
  FtpPeer peer;
  peer.queue("SIZE", "213 0\r\n");
  peer.start();
  dl_ftp_conn *conn = nullptr;
  ASSERT_EQ(0, dl_ftp_send_open(&conn, "127.0.0.1", peer.port(), "u", "p", local_.c_str(), "a.cfg",
                                kStore, kLimitStore, &err_));
  LogCapture cap;
  EXPECT_EQ(-1, dl_ftp_send(conn, dir_.file("gone.cfg").c_str(), &err_));
  EXPECT_EQ(DL_ERR_PARAM, err_.code);
  EXPECT_TRUE(cap.has(kFtp, kError, "Open file for send fail\n")) << cap.text();
  dl_ftp_close(conn);
  peer.finish();
}

TEST_F(FtpSend, SendOpenRejectsANullLocalPath) {
  LogCapture cap;
  dl_ftp_conn *conn = nullptr;
  EXPECT_EQ(-1, dl_ftp_send_open(&conn, "127.0.0.1", 21, "u", "p", nullptr, "a.cfg", kStore,
                                 kLimitStore, &err_));
  EXPECT_EQ(DL_ERR_PARAM, err_.code);
  EXPECT_EQ(nullptr, conn);
  EXPECT_TRUE(cap.has(kFtp, kError, "Invalid Parameter\n")) << cap.text();
}

// ---- front door ----

class FtpFrontDoor : public FtpSend {
 protected:
  int upload(FtpPeer &peer, const std::string &path, const char *remote) {
    peer.queue("SIZE", "213 0\r\n");
    peer.start();
    std::string url = "ftp://127.0.0.1:" + std::to_string(peer.port()) + path;
    dl_request req{};
    req.url = const_cast<char *>(url.c_str());
    req.user = const_cast<char *>("ruser");
    req.password = const_cast<char *>("rpass");
    int rc = dl_upload(&req, local_.c_str(), remote, nullptr, &err_, nullptr, kStore, kLimitStore);
    peer.finish();
    return rc;
  }
};

TEST_F(FtpFrontDoor, UploadToAFileUrlKeepsItsDirectory) {
  FtpPeer peer;
  LogCapture cap;
  ASSERT_EQ(0, upload(peer, "/cfg/x.cfg", ""));
  EXPECT_TRUE(has_cmd(peer, "STOR cfg/a.cfg"));
  EXPECT_TRUE(cap.has(kCommon, kInfo, "Uplaod path without filename is /cfg/x.cfg \n"))
      << cap.text();
}

TEST_F(FtpFrontDoor, UploadToADirectoryUrlAppendsTheFileName) {
  FtpPeer peer;
  ASSERT_EQ(0, upload(peer, "/cfg/", nullptr));
  EXPECT_TRUE(has_cmd(peer, "STOR cfg/a.cfg"));
}

TEST_F(FtpFrontDoor, UploadToAPathWithoutDotOrSlashGluesTheName) {
  FtpPeer peer;
  ASSERT_EQ(0, upload(peer, "/cfg", ""));
  EXPECT_TRUE(has_cmd(peer, "STOR cfga.cfg"));
}

TEST_F(FtpFrontDoor, UploadWithRemoteNameUsesIt) {
  FtpPeer peer;
  ASSERT_EQ(0, upload(peer, "/cfg/", "new.cfg"));
  EXPECT_TRUE(has_cmd(peer, "STOR cfg/new.cfg"));
}

TEST_F(FtpFrontDoor, UploadUsesTheRequestCredentialsAndMasksThePassword) {
  FtpPeer peer;
  LogCapture cap;
  ASSERT_EQ(0, upload(peer, "/cfg/", nullptr));
  EXPECT_EQ("USER ruser", peer.commands().at(0));
  EXPECT_EQ("PASS rpass", peer.commands().at(1));
  EXPECT_TRUE(cap.has(kCommon, kInfo, "FTP Login Info:uername=ruser passwd=******\n"))
      << cap.text();
  EXPECT_FALSE(cap.mentions("rpass")) << cap.text();
}

TEST_F(FtpFrontDoor, DownloadPrefersTheUrlCredentials) {
  FtpPeer peer;
  peer.retr_data = "front";
  peer.start();
  std::string url = "ftp://urluser:urlpass@127.0.0.1:" + std::to_string(peer.port()) + "/d/f.bin";
  dl_request req{};
  req.url = const_cast<char *>(url.c_str());
  req.user = const_cast<char *>("ruser");
  req.password = const_cast<char *>("rpass");
  std::string local = dir_.file("f.bin");
  LogCapture cap;
  EXPECT_EQ(0, dl_download(&req, local.c_str(), nullptr, &err_));
  peer.finish();
  EXPECT_EQ("front", quarry_test::read_file(local));
  EXPECT_EQ("USER urluser", peer.commands().at(0));
  EXPECT_EQ("PASS urlpass", peer.commands().at(1));
  EXPECT_EQ("RETR d/f.bin", peer.commands().back());
  EXPECT_TRUE(cap.has(kCommon, kInfo, "FTP Login Info:uername=urluser passwd=******\n"))
      << cap.text();
  EXPECT_FALSE(cap.mentions("urlpass")) << cap.text();
}

TEST_F(FtpFrontDoor, OpenReadCloseStreamsAnFtpFile) {
  FtpPeer peer;
  peer.retr_data = "streamed";
  peer.start();
  std::string url = "ftp://127.0.0.1:" + std::to_string(peer.port()) + "/s.bin";
  dl_request req{};
  req.url = const_cast<char *>(url.c_str());
  dl_handle *h = nullptr;
  LogCapture cap;
  ASSERT_EQ(0, dl_open(&req, &h, nullptr, &err_));
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(static_cast<uint32_t>(DL_SCHEME_FTP), h->scheme);
  char buf[8];
  EXPECT_EQ(8, dl_read(h, buf, 8, &err_));
  EXPECT_EQ(0, memcmp(buf, "streamed", 8));
  EXPECT_EQ(0, dl_read(h, buf, 8, &err_));
  dl_close(h);
  peer.finish();
  EXPECT_FALSE(cap.mentions("FTP Login Info")) << cap.text();
}

TEST_F(FtpFrontDoor, ReadOfLengthZeroIsInvalid) {
  LogCapture cap;
  dl_handle h{};
  h.scheme = DL_SCHEME_FTP;
  char buf[4];
  EXPECT_EQ(-1, dl_read(&h, buf, 0, &err_));
  EXPECT_TRUE(cap.has(kCommon, kError, "Invalid Param!\n")) << cap.text();
}

}  // namespace
