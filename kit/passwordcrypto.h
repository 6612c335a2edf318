#ifndef PASSWORDCRYPTO_H
#define PASSWORDCRYPTO_H

#include <QByteArray>
#include <QString>

// The password check value and the whole-file cipher of the configuration.
// Check value: base64 of SHA-512 over the password's UTF-8 bytes.
// Cipher: AES-128-CBC, key = MD5 of the password's UTF-8 bytes, zero IV,
// PKCS#7 padding, cipher text in base64 on one line. These are fixed by the
// stored format (files must stay readable), not chosen for strength.
class PasswordCrypto
{
public:
    enum class Failure {
        None,
        BadBase64,         // not base64 at all
        BadLength,         // empty, or not a whole number of cipher blocks
        WrongKeyOrDamaged, // the padding did not check out
        NotUtf8,           // decrypted bytes are not text
        Library            // the cipher library refused
    };

    explicit PasswordCrypto(const QString &password);
    ~PasswordCrypto();
    PasswordCrypto(const PasswordCrypto &) = delete;
    PasswordCrypto &operator=(const PasswordCrypto &) = delete;

    static QString checkValue(const QString &password);
    static QByteArray key(const QString &password);
    // Compares two check values without leaking where they differ.
    static bool sameCheckValue(const QString &a, const QString &b);

    // false only when the cipher library fails.
    bool encrypt(const QString &plainText, QString *cipherText) const;
    // Whitespace in the cipher text is ignored. On failure *plainText is
    // left empty and *failure says why.
    bool decrypt(const QString &cipherText, QString *plainText, Failure *failure = nullptr) const;

    static QString failureText(Failure failure);

private:
    QByteArray keyBytes;
};

#endif
