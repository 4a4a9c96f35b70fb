/* The SQLCipher engine, built as one unit with a crypto provider of our own.
 *
 * The engine's OpenSSL provider looks up HMAC, SHA-512 and AES-256-CBC by
 * name on every page it reads or writes. Under OpenSSL 3 each lookup takes
 * the library's shared locks and reference counts, which costs more than the
 * page's own cryptography once several connections read at the same time
 * (the search reads the page text on several threads). This provider keeps the
 * engine's algorithms and the file format exactly as they are; it only looks
 * them up once, and keeps one HMAC context per algorithm for each codec (one
 * per database of a connection, which a connection uses from one thread at a
 * time). Key derivation, random bytes and the cipher's sizes stay the stock
 * provider's.
 *
 * A cached HMAC context holds the page-HMAC key (derived from the database
 * key, never the key itself) until the connection closes; OpenSSL wipes it
 * when the context is freed. The AES context is made and freed per call, as
 * the stock provider does, so no key schedule outlives the call.
 */
#include "sqlite3.c"

#include <openssl/core_names.h>

static EVP_MAC *lark_hmac = NULL;
static EVP_CIPHER *lark_aes = NULL;

typedef struct {
  EVP_MAC_CTX *mac[3]; /* by SQLCIPHER_HMAC_SHA1, _SHA256, _SHA512; made on first use */
} lark_provider_ctx;

static int lark_ctx_init(void **ctx) {
  lark_provider_ctx *c = (lark_provider_ctx *)sqlite3_malloc(sizeof(lark_provider_ctx));
  if(c == NULL) return SQLITE_NOMEM;
  memset(c, 0, sizeof *c);
  *ctx = c;
  return sqlcipher_openssl_activate(NULL);
}

static int lark_ctx_free(void **ctx) {
  lark_provider_ctx *c = (lark_provider_ctx *)*ctx;
  if(c != NULL) {
    int i;
    for(i = 0; i < 3; i++) EVP_MAC_CTX_free(c->mac[i]);
    sqlite3_free(c);
    *ctx = NULL;
  }
  return sqlcipher_openssl_deactivate(NULL);
}

static int lark_hmac_fn(void *ctx, int algorithm, const unsigned char *hmac_key, int key_sz, const unsigned char *in,
                        int in_sz, const unsigned char *in2, int in2_sz, unsigned char *out) {
  static const char *digests[3] = {"SHA1", "SHA256", "SHA512"};
  lark_provider_ctx *c = (lark_provider_ctx *)ctx;
  EVP_MAC_CTX *h;
  size_t outlen = 0;
  if(c == NULL || in == NULL || algorithm < 0 || algorithm > 2) return SQLITE_ERROR;
  h = c->mac[algorithm];
  if(h == NULL) {
    OSSL_PARAM params[2];
    h = EVP_MAC_CTX_new(lark_hmac);
    if(h == NULL) return SQLITE_ERROR;
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char *)digests[algorithm], 0);
    params[1] = OSSL_PARAM_construct_end();
    if(!EVP_MAC_CTX_set_params(h, params)) {
      EVP_MAC_CTX_free(h);
      return SQLITE_ERROR;
    }
    c->mac[algorithm] = h;
  }
  if(!EVP_MAC_init(h, hmac_key, (size_t)key_sz, NULL)) return SQLITE_ERROR;
  if(!EVP_MAC_update(h, in, (size_t)in_sz)) return SQLITE_ERROR;
  if(in2 != NULL && !EVP_MAC_update(h, in2, (size_t)in2_sz)) return SQLITE_ERROR;
  if(!EVP_MAC_final(h, out, &outlen, EVP_MAC_CTX_get_mac_size(h))) return SQLITE_ERROR;
  return SQLITE_OK;
}

static int lark_cipher_fn(void *ctx, int mode, const unsigned char *key, int key_sz, const unsigned char *iv,
                          const unsigned char *in, int in_sz, unsigned char *out) {
  int rc = SQLITE_ERROR, n = 0, tail = 0;
  EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
  (void)ctx;
  (void)key_sz;
  if(e == NULL) return SQLITE_ERROR;
  if(EVP_CipherInit_ex(e, lark_aes, NULL, NULL, NULL, mode) && EVP_CIPHER_CTX_set_padding(e, 0) &&
     EVP_CipherInit_ex(e, NULL, NULL, key, iv, mode) && EVP_CipherUpdate(e, out, &n, in, in_sz) &&
     EVP_CipherFinal_ex(e, out + n, &tail) && n + tail == in_sz) {
    rc = SQLITE_OK;
  }
  EVP_CIPHER_CTX_free(e);
  return rc;
}

static void lark_provider_shutdown(void) {
  EVP_MAC_free(lark_hmac);
  EVP_CIPHER_free(lark_aes);
  lark_hmac = NULL;
  lark_aes = NULL;
}

/* The engine's start: the stock set-up, then this provider as the default. */
int lark_sqlcipher_extra_init(const char *arg) {
  sqlcipher_provider *p;
  int rc = sqlcipher_extra_init(arg);
  if(rc != SQLITE_OK) return rc;
  if(sqlcipher_get_provider() == NULL || lark_hmac != NULL) return SQLITE_OK;
  lark_hmac = EVP_MAC_fetch(NULL, "HMAC", NULL);
  lark_aes = EVP_CIPHER_fetch(NULL, "AES-256-CBC", NULL);
  if(lark_hmac == NULL || lark_aes == NULL ||
     EVP_CIPHER_get_key_length(lark_aes) != EVP_CIPHER_key_length(OPENSSL_CIPHER)) {
    lark_provider_shutdown(); /* the stock provider stays */
    return SQLITE_OK;
  }
  p = (sqlcipher_provider *)sqlcipher_malloc(sizeof(sqlcipher_provider));
  if(p == NULL) {
    lark_provider_shutdown();
    return SQLITE_OK;
  }
  sqlcipher_openssl_setup(p);
  p->shutdown = lark_provider_shutdown;
  p->hmac = lark_hmac_fn;
  p->cipher = lark_cipher_fn;
  p->ctx_init = lark_ctx_init;
  p->ctx_free = lark_ctx_free;
  return sqlcipher_register_provider(p);
}
