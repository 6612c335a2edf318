/*
 * Checks PasswordCrypto against fixed known answers and against its own round trips. checkValue
 * turns a password into an 88-letter string. key is the MD5 of the password's UTF-8 bytes. An
 * object built from a password encrypts text into one line of base64 and decrypts it back. encrypt
 * and decrypt return success and write their result through a pointer; decrypt can also report a
 * Failure reason that names each kind of broken input.
 */
#include "passwordcrypto.h"

#include <QtTest>

// Known answers computed independently with the openssl command line, e.g.
//   printf secret | openssl dgst -sha512 -binary | base64 -w0
//   printf '<config a="1"/>' | openssl enc -aes-128-cbc -K <md5 hex>
//       -iv 00000000000000000000000000000000 -base64 -A
class TestPasswordCrypto : public QObject
{
    Q_OBJECT
private slots:
    void checkValueKnownAnswers_data();
    void checkValueKnownAnswers();
    void keyIsMd5OfUtf8();
    void encryptKnownAnswers_data();
    void encryptKnownAnswers();
    void roundTrip_data();
    void roundTrip();
    void brokenCipherTextFails_data();
    void brokenCipherTextFails();
    void wrongKeyNeverYieldsText();
    void sameCheckValue();
};

void TestPasswordCrypto::checkValueKnownAnswers_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    // A null QString must be accepted as a password and still give a check value.
    QTest::newRow("empty")
        << QString() << "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==";
    QTest::newRow("secret")
        << "secret"
        << "vSsar3708Jvp9Szi2NWZZ02Bqp1qRCFpbcTZPdBhnWgs5WtNZKnvCXdhztmeD2cmW192CF5bDufKRpayrW/isg==";
    QTest::newRow("non-ASCII")
        << QString::fromUtf8("p\xc3\xa4ssword")
        << "KF3icbSeAO9oGc8Ku/AxXpfCXLo2FhZ8dw78Umxki03hH0sA3HH67TOjEse6g2kNPtFKqq32tiKqSJlv8H7IpA==";
}

void TestPasswordCrypto::checkValueKnownAnswers()
{
    QFETCH(QString, password);
    QFETCH(QString, expected);
    const QString value = PasswordCrypto::checkValue(password);
    QCOMPARE(value, expected);
    // 64 bytes of digest make 21 full groups of 3 bytes and one group of 1 byte: 22 groups of 4
    // letters, 88 in all, the last group padded with "==".
    QCOMPARE(value.size(), 88);
}

void TestPasswordCrypto::keyIsMd5OfUtf8()
{
    // Even a null password gives a key of 32 hex digits, that is 16 bytes.
    QCOMPARE(PasswordCrypto::key(QString()).toHex(), QByteArray("d47674ac2c7e54972b55dccb0338e717"));
    QCOMPARE(PasswordCrypto::key("secret").toHex(), QByteArray("5eb65d433a752f20d1da4eb86c784c8a"));
    // "pässword" in UTF-8 (c3 a4), not Latin-1 (e4).
    QCOMPARE(PasswordCrypto::key(QString::fromUtf8("p\xc3\xa4ssword")),
             QCryptographicHash::hash("p\xc3\xa4ssword", QCryptographicHash::Md5));
}

void TestPasswordCrypto::encryptKnownAnswers_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("expected");
    QTest::newRow("document") << "secret"
                              << "<config a=\"1\"/>"
                              << "v0+YR+UDtvbwB4BzVkZiTg==";
    // Both expected texts have 24 letters, one 16-byte block: 15 bytes of text are padded to one
    // block, and empty text becomes a whole block of padding.
    QTest::newRow("empty under empty") << QString() << QString() << "n2VifufWImnSrNJX7BWnRA==";
}

void TestPasswordCrypto::encryptKnownAnswers()
{
    QFETCH(QString, password);
    QFETCH(QString, plain);
    QFETCH(QString, expected);
    PasswordCrypto crypto(password);
    QString sealed;
    QVERIFY(crypto.encrypt(plain, &sealed));
    QCOMPARE(sealed, expected);
    QString opened;
    // Decrypting the fixed expected text, rather than sealed, tests decryption on its own.
    QVERIFY(crypto.decrypt(expected, &opened));
    QCOMPARE(opened, plain);
}

void TestPasswordCrypto::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("plain");
    QTest::newRow("one short of a block") << "a" << QString(15, 'x');
    // A 16-byte text gets a whole extra padding block, giving 32 bytes, as 17 bytes also do.
    QTest::newRow("one block: full padding block") << "a" << QString(16, 'x');
    QTest::newRow("one past a block") << "a" << QString(17, 'x');
    QTest::newRow("non-ASCII both") << QString::fromUtf8("\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\x91")
                                    << QString::fromUtf8("<c v=\"J\xc3\xbcrgen \xe2\x82\xac \xf0\x9f\x93\xa7\"/>\n");
    // 300000 two-byte UTF-8 letters make 600000 bytes, so the check below expects (37500 + 1) * 16
    // = 600016 bytes.
    QTest::newRow("large") << "k" << QString(300000, QChar(0x00e9));
}

void TestPasswordCrypto::roundTrip()
{
    QFETCH(QString, password);
    QFETCH(QString, plain);
    PasswordCrypto crypto(password);
    QString sealed;
    QVERIFY(crypto.encrypt(plain, &sealed));
    QVERIFY(!sealed.contains('\n'));
    // The length follows the UTF-8 byte count, not QString::size, which differs for non-ASCII
    // rows.
    QCOMPARE(QByteArray::fromBase64(sealed.toLatin1()).size(), (plain.toUtf8().size() / 16 + 1) * 16);
    QString opened;
    // Presetting Library shows that decrypt really overwrote it with None.
    PasswordCrypto::Failure failure = PasswordCrypto::Failure::Library;
    QVERIFY(crypto.decrypt(sealed, &opened, &failure));
    QCOMPARE(failure, PasswordCrypto::Failure::None);
    QCOMPARE(opened, plain);

    // Line breaks (as openssl writes without -A) are tolerated.
    QString wrapped;
    // Lines of 64 letters, each ending in a newline, including the last.
    for (int i = 0; i < sealed.size(); i += 64)
        wrapped += sealed.mid(i, 64) + "\n";
    QVERIFY(crypto.decrypt(wrapped, &opened));
    QCOMPARE(opened, plain);
}

void TestPasswordCrypto::brokenCipherTextFails_data()
{
    QTest::addColumn<QString>("cipherText");
    QTest::addColumn<int>("failure");
    const auto bad64 = int(PasswordCrypto::Failure::BadBase64);
    // Failure values are stored as int in the data column and compared as int.
    const auto badLength = int(PasswordCrypto::Failure::BadLength);
    const auto damaged = int(PasswordCrypto::Failure::WrongKeyOrDamaged);
    // Empty input is reported as a length fault: zero bytes hold no block.
    QTest::newRow("empty") << QString() << badLength;
    QTest::newRow("not base64") << "v0+YR+UDtvbw*4BzVkZiTg==" << bad64;
    // A letter outside Latin-1 is refused as bad base64, like '*' above.
    QTest::newRow("non-Latin-1") << QString::fromUtf8("v0+YR+UDtvbw\xe2\x82\xac"
                                                      "BzVkZiTg==")
                                 << bad64;
    // 20 letters decode to 15 bytes, one short of a 16-byte block.
    QTest::newRow("short of a block") << "v0+YR+UDtvbwB4BzVkZi" << badLength;
    // Last byte changed: the padding no longer checks out.
    QTest::newRow("tampered") << "v0+YR+UDtvbwB4BzVkZiTQ==" << damaged;
}

void TestPasswordCrypto::brokenCipherTextFails()
{
    QFETCH(QString, cipherText);
    QFETCH(int, failure);
    PasswordCrypto crypto("secret");
    // Presetting "stale" proves that decrypt clears its output on failure.
    QString opened = "stale";
    PasswordCrypto::Failure why = PasswordCrypto::Failure::None;
    QVERIFY(!crypto.decrypt(cipherText, &opened, &why));
    QCOMPARE(int(why), failure);
    QVERIFY(opened.isEmpty());
    // Every reason a test row can produce must have a text for the user.
    QVERIFY(!PasswordCrypto::failureText(why).isEmpty());
}

void TestPasswordCrypto::wrongKeyNeverYieldsText()
{
    // Some wrong keys pass the padding check; none may come back as text.
    PasswordCrypto right("secret");
    QString sealed;
    QVERIFY(right.encrypt("<?xml version='1.0' encoding='UTF-8'?>\n<config a=\"1\"/>\n", &sealed));
    int paddingPassed = 0;
    for (int i = 0; i < 2000; ++i) {
        PasswordCrypto wrong(QStringLiteral("guess %1").arg(i));
        QString opened;
        PasswordCrypto::Failure why = PasswordCrypto::Failure::None;
        QVERIFY2(!wrong.decrypt(sealed, &opened, &why), qPrintable(QString::number(i)));
        QVERIFY(opened.isEmpty());
        // Counting NotUtf8 results shows the loop reached the check that comes after padding, not
        // only padding failures.
        if (why == PasswordCrypto::Failure::NotUtf8)
            ++paddingPassed;
    }
    QVERIFY(paddingPassed > 0);
}

void TestPasswordCrypto::sameCheckValue()
{
    const QString a = PasswordCrypto::checkValue("a");
    QVERIFY(PasswordCrypto::sameCheckValue(a, PasswordCrypto::checkValue("a")));
    QVERIFY(!PasswordCrypto::sameCheckValue(a, PasswordCrypto::checkValue("b")));
    // A value one letter short (87) must not match.
    QVERIFY(!PasswordCrypto::sameCheckValue(a, a.left(87)));
    QVERIFY(!PasswordCrypto::sameCheckValue(a, QString()));
    // Two empty values count as the same.
    QVERIFY(PasswordCrypto::sameCheckValue(QString(), QString()));
}

QTEST_GUILESS_MAIN(TestPasswordCrypto)
#include "tst_passwordcrypto.moc"
