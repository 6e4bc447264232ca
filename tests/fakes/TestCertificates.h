#pragma once
// A certificate authority made fresh in the test (OpenSSL key and certificate calls) and the
// server certificates it issues, written as PEM files into a folder the test owns.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// The files a TLS server needs.
struct TlsIdentity {
  std::filesystem::path certificateChain;  // PEM: the server certificate
  std::filesystem::path privateKey;        // PEM
};

class TestCertificateAuthority {
 public:
  // Makes a CA key and self-signed certificate, written to `folder`/<fileStem>-ca.pem.
  explicit TestCertificateAuthority(std::filesystem::path folder, std::string commonName = "Larkspire Test CA",
                                    std::string fileStem = "test");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The CA certificate (PEM) a client trusts.
  const std::filesystem::path& certificateFile() const;

  // Issues a server certificate for `hosts` (DNS names and IP addresses, each becomes a subject
  // alternative name) signed by this CA; files `folder`/<fileStem>.pem and <fileStem>-key.pem.
  TlsIdentity issue(std::string_view fileStem, const std::vector<std::string>& hosts) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes
