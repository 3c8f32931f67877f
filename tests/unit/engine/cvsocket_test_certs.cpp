#include "cvsocket_test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace quillet::test {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The context carries both issuer and subject, so values such as "hash" and "keyid" can be worked
// out from the keys. Returns false if the value string cannot be turned into an extension.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // The built extension is freed here on both the success and the failure path.
  X509_EXTENSION_free(ext);
  return ok;
}

// issuer/issuerKey null: self-signed.
Cert MakeCert(EVP_PKEY* key, const char* cn, long serial, bool ca, const char* san, X509* issuer,
              EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* x = cert.get();
  // Version numbers count from 0, so 2 means an X.509 v3 certificate.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from one hour before now until 30 days after.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillet Test"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // A self-signed certificate names its own subject as its issuer.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : x;
  bool ok = AddExt(x, signer, NID_subject_key_identifier, "hash");
  if (ca) {
    ok = ok && AddExt(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExt(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExt(x, signer, NID_basic_constraints, "CA:FALSE") &&
         AddExt(x, signer, NID_ext_key_usage, "serverAuth") && AddExt(x, signer, NID_subject_alt_name, san);
    // An authority key identifier is added only for a CA-signed leaf. It is taken from the
    // issuer's key identifier.
    if (issuer) ok = ok && AddExt(x, signer, NID_authority_key_identifier, "keyid");
  }
  // Signed with the issuer's key, or with the certificate's own key when self-signed. Returns null
  // if any extension or the signature failed.
  if (!ok || X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Writes the certificate when one is given, otherwise the private key, unencrypted.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The result of fclose is checked too, so a failed final flush counts as a failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool MakeTestPki(const std::string& dir, TestPki& pki) {
  pki.dir = dir;
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Key otherKey(EVP_EC_gen("P-256"));
  Key selfKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey || !otherKey || !selfKey) return false;
  // Serials 1 to 4 keep the four certificates distinct.
  Cert ca = MakeCert(caKey.get(), "Quillet Test CA", 1, true, nullptr, nullptr, nullptr);
  if (!ca) return false;
  Cert server = MakeCert(serverKey.get(), "localhost", 2, false, "DNS:localhost,IP:127.0.0.1,IP:::1",
                         ca.get(), caKey.get());
  Cert other = MakeCert(otherKey.get(), "news.other.example", 3, false, "DNS:news.other.example", ca.get(),
                        caKey.get());
  Cert self = MakeCert(selfKey.get(), "localhost", 4, false, "DNS:localhost,IP:127.0.0.1", nullptr, nullptr);
  if (!server || !other || !self) return false;
  pki.caCert = dir + "/ca.pem";
  pki.serverCert = dir + "/server.pem";
  pki.serverKey = dir + "/server.key";
  pki.otherNameCert = dir + "/other.pem";
  pki.otherNameKey = dir + "/other.key";
  pki.selfSignedCert = dir + "/self.pem";
  pki.selfSignedKey = dir + "/self.key";
  return WritePem(pki.caCert, ca.get(), nullptr) && WritePem(pki.serverCert, server.get(), nullptr) &&
         WritePem(pki.serverKey, nullptr, serverKey.get()) &&
         WritePem(pki.otherNameCert, other.get(), nullptr) &&
         WritePem(pki.otherNameKey, nullptr, otherKey.get()) &&
         WritePem(pki.selfSignedCert, self.get(), nullptr) &&
         WritePem(pki.selfSignedKey, nullptr, selfKey.get());
}

}  // namespace quillet::test
