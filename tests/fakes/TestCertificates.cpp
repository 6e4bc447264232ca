/*
 * Builds X.509 certificates in memory with OpenSSL and writes them as PEM files. The constructor
 * makes a key and a self-signed certificate and keeps both in Impl; issue() makes a fresh key per
 * call, takes the issuer name and signature from that kept pair, and writes two files to the same
 * folder. Both paths run in one order: makeCertificate() fills the common fields, the caller sets
 * issuer and extensions, and signing comes last because the signature covers everything set before
 * it. Failed steps become exceptions through check().
 */
#include "fakes/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>

namespace fakes {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

bool isIpAddress(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms; only the parse result
  // matters, not the bytes.
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context gives OpenSSL both certificates: "hash" is computed from the subject's public key,
  // and "keyid:always" copies the key identifier found in the issuer.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding worked, and before
  // check() can throw.
  X509_EXTENSION_free(extension);
  check(added, "adding an extension");
}

// A certificate for `key` named `commonName`, valid from an hour ago for a week; the issuer
// and the extensions are set by the caller.
Certificate makeCertificate(EVP_PKEY* key, const std::string& commonName) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  check(X509_set_version(certificate.get(), 2) == 1, "version");
  std::uint64_t serial = 0;
  check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
  // The shift clears the top bit, so the serial stays positive and fits eight bytes in DER:
  // 0xFFFFFFFFFFFFFFFF becomes 0x7FFFFFFFFFFFFFFF.
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial >> 1) == 1, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600) != nullptr, "validity");
  check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
        "subject");
  return certificate;
}

void writePem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key) {
  BIO* file = BIO_new_file(path.c_str(), "w");
  check(file != nullptr, "opening a PEM file");
  // A null certificate selects the private key, which is written unencrypted since no cipher is
  // given.
  const bool ok = certificate ? PEM_write_bio_X509(file, certificate) == 1
                              : PEM_write_bio_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(file);
  check(ok, "writing a PEM file");
}

}  // namespace

struct TestCertificateAuthority::Impl {
  std::filesystem::path folder;
  Key key;
  Certificate certificate;
  std::filesystem::path certificateFile;
};

TestCertificateAuthority::TestCertificateAuthority(std::filesystem::path folder, std::string commonName,
                                                   std::string fileStem)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  impl_->key = makeKey();
  impl_->certificate = makeCertificate(impl_->key.get(), commonName);
  X509* certificate = impl_->certificate.get();
  // Issuer and subject are the same name, and the key that signs below is the certificate's own,
  // which makes it self-signed.
  check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1, "issuer");
  addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  check(X509_sign(certificate, impl_->key.get(), EVP_sha256()) > 0, "signing");
  impl_->certificateFile = impl_->folder / (fileStem + "-ca.pem");
  writePem(impl_->certificateFile, certificate, nullptr);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

const std::filesystem::path& TestCertificateAuthority::certificateFile() const { return impl_->certificateFile; }

TlsIdentity TestCertificateAuthority::issue(std::string_view fileStem, const std::vector<std::string>& hosts) const {
  // The first host becomes the common name, so an empty list has to be refused before
  // hosts.front().
  check(!hosts.empty(), "a certificate without host names");
  Key key = makeKey();
  Certificate certificate = makeCertificate(key.get(), hosts.front());
  X509* issuer = impl_->certificate.get();
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)) == 1, "issuer");
  std::string names;
  for (const auto& host : hosts) {
    if (!names.empty()) names += ',';
    names += (isIpAddress(host) ? "IP:" : "DNS:") + host;
  }
  addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), issuer, NID_subject_alt_name, names);
  // This relies on the subject key identifier the constructor put in the CA certificate; without
  // it there is nothing to copy and the extension fails.
  addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(certificate.get(), impl_->key.get(), EVP_sha256()) > 0, "signing");

  TlsIdentity identity{impl_->folder / (std::string(fileStem) + ".pem"),
                       impl_->folder / (std::string(fileStem) + "-key.pem")};
  writePem(identity.certificateChain, certificate.get(), nullptr);
  writePem(identity.privateKey, nullptr, key.get());
  return identity;
}

}  // namespace fakes
