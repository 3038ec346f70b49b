// Debian 12's civetweb 1.15 loads OpenSSL by name at run time ("libssl.so")
// with the 1.1 names, and calls SSL_get_peer_certificate on every HTTPS
// connection; OpenSSL 3 has that name only as a macro for
// SSL_get1_peer_certificate, so the pointer civetweb finds is null and its
// worker crashes on the first connection. This library is named libssl.so
// (its soname) and gives the old name; the probe loads it before civetweb
// starts (web_config.cpp), so that civetweb's dlopen("libssl.so") is answered
// with it, and every other name is found in OpenSSL 3 beneath it.
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

extern "C" {
// OpenSSL 1.1's name: the peer's certificate with a reference the caller frees, as get1 gives it.
X509* SSL_get_peer_certificate(const SSL* ssl);
X509* SSL_get_peer_certificate(const SSL* ssl) { return SSL_get1_peer_certificate(ssl); }
}
