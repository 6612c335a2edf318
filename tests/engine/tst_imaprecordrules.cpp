/*
 * Table-driven QtTest cases pin down four pure rules of ImapRecordRules, which weigh an IMAP
 * folder's stored read record (StoredKeys::ImapRead) against the UIDVALIDITY, UIDNEXT, message
 * counts and search results a server reports. record() sorts a record into None, NothingNew,
 * Search or Void. guess() turns that verdict into a range of sequence numbers to fetch early, and
 * says whether that range is sure. uidProven() and searchBelieved() decide whether a fetched UID
 * or a search answer can be trusted against the message count and UIDNEXT. Each rule is a plain
 * function call, so no state carries over between rows.
 */
#include "imaprecordrules.h"

#include <QtTest>

// What an IMAP folder's read record proves beside the server's answers.
class TestImapRecordRules : public QObject
{
    Q_OBJECT

private slots:
    void record_data();
    void record();
    void guess_data();
    void guess();
    void uidProven_data();
    void uidProven();
    void searchBelieved_data();
    void searchBelieved();
};

// QFETCH and addColumn need the Record enum to be a registered metatype; without this line the
// data columns of record_data and guess_data would not compile.
Q_DECLARE_METATYPE(ImapRecordRules::Record)

void TestImapRecordRules::record_data()
{
    QTest::addColumn<qint64>("uid");      // recorded, UIDVALIDITY 7
    QTest::addColumn<qint64>("readTo");   // the recorded UIDNEXT
    QTest::addColumn<qint64>("validity"); // as the server gives it now
    QTest::addColumn<qint64>("uidNext");
    QTest::addColumn<ImapRecordRules::Record>("says");

    typedef ImapRecordRules::Record R;
    QTest::newRow("another UIDVALIDITY") << qint64(10) << qint64(11) << qint64(8) << qint64(11) << R::None;
    QTest::newRow("no UIDVALIDITY given") << qint64(10) << qint64(11) << qint64(0) << qint64(11) << R::None;
    QTest::newRow("read to its end") << qint64(10) << qint64(11) << qint64(7) << qint64(11) << R::NothingNew;
    // The newest messages went: UIDNEXT stays where the record has it.
    QTest::newRow("newest expunged") << qint64(8) << qint64(11) << qint64(7) << qint64(11) << R::NothingNew;
    // A recorded UIDNEXT of 0 means none was kept: the stored UID 10 then stands in, and a server
    // UIDNEXT of 11 leaves no UID between them unread.
    QTest::newRow("the highest stored is the last")
        << qint64(10) << qint64(0) << qint64(7) << qint64(11) << R::NothingNew;
    QTest::newRow("new mail") << qint64(10) << qint64(11) << qint64(7) << qint64(14) << R::Search;
    // With no recorded UIDNEXT and UIDs 11 to 49 possible above the stored one, the verdict is
    // still Search, however wide the gap.
    QTest::newRow("cut at the limit") << qint64(10) << qint64(0) << qint64(7) << qint64(50) << R::Search;
    // A server that gives no UIDNEXT (0) proves nothing, so the folder must be searched.
    QTest::newRow("no UIDNEXT given") << qint64(10) << qint64(11) << qint64(7) << qint64(0) << R::Search;
    // The record holds more than the server ever gave: it is void.
    QTest::newRow("UIDNEXT at the recorded UID") << qint64(10) << qint64(0) << qint64(7) << qint64(10) << R::Void;
    // Hand-edited or otherwise, a stored UID of 5000 at or past the server's UIDNEXT of 21 cannot
    // have come from this folder.
    QTest::newRow("record edited past UIDNEXT") << qint64(5000) << qint64(0) << qint64(7) << qint64(21) << R::Void;
    QTest::newRow("folder made anew, few messages") << qint64(20) << qint64(21) << qint64(7) << qint64(6) << R::Void;
    QTest::newRow("UIDNEXT fell below the recorded one")
        << qint64(20) << qint64(40) << qint64(7) << qint64(30) << R::Void;
    // Twice 4e9 exceeds any 32-bit UID, so the record is void even when no UIDNEXT bounds it.
    QTest::newRow("UID past any UID") << qint64(4000000000LL * 2) << qint64(0) << qint64(7) << qint64(0) << R::Void;
}

void TestImapRecordRules::record()
{
    QFETCH(qint64, uid);
    QFETCH(qint64, readTo);
    QFETCH(qint64, validity);
    QFETCH(qint64, uidNext);
    QFETCH(ImapRecordRules::Record, says);
    StoredKeys::ImapRead read;
    read.known = true;
    read.uidValidity = 7;
    read.uid = uid;
    read.uidNext = readTo;
    QCOMPARE(int(ImapRecordRules::record(read, validity, uidNext)), int(says));
    // The same record, marked unknown, must give None for every row whatever the server says.
    read.known = false;
    QCOMPARE(int(ImapRecordRules::record(read, validity, uidNext)), int(ImapRecordRules::Record::None));
}

void TestImapRecordRules::guess_data()
{
    QTest::addColumn<ImapRecordRules::Record>("byStatus");
    QTest::addColumn<qint64>("recorded"); // the record's UID; 0: no record
    QTest::addColumn<bool>("anyRows");
    QTest::addColumn<qint64>("messages"); // and UIDNEXT, as STATUS gives them
    QTest::addColumn<qint64>("uidNext");
    QTest::addColumn<qint64>("first"); // the guess; 0 for none
    QTest::addColumn<qint64>("end");
    QTest::addColumn<bool>("sure");

    typedef ImapRecordRules::Record R;
    // No record and no rows: all 25 messages, sequence 1 up to 26, are fetched, and the range is
    // sure.
    QTest::newRow("read for the first time")
        << R::None << qint64(0) << false << qint64(25) << qint64(26) << qint64(1) << qint64(26) << true;
    QTest::newRow("empty") << R::None << qint64(0) << false << qint64(0) << qint64(1) << qint64(0) << qint64(0)
                           << false;
    // Rows without a record (an earlier version's archive): the stored keys
    // place it.
    QTest::newRow("rows, no record") << R::None << qint64(0) << true << qint64(25) << qint64(26) << qint64(0)
                                     << qint64(0) << false;
    // A voided record with no rows is read like a first read: the whole folder, and sure.
    QTest::newRow("record voided, no rows")
        << R::Void << qint64(40) << false << qint64(25) << qint64(26) << qint64(1) << qint64(26) << true;
    // STATUS named another UIDVALIDITY: the EXAMINE's may still be the record's.
    QTest::newRow("record of another UIDVALIDITY, no rows")
        << R::None << qint64(20) << false << qint64(25) << qint64(26) << qint64(1) << qint64(26) << false;
    // UIDNEXT 24 above recorded UID 20 leaves 24 - 20 - 1 = 3 UIDs, so only the last three
    // messages of 25, sequence 23 to 26, are fetched.
    QTest::newRow("three new above the record")
        << R::Search << qint64(20) << true << qint64(25) << qint64(24) << qint64(23) << qint64(26) << false;
    // 31 - 20 - 1 = 10 UIDs give the last ten messages, 16 to 26; this is the widest guess the
    // rows allow.
    QTest::newRow("ten UIDs above the record")
        << R::Search << qint64(20) << true << qint64(25) << qint64(31) << qint64(16) << qint64(26) << false;
    // Where UIDs may leave gaps, more would be read for nothing.
    QTest::newRow("eleven UIDs above the record")
        << R::Search << qint64(20) << true << qint64(25) << qint64(32) << qint64(0) << qint64(0) << false;
    // Nine possible UIDs but only four messages: the range is cut to the whole folder, 1 to 5.
    QTest::newRow("more UIDs than messages")
        << R::Search << qint64(20) << true << qint64(4) << qint64(30) << qint64(1) << qint64(5) << false;
    QTest::newRow("nothing new") << R::NothingNew << qint64(20) << true << qint64(25) << qint64(21) << qint64(0)
                                 << qint64(0) << false;
}

// What a folder's first FETCHes ask for before its EXAMINE answers.
void TestImapRecordRules::guess()
{
    QFETCH(ImapRecordRules::Record, byStatus);
    QFETCH(qint64, recorded);
    QFETCH(bool, anyRows);
    QFETCH(qint64, messages);
    QFETCH(qint64, uidNext);
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    QFETCH(bool, sure);
    StoredKeys::ImapRead read;
    // A recorded UID of 0 doubles as "no record"; the record's UIDNEXT is left at its default.
    read.known = recorded > 0;
    read.uidValidity = 7;
    read.uid = recorded;
    const ImapRecordRules::Guess guess = ImapRecordRules::guess(byStatus, read, anyRows, messages, uidNext);
    // Any empty guess (end not past first) is compared as 0 to 0, so rows need not match how an
    // empty range is spelled.
    QCOMPARE(guess.end > guess.first ? guess.first : 0, first);
    QCOMPARE(guess.end > guess.first ? guess.end : 0, end);
    QCOMPARE(guess.sure, sure);
}

void TestImapRecordRules::uidProven_data()
{
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<qint64>("previous");
    QTest::addColumn<qint64>("uidNext"); // of 10 messages
    QTest::addColumn<bool>("proven");

    // Messages after seq 5 of 10 need five distinct rising UIDs below UIDNEXT, so uid + (10 - seq)
    // must stay under UIDNEXT: 5 + 5 = 10 < 11.
    QTest::newRow("dense") << qint64(5) << qint64(5) << qint64(4) << qint64(11) << true;
    // 50 + 5 = 55 < 56: gaps before the UID are allowed as long as the messages after it still
    // fit.
    QTest::newRow("after gaps") << qint64(50) << qint64(5) << qint64(20) << qint64(56) << true;
    QTest::newRow("the last, just below UIDNEXT") << qint64(10) << qint64(10) << qint64(9) << qint64(11) << true;
    // Without UIDNEXT only the 32-bit ceiling applies, and 4e9 lies under it.
    QTest::newRow("no UIDNEXT given") << qint64(4000000000LL) << qint64(5) << qint64(4) << qint64(0) << true;
    QTest::newRow("no UID") << qint64(0) << qint64(5) << qint64(4) << qint64(11) << false;
    QTest::newRow("past any UID") << qint64(99999999999999LL) << qint64(5) << qint64(4) << qint64(0) << false;
    QTest::newRow("at UIDNEXT") << qint64(11) << qint64(10) << qint64(9) << qint64(11) << false;
    QTest::newRow("beyond UIDNEXT") << qint64(4000000000LL) << qint64(5) << qint64(4) << qint64(11) << false;
    // Messages 6 to 10 need UIDs above it and below UIDNEXT.
    QTest::newRow("no room for the messages after it") << qint64(9) << qint64(5) << qint64(4) << qint64(11) << false;
    // A UID must rise strictly above the one before it; equal fails as well.
    QTest::newRow("not rising") << qint64(4) << qint64(5) << qint64(4) << qint64(11) << false;
    QTest::newRow("below the one before") << qint64(3) << qint64(5) << qint64(4) << qint64(11) << false;
}

void TestImapRecordRules::uidProven()
{
    QFETCH(qint64, uid);
    QFETCH(qint64, seq);
    QFETCH(qint64, previous);
    QFETCH(qint64, uidNext);
    QFETCH(bool, proven);
    // 10 is the folder's message count shared by every row.
    QCOMPARE(ImapRecordRules::uidProven(uid, seq, previous, 10, uidNext), proven);
}

void TestImapRecordRules::searchBelieved_data()
{
    QTest::addColumn<bool>("sound");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("exists"); // the search was for UIDs from 11
    QTest::addColumn<bool>("believed");

    // Message n of a folder carries a UID of at least n, so a search from UID 11 must cover
    // message 11 whenever EXISTS reaches it.
    QTest::newRow("the next ones") << true << qint64(11) << qint64(13) << qint64(13) << true;
    QTest::newRow("earlier ones expunged") << true << qint64(4) << qint64(6) << qint64(6) << true;
    QTest::newRow("none, all read") << true << qint64(0) << qint64(0) << qint64(10) << true;
    // Message 13 has a UID of 13 or more: the search must find it.
    QTest::newRow("none though EXISTS is past the record") << true << qint64(0) << qint64(0) << qint64(13) << false;
    // An answer flagged unsound is refused even where its numbers would pass.
    QTest::newRow("MIN 0") << false << qint64(0) << qint64(0) << qint64(13) << false;
    QTest::newRow("UIDs for sequence numbers") << false << qint64(16) << qint64(16) << qint64(13) << false;
    // Found numbers must lie within EXISTS, here 13.
    QTest::newRow("past EXISTS") << true << qint64(12) << qint64(14) << qint64(13) << false;
    // Message 11 has a UID of 11 or more: the first found is no later.
    QTest::newRow("first past the UID searched from") << true << qint64(12) << qint64(13) << qint64(13) << false;
}

void TestImapRecordRules::searchBelieved()
{
    QFETCH(bool, sound);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, exists);
    QFETCH(bool, believed);
    // 11 is the UID the search started from, shared by every row.
    QCOMPARE(ImapRecordRules::searchBelieved(sound, first, last, 11, exists), believed);
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application, as the rules need no event loop of
// their own.
QTEST_GUILESS_MAIN(TestImapRecordRules)
#include "tst_imaprecordrules.moc"
