#include "kit/update/digest.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace appkit_update::digest {

struct Sha256::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

namespace {
// The digest cannot work without its context; running out of memory for a few
// hundred bytes is not an outcome the update path can report.
void require(bool ok) {
    if (!ok) {
        std::fputs("sha256: OpenSSL digest failed\n", stderr);
        std::abort();
    }
}
}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->context = EVP_MD_CTX_new();
    require(context_->context != nullptr);
    require(EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
    require(EVP_DigestUpdate(context_->context, bytes.data(), bytes.size()) == 1);
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context_->context, digest, &length) == 1);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(std::as_bytes(std::span(bytes)));
    return digest.finish_hex();
}

}  // namespace appkit_update::digest
