/* The floor of enciphering one field with OpenSSL, nothing kept between calls: SHA-1 of the
   pass phrase, the two padded SHA-1s of the key derivation, AES-256-CBC with a zero IV and
   PKCS#5 padding in a fresh context, Base64 of the result. Prints nanoseconds per field.

       floor_cipher [FIELDS]     (default 200000, after 10000 unrecorded warm-up fields) */
#include "floor_common.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Encipher(const char* phrase, const char* plain, char* encoded)
{
    unsigned char hash[20], pads[2][64], joined[40], cipher[64];
    unsigned int length = 0;
    if (!EVP_Digest(phrase, strlen(phrase), hash, &length, EVP_sha1(), NULL))
        return -1;
    memset(pads[0], 0x36, 64);
    memset(pads[1], 0x5C, 64);
    for (int i = 0; i < 20; ++i)
        pads[0][i] ^= hash[i], pads[1][i] ^= hash[i];
    if (!EVP_Digest(pads[0], 64, joined, &length, EVP_sha1(), NULL) ||
        !EVP_Digest(pads[1], 64, joined + 20, &length, EVP_sha1(), NULL))
        return -1;
    static const unsigned char iv[16];
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, last = 0;
    int ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), NULL, joined, iv) &&
             EVP_EncryptUpdate(ctx, cipher, &n, (const unsigned char*)plain, (int)strlen(plain)) &&
             EVP_EncryptFinal_ex(ctx, cipher + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return -1;
    EVP_EncodeBlock((unsigned char*)encoded, cipher, n + last);
    return 0;
}

int main(int argc, char** argv)
{
    long fields = argc > 1 ? atol(argv[1]) : 200000;
    if (fields <= 0)
        return 2;
    char encoded[128];
    for (int i = 0; i < 10000; ++i) {
        if (Encipher("bench-session-key", "01012345678", encoded) != 0)
            return 1;
    }
    double start = FloorNowMicros();
    for (long i = 0; i < fields; ++i) {
        if (Encipher("bench-session-key", "01012345678", encoded) != 0)
            return 1;
    }
    double nanos = (FloorNowMicros() - start) * 1e3 / (double)fields;
    printf("{\"ns_per_field\": %.1f, \"fields\": %ld, \"sample\": \"%s\"}\n", nanos, fields,
           encoded);
    return 0;
}
