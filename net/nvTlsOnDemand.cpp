// OpenSSL opened on first use. The HTTP server's TLS (Asio) and the HTTP client's extra CA
// locations call OpenSSL's functions by their own names; this file defines those names and
// hands each call to libssl (and the libcrypto it brings), opened the first time TLS is set
// up instead of at every start of the program. When the library cannot be opened, each call
// fails the way OpenSSL reports failure (null, 0 or -1), after one line on stderr.
#include "platform/nvSharedLibrary.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Each name has to match a definition in the extern "C" block below, because NV_FORWARD picks its
// entry by that name. Many OpenSSL calls are macros over a ctrl function, so what belongs here is
// the function underneath: SSL_CTX_set_mode needs SSL_CTX_ctrl, for example, and
// SSL_set_tlsext_host_name needs SSL_ctrl.
#define NV_TLS_ENTRIES(X)                                                                          \
    X(BIO_ctrl)                                                                                    \
    X(BIO_ctrl_pending)                                                                            \
    X(BIO_free)                                                                                    \
    X(BIO_new_bio_pair)                                                                            \
    X(BIO_read)                                                                                    \
    X(BIO_write)                                                                                   \
    X(ERR_clear_error)                                                                             \
    X(ERR_get_error)                                                                               \
    X(ERR_reason_error_string)                                                                     \
    X(SSL_CTX_ctrl)                                                                                \
    X(SSL_CTX_free)                                                                                \
    X(SSL_CTX_get_cert_store)                                                                      \
    X(SSL_CTX_get_default_passwd_cb_userdata)                                                      \
    X(SSL_CTX_get_ex_data)                                                                         \
    X(SSL_CTX_get_verify_callback)                                                                 \
    X(SSL_CTX_load_verify_locations)                                                               \
    X(SSL_CTX_new)                                                                                 \
    X(SSL_CTX_set_cipher_list)                                                                     \
    X(SSL_CTX_set_default_passwd_cb)                                                               \
    X(SSL_CTX_set_default_passwd_cb_userdata)                                                      \
    X(SSL_CTX_set_ex_data)                                                                         \
    X(SSL_CTX_set_options)                                                                         \
    X(SSL_CTX_set_verify)                                                                          \
    X(SSL_CTX_set_verify_depth)                                                                    \
    X(SSL_CTX_use_PrivateKey_file)                                                                 \
    X(SSL_CTX_use_certificate_chain_file)                                                          \
    X(SSL_accept)                                                                                  \
    X(SSL_connect)                                                                                 \
    X(SSL_ctrl)                                                                                    \
    X(SSL_free)                                                                                    \
    X(SSL_get_error)                                                                               \
    X(SSL_get_ex_data)                                                                             \
    X(SSL_get_shutdown)                                                                            \
    X(SSL_new)                                                                                     \
    X(SSL_read)                                                                                    \
    X(SSL_set_bio)                                                                                 \
    X(SSL_set_ex_data)                                                                             \
    X(SSL_shutdown)                                                                                \
    X(SSL_write)                                                                                   \
    X(TLS_client_method)                                                                           \
    X(TLS_method)                                                                                  \
    X(TLS_server_method)                                                                           \
    X(X509_STORE_load_locations)                                                                   \
    X(X509_get_default_cert_dir)                                                                   \
    X(X509_get_default_cert_dir_env)

// The BIO_, ERR_ and X509_ names belong to libcrypto, not to the library NV_SSL_SONAME names. They
// share this one table because libssl depends on libcrypto and brings it along.
NV_SHARED_LIBRARY_TABLE(Tls, NV_TLS_ENTRIES, NV_SSL_SONAME, false, "TLS");

} // namespace

extern "C" {

// The definitions from here on repeat the prototypes of the OpenSSL headers included above. With C
// linkage, a differing parameter list or return type is a conflict with the header's declaration,
// so a change of signature there has to be followed here.
long BIO_ctrl(BIO *bp, int cmd, long larg, void *parg) {
    // NV_FORWARD takes the table, the entry, the result to give when the library cannot be opened,
    // and then the arguments in the order of the real function. It also does the returning, which
    // is why no return statement follows it. Calling BIO_ctrl by its plain name here would only
    // enter this same function again.
    NV_FORWARD(Tls, BIO_ctrl, 0, bp, cmd, larg, parg);
}
size_t BIO_ctrl_pending(BIO *b) {
    NV_FORWARD(Tls, BIO_ctrl_pending, 0, b);
}
int BIO_free(BIO *a) {
    NV_FORWARD(Tls, BIO_free, 0, a);
}
// Success is 1, so the fallback 0 tells the caller that no pair was made and that bio1 and bio2
// must not be used.
int BIO_new_bio_pair(BIO **bio1, size_t writebuf1, BIO **bio2, size_t writebuf2) {
    NV_FORWARD(Tls, BIO_new_bio_pair, 0, bio1, writebuf1, bio2, writebuf2);
}
int BIO_read(BIO *b, void *data, int dlen) {
    // Negative rather than 0, since a read of 0 bytes can be taken for the end of the data.
    NV_FORWARD(Tls, BIO_read, -1, b, data, dlen);
}
int BIO_write(BIO *b, const void *data, int dlen) {
    NV_FORWARD(Tls, BIO_write, -1, b, data, dlen);
}
// SSL_get_error also looks at the thread's error queue, so callers empty it before an SSL
// operation; a stale entry could otherwise make a later result look like a failure.
void ERR_clear_error(void) {
    NV_FORWARD_VOID(Tls, ERR_clear_error);
}
unsigned long ERR_get_error(void) {
    // 0 is OpenSSL's answer for an empty queue, so a loop that drains the queue ends at once.
    NV_FORWARD(Tls, ERR_get_error, 0);
}
const char *ERR_reason_error_string(unsigned long e) {
    // A readable text takes the place of null here, so an error message built from the reason
    // still says what happened. The literal has static lifetime, like the strings OpenSSL returns,
    // and must not be freed.
    NV_FORWARD(Tls, ERR_reason_error_string, "TLS is not available", e);
}
long SSL_CTX_ctrl(SSL_CTX *ctx, int cmd, long larg, void *parg) {
    NV_FORWARD(Tls, SSL_CTX_ctrl, 0, ctx, cmd, larg, parg);
}
void SSL_CTX_free(SSL_CTX *ctx) {
    NV_FORWARD_VOID(Tls, SSL_CTX_free, ctx);
}
// The store stays owned by the context: callers may add CA locations to it but must not free it.
X509_STORE *SSL_CTX_get_cert_store(const SSL_CTX *ctx) {
    NV_FORWARD(Tls, SSL_CTX_get_cert_store, nullptr, ctx);
}
void *SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX *ctx) {
    NV_FORWARD(Tls, SSL_CTX_get_default_passwd_cb_userdata, nullptr, ctx);
}
// Null is also the answer for a slot that was never set, so callers already have to handle it.
void *SSL_CTX_get_ex_data(const SSL_CTX *ssl, int idx) {
    NV_FORWARD(Tls, SSL_CTX_get_ex_data, nullptr, ssl, idx);
}
SSL_verify_cb SSL_CTX_get_verify_callback(const SSL_CTX *ctx) {
    NV_FORWARD(Tls, SSL_CTX_get_verify_callback, nullptr, ctx);
}
int SSL_CTX_load_verify_locations(SSL_CTX *ctx, const char *CAfile, const char *CApath) {
    NV_FORWARD(Tls, SSL_CTX_load_verify_locations, 0, ctx, CAfile, CApath);
}
// Without the library the TLS_*_method functions give null and so does this one, so a caller that
// checks the context stops here, before any SSL object or handshake.
SSL_CTX *SSL_CTX_new(const SSL_METHOD *meth) {
    NV_FORWARD(Tls, SSL_CTX_new, nullptr, meth);
}
int SSL_CTX_set_cipher_list(SSL_CTX *ctx, const char *str) {
    NV_FORWARD(Tls, SSL_CTX_set_cipher_list, 0, ctx, str);
}
void SSL_CTX_set_default_passwd_cb(SSL_CTX *ctx, pem_password_cb *cb) {
    NV_FORWARD_VOID(Tls, SSL_CTX_set_default_passwd_cb, ctx, cb);
}
void SSL_CTX_set_default_passwd_cb_userdata(SSL_CTX *ctx, void *u) {
    NV_FORWARD_VOID(Tls, SSL_CTX_set_default_passwd_cb_userdata, ctx, u);
}
int SSL_CTX_set_ex_data(SSL_CTX *ssl, int idx, void *data) {
    NV_FORWARD(Tls, SSL_CTX_set_ex_data, 0, ssl, idx, data);
}
// The result is the new option mask, not a success flag, so 0 reads as no option set.
uint64_t SSL_CTX_set_options(SSL_CTX *ctx, uint64_t op) {
    NV_FORWARD(Tls, SSL_CTX_set_options, 0, ctx, op);
}
void SSL_CTX_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback) {
    NV_FORWARD_VOID(Tls, SSL_CTX_set_verify, ctx, mode, callback);
}
void SSL_CTX_set_verify_depth(SSL_CTX *ctx, int depth) {
    NV_FORWARD_VOID(Tls, SSL_CTX_set_verify_depth, ctx, depth);
}
int SSL_CTX_use_PrivateKey_file(SSL_CTX *ctx, const char *file, int type) {
    NV_FORWARD(Tls, SSL_CTX_use_PrivateKey_file, 0, ctx, file, type);
}
int SSL_CTX_use_certificate_chain_file(SSL_CTX *ctx, const char *file) {
    NV_FORWARD(Tls, SSL_CTX_use_certificate_chain_file, 0, ctx, file);
}
// Only 1 means a finished handshake; the fallback -1 sends the caller on to SSL_get_error for the
// cause.
int SSL_accept(SSL *ssl) {
    NV_FORWARD(Tls, SSL_accept, -1, ssl);
}
int SSL_connect(SSL *ssl) {
    NV_FORWARD(Tls, SSL_connect, -1, ssl);
}
long SSL_ctrl(SSL *ssl, int cmd, long larg, void *parg) {
    NV_FORWARD(Tls, SSL_ctrl, 0, ssl, cmd, larg, parg);
}
void SSL_free(SSL *ssl) {
    NV_FORWARD_VOID(Tls, SSL_free, ssl);
}
int SSL_get_error(const SSL *s, int ret_code) {
    // 0 would be SSL_ERROR_NONE, that is success, and a WANT_READ or WANT_WRITE code would invite
    // the caller to try again without end. SSL_ERROR_SSL is a final failure, so a -1 from SSL_read
    // followed by this call ends the connection.
    NV_FORWARD(Tls, SSL_get_error, SSL_ERROR_SSL, s, ret_code);
}
void *SSL_get_ex_data(const SSL *ssl, int idx) {
    NV_FORWARD(Tls, SSL_get_ex_data, nullptr, ssl, idx);
}
// 0 means that no close notice has been sent or received.
int SSL_get_shutdown(const SSL *ssl) {
    NV_FORWARD(Tls, SSL_get_shutdown, 0, ssl);
}
SSL *SSL_new(SSL_CTX *ctx) {
    NV_FORWARD(Tls, SSL_new, nullptr, ctx);
}
int SSL_read(SSL *ssl, void *buf, int num) {
    NV_FORWARD(Tls, SSL_read, -1, ssl, buf, num);
}
// The SSL object takes over both BIOs and SSL_free releases them, so the caller must not free them
// after this call.
void SSL_set_bio(SSL *s, BIO *rbio, BIO *wbio) {
    NV_FORWARD_VOID(Tls, SSL_set_bio, s, rbio, wbio);
}
int SSL_set_ex_data(SSL *ssl, int idx, void *data) {
    NV_FORWARD(Tls, SSL_set_ex_data, 0, ssl, idx, data);
}
int SSL_shutdown(SSL *s) {
    // 0 would mean that the own close notice is sent and the peer's is still awaited, which asks
    // for a second call; -1 reports an error instead.
    NV_FORWARD(Tls, SSL_shutdown, -1, s);
}
int SSL_write(SSL *ssl, const void *buf, int num) {
    NV_FORWARD(Tls, SSL_write, -1, ssl, buf, num);
}
const SSL_METHOD *TLS_client_method(void) {
    NV_FORWARD(Tls, TLS_client_method, nullptr);
}
// The method without a fixed role: the same context can serve SSL_connect or SSL_accept, while the
// client and server variants allow one of them.
const SSL_METHOD *TLS_method(void) {
    NV_FORWARD(Tls, TLS_method, nullptr);
}
const SSL_METHOD *TLS_server_method(void) {
    NV_FORWARD(Tls, TLS_server_method, nullptr);
}
// Works on a store, such as the one from SSL_CTX_get_cert_store, where
// SSL_CTX_load_verify_locations takes the context. Either file or dir may be null when only the
// other is wanted; 0 means failure.
int X509_STORE_load_locations(X509_STORE *ctx, const char *file, const char *dir) {
    NV_FORWARD(Tls, X509_STORE_load_locations, 0, ctx, file, dir);
}
// A string rather than null as the fallback, because callers treat the result as text without a
// check. The string is static and not the caller's to free.
const char *X509_get_default_cert_dir(void) {
    NV_FORWARD(Tls, X509_get_default_cert_dir, "");
}
// Gives the name of the environment variable that overrides the default directory, not its value;
// the caller still has to look it up. A null name must not reach getenv, so the fallback is a
// string here too.
const char *X509_get_default_cert_dir_env(void) {
    NV_FORWARD(Tls, X509_get_default_cert_dir_env, "");
}

} // extern "C"
