// Key, request and client-certificate generation, checked with the
// openssl command.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <string>

#include "cert/cert_test_support.h"
#include "quarry.h"
#include "quarry_internal.h"

namespace {

using cert_test::CertRecipe;
using cert_test::quote;
using cert_test::run;
using cert_test::trim;
using quarry_test::file_exists;
using quarry_test::read_file;

constexpr int kBits = 1024;

class Generate : public cert_test::CertTest {
 protected:
  void SetUp() override {
    CertTest::SetUp();
    set_text(DL_OPT_CERT_GEN_PARAM, "0123456789abcdef-param");
  }
  std::string public_key(const std::string &path) {
    return run("openssl pkey -pubout -in " + quote(path) + " 2>/dev/null");
  }
  std::string csr_public_key(const std::string &path) {
    return run("openssl req -noout -pubkey -in " + quote(path) + " 2>/dev/null");
  }
  std::string x509(const std::string &path, const std::string &options) {
    return trim(run("openssl x509 -noout " + options + " -in " + quote(path) + " 2>/dev/null"));
  }
  int csr(const std::string &name, const std::string &subject) {
    return dl_cert_build_csr_req_file(file(name + ".csr").c_str(), file(name + ".key").c_str(),
                                      subject.c_str(), kBits);
  }
  // A CA of RSA 2048 with its key in ca.pem and ca.key.
  void make_ca() {
    // One CA key for the whole program: RSA key generation is slow.
    static EVP_PKEY *shared_key = cert_test::rsa_key(2048).release();
    EVP_PKEY_up_ref(shared_key);
    ca_key_.reset(shared_key);
    CertRecipe recipe;
    recipe.subject = "/CN=Client Issuing CA/O=Quarry";
    recipe.ca = true;
    ca_ = cert_test::make_cert(recipe, ca_key_.get());
    cert_test::write_pem(file("ca.pem"), ca_.get());
    cert_test::write_key(file("ca.key"), ca_key_.get());
  }
  int client(const std::string &subject, const std::string &name = "client") {
    return dl_generate_client_cert(file("ca.pem").c_str(), file("ca.key").c_str(),
                                   file(name + ".key").c_str(), file(name + ".pem").c_str(),
                                   subject.c_str(), kBits);
  }
  cert_test::Key ca_key_;
  cert_test::Cert ca_;
};

TEST_F(Generate, SameParameterAndCommonNameGiveTheSameKey) {
  ASSERT_EQ(csr("one", "/CN=phone-0001/O=Maker"), 0) << log_->text();
  ASSERT_EQ(csr("two", "/O=Other/CN=phone-0001"), 0);
  std::string one = public_key(file("one.key"));
  ASSERT_NE(one, "");
  EXPECT_EQ(one, public_key(file("two.key")));
  EXPECT_EQ(read_file(file("one.key")), read_file(file("two.key")));
}

TEST_F(Generate, AnotherCommonNameGivesAnotherKey) {
  ASSERT_EQ(csr("one", "/CN=phone-0001"), 0);
  ASSERT_EQ(csr("two", "/CN=phone-0002"), 0);
  EXPECT_NE(public_key(file("one.key")), public_key(file("two.key")));
}

TEST_F(Generate, AnotherParameterGivesAnotherKey) {
  ASSERT_EQ(csr("one", "/CN=phone-0001"), 0);
  set_text(DL_OPT_CERT_GEN_PARAM, "another-param-16");
  ASSERT_EQ(csr("two", "/CN=phone-0001"), 0);
  EXPECT_NE(public_key(file("one.key")), public_key(file("two.key")));
}

TEST_F(Generate, PreviousRandomMethodIsBackAfterSuccessAndFailure) {
  const RAND_METHOD *before = RAND_get_rand_method();
  ASSERT_EQ(csr("one", "/CN=phone"), 0);
  EXPECT_EQ(RAND_get_rand_method(), before);
  EVP_PKEY *key = nullptr;
  EXPECT_EQ(dl_cert_build_csr_req_file(file("bad.csr").c_str(), file("bad.key").c_str(), "/CN=x",
                                       100),
            -1);
  EXPECT_TRUE(log_->has(2, 3, "dl_cert_build_rsa_key() fail\n")) << log_->text();
  EXPECT_EQ(RAND_get_rand_method(), before);
  unsigned char a[16], b[16];
  ASSERT_EQ(RAND_bytes(a, sizeof a), 1);
  ASSERT_EQ(RAND_bytes(b, sizeof b), 1);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  (void)key;
}

TEST_F(Generate, RequestVerifiesAndCarriesSubjectAndKey) {
  ASSERT_EQ(csr("req", "/C=DE/O=Maker/CN=phone-0001"), 0);
  EXPECT_TRUE(log_->has(2, 6, "key bits [1024], subject: [/C=DE/O=Maker/CN=phone-0001]\n"))
      << log_->text();
  int status = -1;
  std::string out = run("openssl req -verify -noout -in " + quote(file("req.csr")) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  std::string text = run("openssl req -noout -text -in " + quote(file("req.csr")));
  EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (1024 bit)"), std::string::npos);
  EXPECT_EQ(trim(run("openssl req -noout -subject -nameopt compat -in " + quote(file("req.csr")))),
            "subject=/C=DE/O=Maker/CN=phone-0001");
  EXPECT_EQ(csr_public_key(file("req.csr")), public_key(file("req.key")));
  struct stat st;
  ASSERT_EQ(stat(file("req.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Generate, ExistingKeyFileIsUsed) {
  cert_test::Key key = cert_test::rsa_key(kBits);
  cert_test::write_key(file("req.key"), key.get());
  std::string expected = public_key(file("req.key"));
  ASSERT_EQ(csr("req", "/CN=phone"), 0);
  EXPECT_EQ(csr_public_key(file("req.csr")), expected);
  EXPECT_EQ(public_key(file("req.key")), expected);
}

TEST_F(Generate, UnreadableKeyFileIsReplaced) {
  ASSERT_EQ(csr("fresh", "/CN=phone"), 0);
  dir_.write("req.key", "garbage\n");
  ASSERT_EQ(csr("req", "/CN=phone"), 0);
  EXPECT_TRUE(log_->has(2, 3, "prikey err,create new\n")) << log_->text();
  EXPECT_EQ(public_key(file("req.key")), public_key(file("fresh.key")));
}

TEST_F(Generate, RequestFailures) {
  EXPECT_EQ(dl_cert_build_csr_req_file(nullptr, "k", "/CN=x", kBits), -1);
  EXPECT_EQ(dl_cert_build_csr_req_file("c", nullptr, "/CN=x", kBits), -1);
  EXPECT_EQ(dl_cert_build_csr_req_file("c", "k", nullptr, kBits), -1);
  EXPECT_EQ(log_->count(2, 3, "Invalid Parameter\n"), 3);
  EXPECT_EQ(csr("bad", "CN=no slash"), -1);
  EXPECT_FALSE(file_exists(file("bad.csr")));
  EXPECT_EQ(dl_cert_build_csr_req_file(file("x.csr").c_str(), file("no/such/x.key").c_str(),
                                       "/CN=x", kBits),
            -1);
}

TEST_F(Generate, BuildRsaKeyReportsExistingKey) {
  cert_test::Key key = cert_test::ec_key();
  cert_test::write_key(file("ec.key"), key.get());
  EVP_PKEY *out = nullptr;
  int existed = 7;
  ASSERT_EQ(dl_cert_build_rsa_key(file("ec.key").c_str(), kBits, &out, &existed), 0);
  EXPECT_EQ(existed, 1);
  EXPECT_EQ(EVP_PKEY_eq(out, key.get()), 1);
  EVP_PKEY_free(out);
  existed = 7;
  ASSERT_EQ(dl_cert_build_rsa_key(file("none.key").c_str(), kBits, &out, &existed), 0);
  EXPECT_EQ(existed, 7);
  EXPECT_EQ(EVP_PKEY_get_bits(out), kBits);
  BIGNUM *e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(out, "e", &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  EVP_PKEY_free(out);
  // An encrypted key is read without a pass phrase: it counts as
  // unreadable and is replaced.
  cert_test::write_key(file("enc.key"), key.get(), "pw");
  set_text(DL_OPT_KEY_PASSWORD, "pw");
  ASSERT_EQ(dl_cert_build_rsa_key(file("enc.key").c_str(), kBits, &out, &existed), 0);
  EXPECT_FALSE(file_exists(file("enc.key")));
  EVP_PKEY_free(out);
}

TEST_F(Generate, WriteKeyReplacesFile) {
  cert_test::Key key = cert_test::ec_key();
  dir_.write("k.pem", "old content that is longer than anything");
  ASSERT_EQ(dl_cert_write_key(file("k.pem").c_str(), 0, key.get()), 0);
  EXPECT_EQ(read_file(file("k.pem")).find("-----BEGIN PRIVATE KEY-----"), 0u);
  EXPECT_EQ(dl_cert_write_key(file("no/dir/k.pem").c_str(), 0, key.get()), -1);
}

TEST_F(Generate, ClientCertificateFieldsAsSpecified) {
  make_ca();
  ASSERT_EQ(client("/CN=phone-0001/O=Maker"), 0) << log_->text();
  std::string cert = file("client.pem");
  EXPECT_EQ(x509(cert, "-serial"), "serial=70686F6E652D30303031");  // "phone-0001"
  EXPECT_EQ(x509(cert, "-startdate"), "notBefore=Feb 28 23:47:12 2014 GMT");
  EXPECT_EQ(x509(cert, "-enddate"), "notAfter=Feb 23 23:47:12 2034 GMT");
  EXPECT_EQ(x509(cert, "-issuer -nameopt compat"), "issuer=/CN=Client Issuing CA/O=Quarry");
  EXPECT_EQ(x509(cert, "-subject -nameopt compat"), "subject=/CN=phone-0001/O=Maker");
  std::string text = run("openssl x509 -noout -text -in " + quote(cert));
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: md5WithRSAEncryption"), std::string::npos);
  int status = -1;
  std::string out = run("openssl verify -no-CApath -no-CAstore -CAfile " + quote(file("ca.pem")) +
                            " " + quote(cert) + " 2>&1",
                        &status);
  EXPECT_EQ(status, 0) << out;
  // Certificate and key in one file; the new key also in the key file.
  EXPECT_EQ(public_key(cert), public_key(file("client.key")));
  EXPECT_EQ(x509(cert, "-pubkey"), trim(public_key(cert)));
  struct stat st;
  ASSERT_EQ(stat(cert.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Generate, ClientKeyIsTheRequestKeyOfTheSameName) {
  make_ca();
  ASSERT_EQ(client("/CN=phone-0001"), 0);
  ASSERT_EQ(csr("req", "/CN=phone-0001"), 0);
  EXPECT_EQ(public_key(file("client.key")), public_key(file("req.key")));
}

TEST_F(Generate, EscapedSlashGivesNameAButSerialFromRawText) {
  make_ca();
  ASSERT_EQ(client("/CN=a\\/b"), 0) << log_->text();
  EXPECT_EQ(x509(file("client.pem"), "-serial"), "serial=615C");  // "a\"
  EXPECT_EQ(x509(file("client.pem"), "-subject -nameopt RFC2253"), "subject=CN=a/b");
}

TEST_F(Generate, NoCommonNameGivesSerial1) {
  make_ca();
  ASSERT_EQ(client("/O=Nameless"), 0) << log_->text();
  EXPECT_EQ(x509(file("client.pem"), "-serial"), "serial=01");
}

TEST_F(Generate, ExistingKeyFileIsLeftAsItIs) {
  make_ca();
  cert_test::Key key = cert_test::rsa_key(kBits);
  {
    BIO *out = BIO_new_file(file("client.key").c_str(), "w");
    PEM_write_bio_RSAPrivateKey(out, EVP_PKEY_get0_RSA(key.get()), nullptr, nullptr, 0, nullptr,
                                nullptr);
    BIO_free(out);
  }
  std::string before = read_file(file("client.key"));
  ASSERT_EQ(before.find("-----BEGIN RSA PRIVATE KEY-----"), 0u);
  ASSERT_EQ(client("/CN=phone"), 0);
  EXPECT_EQ(read_file(file("client.key")), before);
  EXPECT_EQ(public_key(file("client.pem")), public_key(file("client.key")));
}

TEST_F(Generate, DerCaCertificateIsAccepted) {
  make_ca();
  cert_test::write_der(file("ca.pem"), ca_.get());
  EXPECT_EQ(client("/CN=phone"), 0) << log_->text();
}

TEST_F(Generate, ClientCertificateFailures) {
  make_ca();
  EXPECT_EQ(dl_generate_client_cert(nullptr, "a", "b", "c", "/CN=x", kBits), -1);
  EXPECT_EQ(dl_generate_client_cert("a", "b", "c", "d", nullptr, kBits), -1);
  EXPECT_EQ(log_->count(2, 3, "Invalid Parameter\n"), 2);
  EXPECT_EQ(dl_generate_client_cert(file("none.pem").c_str(), file("ca.key").c_str(),
                                    file("k").c_str(), file("c").c_str(), "/CN=x", kBits),
            -1);
  EXPECT_TRUE(log_->has(2, 3, "Bio_new_file error root ca\n"));
  EXPECT_EQ(dl_generate_client_cert(dir_.write("junk", "junk").c_str(), file("ca.key").c_str(),
                                    file("k").c_str(), file("c").c_str(), "/CN=x", kBits),
            -1);
  EXPECT_TRUE(log_->has(2, 3, "unable to load certificate filename\n"));
  EXPECT_EQ(dl_generate_client_cert(file("ca.pem").c_str(), file("none.key").c_str(),
                                    file("k").c_str(), file("c").c_str(), "/CN=x", kBits),
            -1);
  EXPECT_TRUE(log_->has(2, 3, "Bio_new_file error filename\n"));
  cert_test::Key other = cert_test::ec_key();
  cert_test::write_key(file("other.key"), other.get());
  EXPECT_EQ(dl_generate_client_cert(file("ca.pem").c_str(), file("other.key").c_str(),
                                    file("k").c_str(), file("c").c_str(), "/CN=x", kBits),
            -1);
  EXPECT_TRUE(log_->has(2, 3, "CA certificate and CA private key do not match\n"));
  EXPECT_FALSE(file_exists(file("c")));
}

TEST_F(Generate, EncryptedCaKeyIsReadWithKeyPassword) {
  make_ca();
  cert_test::write_key(file("ca.key"), ca_key_.get(), "ca pass");
  EXPECT_EQ(client("/CN=phone"), -1);
  set_text(DL_OPT_KEY_PASSWORD, "ca pass");
  EXPECT_EQ(client("/CN=phone"), 0) << log_->text();
}

}  // namespace
