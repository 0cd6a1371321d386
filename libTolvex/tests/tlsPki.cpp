/*
 * Builds a small set of X.509 test credentials in a fresh temporary folder and hands out their
 * paths. Everything hangs on one function-local static: the first request creates the folder, then
 * two self-signed CAs, then the leaf certificates, which the first CA signs unless a self-signed
 * one is asked for. Keys and certificates live in memory only until they are written as PEM, so
 * callers share nothing but file paths. An exit handler deletes the folder, and failures that are
 * detected surface as std::runtime_error.
 */
#include "tlsPki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testpki {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr makeKey() {
    return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// The subject's public key must be set before this is called with the value "hash", because
// OpenSSL computes that identifier from the key found through the context.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        throw std::runtime_error("bad extension");
    }
    // X509_add_ext stores a copy, so the extension made here still has to be freed; -1 appends it
    // after those already present.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, valid from `fromDays` to `toDays`
// (relative to now), signed by `issuerKey` as `issuer` (null: itself).
CertPtr makeCert(EVP_PKEY* key, const char* cn, const char* san, bool ca, long fromDays,
                 long toDays, X509* issuer, EVP_PKEY* issuerKey) {
    // Shared by all calls, so no two certificates of one run carry the same serial number,
    // whichever CA signs them.
    static long s_serial = 1;
    CertPtr cert(X509_new(), X509_free);
    // X.509 counts versions from zero: 2 means v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), s_serial++);
    // The offsets are seconds from now: -1 day becomes -86400, which keeps a certificate valid
    // even if the clocks compared differ a little.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tolvex tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // For a self-signed certificate the issuer name is copied from its own subject, so the subject
    // entries above must be complete by now. Pass issuer and issuerKey both or neither; otherwise
    // the issuer named would not match the key that signs.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) {
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (san != nullptr) {
        addExtension(cert.get(), signer, NID_subject_alt_name, san);
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's size, and 0 on failure.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign");
    }
    return cert;
}

void writeCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || PEM_write_X509(f, cert) != 1) {
        throw std::runtime_error("cannot write " + path);
    }
    std::fclose(f);
}

void writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write " + path);
    }
    std::fclose(f);
}

// A copy of the folder's path for the exit handler, which takes no arguments. The handler is
// registered before the static in get() is complete, so that object is already destroyed when the
// handler runs.
std::string s_folder;

void removeFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing; an exception leaving an exit
    // handler would terminate the program.
    std::filesystem::remove_all(s_folder, ignored);
}

Pki makePki() {
    Pki pki;
    // A writable array, since mkdtemp replaces the X's in place with the name it chose.
    char pattern[] = "/tmp/tolvex-pki-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    pki.folder = pattern;
    s_folder = pki.folder;
    std::atexit(removeFolder);
    // Reads pki.folder at each call, so the folder must be set before the first use.
    auto path = [&](const char* name) { return pki.folder + "/" + name; };

    KeyPtr caKey = makeKey();
    CertPtr ca = makeCert(caKey.get(), "Tolvex test CA", nullptr, true, -1, 3650, nullptr, nullptr);
    pki.caFile = path("ca.pem");
    writeCert(pki.caFile, ca.get());
    KeyPtr otherKey = makeKey();
    CertPtr other =
        makeCert(otherKey.get(), "Another CA", nullptr, true, -1, 3650, nullptr, nullptr);
    pki.otherCaFile = path("otherca.pem");
    writeCert(pki.otherCaFile, other.get());

    const char* serverSan = "IP:127.0.0.1,DNS:plc.test";
    auto issue = [&](Pair* pair, const char* stem, const char* cn, const char* san, long from,
                     long to, bool selfSigned) {
        KeyPtr key = makeKey();
        CertPtr cert =
            makeCert(key.get(), cn, san, false, from, to, selfSigned ? nullptr : ca.get(),
                     selfSigned ? nullptr : caKey.get());
        pair->cert = path((std::string(stem) + ".pem").c_str());
        pair->key = path((std::string(stem) + ".key").c_str());
        writeCert(pair->cert, cert.get());
        writeKey(pair->key, key.get());
    };
    issue(&pki.server, "server", "plc.test", serverSan, -1, 365, false);
    // From 30 days ago to one day ago: the period is well-formed but over, so the dates alone set
    // this one apart from the server's.
    issue(&pki.expired, "expired", "plc.test", serverSan, -30, -1, false);
    issue(&pki.notYetValid, "notyet", "plc.test", serverSan, 1, 365, false);
    // Both the CN and the alternative names differ from the server's, so neither can match by
    // accident.
    issue(&pki.wrongName, "wrongname", "other.test", "IP:127.0.0.9,DNS:other.test", -1, 365, false);
    issue(&pki.selfSigned, "selfsigned", "plc.test", serverSan, -1, 365, true);
    issue(&pki.client, "client", "plc-client", nullptr, -1, 365, false);

    pki.garbageFile = path("garbage.pem");
    FILE* f = std::fopen(pki.garbageFile.c_str(), "w");
    if (f != nullptr) {
        std::fputs("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n",
                   f);
        std::fclose(f);
    }
    pki.missingFile = path("missing.pem");
    pki.fifoFile = path("fifo.pem");
    // mkfifo only creates the directory entry and does not open it, so nothing blocks here.
    if (::mkfifo(pki.fifoFile.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    return pki;
}

} // namespace

const Pki& get() {
    // Initialised once even when threads race to the first call. If makePki throws, the static
    // stays uninitialised and the next call runs it again.
    static const Pki s_pki = makePki();
    return s_pki;
}

} // namespace testpki
