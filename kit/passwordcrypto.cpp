/*
 * Encrypts and decrypts text under a password with OpenSSL's AES-128-CBC and computes a separate
 * SHA-512 password check value. The constructor turns the password into a 16-byte key once, and
 * both encrypt and decrypt pass that key to runCipher, which makes one init, update and final
 * pass. Encrypt base64-encodes the result. Decrypt reverses that: it strips whitespace and decodes
 * base64, checks the block length, deciphers, then requires valid UTF-8, naming the stage that
 * failed through Failure. The UTF-8 plaintext buffers and the key are overwritten through wipe
 * before release.
 */
#include "passwordcrypto.h"

#include <QCryptographicHash>
#include <QTextCodec>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace {

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// AES block size and key length at once; runCipher rejects any key of another size.
const int blockSize = 16;

void wipe(QByteArray &bytes)
{
    // An empty array has nothing to overwrite and is only cleared.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

enum class CipherResult { Ok, Library, Final };

// One AES-128-CBC pass with a zero IV and PKCS#7 padding. When decrypting,
// Final means the padding did not check out (wrong key or damage).
CipherResult runCipher(bool encrypt, const QByteArray &key, const QByteArray &in, QByteArray *out)
{
    out->clear();
    // The output buffer below is sized in.size() + 32, which must still fit in an int.
    if (key.size() != blockSize || in.size() > INT_MAX - 2 * blockSize)
        return CipherResult::Library;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return CipherResult::Library;
    const unsigned char iv[blockSize] = {};
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char *>(key.constData()), iv, encrypt ? 1 : 0) != 1)
        return CipherResult::Library;

    // Padding adds at most one block, so a 20-byte input needs 32 bytes; the second spare block is
    // margin.
    QByteArray result(in.size() + 2 * blockSize, Qt::Uninitialized);
    auto *dest = reinterpret_cast<unsigned char *>(result.data());
    int total = 0;
    int written = 0;
    // Update is skipped for empty input, so an empty plaintext still encrypts to one padding block
    // of 16 bytes (24 base64 characters).
    if (!in.isEmpty() && EVP_CipherUpdate(ctx.get(), dest, &written,
                                          reinterpret_cast<const unsigned char *>(in.constData()), in.size()) != 1) {
        wipe(result);
        return CipherResult::Library;
    }
    total += written;
    // When decrypting, this step checks the padding, so its failure is reported apart from library
    // failures as a likely wrong key.
    if (EVP_CipherFinal_ex(ctx.get(), dest + total, &written) != 1) {
        wipe(result);
        return CipherResult::Final;
    }
    total += written;
    result.truncate(total);
    *out = result;
    return CipherResult::Ok;
}

}

PasswordCrypto::PasswordCrypto(const QString &password)
    : keyBytes(key(password))
{
}

PasswordCrypto::~PasswordCrypto()
{
    wipe(keyBytes);
}

QString PasswordCrypto::checkValue(const QString &password)
{
    // UTF-8 whatever the locale, so a locale change never changes the value.
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha512).toBase64());
}

QByteArray PasswordCrypto::key(const QString &password)
{
    // MD5 yields exactly 16 bytes, the key length runCipher demands.
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5);
}

bool PasswordCrypto::sameCheckValue(const QString &a, const QString &b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    // Check values always have the same length; only their content is secret.
    if (left.size() != right.size())
        return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(left.constData(), right.constData(), static_cast<size_t>(left.size())) == 0;
}

bool PasswordCrypto::encrypt(const QString &plainText, QString *cipherText) const
{
    cipherText->clear();
    QByteArray plain = plainText.toUtf8();
    QByteArray sealed;
    const bool ok = runCipher(true, keyBytes, plain, &sealed) == CipherResult::Ok;
    // The UTF-8 copy is wiped whether the cipher succeeded or not.
    wipe(plain);
    if (!ok)
        return false;
    *cipherText = QString::fromLatin1(sealed.toBase64());
    return true;
}

bool PasswordCrypto::decrypt(const QString &cipherText, QString *plainText, Failure *failure) const
{
    auto fail = [failure, plainText](Failure why) {
        plainText->clear();
        if (failure)
            *failure = why;
        return false;
    };

    // Characters outside Latin-1 become '?', which base64 rejects.
    const QByteArray encoded = cipherText.toLatin1().simplified().replace(' ', QByteArray());
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return fail(Failure::BadBase64);
    // Checked before the cipher runs: 20 decoded bytes, say, give BadLength, not a padding
    // failure.
    if (decoded.decoded.isEmpty() || decoded.decoded.size() % blockSize != 0)
        return fail(Failure::BadLength);

    QByteArray plain;
    switch (runCipher(false, keyBytes, decoded.decoded, &plain)) {
    case CipherResult::Ok:
        break;
    case CipherResult::Library:
        return fail(Failure::Library);
    case CipherResult::Final:
        return fail(Failure::WrongKeyOrDamaged);
    }

    // A wrong key passes the padding check about once in 256 tries; what it
    // yields is then almost never valid UTF-8.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(plain.constData(), plain.size(), &state);
    // invalidChars counts bad sequences, and remainingChars counts a sequence cut off at the end;
    // either rejects the text.
    const bool valid = state.invalidChars == 0 && state.remainingChars == 0;
    wipe(plain);
    if (!valid)
        return fail(Failure::NotUtf8);
    *plainText = text;
    // Only success reports None; every other outcome goes through fail.
    if (failure)
        *failure = Failure::None;
    return true;
}

QString PasswordCrypto::failureText(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return QStringLiteral("no failure");
    case Failure::BadBase64:
        return QStringLiteral("the cipher text is not base64");
    case Failure::BadLength:
        return QStringLiteral("the cipher text is not a whole number of blocks");
    case Failure::WrongKeyOrDamaged:
        return QStringLiteral("wrong password or damaged cipher text");
    case Failure::NotUtf8:
        return QStringLiteral("wrong password or damaged cipher text (not UTF-8 text)");
    case Failure::Library:
        return QStringLiteral("the cipher library failed");
    }
    return QString();
}
