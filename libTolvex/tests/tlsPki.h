// Certificates and keys for the TLS tests, made once per test program with
// OpenSSL's API (EC P-256: quick to make) in a folder of their own.
#pragma once

#include <string>

namespace testpki {

// Each certificate's PEM file and its key's; the server certificates name
// 127.0.0.1 and "plc.test" unless said otherwise.
struct Pair {
    std::string cert;
    std::string key;
};

struct Pki {
    std::string folder;
    std::string caFile;      // the test CA
    std::string otherCaFile; // a CA that signed nothing here
    Pair server;             // signed by the CA
    Pair expired;            // ... valid until yesterday
    Pair notYetValid;        // ... valid from tomorrow
    Pair wrongName;          // ... naming "other.test" and 127.0.0.9
    Pair selfSigned;         // signed by itself
    Pair client;             // a client certificate signed by the CA (CN "plc-client")
    std::string garbageFile; // a file that is no PEM
    std::string missingFile; // a path where there is no file
    std::string fifoFile;    // a named pipe nobody writes to (opening it would block)
};

// Made at the first call; the folder goes when the program ends.
const Pki& get();

} // namespace testpki
